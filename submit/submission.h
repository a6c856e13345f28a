// One submission run: every frame of the inputs in order, each sent once at most.
//
// Every input is read through once (check) before the first frame is sent; one that cannot be
// read whole takes no part. The run (send) then reads each input again and sends its frames as
// they come, so no more than a group of frames is held at a time. Each group's digest must be
// the one the check found: an input changed in between is left at the first group that differs
// (nothing it no longer holds is sent) and frames added to it since are left for a later run.
//
// For each frame: an empty frame is not sent (a server has nothing to take); a frame the
// ledger holds is skipped; one the server refused before (4xx) is passed over unless asked;
// one met earlier in this run is not sent again; any other is sent (or, in a dry run, shown)
// and tried again as the retry rules say. An accepted frame is in the ledger, a refused one
// beside it, before the next one is sent. A stop request is looked at between frames and while
// waiting to retry, never in the middle of a request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_sources.h"
#include "http_poster.h"
#include "ledger.h"
#include "sids.h"

namespace kisshex::submit {

/// Where a frame came from and when it was received, for messages.
struct FrameRef {
    const std::string& file;
    const SubmitFrame& frame;
    const std::string& timestamp;
};

/// What a run tells its user, one call per event.
class SubmitReport {
public:
    virtual ~SubmitReport() = default;
    virtual void wouldSend(const FrameRef& frame, const std::string& url, const Fields& fields) = 0;
    virtual void alreadySent(const FrameRef& frame) = 0;
    virtual void repeated(const FrameRef& frame) = 0; // the same reception earlier in this run
    virtual void empty(const FrameRef& frame) = 0;
    /// No rule gives the frame a NORAD ID, and none was given for all: not sent.
    virtual void noNoradId(const FrameRef& frame) { (void)frame; }
    /// The server refused the frame before: not sent again.
    virtual void refusedBefore(const FrameRef& frame) { (void)frame; }
    virtual void sent(const FrameRef& frame, const PostResult& result) = 0;
    virtual void retrying(const FrameRef& frame, const PostResult& result, int waitSeconds) = 0;
    virtual void unknown(const FrameRef& frame, const PostResult& result) = 0;
    virtual void failed(const FrameRef& frame, const PostResult& result, bool stopped) = 0;
    /// Accepted, but the ledger could not be written; the run ends.
    virtual void unrecorded(const FrameRef& frame, const PostResult& result,
                            const std::string& error) = 0;
    /// Another run is sending to the server; this one waits for its turn. Said once a run.
    virtual void waitingForServer(const std::string& url) { (void)url; }
    /// `file` no longer holds the frames it held when it was checked; `notSent` of them were
    /// not sent. `why` is the error its reading gave, or empty.
    virtual void changed(const std::string& file, long notSent, const std::string& why) = 0;
};

struct SubmitCounts {
    long sent = 0;        // or, in a dry run, to send
    long alreadySent = 0; // skipped as in the ledger, or as sent earlier in this run
    long unknown = 0;
    long failed = 0;
    long empty = 0;
    long noNoradId = 0;           // not sent for want of one
    long passedOver = 0;          // refused before by the server (4xx): not sent again
    long notTried = 0;            // left when the run was stopped
    long changedNotSent = 0;      // left in inputs changed since they were checked
    std::uint64_t strayBytes = 0; // of captures, before their first FEND
    std::uint64_t unfinished = 0; // frames that captures end in
    bool ledgerFailed = false;    // the run ended as the ledger could not be written
};

struct SubmitSettings {
    std::string url;
    Station station;
    bool dryRun = false;
    /// Frames the server refused before (4xx, kept beside the ledger) are sent again too.
    bool retryRefused = false;
};

/// The hooks into the process: a stop request, waiting (false when a stop cut it short) and
/// the clock for the ledger.
struct SubmitHooks {
    std::function<bool()> stopRequested;
    std::function<bool(int seconds)> wait;
    std::function<Millis()> now;
};

/// The receptions met in a run, kept in far less memory than their frames: the check notes
/// each frame's key (a 128-bit hash of its time and bytes) in a fixed Bloom filter and keeps the
/// keys that may have been met before; only those are looked for and remembered when sending.
class RepeatFinder {
public:
    struct Key {
        std::uint64_t a, b;
        auto operator<=>(const Key&) const = default;
    };
    enum class Outcome : std::uint8_t { NotMet, Sent, Unknown, Failed };

    static Key keyOf(Millis received, std::string_view plain);

    explicit RepeatFinder(unsigned filterBits = 27);
    /// The check meets a frame.
    void note(const Key& key);
    /// The check is over: from here on only outcomes are kept. Called again (for the next
    /// server), it forgets them.
    void endCheck();
    /// What became of the earlier reception of `key` in the run, if there was one.
    Outcome outcome(const Key& key) const;
    void setOutcome(const Key& key, Outcome outcome);

private:
    bool filterHas(const Key& key, bool insert);
    void compact();

    std::vector<std::uint64_t> filter_;
    std::uint64_t filterMask_;
    std::vector<Key> maybeRepeated_; // sorted and unique once compacted
    std::size_t compacted_ = 0;
    std::vector<Outcome> outcomes_; // by the key's place in maybeRepeated_
};

/// The ledger's key of a frame sent with `fields` (sidsFields) to `url`; the same whichever
/// way the frame goes.
LedgerKey ledgerKeyOf(const std::string& url, const Fields& fields);

class Submission {
public:
    /// Reads every frame of `source`; throws what its reading throws, and the input then takes
    /// no part in the run.
    void check(const std::string& name, std::unique_ptr<FrameSource> source);
    /// The frames of the inputs checked.
    long frames() const;

    /// Sends the frames of the inputs checked; `poster` is not used in a dry run. When the
    /// ledger cannot be written the run ends at the frame just accepted. Called once for each
    /// server, it sends them to each in turn.
    SubmitCounts send(const SubmitSettings& settings, Poster& poster, Ledger& ledger,
                      SubmitReport& report, const SubmitHooks& hooks);

private:
    struct Input {
        std::string name; // as given, for messages
        std::unique_ptr<FrameSource> source;
        long frames = 0;
        std::vector<std::uint64_t> groups; // the digest of each group of frames, in order
        OutsideFrames outside;
    };
    std::vector<Input> inputs_;
    RepeatFinder repeats_;
};

} // namespace kisshex::submit
