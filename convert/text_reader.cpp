/*
 * Hands out a file's lines from one buffer that is refilled only once it is used up. readLine()
 * returns a view into the buffer when the line lies whole in it, and otherwise gathers the pieces
 * in the caller's string. eof() works on the same position and may refill the buffer too, so it
 * also ends the life of a view.
 */
#include "text_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kisshex {

// With the default bufferSize, a 100-byte file gets 4096 bytes and a 10000-byte file 10001. The
// minimum of 1 matters because a read of zero bytes would look like the end of the file.
TextReader::TextReader(FileHandle file, std::size_t bufferSize) : file_(std::move(file)) {
    // A small file needs no large buffer; one that grows while it is read takes more fills.
    cap_ = std::max<std::size_t>(
        1, std::min<std::uint64_t>(bufferSize, std::max<std::uint64_t>(file_.size() + 1, 4096)));
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

bool TextReader::fill() {
    pos_ = 0;
    len_ = file_.read(buf_.get(), cap_);
    return len_ > 0;
}

std::string_view TextReader::readLine(std::string& scratch) {
    lineEnded_ = false;
    if (ended_)
        return {};
    // Only the file's very first byte is tested for Ctrl+Z here; at later line starts eof() has to
    // be asked.
    if (firstByte_) {
        firstByte_ = false;
        if (pos_ == len_ && !fill())
            return {};
        if (buf_[pos_] == '\x1A') {
            ended_ = true;
            return {};
        }
    }
    if (pos_ == len_ && !fill())
        return {};
    // Most lines lie whole in the buffer with at most a CR before their LF.
    const char* start = buf_.get() + pos_;
    if (auto* lf = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_))) {
        const char* end = lf > start && lf[-1] == '\r' ? lf - 1 : lf;
        // One CR before the LF is already cut off; any other, as in "a\rb\r\n", needs the copying
        // path.
        if (!std::memchr(start, '\r', static_cast<std::size_t>(end - start))) {
            pos_ += static_cast<std::size_t>(lf - start) + 1;
            lineEnded_ = true;
            return std::string_view(start, static_cast<std::size_t>(end - start));
        }
    }
    // pos_ still stands at the line's start, so nothing is lost or doubled. Dropping CRs piece by
    // piece also handles a CR LF split between two fills.
    scratch.clear();
    for (;;) {
        if (pos_ == len_ && !fill())
            return scratch;
        start = buf_.get() + pos_;
        std::size_t avail = len_ - pos_;
        auto* lf = static_cast<const char*>(std::memchr(start, '\n', avail));
        std::size_t segment = lf ? static_cast<std::size_t>(lf - start) : avail;
        // Append the segment without its CRs.
        const char* p = start;
        const char* end = start + segment;
        while (p < end) {
            auto* cr =
                static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            const char* stop = cr ? cr : end;
            scratch.append(p, static_cast<std::size_t>(stop - p));
            p = cr ? cr + 1 : end;
        }
        pos_ += segment;
        if (lf) {
            ++pos_;
            lineEnded_ = true;
            return scratch;
        }
    }
}

bool TextReader::eof() {
    if (ended_)
        return true;
    firstByte_ = false;
    if (pos_ == len_ && !fill())
        return true;
    if (buf_[pos_] == '\x1A') {
        ended_ = true;
        return true;
    }
    return false;
}

} // namespace kisshex
