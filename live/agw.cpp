/*
 * Turns a byte stream cut at arbitrary points into whole AGW frames and re-escapes the raw ones as
 * KISS. The reader alternates between filling a fixed header and consuming the data length it
 * names, so its state carries over from one feed call to the next. Each completed frame goes
 * through endFrame, which counts it, notes it or passes it to the callback. A broken state holds
 * until connectionEnded resets the reader, while the ignored counts run on across connections.
 */
#include "agw.h"

#include <algorithm>
#include <cstring>

#include "kiss.h"

namespace kisshex {

namespace {

constexpr std::size_t kPortAt = 0;
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kLengthAt = 28;

} // namespace

std::string agwRequest(char kind, std::uint8_t port) {
    std::string header(kAgwHeaderSize, '\0');
    header[kPortAt] = static_cast<char>(port);
    header[kKindAt] = kind;
    return header;
}

std::string agwRawFramesRequest() {
    return agwRequest('k');
}

std::string agwVersionRequest() {
    return agwRequest('R');
}

AgwFeed AgwReader::feed(std::string_view bytes,
                        const std::function<bool(const AgwRawFrame&)>& onFrame) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
        const auto n = static_cast<std::size_t>(end - p);
        switch (state_) {
        case State::Header: {
            const std::size_t take = std::min(kAgwHeaderSize - headerFill_, n);
            std::memcpy(header_ + headerFill_, p, take);
            headerFill_ += take;
            p += take;
            if (headerFill_ < kAgwHeaderSize)
                return AgwFeed::Read;
            headerFill_ = 0;
            port_ = header_[kPortAt];
            kind_ = static_cast<char>(header_[kKindAt]);
            // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more
            // cannot overflow a signed int. Bytes 2C 01 00 00 give 44 + 256 = 300.
            const std::uint32_t length = static_cast<std::uint32_t>(header_[kLengthAt]) |
                                         static_cast<std::uint32_t>(header_[kLengthAt + 1]) << 8 |
                                         static_cast<std::uint32_t>(header_[kLengthAt + 2]) << 16 |
                                         static_cast<std::uint32_t>(header_[kLengthAt + 3]) << 24;
            if (length > bound_) {
                ++ignored_.broken;
                state_ = State::Broken;
                return AgwFeed::Broken;
            }
            length_ = left_ = length;
            // These tests must match those in endFrame: a frame it hands over without being kept
            // here would hold only its last piece when split across reads.
            keep_ = kind_ == 'K' && port_ <= kAgwMaxPort && length_ >= 2;
            data_.clear();
            if (left_ > 0) {
                state_ = State::Data;
            } else if (!endFrame({}, onFrame)) {
                return AgwFeed::Stopped;
            }
            break;
        }
        case State::Data: {
            const std::size_t take = std::min(left_, n);
            // A frame that lies whole in this read is handed over where it lies.
            std::string_view data(p, take);
            // With 10 data bytes arriving as 4 and then 6, the first piece is stored because 4 <
            // 10, the second because data_ is no longer empty. The view passed on is valid only
            // during the callback.
            if (keep_ && (!data_.empty() || take < left_)) {
                data_.append(p, take);
                data = data_;
            }
            p += take;
            left_ -= take;
            if (left_ > 0)
                return AgwFeed::Read;
            // Set before the callback, so a stop leaves the reader at a frame boundary.
            state_ = State::Header;
            if (!endFrame(data, onFrame))
                return AgwFeed::Stopped;
            break;
        }
        case State::Broken:
            return AgwFeed::Broken;
        }
    }
    // Broken is reached here only when an already broken reader is fed no bytes.
    return state_ == State::Broken ? AgwFeed::Broken : AgwFeed::Read;
}

bool AgwReader::endFrame(std::string_view data,
                         const std::function<bool(const AgwRawFrame&)>& onFrame) {
    switch (kind_) {
    case 'K':
        if (port_ > kAgwMaxPort)
            ++ignored_.highPorts;
        else if (length_ < 2)
            ++ignored_.empty;
        else
            return onFrame(AgwRawFrame{port_, data.substr(1)});
        return true;
    case 'R':
        versionAnswered_ = true;
        return true;
    default:
        ++ignored_.otherKinds;
        return true;
    }
}

void AgwReader::connectionEnded() {
    // A broken connection was counted when its length was read, so it is not counted again as
    // unfinished.
    if ((state_ == State::Header && headerFill_ > 0) || state_ == State::Data)
        ++ignored_.unfinished;
    state_ = State::Header;
    headerFill_ = 0;
    data_.clear();
    versionAnswered_ = false;
}

LiveFrame kissFrameOf(const AgwRawFrame& frame, std::string& escaped) {
    escaped.clear();
    escaped.reserve(frame.ax25.size() + frame.ax25.size() / 8);
    for (char c : frame.ax25) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == FEND) {
            escaped += static_cast<char>(FESC);
            escaped += static_cast<char>(TFEND);
        } else if (b == FESC) {
            escaped += static_cast<char>(FESC);
            escaped += static_cast<char>(TFESC);
        } else {
            escaped += c;
        }
    }
    // Port 3 gives type byte 0x30. The frame's view lasts only until `escaped` is changed or
    // destroyed.
    return LiveFrame{static_cast<std::uint8_t>(frame.port << 4), escaped};
}

} // namespace kisshex
