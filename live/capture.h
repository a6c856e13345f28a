// The live capture's loop: it opens the source, reads and records each frame to the capture's
// files, and opens the source again every 2 s when it is lost or cannot be opened, until the
// stop, a frame limit or a file that cannot be written. It shows nothing itself: it tells a
// CaptureView what happens, which the front end (kisshex-cli, a window) carries out.
//
// Sources: a KISS TNC over TCP or a serial line (its frames split by LiveFramer), and an AGW
// server over TCP (AgwReader; each raw frame recorded as a KISS data frame). An AGW connection
// first asks for raw frames ('k', exactly once per connection, Dire Wolf taking it as a switch)
// and then for the version ('R'): the answer to 'R', or the first raw frame, is the sign that raw
// frames are on, and only then is the source reported ready; a server that gives neither for a
// few seconds is reported. A serial line gets the TNC's init bytes once it is open,
// before anything is read from it. An AGW frame's data length over the bound means the stream has
// lost its place: the connection is dropped and made again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agw.h"
#include "live_files.h"
#include "live_framer.h"
#include "stream.h"

namespace kisshex {

/// What the capture tells its front end.
class CaptureView {
public:
    virtual ~CaptureView() = default;
    /// The source can record: connected (and for AGW, raw frames on) or opened; `again` after a
    /// loss.
    virtual void ready(const std::string& where, bool again) = 0;
    /// The source was opened (connected, or the device opened); ready() follows when it can
    /// record, for AGW once it answered.
    virtual void opened(const std::string& where) { (void)where; }
    /// The source could not be opened; told once for each new reason while it keeps failing.
    virtual void cannotOpen(const std::string& failure) = 0;
    /// The source was lost, or dropped as broken.
    virtual void lost(const std::string& where, const std::string& reason) = 0;
    /// An AGW server has not answered the version request within kAgwAnswerWait; its frames
    /// are recorded all the same.
    virtual void notAnswering(const std::string& where) { (void)where; }
    /// A frame went to the files.
    virtual void recorded(const LiveFrame& frame) { (void)frame; }
    /// The frames of one read have all gone to the files.
    virtual void readDone() {}
};

enum class LiveProtocol { Kiss, Agw };

struct LiveSource {
    LiveProtocol protocol = LiveProtocol::Kiss;
    /// Opens the stream (connects, opens the device).
    std::function<Opening(Waiter&)> open;
    /// Bytes sent once the stream is open, before anything is read (a TNC's --tnc-init).
    std::string init;
};

/// How long the capture waits between tries to open its source.
inline constexpr auto kReopenEvery = std::chrono::seconds(2);
/// How long an AGW server may take to answer the version request before the user is told.
inline constexpr auto kAgwAnswerWait = std::chrono::seconds(5);

/// The source cannot be had at all (a serial line another program has open): the capture does
/// not start.
class SourceRefused : public StreamError {
public:
    using StreamError::StreamError;
};

class Capture {
public:
    /// `frameLimit`: stop once the files hold that many data frames (0: no limit).
    Capture(LiveSource source, CaptureFiles& files, Waiter& waiter, CaptureView& view,
            std::uint64_t frameLimit = 0);

    /// `beat` is called from the loop at least every `every` while it runs, frames or none, so
    /// that a watchdog sees it alive; set before run().
    void setBeat(LiveClock::duration every, std::function<void()> beat);

    /// Records until stopped; throws IoError when a file cannot be written, SourceRefused when
    /// the source is in use by another program at the start.
    void run();

    const LiveDropped& dropped() const { return framer_.dropped(); }
    const AgwIgnored& agwIgnored() const { return agw_.ignored(); }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    /// The times the source was opened again after the first.
    std::uint64_t reconnections() const { return opened_ > 0 ? opened_ - 1 : 0; }
    bool everOpened() const { return opened_ > 0; }

private:
    enum class End { Stopped, Lost };

    End receive(Stream& stream, const std::string& where, std::string& reason);
    bool sourceReady() const;
    // Beats when one is due; the time by which the next is.
    std::optional<LiveClock::time_point> beatIfDue();
    Wake sleepBeating(LiveClock::duration d);

    LiveSource source_;
    CaptureFiles& files_;
    Waiter& waiter_;
    CaptureView& view_;
    std::uint64_t frameLimit_;
    LiveFramer framer_;
    AgwReader agw_;
    std::unique_ptr<char[]> buffer_;
    std::string escaped_; // an AGW frame's data, escaped as KISS escapes it
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t opened_ = 0;
    std::uint64_t framesHere_ = 0; // recorded since the source was opened
    LiveClock::duration beatEvery_{};
    std::function<void()> beat_;
    LiveClock::time_point nextBeat_{};
};

} // namespace kisshex
