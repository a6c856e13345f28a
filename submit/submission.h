// One submission run: every frame of the inputs in order, each sent once at most.
//
// For each frame: an empty frame is not sent (a server has nothing to take); a frame the
// ledger holds is skipped; one met earlier in this run is not sent again; any other is sent
// (or, in a dry run, shown) and tried again as the retry rules say. An accepted frame is in the
// ledger before the next one is sent. A stop request is looked at between frames and while
// waiting to retry, never in the middle of a request.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "frame_sources.h"
#include "http_poster.h"
#include "ledger.h"
#include "sids.h"

namespace kisshex::submit {

struct InputFrames {
    std::string name; // as given, for messages
    std::vector<SubmitFrame> frames;
};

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
    virtual void sent(const FrameRef& frame, const PostResult& result) = 0;
    virtual void retrying(const FrameRef& frame, const PostResult& result, int waitSeconds) = 0;
    virtual void unknown(const FrameRef& frame, const PostResult& result) = 0;
    virtual void failed(const FrameRef& frame, const PostResult& result, bool stopped) = 0;
    /// Accepted, but the ledger could not be written; the run ends.
    virtual void unrecorded(const FrameRef& frame, const PostResult& result,
                            const std::string& error) = 0;
};

struct SubmitCounts {
    long sent = 0;        // or, in a dry run, to send
    long alreadySent = 0; // skipped as in the ledger, or as sent earlier in this run
    long unknown = 0;
    long failed = 0;
    long empty = 0;
    long notTried = 0;         // left when the run was stopped
    bool ledgerFailed = false; // the run ended as the ledger could not be written
};

struct SubmitSettings {
    std::string url;
    Station station;
    bool dryRun = false;
};

/// The hooks into the process: a stop request, waiting (false when a stop cut it short) and
/// the clock for the ledger.
struct SubmitHooks {
    std::function<bool()> stopRequested;
    std::function<bool(int seconds)> wait;
    std::function<Millis()> now;
};

/// Runs the submission; `poster` is not used in a dry run. When the ledger cannot be written
/// the run ends at the frame just accepted.
SubmitCounts submitFrames(const std::vector<InputFrames>& inputs, const SubmitSettings& settings,
                          Poster& poster, Ledger& ledger, SubmitReport& report,
                          const SubmitHooks& hooks);

} // namespace kisshex::submit
