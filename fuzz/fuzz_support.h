// What the fuzz targets share: a scratch folder, whole-file reads and writes, a view that keeps
// everything, a reader of the fuzzer's bytes, and byte-at-a-time models of the conversion that
// the buffered code is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "byte_groups.h"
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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out), "the scratch file can be written");
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    require(static_cast<bool>(in), "the file can be read back");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    std::optional<std::string> answer;
    std::vector<std::string> frames;
    std::vector<std::string> hexLines;
    std::string text;
    std::string status = "untouched";

    std::optional<std::string> runOpenDialog(std::string_view) override { return answer; }
    void setPathBox(std::string_view) override {}
    void setStatusLine(std::string_view s) override { status = s; }
    void clearFramesView() override { frames.clear(); }
    void appendFrameLine(std::string_view line) override { frames.emplace_back(line); }
    void setFramesViewHeight(int) override {}
    void clearHexView() override { hexLines.clear(); }
    void appendHexLine(std::string_view line) override { hexLines.emplace_back(line); }
    void clearTextView() override { text.clear(); }
    void appendText(std::string_view t) override { text += t; }
    void repaint() override {}
};

// ---------------------------------------------------------------------------------------------
// Models, written for plainness rather than speed.

inline std::string groupsOf(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    for (unsigned char b : bytes) {
        line += digits[b >> 4];
        line += digits[b & 15];
        line += ' ';
    }
    return line;
}

using test::isByteGroups;

struct CaptureModel {
    std::vector<std::string> frames; // stored bytes, escapes kept
    bool complete = false;           // false: the reader runs off the end
};

/// The frames of a capture: one byte, one more if it was C0, data up to the next C0; the end is
/// tested after each frame only.
inline CaptureModel modelCapture(std::string_view c) {
    CaptureModel m;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= c.size())
            return m;
        if (static_cast<unsigned char>(c[pos++]) == 0xC0) {
            if (pos >= c.size())
                return m;
            ++pos;
        }
        std::size_t start = pos;
        while (pos < c.size() && static_cast<unsigned char>(c[pos]) != 0xC0)
            ++pos;
        if (pos >= c.size())
            return m;
        m.frames.emplace_back(c.substr(start, pos - start));
        ++pos;
        if (pos >= c.size()) {
            m.complete = true;
            return m;
        }
    }
}

/// A stored frame with its escapes undone: DB DC is C0, DB DD is DB, DB and any other byte
/// (or nothing) vanish.
inline std::string modelUnescape(std::string_view stored) {
    std::string out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(stored[i]);
        if (b != 0xDB) {
            out += static_cast<char>(b);
            continue;
        }
        if (i + 1 < stored.size()) {
            unsigned char t = static_cast<unsigned char>(stored[i + 1]);
            if (t == 0xDC)
                out += '\xC0';
            else if (t == 0xDD)
                out += '\xDB';
        }
        ++i;
    }
    return out;
}

/// The text a 95-byte frame adds to the text view: bytes 29 to 57, a pair of zeros taken from
/// its first byte as CR LF (the pair test of byte 57 looks at byte 58), up to the first NUL.
inline std::string modelDecodedText(std::string_view frame95) {
    std::string b(frame95.substr(28, 30));
    std::string text;
    for (std::size_t k = 0; k < 29; ++k) {
        if (b[k] == '\0' && b[k + 1] == '\0') {
            b[k] = '\r';
            b[k + 1] = '\n';
        }
        text += b[k];
    }
    return text.substr(0, text.find('\0'));
}

/// Reads lines one byte at a time by the text-file rules: LF ends a line, CR is dropped, and
/// Ctrl+Z ends the file as the first byte or where the end test meets it.
class TextModel {
public:
    explicit TextModel(std::string_view data) : data_(data) {}

    std::string readLine() {
        if (ended_)
            return "";
        if (first_) {
            first_ = false;
            if (pos_ < data_.size() && data_[pos_] == '\x1A') {
                ended_ = true;
                return "";
            }
        }
        std::string line;
        while (pos_ < data_.size() && data_[pos_] != '\n') {
            if (data_[pos_] != '\r')
                line += data_[pos_];
            ++pos_;
        }
        if (pos_ < data_.size())
            ++pos_;
        return line;
    }

    bool eof() {
        first_ = false;
        if (ended_ || pos_ >= data_.size() || data_[pos_] == '\x1A')
            ended_ = true;
        return ended_;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    bool first_ = true;
    bool ended_ = false;
};

/// The lines a read loop (a line, then the end test) gets from a text file.
inline std::vector<std::string> modelReadBack(std::string_view file) {
    TextModel in(file);
    std::vector<std::string> lines;
    do
        lines.push_back(in.readLine());
    while (!in.eof());
    return lines;
}

} // namespace kisshex::fuzz
