#include "text_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "io_error.h"

namespace kisshex {

TextWriter::TextWriter(const std::string& path, std::size_t bufferSize)
    : file_(FileHandle::create(path)), cap_(std::max<std::size_t>(bufferSize, 1)) {
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

TextWriter::~TextWriter() {
    if (!file_.isOpen())
        return;
    // A command that failed elsewhere still leaves on disk what it had written.
    try {
        flush();
    } catch (const IoError&) {
    }
}

void TextWriter::flush() {
    // The block in hand is lost with a failed write, as with any failed write.
    const std::size_t n = std::exchange(len_, 0);
    file_.writeAll(buf_.get(), n);
}

void TextWriter::write(std::string_view text) {
    while (!text.empty()) {
        if (len_ == cap_)
            flush();
        std::size_t take = std::min(cap_ - len_, text.size());
        std::memcpy(buf_.get() + len_, text.data(), take);
        len_ += take;
        text.remove_prefix(take);
    }
}

char* TextWriter::reserve(std::size_t n) {
    if (n > cap_)
        return nullptr;
    if (cap_ - len_ < n)
        flush();
    return buf_.get() + len_;
}

void TextWriter::writeLine(std::string_view text) {
    write(text);
    write("\r\n");
}

void TextWriter::discard() {
    len_ = 0;
    // A device has nothing to take back.
    try {
        file_.truncate(0);
    } catch (const IoError&) {
    }
}

void TextWriter::close() {
    if (!file_.isOpen())
        return;
    try {
        flush();
    } catch (...) {
        file_ = FileHandle();
        throw;
    }
    file_.close();
}

} // namespace kisshex
