// The sent-once ledger: a CSV file with one line per frame a server accepted, so that running
// the same submission again sends nothing twice.
//
// A line holds the server URL as given but without its user-info (credentials name no server,
// and lines that hold them are read the same), the NORAD ID, the reception time, the frame's
// hex, the time it was sent and the HTTP status. Lines may end in LF or CR LF. The file must be
// a regular file, created readable by its owner only, and is locked for the whole run (flock,
// LockFileEx), so two runs never both send a frame: the second waits, then finds the first
// one's frames. Each line goes to the file in one write and is synced (fsync, FlushFileBuffers)
// before the next frame is sent, so a crash can only cut the last line. A damaged line is
// reported and ignored (its frame may be sent again); a last line cut short is removed before
// the next line is written after it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "files.h"
#include "frame_log.h"
#include "io_error.h"

namespace kisshex::submit {

/// What identifies one reception of a frame at one server.
struct LedgerKey {
    std::string url;
    std::string noradId;
    std::string timestamp; // ISO 8601 with milliseconds, as sent
    std::string hex;       // as sent
};

/// The ledger could not be used; nothing was sent.
class LedgerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Ledger {
public:
    static constexpr std::string_view kHeader = "url,norad_id,timestamp,frame,sent_utc,http_status";

    /// $XDG_DATA_HOME/kisshex/submitted.csv, or ~/.local/share/... when that is unset or not
    /// an absolute path; %LOCALAPPDATA%\kisshex\submitted.csv on Windows.
    static std::string defaultPath();

    enum class Mode {
        Read,  // a dry run: shared lock, nothing created or written, a missing file is empty
        Append // a run: folders and file created, exclusive lock
    };

    /// Opens and locks the ledger and reads it. When another run holds the lock, `onWait` is
    /// called once before waiting; the wait asks `keepWaiting` every 50 ms and ends when it
    /// says no (LedgerError). Throws IoError when the file cannot be opened or read, LedgerError
    /// when it is not a ledger.
    Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
           const std::function<bool()>& keepWaiting);

    /// Damaged lines, one message each (naming the line), in file order.
    const std::vector<std::string>& problems() const { return problems_; }
    std::size_t size() const { return keys_.size(); }

    bool contains(const LedgerKey& key) const;

    /// Appends the line of a frame the server accepted and syncs it. Throws IoError; the file
    /// then holds whole lines only.
    void record(const LedgerKey& key, Millis sent, int httpStatus);

    /// The ledger line for a frame, without its line end; the URL without its user-info and
    /// quoted when it must be.
    static std::string lineOf(const LedgerKey& key, Millis sent, int httpStatus);
    /// The key of a ledger line, or nothing when the line is damaged.
    static std::optional<LedgerKey> parseLine(std::string_view line);

private:
    static std::string keyText(const LedgerKey& key);

    FileHandle file_;
    bool needsLineEnd_ = false; // the last line is whole but has no line end
    std::unordered_set<std::string> keys_;
    std::vector<std::string> problems_;
};

} // namespace kisshex::submit
