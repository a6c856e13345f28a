// Frame reader: splits a .KSS capture, the raw byte stream of KISS frames, into frames.
//
// A frame is FEND, a command byte, the data bytes with KISS transparency applied (FEND stored
// as FESC TFEND, FESC as FESC TFESC) and a closing FEND. Each frame is shown as stored, escapes
// kept, then kept in the store with its escapes undone. For each frame the reader reads one
// byte, and if that byte is FEND one more (the command byte), then data up to the next FEND.
// So back-to-back frames (C0 00 .. C0 C0 00 .. C0) and frames sharing their ends
// (C0 00 .. C0 00 .. C0) both lose exactly their framing,
// while a doubled FEND keeps the command byte in the frame, and a capture that does not start
// with FEND loses its first byte. The end of the file is tested after each frame only, so an
// empty capture, a frame without its closing FEND, or stray bytes after the last frame fail
// with "Read beyond end of file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

namespace kisshex {

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;

/// Two uppercase hexadecimal digits for `b`.
std::string ByteToHex(std::uint8_t b);

/// Appends a byte group (two digits and a space) for every byte of `bytes` to `out`.
void appendByteGroups(std::string_view bytes, std::string& out);

/// Writes the byte groups of `bytes` at `out`, which must have room for 3 bytes per byte and
/// one more; returns the end of what was written.
char* putByteGroups(std::string_view bytes, char* out);

/// The frame line of a frame's stored bytes: one byte group per byte, escapes kept.
inline std::string frameLine(std::string_view stored) {
    std::string line;
    appendByteGroups(stored, line);
    return line;
}

/// Undoes the KISS escapes of a frame in place and returns its new length: FESC TFEND is FEND,
/// FESC TFESC is FESC, a FESC before any other byte is dropped together with that byte, and a
/// FESC at the end is dropped.
std::size_t unescapeInPlace(char* data, std::size_t size);

/// The frames of one capture in reading order, with their escapes undone.
class FrameStore {
public:
    std::size_t size() const { return frames_.size(); }
    std::string_view operator[](std::size_t i) const {
        return {bytes_.data() + frames_[i].begin, frames_[i].size};
    }

private:
    friend void readFrames(ByteReader&, FrameStore&, const std::function<void(std::string_view)>&);
    struct Frame {
        std::size_t begin;
        std::size_t size;
    };
    ByteBuffer bytes_; // the capture as read, each frame undone where it stands
    std::vector<Frame> frames_;
};

/// Reads frames until the end of the capture, handing each to `onFrame` as stored (escapes
/// kept) and then keeping it in `store`.
void readFrames(ByteReader& in, FrameStore& store,
                const std::function<void(std::string_view stored)>& onFrame);

} // namespace kisshex
