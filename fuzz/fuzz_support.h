// What the fuzz targets share: a scratch folder, whole-file reads and writes, a view that keeps
// everything and a reader of the fuzzer's bytes. The models the code is checked against are the
// tests' own (tests/models.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "models.h"
#include "view_ops.h"

namespace kisshex::fuzz {

/// Stops the run with a message when a property does not hold; the fuzzer keeps the input.
inline void require(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

/// A folder for the files of every run, removed when the process ends normally. It is kept in
/// memory where the system offers that: a disk file system may flush a file that is truncated
/// and written again at every close, which would slow the runs a hundredfold.
class ScratchDir {
public:
    ScratchDir() {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0)
            base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "kisshex-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void writeBytes(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "the scratch file can be made");
    require(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
            "the scratch file can be written");
    ::close(fd);
}

inline std::string readBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    require(fd >= 0, "the file can be read back");
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

/// Hands out the fuzzer's bytes; past the end it gives zeros and empty strings.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t remaining() const { return size_ - pos_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string bytes(std::size_t n) {
        n = std::min(n, remaining());
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

/// A view that keeps everything the commands put into it.
class MemoryView : public ViewOps {
public:
    std::vector<std::string> frames;
    std::vector<std::string> hexLines;
    std::string text;
    std::string status = "untouched";

    void setPathBox(std::string_view) override {}
    void setStatusLine(std::string_view s) override { status = s; }
    void clearFramesView() override { frames.clear(); }
    void appendFrameLine(std::string_view line) override { frames.emplace_back(line); }
    void framesViewAtNormalHeight() override {}
    void clearHexView() override { hexLines.clear(); }
    void appendHexLine(std::string_view line) override { hexLines.emplace_back(line); }
    void clearTextView() override { text.clear(); }
    void appendText(std::string_view t) override { text += t; }
    void backToStartFolder() override {}
    void paintNow() override {}
};

} // namespace kisshex::fuzz
