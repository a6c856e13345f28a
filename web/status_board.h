// What a station's status page shows, kept apart from HTTP: a StationView that keeps what the
// session tells, bounded whatever the station's age, and makes the page's answers from it
// (/api/status and /api/frame as JSON, /metrics in Prometheus' text format), as the page's
// contract has them.
//
// Kept: the last kRecentKept frames with each server's state in the window's words, the last
// kPassesKept sets of files (passes) with their frames per minute (the last 24 h of a longer
// one), each server's latest outcome, and the frames per minute of the last 24 h. An older
// frame is read back from its pass's .csv by its row (a row's place is kept for one row in
// kOffsetEvery); a frame of a pass no longer kept is not known. A frame's time is its .csv
// row's, which the decoder may set: a minute is the UTC minute of that time.
//
// The counters the session keeps (frames, bytes, reconnections, servers' counts, link, clock)
// are read from a StateSource when an answer is made, never kept here. Every thread may call
// everything: the session's threads tell, the server's threads ask; the lock is held only to
// copy, never while the JSON is written or a file read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame_log.h"
#include "station_session.h"
#include "station_view.h"

namespace kisshex::web {

/// What the session counts, as captureCounts(), serverCounts() and link() give it.
struct SessionState {
    station::CaptureCounts capture;
    std::vector<station::ServerCounts> servers;
    station::LinkState link;
};
using StateSource = std::function<SessionState()>;
using Clock = std::function<Millis()>;

/// Frames counted per minute over the last 24 h, and an hour more: a minute more than that
/// before the newest one counted is dropped, so that a frame whose time is ahead of the clock
/// takes no minute of the day shown.
class MinuteCounts {
public:
    static constexpr std::int64_t kMinutes = 1440;
    static constexpr std::int64_t kSlots = kMinutes + 60;
    void add(std::int64_t minute);
    std::uint32_t at(std::int64_t minute) const;
    /// The newest minute counted, or nothing before any.
    std::optional<std::int64_t> newest() const { return newest_; }

private:
    struct Slot {
        std::int64_t minute;
        std::uint32_t count;
    };
    std::vector<Slot> slots_; // made with the first count
    std::optional<std::int64_t> newest_;
};

/// The UTC minute of a time.
std::int64_t minuteOf(Millis t);

class StatusBoard : public station::StationView {
public:
    static constexpr std::size_t kRecentKept = 200;
    static constexpr std::size_t kPassesKept = 100;
    static constexpr std::int64_t kOffsetEvery = 1024;
    static constexpr std::size_t kEarlyKept = 10000;

    /// A board for the station of `settings` (its servers, and its position, of which only the
    /// 4-character grid square is shown), started at `clock()`.
    explicit StatusBoard(const station::StationSettings& settings, Clock clock = nowMillis);

    /// Where the counters come from; set before the board is asked. It is asked only once the
    /// first set of files is told: the session makes its forwarder just before that.
    void setState(StateSource source);
    /// The source as the user named it ("127.0.0.1 port 8001"), once the session is prepared.
    void setSourceName(std::string name);

    void sourceReady(const std::string& where, bool again) override;
    void sourceUnavailable(const std::string& failure) override;
    void sourceLost(const std::string& where, const std::string& reason) override;
    void sourceSilent(const std::string& where) override;
    void filesStarted(const station::FileSet& files, bool split) override;
    void filesEnded(const station::FileSet& files, std::uint64_t frames) override;
    void frameRecorded(const station::RecordedFrame& frame) override;
    void readDone() override;
    void frameAtServer(const station::ServerEvent& event) override;
    void note(const std::string& text) override;

    /// /api/status, or nothing when nothing changed since version `since` (a 304).
    std::optional<std::string> statusJson(std::optional<std::uint64_t> since = std::nullopt);
    /// /api/frame?n=N (N: the window's No., from 1): the frame, or nothing when it is not known
    /// (`why` then says why).
    std::optional<std::string> frameJson(std::int64_t n, std::string& why);
    /// /metrics.
    std::string metricsText();

private:
    struct Mark {
        station::Fate fate = station::Fate::Waiting;
        std::uint16_t status = 0;
        std::uint8_t transport = 0;
        bool hasResult = false;
        int seconds = 0;
        std::string answer; // the server's answer as the window's details show it
    };
    struct Frame {
        std::int64_t row = 0;
        Millis received = 0;
        int port = 0;
        std::uint32_t length = 0;
        std::string head;
        std::string source, destination;
        std::optional<std::string> noradId;
        std::uint64_t csvOffset = 0;
        std::string passName, csv; // of its pass, which may go before it does
        std::vector<Mark> marks;   // per server
    };
    struct PassServer {
        std::int64_t sent = 0, refused = 0, sendable = 0;
    };
    struct Pass {
        station::FileSet files;
        std::string name;
        Millis opened = 0;
        std::optional<Millis> first, last;
        bool open = true;
        std::int64_t frames = 0;
        std::vector<PassServer> servers;
        MinuteCounts minutes;
        std::vector<std::uint64_t> offsets; // of rows firstRow, firstRow + kOffsetEvery, ...
    };
    struct Outcome {
        bool asked = false;
        bool answering = false;
        std::string words;
        std::int64_t refused = 0; // 4xx: the server refused the frame itself
    };
    struct EarlyMark {
        std::int64_t row;
        std::size_t server;
        Mark mark;
    };
    void changed() { ++version_; }
    Pass& passForFrame();
    Pass* passOfRow(std::int64_t row);
    void applyMark(std::int64_t row, std::size_t server, Mark mark);
    SessionState state();
    void checkChanges(const std::string& stateText, Millis now);

    const Clock clock_;
    const std::vector<std::string> urls_;
    const std::vector<std::string> shownUrls_; // without user-info
    const submit::Station station_;
    const std::string grid_;
    const Millis started_;
    StateSource source_;

    std::mutex mutex_;
    std::uint64_t version_ = 1;
    bool recording_ = false;
    std::string sourceName_;
    std::deque<Frame> recent_;
    std::deque<Pass> passes_;
    std::int64_t rowsTold_ = 0; // data frames told: the next frame's row
    MinuteCounts day_;
    std::vector<Outcome> outcomes_;
    std::vector<EarlyMark> early_;
    std::string stateSeen_;       // the counters as last answered, to see them change
    std::int64_t minuteSeen_ = 0; // the minute of the last answer: last_24h moves on with it
};

} // namespace kisshex::web
