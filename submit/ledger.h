// The sent-once ledger: a CSV file with one line per frame a server accepted, so that running
// the same submission again sends nothing twice, and several runs at once (two captures that
// forward, a --submit from a timer) never send one frame twice between them.
//
// A line holds the server URL as given but without its user-info (credentials name no server,
// and lines that hold them are read the same), the NORAD ID, the reception time, the frame's
// hex, the time it was sent and the HTTP status. Lines may end in LF or CR LF. The file must be
// a regular file, created readable by its owner only. Each line goes to the file in one write
// and is synced before the next frame is sent, so a crash can only cut the last line. A damaged
// line is reported and ignored (its frame may be sent again); a last line cut short is removed
// before the next line is written after it.
//
// Runs share the file. Its lines are guarded by a lock taken only to read or append them; a
// frame is checked and sent within a server's turn, a lock of that server's own that other runs
// take for the same server, so that no run checks a frame another is still sending. Before each
// check the lines other runs appended are read. A server is named by its URL without user-info,
// its scheme and host in any case.
//
// Refusals: a frame a server refused (4xx) is kept the same way in a file beside the ledger,
// NAME.refused.csv for NAME.csv, with the refusal's status, so that no run sends it to that
// server again unless asked; the ledger itself holds only what servers took, as every version
// of kisshex reads it (an older one knows nothing of the refusals, and sends them again).
//
// Memory does not grow with the file's age or a run's length: a key is kept as a 128-bit digest.
// The lines there at the start are kept in one sorted array; those appended since (this run's
// and other runs') are kept per server by reception time, and forgetBefore() lets go of those
// that can no longer come again.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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

/// A key as the ledger keeps it.
struct LedgerDigest {
    std::uint64_t a = 0, b = 0;
    auto operator<=>(const LedgerDigest&) const = default;
};

class Ledger {
public:
    static constexpr std::string_view kHeader = "url,norad_id,timestamp,frame,sent_utc,http_status";

    /// $XDG_DATA_HOME/kisshex/submitted.csv, or ~/.local/share/... when that is unset or not
    /// an absolute path; %LOCALAPPDATA%\kisshex\submitted.csv on Windows.
    static std::string defaultPath();

    enum class Mode {
        Read,  // a dry run: nothing created or written, a missing file is empty
        Append // a run: folders and file created
    };

    /// Opens the ledger and reads it. When another run holds its lines (an older kisshex holds
    /// them for its whole run), `onWait` is called once before waiting; the wait asks
    /// `keepWaiting` now and then and ends when it says no (LedgerError). Only the lines of
    /// `servers` are kept (none given: every line). Throws IoError when the file cannot be
    /// opened or read, LedgerError when it is not a ledger.
    Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
           const std::function<bool()>& keepWaiting, const std::vector<std::string>& servers = {});
    ~Ledger();
    Ledger(Ledger&& other) noexcept;
    Ledger& operator=(Ledger&&) = delete;
    Ledger(const Ledger&) = delete;

    /// Damaged lines, one message each (naming the line), in the order they were met: those
    /// of the opening first, then any that other runs appended since.
    std::vector<std::string> problems() const;
    /// The keys held.
    std::size_t size() const;

    /// A server's turn: while it is held, no other run checks or sends a frame to that server.
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : ledger_(other.ledger_), slot_(other.slot_) {
            other.ledger_ = nullptr;
        }
        Turn& operator=(Turn&& other) noexcept;
        ~Turn() { release(); }
        void release();

    private:
        friend class Ledger;
        Turn(Ledger* ledger, std::uint64_t slot) : ledger_(ledger), slot_(slot) {}
        Ledger* ledger_ = nullptr;
        std::uint64_t slot_ = 0;
    };
    /// Waits for `url`'s turn; `onWait` is called once when another run has it. Nothing when
    /// `keepWaiting` said no. A dry run's turn waits for nobody.
    std::optional<Turn> turn(const std::string& url, const std::function<void()>& onWait,
                             const std::function<bool()>& keepWaiting);

    /// Whether the frame was sent, by this run or another; reads other runs' new lines first.
    /// Throws IoError.
    bool contains(const LedgerKey& key);

    /// Appends the line of a frame the server accepted and syncs it. Throws IoError; the file
    /// then holds whole lines only.
    void record(const LedgerKey& key, Millis sent, int httpStatus);

    /// Whether the server refused the frame (4xx) before, in this run or another.
    bool refused(const LedgerKey& key);
    /// Keeps a refusal (a 4xx `httpStatus`) in the refusals' file, as record() does.
    void recordRefusal(const LedgerKey& key, Millis when, int httpStatus);
    /// The refusals' file of the ledger at `path`: NAME.refused.csv for NAME.csv.
    static std::string refusalsPathOf(const std::string& path);

    /// Lets go of the keys of `url` appended since the opening whose reception time is before
    /// `received`: a caller that reads its frames in order of time no longer needs them.
    void forgetBefore(const std::string& url, Millis received);

    /// The ledger line for a frame, without its line end; the URL without its user-info and
    /// quoted when it must be.
    static std::string lineOf(const LedgerKey& key, Millis sent, int httpStatus);
    /// The key of a ledger line (a refusals' line with `refusal`), or nothing when the line is
    /// damaged.
    static std::optional<LedgerKey> parseLine(std::string_view line, bool refusal = false);
    /// The digest of a key.
    static LedgerDigest digestOf(const LedgerKey& key);

private:
    struct Refusals {};
    Ledger(const std::string& path, Mode mode, const std::function<void()>& onWait,
           const std::function<bool()>& keepWaiting, const std::vector<std::string>& servers,
           Refusals);
    void open(const std::vector<std::string>& servers);

    struct DigestHash {
        std::size_t operator()(const LedgerDigest& d) const { return d.a; }
    };
    // The keys of one server appended since the opening.
    struct Recent {
        std::unordered_set<LedgerDigest, DigestHash> keys;
        std::multimap<Millis, LedgerDigest> byTime;
    };
    // A line read: its server and key digests and reception time.
    struct Scanned {
        LedgerDigest server, key;
        Millis received;
    };

    void readHeader();
    /// Reads the lines from where reading got to up to the end; with `exclusive` (the lines'
    /// lock held to write) a last line cut short is removed.
    void scan(bool exclusive, bool opening);
    std::optional<Scanned> scanLine(std::string_view line);
    LedgerDigest serverOfField(std::string_view url);
    bool keeps(const LedgerDigest& server) const;
    bool holds(const LedgerDigest& key) const;
    void remember(const Scanned& line);
    void lockLines(bool exclusive);
    void unlockLines();
    void releaseTurn(std::uint64_t slot);

    std::string path_;
    Mode mode_;
    bool refusals_ = false;               // this is a ledger's refusals' file
    std::unique_ptr<Ledger> refusedFile_; // a ledger's refusals
    FileHandle file_;
    std::function<void()> onWait_;
    std::function<bool()> keepWaiting_;
    std::vector<LedgerDigest> servers_; // kept; empty: all
    // The server digests of the last URL fields read.
    std::vector<std::pair<std::string, LedgerDigest>> urlFields_;

    mutable std::mutex mutex_;
    std::uint64_t readTo_ = 0; // the start of the first line not read yet
    std::int64_t lineNo_ = 1;  // of the line at readTo_, less one
    bool endsWithLineEnd_ = true;
    std::vector<LedgerDigest> opened_; // sorted
    std::unordered_map<LedgerDigest, Recent, DigestHash> recent_;
    std::vector<std::string> problems_;
    std::set<std::uint64_t> turnsHeld_; // by this process
    std::condition_variable_any turnFreed_;
};

} // namespace kisshex::submit
