// Sending a live capture's frames to servers as they arrive (--forward).
//
// The queue of frames to send is the capture's frame log (.csv) itself, with the ledger: one
// thread per server reads the rows the capture has appended, from where it got to, and sends
// each data frame (kiss_command 0, not empty) as the submission sends it, with the same fields
// and the same ledger key, so that a later `--submit URL ... NAME.csv` sends exactly the frames
// it did not. The capture only says that rows were appended; it never waits for a server.
//
// Per server, frames go in order. One that the server did not take for want of a connection or
// with a 5xx answer is tried again 1, 2 and 4 s later, then every 8 s until the server takes it:
// the frames after it wait in the .csv meanwhile, so a server down for the whole pass costs no
// memory. A 4xx answer fails the frame for good; a frame whose fate is unknown (no whole
// answer) is not recorded and not tried again. The ledger is opened by the forwarder's own
// thread (waiting there, not in the capture, when another run holds it) and held, locked, until
// the forwarder stops.
//
// At stop the forwarder goes on with the rows already appended for at most the timeout of one
// request; a request still under way then is given up. What is left is counted per server.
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
    std::string csvPath;
    std::string ledgerPath;
    long timeoutMs = 10000; // one request's; also how long the end may take
    /// The unit of the waits between tries (1, 2, 4, then 8 of them); a second.
    std::chrono::milliseconds waitUnit{1000};
};

/// What became of the frames for one server.
struct ForwardCounts {
    long sent = 0; // or, in a dry run, to send
    long alreadySent = 0;
    long unknown = 0;
    long failed = 0;
    long left = 0;             // not tried, or not taken yet, when the forwarder stopped
    bool ledgerFailed = false; // the ledger could not be opened or written: nothing more sent
};

/// What the forwarder tells its user; called from the servers' threads, one call at a time.
class ForwardReport {
public:
    virtual ~ForwardReport() = default;
    virtual void waitingForLedger(const std::string& path) = 0;
    virtual void ledgerUnusable(const std::string& path, const std::string& error) = 0;
    virtual void ledgerProblem(const std::string& path, const std::string& problem) = 0;
    virtual void wouldSend(const std::string& url, const FrameRef& frame, const Fields& fields) = 0;
    virtual void sent(const std::string& url, const FrameRef& frame, const PostResult& result) = 0;
    /// Tried again in `seconds`; `later` once the quick tries are over.
    virtual void retrying(const std::string& url, const FrameRef& frame, const PostResult& result,
                          int seconds, bool later) = 0;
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
    /// Rows were appended to the .csv. Never waits.
    void rowsAppended();
    /// The memory the servers' threads hold for rows read: about a row and a piece of the
    /// file each, however many rows wait.
    std::size_t heldBytes() const;
    /// Ends forwarding within about the timeout and returns the counts, one per URL in order.
    std::vector<ForwardCounts> stop();

private:
    struct Server;
    void openLedger();
    bool waitForLedger();
    void forward(Server& server);
    bool pastDeadline() const;
    /// Sleeps `wait`, cut short at the deadline; false when the deadline came first.
    bool sleep(std::chrono::milliseconds wait);

    ForwardSettings settings_;
    PosterFactory makePoster_;
    ForwardReport& report_;
    std::function<Millis()> now_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t appended_ = 0; // how many times the capture said so
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> deadline_{0}; // steady clock, nanoseconds
    enum class LedgerState { Opening, Open, Unusable } ledgerState_ = LedgerState::Opening;
    std::optional<Ledger> ledger_;
    std::mutex ledgerMutex_;

    std::thread opener_;
    std::vector<std::unique_ptr<Server>> servers_;
    bool stopped_ = false;
};

} // namespace kisshex::submit
