/*
 * Converts between UTF-16 and UTF-8 or code page 1252 through the system's conversion calls. The
 * two UTF-8 directions call twice, first without a buffer to get the length, then to fill a string
 * of that size.
 */
#include "utf16.h"

#include <windows.h>

#include "io_error.h"

namespace kisshex {

std::wstring toUtf16(std::string_view text) {
    // The system call fails on a length of 0, so without this empty text would throw "Invalid
    // filename".
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // With an explicit size no terminator is counted: the two bytes C2 B0 give n = 1.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0)
        throw IoError(kInvalidFilename);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), n);
    return wide;
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::wstring fromWindows1252(std::string_view bytes) {
    // Every byte has a character in 1252 but five, which the system maps to their own codes.
    std::wstring out(bytes.size(), L'\0');
    // Each 1252 byte gives one UTF-16 unit, so no measuring call is needed.
    if (!bytes.empty())
        ::MultiByteToWideChar(1252, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                              static_cast<int>(out.size()));
    return out;
}

} // namespace kisshex
