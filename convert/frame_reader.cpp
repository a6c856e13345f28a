/*
 * Splits a capture into frames with a state machine that keeps its place between blocks, so a
 * frame may span several reads. readFrames makes the first pass and returns how many frames and
 * bytes it saw; rereadFrames takes that result and walks the same stretch again by offset. Both
 * throw unless the bytes end right after a frame.
 */
#include "frame_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "io_error.h"
#include "kiss.h"

namespace kisshex {

void FrameReader::feed(char* bytes, std::size_t size, const FrameHandler& onFrame) {
    char* p = bytes;
    char* const end = bytes + size;
    while (p < end) {
        switch (state_) {
        case State::Start:
            // The first byte of a frame is never data, whatever it is.
            command_ = static_cast<std::uint8_t>(*p++);
            // For C0 00 41 C0 the command is 00 and the data 41. If 01 follows instead of another
            // C0, it is itself the command of a frame that shares the last C0.
            state_ = command_ == FEND ? State::Command : State::Data;
            break;
        case State::Command:
            command_ = static_cast<std::uint8_t>(*p++);
            state_ = State::Data;
            break;
        case State::Data: {
            auto* fend =
                static_cast<char*>(std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
            if (!fend) {
                carry_.append(p, end);
                p = end;
                break;
            }
            // A frame whose data lies wholly in this block is handed over where it stands, without
            // a copy; otherwise its tail is first joined to the carried part.
            if (carry_.empty()) {
                onFrame(command_, p, static_cast<std::size_t>(fend - p));
            } else {
                carry_.append(p, fend);
                onFrame(command_, carry_.data(), carry_.size());
                carry_.clear();
            }
            ++frames_;
            p = fend + 1;
            state_ = State::Start;
            break;
        }
        }
    }
}

namespace {

constexpr std::size_t kBlock = 1024 * 1024;

// A block for reading `size` bytes: small captures get small blocks.
std::unique_ptr<char[]> blockFor(std::uint64_t size, std::size_t& capacity) {
    // A size of 0 gives 4096, 5000 gives 5001, and anything from 1 MiB up gives kBlock.
    capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(kBlock, std::max<std::uint64_t>(size + 1, 4096)));
    return std::make_unique_for_overwrite<char[]>(capacity);
}

} // namespace

CaptureEnd readFrames(FileHandle& capture, const FrameHandler& onFrame) {
    std::size_t capacity;
    auto block = blockFor(capture.size(), capacity);
    FrameReader reader;
    CaptureEnd end;
    // Read until the system says the file ends: a capture that is still growing is read as far
    // as it has got.
    while (const std::size_t n = capture.read(block.get(), capacity)) {
        reader.feed(block.get(), n, onFrame);
        end.bytes += n;
    }
    if (!reader.atFrameEnd())
        throw IoError(kReadBeyondEnd);
    end.frames = reader.frames();
    return end;
}

void rereadFrames(FileHandle& capture, const CaptureEnd& end, const FrameHandler& onFrame) {
    std::size_t capacity;
    auto block = blockFor(end.bytes, capacity);
    FrameReader reader;
    for (std::uint64_t at = 0; at < end.bytes;) {
        // Stopping at end.bytes keeps out whatever was appended after the first pass.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end.bytes - at));
        const std::size_t n = capture.readAt(block.get(), want, at);
        if (n == 0)
            throw IoError(kReadBeyondEnd); // cut short since the first pass
        reader.feed(block.get(), n, onFrame);
        at += n;
    }
    // The same number of bytes may by now hold different framing, so the frame count is compared
    // too.
    if (!reader.atFrameEnd() || reader.frames() != end.frames)
        throw IoError(kReadBeyondEnd);
}

} // namespace kisshex
