// UTF-16 at Windows' system calls, UTF-8 everywhere inside.
#pragma once

#include <string>
#include <string_view>

namespace kisshex {

/// `text` as UTF-16; throws IoError "Invalid filename" when it is not UTF-8, as a name that
/// cannot be spelt is what it is at every caller.
std::wstring toUtf16(std::string_view text);
/// `text` as UTF-8; a lone surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
/// 8-bit text of the Windows Latin-1 code page (1252), as the commands' text is, in UTF-16:
/// 0xB0 is "°". Every byte has a character.
std::wstring fromWindows1252(std::string_view bytes);

} // namespace kisshex
