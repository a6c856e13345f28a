/*
 * Splits a connection's bytes into frames with a small state machine. The state, the open frame's
 * type byte and its data outlast each feed call, so a frame may arrive in any number of pieces.
 * connectionEnded must run between two connections, or the bytes of the second would continue a
 * frame of the first.
 */
#include "live_framer.h"

#include <cstring>

#include "kiss.h"

namespace kisshex {

bool LiveFramer::feed(std::string_view bytes,
                      const std::function<bool(const LiveFrame&)>& onFrame) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    auto nextFend = [&] {
        return static_cast<const char*>(std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
    };
    while (p < end) {
        switch (state_) {
        case State::BeforeFirstFend: {
            const char* fend = nextFend();
            dropped_.strayBytes += static_cast<std::size_t>((fend ? fend : end) - p);
            if (!fend)
                return true;
            p = fend + 1;
            state_ = State::BetweenFrames;
            break;
        }
        case State::BetweenFrames: {
            const auto b = static_cast<std::uint8_t>(*p++);
            if (b != FEND) { // a FEND here would close an empty frame, which is nothing
                type_ = b;
                data_.clear();
                state_ = State::InFrame;
            }
            break;
        }
        case State::InFrame: {
            const char* fend = nextFend();
            const auto n = static_cast<std::size_t>((fend ? fend : end) - p);
            // Checked before any append, so data_ never holds more than bound_ bytes. With a bound
            // of 4, 3 bytes held and 2 new ones make 5 and drop the frame. p stays where it is:
            // Skipping looks for the closing FEND in the same bytes.
            if (data_.size() + n > bound_) {
                ++dropped_.oversized;
                data_.clear();
                state_ = State::Skipping;
                break;
            }
            if (!fend) {
                data_.append(p, n);
                return true;
            }
            // A frame that lies whole in this read is handed over where it lies.
            std::string_view data(p, n);
            if (!data_.empty()) {
                data_.append(p, n);
                data = data_;
            }
            p = fend + 1;
            // Set before the callback, so that a false return leaves the framer ready for the next
            // frame.
            state_ = State::BetweenFrames;
            if (!onFrame(LiveFrame{type_, data}))
                return false;
            break;
        }
        case State::Skipping: {
            const char* fend = nextFend();
            if (!fend)
                return true;
            p = fend + 1;
            state_ = State::BetweenFrames;
            break;
        }
        }
    }
    return true;
}

void LiveFramer::connectionEnded() {
    // A frame being skipped was already counted as oversized.
    if (state_ == State::InFrame)
        ++dropped_.unfinished;
    data_.clear();
    state_ = State::BeforeFirstFend;
}

} // namespace kisshex
