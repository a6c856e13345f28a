// Frame reader: splits a .KSS capture, the raw byte stream of KISS frames, into frames.
//
// A frame is FEND, a command byte, the data bytes escaped (kiss.h) and a closing FEND. For each
// frame the reader takes one byte, and if that byte is FEND one more (the command byte), then
// the data up to the next FEND. So back-to-back frames (C0 00 .. C0 C0 00 .. C0) and frames
// sharing their ends (C0 00 .. C0 00 .. C0) both lose exactly their framing, while a doubled
// FEND keeps the command byte in the frame, and a capture that does not start with FEND loses
// its first byte. The end of the capture is tested after each frame only, so an empty capture,
// a frame without its closing FEND, or stray bytes after the last frame fail with "Read beyond
// end of file". The reader is fed the capture in blocks of any size, as it is read or arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "files.h"

namespace kisshex {

/// Called with each frame's command byte (the byte the reader took right before its data: the
/// one after the opening FEND, or the first byte of a frame that shares the FEND before it) and
/// its escaped bytes. These may be changed in place (to undo the escapes) and hold until the
/// next frame.
using FrameHandler = std::function<void(std::uint8_t command, char* escaped, std::size_t size)>;

class FrameReader {
public:
    /// Takes the next `size` bytes of the capture; each frame that ends in them goes to
    /// `onFrame`. A frame that began in an earlier block is kept until it ends.
    void feed(char* bytes, std::size_t size, const FrameHandler& onFrame);
    /// True when the bytes fed so far end right after a frame: the end test passes here.
    bool atFrameEnd() const { return state_ == State::Start && frames_ > 0; }
    std::uint64_t frames() const { return frames_; }

private:
    enum class State { Start, Command, Data };
    State state_ = State::Start;
    std::uint8_t command_ = 0;
    std::string carry_; // the part of a frame that came in earlier blocks
    std::uint64_t frames_ = 0;
};

/// Where the frames of a capture end, as the end test found it.
struct CaptureEnd {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

/// Reads the capture from its start to its end, handing each frame to `onFrame`. Throws "Read
/// beyond end of file" when the capture does not end right after a frame; throws nothing else
/// but the system's read errors. Only the frame in hand is kept, so memory does not grow with
/// the capture.
CaptureEnd readFrames(FileHandle& capture, const FrameHandler& onFrame);

/// The same frames again, from the capture's start to `end` (found by readFrames); throws
/// "Read beyond end of file" when the capture no longer holds them.
void rereadFrames(FileHandle& capture, const CaptureEnd& end, const FrameHandler& onFrame);

} // namespace kisshex
