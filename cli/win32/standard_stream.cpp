#include "standard_stream.h"

#include <algorithm>
#include <windows.h>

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

} // namespace kisshex::cli
