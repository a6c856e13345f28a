#include "decode_text.h"

#include <algorithm>

#include "file_io.h"

namespace kisshex {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string DecodeText(std::string field, int count) {
    std::string result;
    for (int k = 1; k <= count; ++k) {
        std::size_t p = 3 * static_cast<std::size_t>(k - 1);
        // The pair becomes CR LF in the working copy, so the next group read is the "0A".
        if (p < field.size() && field.compare(p, 5, "00 00") == 0)
            field.replace(p, 5, "0D 0A");
        // A group cut short by the end of the field is read as far as it goes.
        std::string_view digits = std::string_view(field).substr(std::min(p, field.size()), 2);
        if (digits.empty())
            throw IoError(kInvalidNumericInput);
        int value = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0)
                throw IoError(kInvalidNumericInput);
            value = value * 16 + d;
        }
        result += static_cast<char>(value);
    }
    return result;
}

std::optional<std::string> decodedTextOf(std::string_view hexLine) {
    if (hexLine.size() != kTextLineLength)
        return std::nullopt;
    std::string text =
        DecodeText(std::string(hexLine.substr(kFieldStart, kFieldLength)), kFieldChars);
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    return text;
}

} // namespace kisshex
