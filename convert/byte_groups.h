// Byte groups, the text form of a byte in every .HEX line and frame line: two uppercase
// hexadecimal digits from "0123456789ABCDEF" and one space. Making them, checking them and
// reading them back all happen here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kisshex {

/// Two uppercase hexadecimal digits for `b`.
std::string ByteToHex(std::uint8_t b);

/// Writes a byte group for every byte of `bytes` at `out`, which must have room for 3 bytes per
/// byte and one more; returns the end of what was written.
char* putByteGroups(std::string_view bytes, char* out);

/// Appends a byte group for every byte of `bytes` to `out`.
void appendByteGroups(std::string_view bytes, std::string& out);

/// Two uppercase digits for every byte of `bytes`, without spaces: a frame's hex as a frame log
/// and a telemetry server take it.
std::string hexDigits(std::string_view bytes);

/// Reads two digits a byte, in either case and without spaces, back into bytes; false, with
/// `bytes` unspecified, for any other text.
bool parseHexDigits(std::string_view text, std::string& bytes);

/// True when `line` is nothing but byte groups.
bool isByteGroups(std::string_view line);

/// Reads a line of byte groups back into its bytes; false, with `bytes` unspecified, for any
/// line that is not byte groups.
bool parseByteGroups(std::string_view line, std::string& bytes);

namespace detail {
extern const std::array<signed char, 256> kHexDigitValues;
} // namespace detail

/// The value of one hexadecimal digit in either case, or -1.
inline int hexDigitValue(char c) {
    return detail::kHexDigitValues[static_cast<unsigned char>(c)];
}

} // namespace kisshex
