// Writes a text file through a buffer: lines end in CR LF, the buffer goes to the system when it
// is full and when the file is closed. After a failed write the file holds what reached the
// system before it; a writer destroyed while open first hands over what it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "files.h"

namespace kisshex {

class TextWriter {
public:
    /// Creates or empties `path`; the buffer holds `bufferSize` bytes.
    explicit TextWriter(const std::string& path, std::size_t bufferSize = 1024 * 1024);
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void write(std::string_view text);
    /// Writes `text` and the line end CR LF.
    void writeLine(std::string_view text);
    /// Room for up to `n` bytes at the end of the buffer, handed over with commit(); nothing
    /// when the buffer cannot hold `n` bytes at all.
    char* reserve(std::size_t n);
    void commit(std::size_t n) { len_ += n; }
    /// Drops what the buffer holds and empties the file.
    void discard();
    /// Hands the buffer to the system and closes the file, reporting either failure.
    void close();

private:
    void flush();

    FileHandle file_;
    std::unique_ptr<char[]> buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

} // namespace kisshex
