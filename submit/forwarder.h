// Sending a live capture's frames to servers as they arrive (--forward).
//
// The queue of frames to send is the capture's frame log (.csv) itself, with the ledger: one
// thread per server reads the rows the capture has appended, from where it got to, and sends
// each data frame (kiss_command 0, not empty) as the submission sends it, with the same fields
// and the same ledger key, so that a later `--submit URL ... NAME.csv` sends exactly the frames
// it did not. The capture only says that rows were appended; it never waits for a server.
//
// Per server, frames go in order while the server takes them. One that the server did not take
// for want of a connection or with a 5xx answer is tried again 1, 2 and 4 s later. Then the
// next frame is tried once: when the server takes it (or refuses it with a 4xx), the server is
// up, and the first is tried once more at once; failing again, the server chokes on that one
// frame, which is set aside and tried again every 5 minutes while the rest flow. When the next
// fails too, the server is down, and the oldest frame is tried every 8 s, the
// next once after each, until one is taken. Frames that wait stay in the .csv, so a server down
// for the whole pass costs no memory. A 4xx answer fails a frame for good; a frame whose fate is
// unknown (no whole answer) is not recorded and not tried again. Each frame is checked and sent
// within the server's turn at the ledger, so that other runs sharing the ledger (another capture,
// a --submit from a timer) never send it too.
//
// At the stop the forwarder goes on with the rows already appended for at most the timeout of
// one request (the grace), on the same schedule: what a server does not take by the deadline is
// left, as are the frames set aside. The user may cut that short (abandon); a request under way
// is then given up, its outcome unknown. What is left is counted per server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_poster.h"
#include "ledger.h"
#include "retry.h"
#include "sids.h"
#include "submission.h"

namespace kisshex::submit {

struct ForwardSettings {
    std::vector<std::string> urls;
    Station station;
    bool dryRun = false;
    std::string csvPath; // the first; the capture's next ones follow (nextFile)
    std::string ledgerPath;
    /// One request's limit; also how long the end may take.
    std::chrono::milliseconds timeout{10000};
    /// The unit of the waits between tries (1, 2, 4, then 8 of them; 300 between the tries of a
    /// frame set aside); a second.
    std::chrono::milliseconds waitUnit{1000};
};

/// The waits, in units, between a frame's quick tries, after them, and of a frame set aside.
inline constexpr int kLaterWaitUnits = 8;
inline constexpr int kAsideWaitUnits = 300;
/// At most this many frames are set aside at a time; another stuck frame is left for --submit.
inline constexpr std::size_t kMostAside = 10000;

/// What became of the frames for one server.
struct ForwardCounts {
    std::int64_t sent = 0; // or, in a dry run, to send
    std::int64_t alreadySent = 0;
    std::int64_t unknown = 0;
    std::int64_t failed = 0;
    std::int64_t left = 0;      // not tried, or not taken yet, when the forwarder stopped
    std::int64_t retrying = 0;  // set aside and tried again now and then
    std::int64_t noNoradId = 0; // not sent: no rule gives one, and none was given for all
    bool ledgerFailed = false;  // the ledger could not be opened or written: nothing more sent
    bool answering = true;      // the server answered the last request it was sent
};

/// What the forwarder tells its user; called from the servers' threads, one call at a time.
class ForwardReport {
public:
    virtual ~ForwardReport() = default;
    virtual void waitingForLedger(const std::string& path) = 0;
    virtual void ledgerUnusable(const std::string& path, const std::string& error) = 0;
    virtual void ledgerProblem(const std::string& path, const std::string& problem) = 0;
    /// Another run is sending to the server; this one waits for its turn. Said once.
    virtual void waitingForServer(const std::string& url) { (void)url; }
    virtual void wouldSend(const std::string& url, const FrameRef& frame, const Fields& fields) = 0;
    virtual void sent(const std::string& url, const FrameRef& frame, const PostResult& result) = 0;
    /// The ledger has the frame: this run or another sent it to the server before.
    virtual void alreadySent(const std::string& url, const FrameRef& frame) {
        (void)url, (void)frame;
    }
    /// Tried again in `seconds`; `later` once the quick tries are over, said once.
    virtual void retrying(const std::string& url, const FrameRef& frame, const PostResult& result,
                          int seconds, bool later) = 0;
    /// The server takes other frames but not this one: tried again every `seconds`.
    virtual void setAside(const std::string& url, const FrameRef& frame, const PostResult& result,
                          int seconds) {
        (void)url, (void)frame, (void)result, (void)seconds;
    }
    /// No rule gives the frame a NORAD ID, and none was given for all: not sent.
    virtual void noNoradId(const std::string& url, const FrameRef& frame) {
        (void)url, (void)frame;
    }
    /// Not taken at the stop, or past what can be set aside: left for --submit.
    virtual void leftFor(const std::string& url, const FrameRef& frame, const PostResult& result) {
        (void)url, (void)frame, (void)result;
    }
    virtual void unknown(const std::string& url, const FrameRef& frame,
                         const PostResult& result) = 0;
    virtual void failed(const std::string& url, const FrameRef& frame,
                        const PostResult& result) = 0;
    virtual void unrecorded(const std::string& url, const FrameRef& frame, const PostResult& result,
                            const std::string& error) = 0;
    /// A row of the .csv that cannot be read; it is passed over.
    virtual void badRow(const std::string& url, const std::string& error) = 0;
};

/// Makes the poster of one server's thread; `abandon` says when to give up a request.
using PosterFactory = std::function<std::unique_ptr<Poster>(std::function<bool()> abandon)>;

class Forwarder {
public:
    Forwarder(ForwardSettings settings, PosterFactory makePoster, ForwardReport& report,
              std::function<Millis()> now = nowMillis);
    /// Stops, if stop() was not called.
    ~Forwarder();
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    /// Starts the threads; the .csv must exist.
    void start();
    /// The capture records to the files of `csvPath` from now on, the .csv before it closed
    /// whole; each server goes on there once it is done with the rows before. Never waits.
    void nextFile(const std::string& csvPath);
    /// The capture has appended rows to the .csv, `frames` data frames with bytes (those to
    /// send) in all so far. Never waits.
    void rowsAppended(std::uint64_t frames = 0);
    /// The memory the servers' threads hold for rows read: about a row and a piece of the
    /// file each, however many rows wait.
    std::size_t heldBytes() const;

    /// What is left per URL, in order: frames to send of the rows appended not done yet.
    std::vector<std::int64_t> pending() const;
    /// The counts so far, one per URL in order.
    std::vector<ForwardCounts> counts() const;

    /// Starts the end: the rows already appended go within the timeout. Never waits.
    void beginStop();
    /// Ends at once: the request under way is given up. Never waits.
    void abandon();
    /// Waits until every server's thread has ended or `until`; true when they have.
    bool waitEnded(std::chrono::steady_clock::time_point until);
    /// Ends forwarding within about the timeout and returns the counts, one per URL in order.
    std::vector<ForwardCounts> stop();
    /// Ends at once: waits at most `grace` for the threads and returns the counts, a request
    /// still under way then counted unknown. A thread that is not done by then ends within the
    /// timeout, and the destructor waits for it.
    std::vector<ForwardCounts> stopNow(std::chrono::milliseconds grace);
    /// Every server's thread has ended.
    bool ended() const;

private:
    struct Server;
    struct Pending;
    struct Aside;
    using SteadyClock = std::chrono::steady_clock;

    void openLedger();
    bool waitForLedger();
    void forward(Server& server);
    /// Sends one frame once, within the server's turn at the ledger.
    enum class Outcome { Sent, Known, Retry, Unknown, Failed, Stopped };
    Outcome sendOnce(Server& server, const Pending& pending, PostResult& result);
    bool pastDeadline() const;
    bool stopping() const { return stopping_; }
    /// Sleeps until `until`, or until the end begins; false when the deadline came first.
    bool sleepUntil(SteadyClock::time_point until);
    void finishThread(Server& server);

    ForwardSettings settings_;
    PosterFactory makePoster_;
    ForwardReport& report_;
    std::function<Millis()> now_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t appended_ = 0; // how many times the capture said so
    std::uint64_t toSend_ = 0;   // the frames to send it said were there
    std::atomic<bool> stopping_{false};
    std::atomic<SteadyClock::rep> deadline_{0}; // steady clock ticks
    enum class LedgerState { Opening, Open, Unusable } ledgerState_ = LedgerState::Opening;
    std::optional<Ledger> ledger_;
    std::size_t ledgerProblemsShown_ = 0;

    std::thread opener_;
    std::vector<std::unique_ptr<Server>> servers_;
    std::size_t running_ = 0; // servers' threads not ended yet
    bool stopped_ = false;
};

} // namespace kisshex::submit
