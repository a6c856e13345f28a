// The frames of a station window's table, kept apart from any window: the session's events
// queued by its threads (StationEvents) and taken by the window's own thread in batches, the rows
// they make (FrameTable), and each cell's text. The window only shows what is here.
//
// A row is a data frame of the capture (a row of its .csv): its number, the UTC time of its row
// with milliseconds, its KISS port, the AX.25 source and destination when its address field is
// a valid one (blank otherwise, never guessed), its NORAD ID, its length, its first bytes in hex,
// and its state at each server. Rows are small, so that a million of them fit in a few tens of
// megabytes; a frame's whole bytes are read back from the .csv when its row is chosen, and the
// servers' exact answers are kept for the latest frames only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station_view.h"

namespace kisshex::station {

/// The time column's text: the UTC time with milliseconds, "2026-12-16 17:23:01.123".
std::string timeCell(Millis received);
/// The first bytes column's text: `head` (a frame's first bytes) in hex, " ..." after it when
/// the frame of `length` bytes holds more.
std::string firstBytesCell(std::string_view head, std::size_t length);

/// The row of the .csv at `path` that comes `after` rows past the one beginning at `offset`,
/// without its line end (empty past the end). Throws IoError.
std::string csvRowAt(const std::string& path, std::uint64_t offset, std::uint64_t after = 0);

/// A data frame recorded, as the table keeps it.
struct FrameRowEvent {
    std::int64_t row = 0;
    Millis received = 0;
    int port = 0;
    std::uint32_t length = 0;
    std::string head; // its first bytes (at most kHeadBytes), escapes undone
    std::string source, destination;
    std::optional<std::string> noradId;
    std::uint64_t csvOffset = 0; // where its row begins in the .csv of its set
    std::uint32_t set = 0;       // which of the capture's sets of files it is in
};

/// What became of a frame at a server.
struct ServerMarkEvent {
    std::int64_t row = 0;
    std::size_t server = 0;
    Fate fate = Fate::Waiting;
    std::optional<submit::PostResult> result;
    int seconds = 0;
    std::string error; // the ledger's, when it could not be written
};

/// What happened since the last take.
struct StationBatch {
    std::vector<std::string> sets; // the .csv of each set of files started, in order
    std::vector<FrameRowEvent> frames;
    std::vector<ServerMarkEvent> marks;
    std::vector<std::string> notes; // messages for the window's log, as a console says them
};

/// A StationView that keeps what the session's threads tell, for a window to take.
class StationEvents : public StationView {
public:
    void sourceReady(const std::string& where, bool again) override;
    void sourceUnavailable(const std::string& failure) override;
    void sourceLost(const std::string& where, const std::string& reason) override;
    void sourceSilent(const std::string& where) override;
    void filesStarted(const FileSet& files, bool split) override;
    void frameRecorded(const RecordedFrame& frame) override;
    void frameAtServer(const ServerEvent& event) override;
    void note(const std::string& text) override;

    /// What came since the last take, oldest first.
    StationBatch take();

private:
    std::mutex mutex_;
    StationBatch batch_;
    std::uint32_t sets_ = 0; // told so far
};

class FrameTable {
public:
    static constexpr std::size_t kHeadBytes = 8;
    static constexpr std::size_t kAnswersKept = 10000;

    /// At most this many marks are kept for rows not yet told.
    static constexpr std::size_t kEarlyKept = 100000;

    /// A table for frames sent to `servers` (their URLs). A frame without bytes shows as sent
    /// nowhere; a mark that comes before its row is kept until the row comes.
    explicit FrameTable(std::vector<std::string> servers);

    void apply(const StationBatch& batch);
    /// Forwarding has ended: a frame still waiting at a server was left for --submit.
    void forwardingEnded();

    std::size_t size() const { return rows_.size(); }
    std::size_t columns() const { return kFixedColumns + servers_.size(); }
    std::string title(std::size_t column) const;
    std::string cell(std::size_t row, std::size_t column) const;
    /// A frame's state at a server.
    Fate fate(std::size_t row, std::size_t server) const;

    /// What a chosen row shows: its whole bytes in hex (read back from its set's .csv), the
    /// fields of its request as `station` sends them, and each server's latest answer, its text
    /// escaped as the command line shows it.
    std::string details(std::size_t row, const submit::Station& station) const;
    /// The .csv of each set of files, in order, and the set of a row.
    const std::vector<std::string>& sets() const { return sets_; }
    std::uint32_t setOf(std::size_t row) const { return rows_[row].set; }
    /// The first row of set `set`, or the table's size when it has none yet.
    std::size_t firstRowOf(std::uint32_t set) const;

    /// The rows a server refused (4xx), for sending what is left without them.
    std::vector<std::int64_t> refusedAt(std::size_t server) const;

private:
    static constexpr std::size_t kFixedColumns = 8;
    struct Row {
        Millis received;
        std::uint64_t csvOffset;
        std::uint32_t set;
        std::uint32_t length;
        std::uint32_t noradId; // 0: none
        std::uint8_t port;
        std::uint8_t headSize;
        char head[kHeadBytes];
        char source[10], destination[10];
    };
    struct Mark {
        Fate fate = Fate::Waiting;
        std::uint16_t status = 0;
        std::int16_t seconds = 0;
        std::uint8_t transport = 0;
    };

    std::vector<std::string> servers_;
    std::vector<std::string> sets_;
    std::vector<Row> rows_;
    std::vector<Mark> marks_; // rows_.size() * servers_.size()
    std::map<std::pair<std::int64_t, std::size_t>, std::string> answers_;
    std::deque<std::pair<std::int64_t, std::size_t>> answerOrder_;
    // Marks that came before their rows: a server's thread reads a row from the .csv as soon as
    // it is written, maybe before the capture has told the view of it.
    std::vector<ServerMarkEvent> early_;

    void applyMark(const ServerMarkEvent& m);
};

} // namespace kisshex::station
