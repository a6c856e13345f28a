// Experimental text decoding: a .HEX line of exactly 95 byte groups carries a 29-character
// text field in its bytes 29 to 57. A pair of zero bytes in the field stands for CR LF; the
// pair test of the last character looks one group further, at byte 58.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex {

inline constexpr std::size_t kTextLineLength = 285; // 95 byte groups
inline constexpr std::size_t kFieldStart = 84;      // byte 29, counted from 0 in characters
inline constexpr std::size_t kFieldLength = 90;     // byte groups 29 to 58
inline constexpr int kFieldChars = 29;

/// Decodes `count` byte groups of `field` into characters; "00 00" at a group becomes
/// "0D 0A" before the group is read. Throws IoError "Invalid numeric input" for a group that
/// is not two hexadecimal digits.
std::string DecodeText(std::string field, int count);

/// What a read-back .HEX line adds to the text view: nothing unless the line is 285
/// characters long, else its decoded text up to the first NUL, where the view stops taking it.
std::optional<std::string> decodedTextOf(std::string_view hexLine);

} // namespace kisshex
