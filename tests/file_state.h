// A fingerprint of a file, to show that a command left its input alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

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
    std::error_code ec;
    const auto mtime = fs::last_write_time(pathOf(path), ec);
    if (ec)
        return s;
    s.exists = true;
    s.mtimeNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::uint64_t hash = 14695981039346656037ull;
    std::vector<char> buf(1 << 20);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i)
            hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        s.size += n;
    }
    s.checksum = hash;
    return s;
}

} // namespace kisshex::test
