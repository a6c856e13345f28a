// Live capture: the frames a KISS TCP server sends, recorded as they arrive to NAME.KSS,
// NAME.HEX and NAME.csv in one folder. No sockets here: the front end feeds the bytes it reads.
//
// Framing (LiveFramer): a frame is a type byte and its data between two FENDs. Two FENDs in a
// row make no frame; the bytes of a connection before its first FEND belong to no frame; the
// FEND that closes a frame also opens the next, so frames sharing their FENDs
// (C0 00 .. C0 00 .. C0) and frames with FENDs of their own (C0 00 .. C0 C0 00 .. C0) both come
// out whole. The data is passed on as received, escapes kept. A frame whose data grows past
// kLiveFrameBound bytes, and a frame still open when its connection ends, go nowhere; they and
// the bytes outside frames are counted.
//
// Files (LiveFiles): each frame is appended to the .KSS (C0, type byte, data, C0), then to the
// .HEX (its line: the data with escapes undone, CR LF), then to the .csv (a row with the time
// its closing FEND arrived), one write each. A write that fails or falls short cuts the files
// written for that frame back to the frame before and throws, so the files only ever hold whole
// frames. The names are claimed at the start, each file created only if it is not there, so a
// name already taken (an earlier pass, or a capture of the same name running now) is refused
// before anything is recorded; files that end without a frame are removed again, so a capture
// without frames leaves none. A thread hands them to the disk at most once a second while
// frames come in; close() does so once more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "files.h"
#include "frame_log.h"
#include "io_error.h"

namespace kisshex {

/// The most data bytes, as received, that a live frame may hold (1 MiB).
inline constexpr std::size_t kLiveFrameBound = 1024 * 1024;

struct LiveFrame {
    std::uint8_t type;        // high nibble the TNC's port, low nibble the command
    std::string_view escaped; // the data as received, escapes kept
};

/// What went to no file.
struct LiveDropped {
    std::uint64_t unfinished = 0; // frames still open when their connection ended
    std::uint64_t oversized = 0;  // frames whose data grew past the bound
    std::uint64_t strayBytes = 0; // bytes before a connection's first FEND
};

/// Splits the byte stream of one connection after another into frames, whatever the pieces it
/// comes in.
class LiveFramer {
public:
    explicit LiveFramer(std::size_t bound = kLiveFrameBound) : bound_(bound) {}

    /// Takes the bytes that came in and hands over each frame they close, until `onFrame`
    /// returns false; returns false then, with the rest of `bytes` left unread.
    bool feed(std::string_view bytes, const std::function<bool(const LiveFrame&)>& onFrame);
    /// The connection ended: a frame still open is dropped, and the next connection's bytes
    /// belong to no frame until its first FEND.
    void connectionEnded();

    const LiveDropped& dropped() const { return dropped_; }
    /// The memory kept for a frame that spans reads: it grows to about twice the bound at most,
    /// however many frames pass.
    std::size_t heldBytes() const { return data_.capacity(); }

private:
    enum class State { BeforeFirstFend, BetweenFrames, InFrame, Skipping };

    std::size_t bound_;
    State state_ = State::BeforeFirstFend;
    std::uint8_t type_ = 0;
    std::string data_; // the open frame's data so far, where it spans reads
    LiveDropped dropped_;
};

/// The default capture name for a start time: "2026-12-16_172301" (UTC).
std::string captureNameAt(std::time_t t);

/// The three files of one live capture: DIR/NAME.KSS, DIR/NAME.HEX and DIR/NAME.csv.
class LiveFiles {
public:
    /// Checks that `dir` is a folder that can be written and creates the three files, empty,
    /// none of whose names may be taken; throws otherwise, leaving nothing behind.
    LiveFiles(const std::string& dir, const std::string& name);
    /// Leaves the files as they are, whole frames, or removes them when they hold none.
    ~LiveFiles();
    LiveFiles(const LiveFiles&) = delete;
    LiveFiles& operator=(const LiveFiles&) = delete;

    /// Appends a frame whose closing FEND arrived at `arrived` to the three files.
    void append(const LiveFrame& frame, const timespec& arrived);
    /// Hands the files to the disk and closes them, reporting any failure.
    void close();

    std::string kssPath() const { return base_ + ".KSS"; }
    std::string hexPath() const { return base_ + ".HEX"; }
    std::string csvPath() const { return base_ + ".csv"; }
    /// The frames in the files.
    std::uint64_t frames() const { return frames_; }

private:
    static constexpr int kFiles = 3;

    void create();
    void checkStillThere() const;
    void write(int i, std::string_view record);
    void markDirty();
    void syncLoop();
    void stopSyncing();
    void removeIfEmpty();

    std::string dir_;
    std::string base_; // dir_ / name, without an extension
    std::string names_[kFiles];
    std::string paths_[kFiles];
    FileHandle dirFd_;
    FileHandle files_[kFiles];
    std::uint64_t committed_[kFiles] = {}; // the size of each file up to its last whole frame
    std::uint64_t frames_ = 0;
    bool created_ = false;

    std::string kss_, plain_, hex_, csv_; // one frame's records

    std::thread syncer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopSync_ = false;
    int syncErrno_ = 0; // a sync that failed, and the file it failed on
    int syncFailedOn_ = -1;
};

} // namespace kisshex
