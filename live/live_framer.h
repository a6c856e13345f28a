// Live capture's framing: the frames a KISS TNC sends, split out of its byte stream as they
// arrive. No sockets here: the source feeds the bytes it reads.
//
// Framing (LiveFramer): a frame is a type byte and its data between two FENDs. Two FENDs in a
// row make no frame; the bytes of a connection before its first FEND belong to no frame; the
// FEND that closes a frame also opens the next, so frames sharing their FENDs
// (C0 00 .. C0 00 .. C0) and frames with FENDs of their own (C0 00 .. C0 C0 00 .. C0) both come
// out whole. The data is passed on as received, escapes kept. A frame whose data grows past
// kLiveFrameBound bytes, and a frame still open when its connection ends, go nowhere; they and
// the bytes outside frames are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kisshex {

/// The most data bytes, as received, that a live frame may hold (1 MiB).
inline constexpr std::size_t kLiveFrameBound = 1024 * 1024;

struct LiveFrame {
    std::uint8_t type;        // high nibble the TNC's port, low nibble the command
    std::string_view escaped; // the data as received, escapes kept
};

/// What went to no file.
struct LiveDropped {
    std::uint64_t unfinished = 0; // frames still open when their connection ended
    std::uint64_t oversized = 0;  // frames whose data grew past the bound
    std::uint64_t strayBytes = 0; // bytes before a connection's first FEND
};

/// Splits the byte stream of one connection after another into frames, whatever the pieces it
/// comes in.
class LiveFramer {
public:
    explicit LiveFramer(std::size_t bound = kLiveFrameBound) : bound_(bound) {}

    /// Takes the bytes that came in and hands over each frame they close, until `onFrame`
    /// returns false; returns false then, with the rest of `bytes` left unread.
    bool feed(std::string_view bytes, const std::function<bool(const LiveFrame&)>& onFrame);
    /// The connection ended: a frame still open is dropped, and the next connection's bytes
    /// belong to no frame until its first FEND.
    void connectionEnded();

    const LiveDropped& dropped() const { return dropped_; }
    /// The memory kept for a frame that spans reads: it grows to about twice the bound at most,
    /// however many frames pass.
    std::size_t heldBytes() const { return data_.capacity(); }

private:
    enum class State { BeforeFirstFend, BetweenFrames, InFrame, Skipping };

    std::size_t bound_;
    State state_ = State::BeforeFirstFend;
    std::uint8_t type_ = 0;
    std::string data_; // the open frame's data so far, where it spans reads
    LiveDropped dropped_;
};

} // namespace kisshex
