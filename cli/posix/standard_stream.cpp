#include "standard_stream.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace kisshex::cli {

std::optional<std::size_t> writeStandard(StandardStream stream, const char* data,
                                         std::size_t size) {
    const int fd = stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO;
    for (;;) {
        const ssize_t n = ::write(fd, data, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::nullopt;
    }
}

void printCodePageText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace kisshex::cli
