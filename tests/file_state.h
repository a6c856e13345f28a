// A fingerprint of a file, to show that a command left its input alone.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kisshex::test {

/// What a file holds and when it was last written, to show that a command left it alone.
struct FileState {
    bool exists = false;
    std::uint64_t size = 0;
    std::uint64_t checksum = 0; // FNV-1a of the bytes
    std::int64_t mtimeNs = 0;
    bool operator==(const FileState&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const FileState& s) {
    if (!s.exists)
        return os << "(no file)";
    return os << "{size " << s.size << ", checksum " << std::hex << s.checksum << std::dec
              << ", mtime " << s.mtimeNs << "}";
}

/// Reads the file in blocks, so that it serves for the huge inputs too.
inline FileState fileState(const std::string& path) {
    FileState s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot read " + path);
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<unsigned char> buf(1 << 20);
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i)
            hash = (hash ^ buf[static_cast<std::size_t>(i)]) * 1099511628211ull;
        s.size += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    s.checksum = hash;
    return s;
}

} // namespace kisshex::test
