// Live capture: the frames a source hands over, recorded as they arrive to NAME.KSS, NAME.HEX
// and NAME.csv in one folder.
//
// Files (LiveFiles): each frame is appended to the .KSS (C0, type byte, data, C0); a data frame
// (low nibble of the type byte 0, any port) then to the .HEX (its line: the data with escapes
// undone, CR LF) and to the .csv (a row with the time its closing FEND arrived), one write each.
// Other frames go to the .KSS only, so that `--kss --data-only` on the .KSS gives the .HEX. A
// timestamp frame (command 9, 8 bytes: big-endian milliseconds since 1970), as decoders such as
// gr-satellites send before each data frame, gives its time to the .csv row of a data frame
// that comes right after it: the decoder's time is closer to the reception than ours. A write
// that fails or falls short cuts the files written for that frame back to the frame before and
// throws, so the files only ever hold whole frames. The names are claimed at the start, each
// file created only if it is not there, so a name already taken (an earlier pass, or a capture
// of the same name running now) is refused before anything is recorded; files that end without
// a frame are removed again, so a capture without frames leaves none. A thread hands them to
// the disk at most once a second while frames come in; close() does so once more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "capture_folder.h"
#include "files.h"
#include "frame_log.h"
#include "io_error.h"
#include "live_framer.h"

namespace kisshex {

/// The default capture name for a start time: "2026-12-16_172301" (UTC).
std::string captureNameAt(std::time_t t);

/// Where a capture's frames go.
class CaptureFiles {
public:
    virtual ~CaptureFiles() = default;
    /// Appends a frame whose closing FEND arrived at `arrived`.
    virtual void append(const LiveFrame& frame, const timespec& arrived) = 0;
    /// The source was lost: a timestamp frame before the loss dates no frame after it.
    virtual void forgetTimestamp() = 0;
    /// The data frames recorded.
    virtual std::uint64_t frames() const = 0;
};

/// The three files of one live capture: DIR/NAME.KSS, DIR/NAME.HEX and DIR/NAME.csv.
class LiveFiles : public CaptureFiles {
public:
    /// Checks that `dir` is a folder that can be written and creates the three files, empty,
    /// none of whose names may be taken; throws otherwise, leaving nothing behind.
    LiveFiles(const std::string& dir, const std::string& name);
    /// Leaves the files as they are, whole frames, or removes them when they hold none.
    ~LiveFiles() override;
    LiveFiles(const LiveFiles&) = delete;
    LiveFiles& operator=(const LiveFiles&) = delete;

    /// Appends a frame whose closing FEND arrived at `arrived` to the three files.
    void append(const LiveFrame& frame, const timespec& arrived) override;
    /// Hands the files to the disk and closes them, or removes them when they hold no frame,
    /// reporting any failure.
    void close();

    std::string kssPath() const { return base_ + ".KSS"; }
    std::string hexPath() const { return base_ + ".HEX"; }
    std::string csvPath() const { return base_ + ".csv"; }
    /// The data frames in the files (the .HEX lines).
    std::uint64_t frames() const override { return frames_; }
    /// Every frame in the .KSS.
    std::uint64_t kssFrames() const { return kssFrames_; }
    void forgetTimestamp() override { timestamp_.reset(); }
    /// A timestamp frame waits for the data frame it dates.
    bool timestampWaiting() const { return timestamp_.has_value(); }
    /// The frame append() took last: its data with the escapes undone, and for a data frame
    /// the time of its .csv row.
    std::string_view lastPlain() const { return plain_; }
    Millis lastRowTime() const { return lastRowTime_; }
    /// Where the .csv row of the data frame append() took last begins in the file.
    std::uint64_t lastRowOffset() const { return lastRowOffset_; }

private:
    static constexpr int kFiles = 3;

    void create();
    void checkStillThere() const;
    void write(int i, std::string_view record);
    void markDirty();
    void syncLoop();
    void stopSyncing();
    void removeIfEmpty(bool quietly);

    std::string dir_;
    std::string base_; // dir_ / name, without an extension
    std::string names_[kFiles];
    std::string paths_[kFiles];
    std::optional<CaptureFolder> folder_;
    FileHandle files_[kFiles];
    std::uint64_t committed_[kFiles] = {}; // the size of each file up to its last whole frame
    std::uint64_t frames_ = 0;
    std::uint64_t kssFrames_ = 0;
    std::optional<Millis> timestamp_; // the time of the timestamp frame just received
    Millis lastRowTime_ = 0;
    std::uint64_t lastRowOffset_ = 0;
    bool created_ = false;
    bool closed_ = false;

    std::string kss_, plain_, hex_, csv_; // one frame's records

    std::thread syncer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false;
    bool stopSync_ = false;
    std::optional<IoError> syncError_; // a sync that failed, and the file it failed on
    int syncFailedOn_ = -1;
};

} // namespace kisshex
