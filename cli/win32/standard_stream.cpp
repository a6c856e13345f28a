#include "standard_stream.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <windows.h>

#include "utf16.h"

namespace kisshex::cli {

// The handles themselves, past the C runtime's buffers: a console, a pipe or a file alike take
// the UTF-8 bytes as they are (the entry point sets the console to UTF-8).
std::optional<std::size_t> writeStandard(StandardStream stream, const char* data,
                                         std::size_t size) {
    const HANDLE h =
        ::GetStdHandle(stream == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    DWORD n = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n,
                     nullptr))
        return std::nullopt;
    return n;
}

void printCodePageText(std::string_view text) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (!::GetConsoleMode(out, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stdout); // a file or a pipe: the bytes
        return;
    }
    // The console shows text in its own code page; its wide output shows every character.
    std::fflush(stdout);
    const std::wstring wide = fromWindows1252(text);
    DWORD written = 0;
    for (std::size_t at = 0; at < wide.size(); at += written) {
        if (!::WriteConsoleW(out, wide.data() + at,
                             static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192)),
                             &written, nullptr) ||
            written == 0)
            break;
    }
}

} // namespace kisshex::cli
