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

} // namespace kisshex
