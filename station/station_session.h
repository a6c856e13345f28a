// One station session: a live capture from a TNC to its three files and, with servers, the
// forwarding of each data frame to each server as it arrives, told to a StationView.
//
// Its steps, which every front end takes in this order: prepare() readies everything that can
// fail before anything is recorded (the server's address, the folder and the files' names, the
// ledger's place, the HTTP client) and leaves nothing behind when it fails; record() captures
// until the stop (the waiter's: Ctrl+C, a window's Stop, a time or frame limit) or a file that
// cannot be written; closeFiles() leaves them whole, or removes them when they hold no frame.
// Forwarding starts with record() and ends after the capture: the rows recorded go within the
// timeout of one request (beginForwardingEnd), or at once when the user asks again
// (abandonForwarding), a request under way then given up.
//
// A window runs these steps on a thread of their own (StationRun). Everything that is counted
// is counted here, and read by any thread: the capture's frames, bytes and reconnections, and
// each server's frames by what became of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agw.h"
#include "clock_state.h"
#include "forwarder.h"
#include "live_framer.h"
#include "station_settings.h"
#include "station_view.h"
#include "stream.h"

namespace kisshex {
class Capture;
class CaptureSets;
class LiveFiles;
struct HostPort;
} // namespace kisshex

namespace kisshex::submit {
class SystemHttp;
}

namespace kisshex::station {

/// A session that cannot start; the message as the user reads it.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CaptureCounts {
    std::uint64_t frames = 0;    // data frames: .HEX lines, .csv rows, of every set
    std::uint64_t sets = 0;      // sets of files made (more than one after a split)
    std::uint64_t kssFrames = 0; // every frame of the .KSS
    std::uint64_t bytes = 0;     // received
    std::uint64_t reconnections = 0;
    LiveDropped dropped;
    AgwIgnored agwIgnored;
    bool everOpened = false;
    bool clockNotSynchronised = false; // at some time while recording
};

/// One server's frames: what became of them, and how many wait.
struct ServerCounts {
    submit::ForwardCounts counts;
    std::int64_t waiting = 0;
};

/// The link to the TNC, for a window: what it is doing, in words.
struct LinkState {
    enum class Kind { Idle, Connecting, Waiting, Connected, Lost, Unavailable, Stopped };
    Kind kind = Kind::Idle;
    std::string words; // "connecting to 127.0.0.1:8000", "connected", "lost: ..., again in 2 s"
    std::string place; // "127.0.0.1:8000", or the device
    ClockSync clock = ClockSync::Unknown;
};

/// How often the capture's loop looks at the clock and beats.
inline constexpr auto kBeatEvery = std::chrono::seconds(2);

class StationSession {
public:
    /// `clock`: the system clock's state (null: the system's own).
    StationSession(StationSettings settings, StationView& view,
                   std::unique_ptr<ClockState> clock = nullptr);
    /// Ends what still runs, waiting for a forwarder's request under way.
    ~StationSession();
    StationSession(const StationSession&) = delete;
    StationSession& operator=(const StationSession&) = delete;

    const StationSettings& settings() const { return settings_; }

    /// Readies the session started at `started` (the default name is that UTC time); the stop
    /// is the waiter's that `takeWaiter` makes, once the server's address is looked up and just
    /// before the files' names are claimed. Throws SessionError, leaving nothing behind.
    void prepare(const std::function<std::unique_ptr<Waiter>()>& takeWaiter, std::time_t started);
    /// The source as the user named it: "HOST port PORT", or the device.
    std::string sourceName() const;
    /// The files recorded to now (after a split, the latest set's); any thread may ask.
    std::string hexPath() const;
    std::string csvPath() const;
    FileSet fileSet() const;
    Waiter& waiter() { return *waiter_; }

    /// `beat` is called from the capture's loop at least every `every` while it records, frames
    /// or none (a service's watchdog); set before record().
    void setBeat(LiveClock::duration every, std::function<void()> beat);
    /// Records until the stop, or `frameLimit` data frames (0: none), on the caller's thread.
    /// Throws IoError when a file cannot be written, SourceRefused when the source is another
    /// program's.
    void record(std::uint64_t frameLimit = 0);
    /// Leaves the files whole, or removes them without a frame. Throws IoError.
    void closeFiles();

    /// Forwards to any server.
    bool forwarding() const;
    /// The frames still to send, per server.
    std::vector<std::int64_t> pending() const;
    /// Starts forwarding's end: the rows recorded go within the timeout. Never waits.
    void beginForwardingEnd();
    /// Waits until forwarding has ended or `until`; true when it has.
    bool forwardingEnded(std::chrono::steady_clock::time_point until);
    /// Ends forwarding at once: a request under way is given up (and not waited for beyond
    /// half a second; the session's end waits for it).
    void abandonForwarding();

    CaptureCounts captureCounts() const;
    std::vector<ServerCounts> serverCounts() const;
    LinkState link() const;

private:
    class CaptureEvents;
    class ForwardEvents;

    void switched(const LiveFiles& ended, LiveFiles& started);
    // Tells of the clock when its state changed; on the capture's thread.
    void checkClock();

    StationSettings settings_;
    StationView& view_;
    std::vector<std::string> urls_;
    submit::Station station_;
    std::string dir_, name_;
    std::unique_ptr<HostPort> server_;
    std::unique_ptr<TcpAddresses> addresses_;
    std::unique_ptr<Waiter> waiter_;
    std::unique_ptr<CaptureSets> files_;
    std::unique_ptr<submit::SystemHttp> http_;
    std::unique_ptr<CaptureEvents> captureEvents_;
    std::unique_ptr<ForwardEvents> forwardEvents_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<submit::Forwarder> forwarder_;
    std::string tncInit_;
    std::unique_ptr<ClockState> clock_;
    LiveClock::duration beatEvery_ = kBeatEvery;
    std::function<void()> beat_;

    void setStarted(const LiveFiles& files);
    /// The first row of the set whose .csv is `csvPath` (the forwarder's threads ask).
    std::int64_t firstRowOf(const std::string& csvPath) const;

    mutable std::mutex mutex_;                                  // guards what other threads read
    std::vector<std::pair<std::string, std::int64_t>> setRows_; // each set's .csv, first row
    FileSet current_;                                           // the set recorded to now
    CaptureCounts counts_;
    LinkState link_;
    std::vector<submit::ForwardCounts> finalCounts_; // once forwarding has ended
    bool forwardingDone_ = false;
};

/// A session's steps on a thread of their own, for a window: prepare, record until stopped,
/// close the files, then forwarding's end within the timeout. What it came to is told by
/// ended() and message().
class StationRun {
public:
    /// Starts at once; `clock` as the session's.
    StationRun(StationSettings settings, StationView& view,
               std::unique_ptr<ClockState> clock = nullptr);
    /// Stops and waits for the thread (and for a request under way, up to the timeout).
    ~StationRun();

    /// Stops the capture; forwarding goes on with the rows recorded, within the timeout.
    void stop();
    /// Ends forwarding at once too.
    void stopNow();
    /// The thread has ended: everything is done.
    bool ended() const;
    /// Whether it recorded (false: it could not start, or never had its source).
    bool started() const;
    /// What ended it when that was not the user's stop (a name taken, a full disk), or empty.
    std::string failure() const;

    StationSession& session() { return session_; }

private:
    void run();

    StationSession session_;
    std::atomic<bool> stopped_{false}, abandoned_{false}, ended_{false}, started_{false};
    mutable std::mutex mutex_;
    std::string failure_;
    Waiter* waiter_ = nullptr; // the session's, once it has one
    std::thread thread_;
};

} // namespace kisshex::station
