// The AGW protocol (AGWPE, port 8000) as a live capture's client speaks it: the requests it
// sends and the raw frames it receives. No sockets here: the source feeds the bytes it reads.
//
// Every AGW frame is a 36-byte header and then its data: byte 0 the TNC's port (from 0), byte 4
// the kind (an ASCII letter), bytes 28-31 the data length (32-bit little-endian); the rest
// (PID, calls, reserved bytes) means nothing to a raw capture. The data of a frame of kind 'K'
// is one byte for the TNC and then the AX.25 frame without its checksum; the port is taken from
// the header, whatever that first byte holds.
//
// Reading (AgwReader): each 'K' frame is handed over as (port, AX.25 bytes). The answer to the
// version request ('R') is noted, as the sign that the raw-frames request sent before it has
// been read. Ignored and counted: frames of any other kind, 'K' frames without an AX.25 byte
// (nothing to record), 'K' frames from a port above 15 (a KISS type byte holds ports 0 to 15),
// and a header or data still unfinished when its connection ends. A data length over the bound
// cannot be told from a stream that has lost its place: the connection is broken, its
// following bytes are not read, and the source drops it.
//
// Recording: the AX.25 frame of port P becomes the KISS data frame of type byte P << 4, escaped
// as a KISS TNC would send it, so that its .KSS converts to exactly the .HEX line of the AX.25
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "live_framer.h"

namespace kisshex {

inline constexpr std::size_t kAgwHeaderSize = 36;
/// The highest port whose frames are recorded: a KISS type byte's high nibble.
inline constexpr std::uint8_t kAgwMaxPort = 15;

/// The header of a request with no data: 36 bytes, data length 0.
std::string agwRequest(char kind, std::uint8_t port = 0);
/// Asks for raw frames ('k'). Dire Wolf takes it as a switch, raw frames on or off, so it is sent
/// exactly once per connection.
std::string agwRawFramesRequest();
/// Asks for the version ('R'); its answer tells the requests before it have been read.
std::string agwVersionRequest();

/// A raw frame as received: the TNC's port and the AX.25 frame without its checksum.
struct AgwRawFrame {
    std::uint8_t port;
    std::string_view ax25;
};

/// What went to no file.
struct AgwIgnored {
    std::uint64_t otherKinds = 0; // frames of kinds other than 'K' and 'R'
    std::uint64_t empty = 0;      // 'K' frames without an AX.25 byte
    std::uint64_t highPorts = 0;  // 'K' frames from a port above 15
    std::uint64_t unfinished = 0; // headers or data cut by the end of their connection
    std::uint64_t broken = 0;     // connections given up at a data length over the bound
};

enum class AgwFeed {
    Read,    // all the bytes were read
    Stopped, // the frame handler asked to stop; the rest was left unread
    Broken,  // a data length over the bound: drop the connection
};

/// Splits the byte stream of one connection after another into AGW frames, whatever the pieces
/// it comes in.
class AgwReader {
public:
    /// `bound`: the most data bytes an AGW frame may hold.
    explicit AgwReader(std::size_t bound = kLiveFrameBound) : bound_(bound) {}

    /// Takes the bytes that came in and hands over each raw frame they complete, until `onFrame`
    /// returns false. Once the connection is broken it reads nothing more until
    /// connectionEnded().
    AgwFeed feed(std::string_view bytes, const std::function<bool(const AgwRawFrame&)>& onFrame);
    /// The connection ended: an unfinished header or data is dropped, and the next connection
    /// starts with a header.
    void connectionEnded();

    /// Whether the answer to the version request has come on this connection.
    bool versionAnswered() const { return versionAnswered_; }
    const AgwIgnored& ignored() const { return ignored_; }

private:
    enum class State { Header, Data, Broken };

    bool endFrame(std::string_view data, const std::function<bool(const AgwRawFrame&)>& onFrame);

    std::size_t bound_;
    State state_ = State::Header;
    unsigned char header_[kAgwHeaderSize] = {};
    std::size_t headerFill_ = 0;
    std::uint8_t port_ = 0;
    char kind_ = 0;
    std::size_t length_ = 0; // the data length of the frame being read
    std::size_t left_ = 0;   // its data bytes still to come
    bool keep_ = false;      // whether its data is kept (a raw frame to record)
    std::string data_;       // a kept frame's data so far, where it spans reads
    bool versionAnswered_ = false;
    AgwIgnored ignored_;
};

/// The KISS data frame recorded for a raw frame, its escaped data written to `escaped` (which
/// the frame then points into).
LiveFrame kissFrameOf(const AgwRawFrame& frame, std::string& escaped);

} // namespace kisshex
