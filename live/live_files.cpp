#include "live_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "byte_groups.h"
#include "hex_writer.h"
#include "kiss.h"

namespace kisshex {

std::string captureNameAt(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &tm);
    return text;
}

namespace {

// The time a timestamp frame holds (8 bytes, big-endian milliseconds since 1970), when it is
// one and the time fits a .csv row.
std::optional<Millis> timestampOf(std::uint8_t type, std::string_view plain) {
    if (!isTimestampCommand(type) || plain.size() != 8)
        return std::nullopt;
    std::uint64_t t = 0;
    for (char c : plain)
        t = t << 8 | static_cast<std::uint8_t>(c);
    if (t > static_cast<std::uint64_t>(kLastMillis))
        return std::nullopt;
    return static_cast<Millis>(t);
}

IoError atPath(const std::string& path, const IoError& e) {
    return IoError(e.code(), path + ": " + e.what());
}

IoError alreadyThere(const std::string& path) {
    return IoError(EEXIST, path + ": Already exists; a live capture never overwrites a file");
}

} // namespace

LiveFiles::LiveFiles(const std::string& dir, const std::string& name)
    : dir_(dir),
      base_(dir + kPathSeparator + name), names_{name + ".KSS", name + ".HEX", name + ".csv"} {
    for (int i = 0; i < kFiles; ++i)
        paths_[i] = dir_ + kPathSeparator + names_[i];
    try {
        folder_.emplace(dir);
    } catch (const IoError& e) {
        throw atPath(dir, e);
    }
    create();
}

LiveFiles::~LiveFiles() {
    stopSyncing();
    removeIfEmpty(true);
}

void LiveFiles::create() {
    for (int i = 0; i < kFiles; ++i) {
        std::optional<FileHandle> file;
        std::optional<IoError> error;
        try {
            file = folder_->createNew(names_[i]);
            if (!file)
                error = alreadyThere(paths_[i]);
        } catch (const IoError& e) {
            error = atPath(paths_[i], e);
        }
        if (error) {
            for (int j = 0; j < i; ++j) {
                files_[j] = FileHandle();
                folder_->removeQuietly(names_[j]);
            }
            throw *error;
        }
        files_[i] = std::move(*file);
    }
    created_ = true;
}

// Writes to files whose folder is gone succeed and are lost with them, so the capture stops.
void LiveFiles::checkStillThere() const {
    if (folder_->removed())
        throw IoError(kFileNotFound, dir_ + ": The folder was removed during the capture");
    if (!created_)
        return;
    for (int i = 0; i < kFiles; ++i) {
        if (CaptureFolder::removed(files_[i]))
            throw IoError(kFileNotFound, paths_[i] + ": The file was removed during the capture");
    }
}

void LiveFiles::write(int i, std::string_view record) {
    try {
        files_[i].writeAll(record.data(), record.size());
    } catch (const IoError& e) {
        throw atPath(paths_[i], e);
    }
}

void LiveFiles::append(const LiveFrame& frame, const timespec& arrived) {
    checkStillThere();
    {
        std::lock_guard lock(mutex_);
        if (syncError_)
            throw atPath(paths_[syncFailedOn_], *syncError_);
    }

    kss_.clear();
    kss_ += static_cast<char>(FEND);
    kss_ += static_cast<char>(frame.type);
    kss_ += frame.escaped;
    kss_ += static_cast<char>(FEND);

    plain_.assign(frame.escaped);
    plain_.resize(unescapeInPlace(plain_.data(), plain_.size()));
    const bool data = keepsFrame(FrameKinds::DataOnly, frame.type);
    std::optional<Millis> stamped;
    if (data) {
        stamped = timestamp_;
        timestamp_.reset();
    } else {
        timestamp_ = timestampOf(frame.type, plain_);
    }

    hex_.clear();
    csv_.clear();
    if (kssFrames_ == 0) {
        csv_ += kFrameLogHeader;
        csv_ += "\r\n";
    }
    if (data) {
        const std::size_t n = plain_.size();
        hex_.resize(3 * n + 3);
        char* end = putByteGroups(plain_, hex_.data());
        *end++ = '\r';
        *end++ = '\n';
        hex_.resize(static_cast<std::size_t>(end - hex_.data()));

        lastRowTime_ = stamped.value_or(millisOf(arrived));
        csv_ += formatIsoMillis(lastRowTime_);
        csv_ += ',' + std::to_string(frame.type >> 4) + ',' + std::to_string(frame.type & 0x0F) +
                ',' + std::to_string(n) + ',';
        csv_ += hexDigits(plain_);
        csv_ += "\r\n";
    }

    // Started here rather than with the files, so that it is born after the front end has
    // taken its signals, and an idle capture has no thread.
    if (!syncer_.joinable())
        syncer_ = std::thread(&LiveFiles::syncLoop, this);
    const std::string_view records[kFiles] = {kss_, hex_, csv_};
    int written = 0;
    try {
        for (; written < kFiles; ++written)
            write(written, records[written]);
    } catch (const IoError&) {
        // Back to the last whole frame, the one that failed included, so the files still
        // agree with each other.
        for (int i = 0; i <= written && i < kFiles; ++i)
            CaptureFolder::cutBack(files_[i], committed_[i]);
        throw;
    }
    if (data) // after the header, which goes with the first frame
        lastRowOffset_ = committed_[2] + (kssFrames_ == 0 ? kFrameLogHeader.size() + 2 : 0);
    for (int i = 0; i < kFiles; ++i)
        committed_[i] += records[i].size();
    ++kssFrames_;
    if (data)
        ++frames_;
    markDirty();
}

void LiveFiles::markDirty() {
    std::lock_guard lock(mutex_);
    if (!dirty_) {
        dirty_ = true;
        wake_.notify_one();
    }
}

// Syncs at most once a second and only after a frame, so an idle capture costs nothing and a
// frame never waits for the disk.
void LiveFiles::syncLoop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastSync{};
    bool dirSynced = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopSync_ || dirty_; });
        if (stopSync_)
            return;
        if (wake_.wait_until(lock, lastSync + std::chrono::seconds(1), [&] { return stopSync_; }))
            return;
        dirty_ = false;
        lock.unlock();
        std::optional<IoError> err;
        int on = -1;
        for (int i = 0; i < kFiles; ++i) {
            try {
                CaptureFolder::syncData(files_[i]);
            } catch (const IoError& e) {
                if (!err) {
                    err = e;
                    on = i;
                }
            }
        }
        if (!dirSynced) { // the new names
            folder_->sync();
            dirSynced = true;
        }
        lastSync = Clock::now();
        lock.lock();
        if (err && !syncError_) {
            syncError_ = err;
            syncFailedOn_ = on;
        }
    }
}

void LiveFiles::stopSyncing() {
    {
        std::lock_guard lock(mutex_);
        stopSync_ = true;
    }
    wake_.notify_one();
    if (syncer_.joinable())
        syncer_.join();
}

void LiveFiles::removeIfEmpty(bool quietly) {
    if (!created_ || kssFrames_ != 0)
        return;
    created_ = false;
    std::optional<IoError> failed;
    for (int i = 0; i < kFiles; ++i) {
        files_[i] = FileHandle();
        if (quietly) {
            folder_->removeQuietly(names_[i]);
            continue;
        }
        try {
            folder_->remove(names_[i]);
        } catch (const IoError& e) {
            // Left behind, it would refuse the next capture of the name: say so.
            if (!failed)
                failed = IoError(e.code(), paths_[i] + ": " + e.what() +
                                               "; the capture recorded no frame, but the file "
                                               "could not be removed");
        }
    }
    if (failed)
        throw *failed;
}

void LiveFiles::close() {
    stopSyncing();
    if (!created_ || closed_)
        return;
    if (kssFrames_ == 0) {
        removeIfEmpty(false);
        return;
    }
    if (syncError_)
        throw atPath(paths_[syncFailedOn_], *syncError_);
    for (int i = 0; i < kFiles; ++i) {
        try {
            CaptureFolder::syncData(files_[i]);
        } catch (const IoError& e) {
            throw atPath(paths_[i], e);
        }
    }
    folder_->sync();
    closed_ = true;
    for (int i = 0; i < kFiles; ++i) {
        try {
            files_[i].close();
        } catch (const IoError& e) {
            throw atPath(paths_[i], e);
        }
    }
}

} // namespace kisshex
