/*
 * Translates the text in one pass from left to right, copying plain bytes and putting one byte in
 * place of each escape. The first mistake throws, so a partly translated text is never returned.
 */
#include "tnc_init.h"

namespace kisshex {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

TncInitError mistake(std::size_t at, const std::string& what) {
    return TncInitError("position " + std::to_string(at + 1) + ": " + what +
                        "; the escapes are \\r, \\n, \\xNN and \\\\");
}

} // namespace

std::string tncInitBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // Kept before i moves on, so that a message points at the backslash; mistake() adds 1 to
        // count from 1.
        const std::size_t at = i;
        if (++i == text.size())
            throw mistake(at, "a backslash ends the text");
        switch (text[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            // A digit beyond the end counts as -1, like a character that is no hex digit. For
            // \x1b, high is 1 and low 11, giving 16 + 11 = 27.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                throw mistake(at, "\\x needs two hex digits");
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: {
            // Unsigned, because a negative char would index outside digits.
            const auto b = static_cast<unsigned char>(text[i]);
            static const char digits[] = "0123456789ABCDEF";
            const std::string shown =
                b >= 0x20 && b < 0x7F
                    ? "\\" + std::string(1, text[i])
                    : std::string("a backslash before byte 0x") + digits[b / 16] + digits[b % 16];
            throw mistake(at, shown + " is not an escape");
        }
        }
    }
    return out;
}

} // namespace kisshex
