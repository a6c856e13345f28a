// What a station session tells its front end, from the session's threads, one call at a time:
// the link to the TNC, each frame recorded, each frame's fate at each server, and notes (the
// ledger's state, rows that cannot be read). A console prints them as they come; a window
// queues them (StationEvents, frame_table.h) and takes them in batches on its own thread.
//
// The words are decided here, once: a frame's state at a server as a window's cell shows it
// ("sent 201", "retry in 4 s (503)"), and the message a console prints for it, so that the
// window, the command line and the README say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame_log.h"
#include "live_framer.h"
#include "retry.h"
#include "sids.h"
#include "submission.h"

namespace kisshex::station {

/// One set of a capture's three files.
struct FileSet {
    std::string kss, hex, csv;
    std::int64_t firstRow = 0; // the row, among all the capture's data frames, of its first one
};

/// A frame that went to the capture's files.
struct RecordedFrame {
    const LiveFrame& frame; // type byte and data as received (escapes kept)
    std::string_view plain; // the data with the escapes undone
    std::int64_t row;       // a data frame's row among the capture's, from 0; -1 for another
    Millis received;        // the time of its .csv row
    std::optional<std::string> noradId; // what it is sent with; none: it is sent nowhere
    std::uint64_t csvOffset = 0;        // where its row begins in the .csv of its set
};

/// What became of a data frame at a server.
enum class Fate {
    Waiting,       // not tried yet
    WouldSend,     // a dry run: the request it would be
    Sent,          // the server took it (2xx)
    AlreadySent,   // in the ledger: this run or another sent it before
    Retrying,      // not taken (no connection, 5xx); tried again in `seconds`
    RetryingLater, // the quick tries are over: every `seconds`, the frames after it waiting
    SetAside,      // the server takes others but not this one: tried every `seconds`
    Left,          // not taken at the end: left for --submit
    Unknown,       // no whole answer: not in the ledger, --submit sends it again
    Refused,       // 4xx, 3xx or a refused certificate: not tried again
    Unrecorded,    // taken, but the ledger could not be written: nothing more is sent
    NoNoradId,     // no rule gives it a NORAD ID and none was given for all: sent nowhere
    Empty,         // a data frame without bytes: a server has nothing to take, sent nowhere
};

struct ServerEvent {
    std::size_t server; // the server's place among the session's servers
    std::string_view url;
    std::int64_t row; // the frame's row among the capture's data frames, from 0
    const submit::FrameRef& frame;
    Fate fate;
    const submit::PostResult* result = nullptr; // the attempt's outcome, where there was one
    int seconds = 0;                            // the wait, for the retrying fates
    const submit::Fields* fields = nullptr;     // WouldSend: the fields of the request
    std::string_view error;                     // Unrecorded: why the ledger failed
};

class StationView {
public:
    virtual ~StationView() = default;
    /// The source can record (connected, for AGW its raw frames on, or opened); `again` after
    /// a loss.
    virtual void sourceReady(const std::string& where, bool again) = 0;
    /// The source could not be had; once for each new reason while it keeps failing.
    virtual void sourceUnavailable(const std::string& failure) = 0;
    virtual void sourceLost(const std::string& where, const std::string& reason) = 0;
    /// An AGW server that has not answered the version request for a while.
    virtual void sourceSilent(const std::string& where) = 0;
    /// A set of files starts: the first at the start, the next after each split. `split`: not
    /// the first.
    virtual void filesStarted(const FileSet& files, bool split) { (void)files, (void)split; }
    /// A set of files was closed whole with `frames` data frames of its own (and others).
    virtual void filesEnded(const FileSet& files, std::uint64_t frames) {
        (void)files, (void)frames;
    }
    /// A frame went to the files.
    virtual void frameRecorded(const RecordedFrame& frame) = 0;
    /// The frames of one read have all gone to the files.
    virtual void readDone() {}
    virtual void frameAtServer(const ServerEvent& event) = 0;
    /// Anything else worth the user's knowing, as one message.
    virtual void note(const std::string& text) = 0;
};

/// A frame's state at a server in a few words, as a window's cell shows it: "waiting",
/// "sent 201", "already sent", "retry in 4 s (503)", "retrying every 8 s (503)",
/// "set aside, retrying every 5 min (503)", "refused 400", "unknown: no answer", "left", "not sent:
/// no NORAD ID", "not sent: empty".
std::string fateWords(Fate fate, const submit::PostResult* result, int seconds);

/// The message a console prints for an event ("forward to URL: FILE line N (TIME): ..."), or
/// nothing for those it only counts.
std::optional<std::string> fateMessage(const ServerEvent& event);
/// "forward to URL: FILE line N (TIME): " and `text`.
std::string serverEventLine(const ServerEvent& event, std::string_view text);

/// The .csv row of a frame named "line N" (N from 2): N - 2.
std::int64_t rowOf(std::string_view where);

} // namespace kisshex::station
