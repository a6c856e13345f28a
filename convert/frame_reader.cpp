#include "frame_reader.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kisshex {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Each byte's group with one byte to spare, so a group is stored with one 4-byte copy.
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
// Sixteen bytes at a time: the digits come from a table lookup per nibble, then three
// shuffles lay out "HL " groups. This is the hot loop of the writing pass.
__attribute__((target("ssse3"))) char* putGroupsSsse3(const unsigned char* in, std::size_t n,
                                                      char* out) {
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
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

} // namespace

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
    std::size_t at = out.size();
    out.resize(at + 3 * bytes.size() + 1);
    char* end = putByteGroups(bytes, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t unescapeInPlace(char* data, std::size_t size) {
    const char* in = data;
    const char* const end = data + size;
    char* out = data;
    while (in < end) {
        if (static_cast<std::uint8_t>(*in) == FESC) {
            if (in + 1 < end) {
                const auto t = static_cast<std::uint8_t>(in[1]);
                if (t == TFEND)
                    *out++ = static_cast<char>(FEND);
                else if (t == TFESC)
                    *out++ = static_cast<char>(FESC);
            }
            in += 2;
            continue;
        }
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the next escape. A whole block is stored only when it
        // holds no escape: the output never runs ahead of the input, so the store then covers
        // nothing that was not loaded.
        if (end - in >= 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            const unsigned escs = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(FESC)))));
            std::size_t run = 16;
            if (escs == 0) {
                if (out != in)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
            } else {
                run = static_cast<std::size_t>(__builtin_ctz(escs));
                if (out != in)
                    std::memmove(out, in, run);
            }
            out += run;
            in += run;
            continue;
        }
#endif
        *out++ = *in++;
    }
    return static_cast<std::size_t>(out - data);
}

namespace {

struct FrameEnd {
    std::size_t at; // of the first FEND, or npos
    bool escaped;   // a FESC comes before it
};

// Finds the frame's end and notes on the way whether the frame holds an escape.
FrameEnd scanFrame(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    bool escaped = false;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, fend)));
        const unsigned escs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, fesc)));
        if (ends) {
            const unsigned k = static_cast<unsigned>(__builtin_ctz(ends));
            return {i + k, escaped || (escs & ((1u << k) - 1)) != 0};
        }
        escaped = escaped || escs != 0;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == FEND)
            return {i, escaped};
        escaped = escaped || p[i] == FESC;
    }
    return {std::string_view::npos, escaped};
}

} // namespace

void readFrames(ByteReader& in, FrameStore& store,
                const std::function<void(std::string_view stored)>& onFrame) {
    do {
        // The first byte of a frame is never data, whatever it is.
        if (in.readByte() == FEND)
            in.readByte(); // the command byte
        const std::size_t begin = in.position();
        bool escaped = false;
        for (;;) {
            const FrameEnd end = scanFrame(in.unread());
            escaped = escaped || end.escaped;
            if (end.at != std::string_view::npos) {
                in.consume(end.at + 1);
                break;
            }
            in.consume(in.unread().size());
            if (!in.more())
                throw IoError(kReadBeyondEnd);
        }
        char* frame = in.data() + begin;
        const std::size_t stored = in.position() - 1 - begin;
        onFrame(std::string_view(frame, stored));
        // Undone where it stands, so the writing pass only makes digits.
        store.frames_.push_back({begin, escaped ? unescapeInPlace(frame, stored) : stored});
    } while (!in.atEnd());
    store.bytes_ = in.release();
}

} // namespace kisshex
