#include "byte_groups.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace kisshex {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The rule itself: each byte's group, with one byte to spare so that a group is stored with
// one 4-byte copy.
constexpr std::array<std::array<char, 4>, 256> makeGroups() {
    std::array<std::array<char, 4>, 256> groups{};
    for (int b = 0; b < 256; ++b)
        groups[b] = {kDigits[b >> 4], kDigits[b & 15], ' ', '\0'};
    return groups;
}

constexpr auto kGroups = makeGroups();

char* putGroupsScalar(const unsigned char* in, std::size_t n, char* out) {
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(out, kGroups[in[i]].data(), 4);
        out += 3;
    }
    return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen bytes at a time: the digits come from a table lookup per nibble, then three shuffles
// lay out "HL " groups. The writing pass spends most of its time here.
__attribute__((target("ssse3"))) char* putGroupsSsse3(const unsigned char* in, std::size_t n,
                                                      char* out) {
    const __m128i digits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigits));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    constexpr char S = -128; // a zero from the shuffle, where a space goes
    const __m128i out0FromA = _mm_setr_epi8(0, 1, S, 2, 3, S, 4, 5, S, 6, 7, S, 8, 9, S, 10);
    const __m128i out1FromA = _mm_setr_epi8(11, S, 12, 13, S, 14, 15, S, S, S, S, S, S, S, S, S);
    const __m128i out1FromB = _mm_setr_epi8(S, S, S, S, S, S, S, S, 0, 1, S, 2, 3, S, 4, 5);
    const __m128i out2FromB = _mm_setr_epi8(S, 6, 7, S, 8, 9, S, 10, 11, S, 12, 13, S, 14, 15, S);
    const __m128i spaces0 = _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
    const __m128i spaces1 = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
    const __m128i spaces2 =
        _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
    if (n < 16)
        return putGroupsScalar(in, n, out);
    char* const end = out + 3 * n;
    for (std::size_t i = 0;; i += 16) {
        // The last block overlaps the one before; it writes the same groups again.
        if (i + 16 > n) {
            if (i == n)
                return end;
            i = n - 16;
            out = end - 48;
        }
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
        const __m128i lo = _mm_shuffle_epi8(digits, _mm_and_si128(x, nibble));
        const __m128i a = _mm_unpacklo_epi8(hi, lo); // digit pairs of bytes 0 to 7
        const __m128i b = _mm_unpackhi_epi8(hi, lo); // and of bytes 8 to 15
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, out0FromA), spaces0);
        const __m128i o1 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(a, out1FromA), _mm_shuffle_epi8(b, out1FromB)), spaces1);
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, out2FromB), spaces2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
        out += 48;
        if (out == end)
            return end;
    }
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

// The value of each digit, -1 for any other character; `upper` leaves out "a" to "f".
constexpr std::array<signed char, 256> makeDigitValues(bool upper) {
    std::array<signed char, 256> values{};
    for (auto& v : values)
        v = -1;
    for (int d = 0; d < 16; ++d) {
        values[static_cast<unsigned char>(kDigits[d])] = static_cast<signed char>(d);
        if (!upper && d >= 10)
            values['a' + d - 10] = static_cast<signed char>(d);
    }
    return values;
}

constexpr auto kUpperDigitValues = makeDigitValues(true);

// Reads groups into `out` when it is not null; false once a group is not two uppercase digits
// and a space. No branch per group, so that a long line goes at memory speed.
bool readGroups(std::string_view line, char* out) {
    if (line.size() % 3 != 0)
        return false;
    int bad = 0;
    for (std::size_t i = 0; i < line.size(); i += 3) {
        const int hi = kUpperDigitValues[static_cast<unsigned char>(line[i])];
        const int lo = kUpperDigitValues[static_cast<unsigned char>(line[i + 1])];
        bad |= hi | lo | -(line[i + 2] != ' ');
        if (out)
            *out++ = static_cast<char>(hi * 16 + lo);
    }
    return bad >= 0;
}

} // namespace

namespace detail {
constinit const std::array<signed char, 256> kHexDigitValues = makeDigitValues(false);
} // namespace detail

std::string ByteToHex(std::uint8_t b) {
    return std::string(kGroups[b].data(), 2);
}

char* putByteGroups(std::string_view bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHaveSsse3)
        return putGroupsSsse3(in, bytes.size(), out);
#endif
    return putGroupsScalar(in, bytes.size(), out);
}

void appendByteGroups(std::string_view bytes, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + 3 * bytes.size() + 1);
    char* end = putByteGroups(bytes, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string hexDigits(std::string_view bytes) {
    std::string digits(2 * bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::memcpy(&digits[2 * i], kGroups[static_cast<std::uint8_t>(bytes[i])].data(), 2);
    return digits;
}

bool parseHexDigits(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0)
        return false;
    bytes.resize(text.size() / 2);
    int bad = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigitValue(text[2 * i]), lo = hexDigitValue(text[2 * i + 1]);
        bad |= hi | lo;
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return bad >= 0;
}

bool isByteGroups(std::string_view line) {
    return readGroups(line, nullptr);
}

bool parseByteGroups(std::string_view line, std::string& bytes) {
    bytes.resize(line.size() / 3);
    return readGroups(line, bytes.data());
}

} // namespace kisshex
