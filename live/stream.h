// The system's side of a live capture: the byte stream from a TNC (a TCP connection, a serial
// line) and the stop (Ctrl+C, SIGTERM or the time limit), behind interfaces small enough for each
// platform to implement in a file of its own (stream_posix.cpp). Every wait is on one stream and
// the stop at once, so that a capture stops between two reads, never inside a write to its files.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kisshex {

using LiveClock = std::chrono::steady_clock;

/// A stream that ended, or a server that cannot be looked up; the message says why, as the user
/// reads it ("closed by the server").
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Wake { Ready, Timer, Stop };

/// Where a wait for `until` (none: no end) stands at `now`, the time limit at `stopAt`: ended
/// (`woke`), or to wake at `wakeAt` (none: only for an event).
struct WaitTurn {
    std::optional<Wake> woke;
    std::optional<LiveClock::time_point> wakeAt;
};
inline WaitTurn waitTurn(LiveClock::time_point now, std::optional<LiveClock::time_point> until,
                         std::optional<LiveClock::time_point> stopAt) {
    if (stopAt && now >= *stopAt)
        return {Wake::Stop, {}};
    if (until && now >= *until)
        return {Wake::Timer, {}};
    if (stopAt && (!until || *stopAt < *until))
        return {{}, stopAt};
    return {{}, until};
}

/// The stop, and the waits between tries.
class Waiter {
public:
    virtual ~Waiter() = default;
    /// Waits until `until`: Wake::Timer, or Wake::Stop when the stop came first. Once the stop
    /// has come, every wait ends with it at once.
    virtual Wake sleepUntil(LiveClock::time_point until) = 0;
    Wake sleepFor(LiveClock::duration d) { return sleepUntil(LiveClock::now() + d); }
    /// After the capture has ended: waits until `until` for a request to stop made since the
    /// last wait saw one (a second Ctrl+C), the time limit aside; true when one came.
    virtual bool stopAsked(LiveClock::time_point until) = 0;
    /// Asks for the stop from another thread (a window's Stop), as Ctrl+C does.
    virtual void requestStop() = 0;
};

/// A waiter that takes no signals: stopped by requestStop() and at `stopAt` only, for a front
/// end of its own (a window). Throws IoError.
std::unique_ptr<Waiter> makeWaiter(std::optional<LiveClock::time_point> stopAt);

/// Takes the stop signals (SIGINT, SIGTERM and SIGHUP, unless the caller ignores them) away
/// from any thread started later, and stops at `stopAt` too; throws IoError.
std::unique_ptr<Waiter> takeStop(std::optional<LiveClock::time_point> stopAt);

/// An open byte stream to a TNC.
class Stream {
public:
    virtual ~Stream() = default;
    /// Waits for bytes and reads what has come, at most `size`: their count (0 when none had come
    /// after all, or none by `until`), or nothing when the stop came first. Throws StreamError.
    virtual std::optional<std::size_t> read(char* buffer, std::size_t size, Waiter& waiter,
                                            std::optional<LiveClock::time_point> until = {}) = 0;
    /// Sends all of `bytes`; false when the stop came first. Throws StreamError.
    virtual bool write(std::string_view bytes, Waiter& waiter) = 0;
};

/// What a try to open a stream came to.
struct Opening {
    std::unique_ptr<Stream> stream; // none when it could not be opened or the stop came
    bool stopped = false;
    bool inUse = false;  // not opened: another program has the device
    std::string where;   // opened: the numeric address connected to, or the device
    std::string failure; // not opened: why (for each address tried)
};

/// A server's addresses, looked up once.
class TcpAddresses {
public:
    virtual ~TcpAddresses() = default;
};

/// Looks up `host` and `port` (a number); throws StreamError.
std::unique_ptr<TcpAddresses> resolveTcp(const std::string& host, const std::string& port);
/// Connects to the first address that answers within 5 s each.
Opening connectTcp(const TcpAddresses& addresses, Waiter& waiter);

struct SerialSettings {
    std::string device;
    unsigned baud = 9600;
    bool rtscts = false; // hardware flow control; none otherwise
    bool operator==(const SerialSettings&) const = default;
};

/// Whether a serial line can run at `baud` here.
bool serialBaudSupported(unsigned baud);
/// Opens the device raw, 8 data bits, no parity, one stop bit, at the settings' speed, for this
/// program alone: a device another program has open is not opened (`inUse`), so that two
/// captures never take each other's bytes.
Opening openSerial(const SerialSettings& settings, Waiter& waiter);

} // namespace kisshex
