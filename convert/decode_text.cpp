#include "decode_text.h"

#include <cstring>

#include "byte_groups.h"
#include "io_error.h"

namespace kisshex {

namespace {

// Decodes in place in the working copy `s` of a field; the result goes to `out`.
void decodeField(char* s, std::size_t n, int count, std::string& out) {
    const auto whole = static_cast<std::size_t>(count);
    if (n >= 3 * whole + 2) {
        // Every group and the pair test of the last one lie inside the field.
        const std::size_t at = out.size();
        out.resize(at + whole);
        char* o = out.data() + at;
        int digits = 0;
        for (std::size_t p = 0; p < 3 * whole; p += 3) {
            if (s[p] == '0' && s[p + 1] == '0' && s[p + 2] == ' ' && s[p + 3] == '0' &&
                s[p + 4] == '0') {
                s[p + 1] = 'D';
                s[p + 4] = 'A';
            }
            const int hi = hexDigitValue(s[p]);
            const int lo = hexDigitValue(s[p + 1]);
            digits |= hi | lo;
            *o++ = static_cast<char>(hi * 16 + lo);
        }
        if (digits < 0)
            throw IoError(kInvalidNumericInput);
        return;
    }
    for (int k = 1; k <= count; ++k) {
        const std::size_t p = 3 * static_cast<std::size_t>(k - 1);
        // The pair becomes CR LF in the working copy, so the next group read is the "0A".
        if (p + 5 <= n && s[p] == '0' && s[p + 1] == '0' && s[p + 2] == ' ' && s[p + 3] == '0' &&
            s[p + 4] == '0') {
            s[p + 1] = 'D';
            s[p + 4] = 'A';
        }
        // A group cut short by the end of the field is read as far as it goes.
        int value;
        if (p + 1 < n) {
            const int hi = hexDigitValue(s[p]);
            const int lo = hexDigitValue(s[p + 1]);
            if ((hi | lo) < 0)
                throw IoError(kInvalidNumericInput);
            value = hi * 16 + lo;
        } else if (p < n && hexDigitValue(s[p]) >= 0) {
            value = hexDigitValue(s[p]);
        } else {
            throw IoError(kInvalidNumericInput);
        }
        out += static_cast<char>(value);
    }
}

} // namespace

std::string DecodeText(std::string field, int count) {
    std::string result;
    if (count > 0) {
        result.reserve(static_cast<std::size_t>(count));
        decodeField(field.data(), field.size(), count, result);
    }
    return result;
}

std::optional<std::string> decodedTextOf(std::string_view hexLine) {
    if (hexLine.size() != kTextLineLength)
        return std::nullopt;
    // The same as DecodeText on the field, with the working copy on the stack.
    char field[kFieldLength];
    std::memcpy(field, hexLine.data() + kFieldStart, kFieldLength);
    std::string text;
    text.reserve(kFieldChars);
    decodeField(field, kFieldLength, kFieldChars, text);
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

} // namespace kisshex
