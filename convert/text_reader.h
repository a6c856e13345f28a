// Reads the lines of a text file: a line ends at LF, a CR is never part of a line, and lines of
// any length come back whole. Ctrl+Z ends the file where the end test meets it at the start of
// a line and where it is the file's first byte; elsewhere it is an ordinary character. Reading
// at the end gives an empty line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "files.h"

namespace kisshex {

class TextReader {
public:
    /// Opens `path`; the buffer is `bufferSize` bytes at most and no larger than the file needs.
    TextReader(const std::string& path, FileHandle::Kind kind, std::size_t bufferSize = 1024 * 1024)
        : TextReader(FileHandle::open(path, kind), bufferSize) {}
    /// Reads the file open on `file`.
    explicit TextReader(FileHandle file, std::size_t bufferSize = 1024 * 1024);

    /// The next line, empty at the end of the file. It points into the reader's buffer, or into
    /// `scratch` when the line had to be put together, and holds until the next read.
    std::string_view readLine(std::string& scratch);
    /// The end test, asked at the start of a line.
    bool eof();
    /// Whether the line readLine() gave last ended with LF, rather than at the file's end.
    bool lastLineEnded() const { return lineEnded_; }

    FileId id() const { return file_.id(); }
    void close() { file_.close(); }

private:
    bool fill();

    FileHandle file_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool firstByte_ = true;
    bool ended_ = false;
    bool lineEnded_ = false;
};

} // namespace kisshex
