#include "live_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_groups.h"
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

IoError atPath(const std::string& path, const IoError& e) {
    return IoError(e.code(), path + ": " + e.what());
}

IoError errnoAt(const std::string& path, int err) {
    return atPath(path, ioErrorFromErrno(err));
}

IoError alreadyThere(const std::string& path) {
    return IoError(EEXIST, path + ": Already exists; a live capture never overwrites a file");
}

} // namespace

LiveFiles::LiveFiles(const std::string& dir, const std::string& name)
    : dir_(dir), base_(dir + "/" + name), names_{name + ".KSS", name + ".HEX", name + ".csv"} {
    for (int i = 0; i < kFiles; ++i)
        paths_[i] = dir_ + "/" + names_[i];
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) // a folder that may be written but not listed
        fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errnoAt(dir, errno);
    dirFd_ = FileHandle(fd);
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        throw errnoAt(dir, errno);
    create();
}

LiveFiles::~LiveFiles() {
    stopSyncing();
    removeIfEmpty();
}

void LiveFiles::create() {
    for (int i = 0; i < kFiles; ++i) {
        int fd;
        do {
            fd = ::openat(dirFd_.get(), names_[i].c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int err = errno;
            for (int j = 0; j < i; ++j) {
                files_[j] = FileHandle();
                ::unlinkat(dirFd_.get(), names_[j].c_str(), 0);
            }
            throw err == EEXIST ? alreadyThere(paths_[i]) : errnoAt(paths_[i], err);
        }
        files_[i] = FileHandle(fd);
    }
    created_ = true;
}

// Writes to files whose folder is gone succeed and are lost with them, so the capture stops.
void LiveFiles::checkStillThere() const {
    struct stat st;
    if (::fstat(dirFd_.get(), &st) == 0 && st.st_nlink == 0)
        throw IoError(kFileNotFound, dir_ + ": The folder was removed during the capture");
    if (!created_)
        return;
    for (int i = 0; i < kFiles; ++i) {
        if (::fstat(files_[i].get(), &st) == 0 && st.st_nlink == 0)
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

void LiveFiles::append(const LiveFrame& frame, const std::timespec& arrived) {
    checkStillThere();
    {
        std::lock_guard lock(mutex_);
        if (syncErrno_ != 0)
            throw errnoAt(paths_[syncFailedOn_], syncErrno_);
    }

    kss_.clear();
    kss_ += static_cast<char>(FEND);
    kss_ += static_cast<char>(frame.type);
    kss_ += frame.escaped;
    kss_ += static_cast<char>(FEND);

    plain_.assign(frame.escaped);
    plain_.resize(unescapeInPlace(plain_.data(), plain_.size()));
    const std::size_t n = plain_.size();
    hex_.resize(3 * n + 3);
    char* end = putByteGroups(plain_, hex_.data());
    *end++ = '\r';
    *end++ = '\n';
    hex_.resize(static_cast<std::size_t>(end - hex_.data()));

    csv_.clear();
    if (frames_ == 0) {
        csv_ += kFrameLogHeader;
        csv_ += "\r\n";
    }
    csv_ += formatIsoMillis(millisOf(arrived));
    csv_ += ',' + std::to_string(frame.type >> 4) + ',' + std::to_string(frame.type & 0x0F) + ',' +
            std::to_string(n) + ',';
    csv_ += hexDigits(plain_);
    csv_ += "\r\n";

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
        for (int i = 0; i <= written && i < kFiles; ++i) {
            int rc = ::ftruncate(files_[i].get(), static_cast<off_t>(committed_[i]));
            (void)rc;
        }
        throw;
    }
    for (int i = 0; i < kFiles; ++i)
        committed_[i] += records[i].size();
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
        int err = 0, on = -1;
        for (int i = 0; i < kFiles; ++i) {
            if (::fdatasync(files_[i].get()) != 0 && err == 0) {
                err = errno;
                on = i;
            }
        }
        if (!dirSynced) { // the new names; a folder opened only as a path cannot be synced
            int rc = ::fsync(dirFd_.get());
            (void)rc;
            dirSynced = true;
        }
        lastSync = Clock::now();
        lock.lock();
        if (err != 0 && syncErrno_ == 0) {
            syncErrno_ = err;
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

void LiveFiles::removeIfEmpty() {
    if (!created_ || frames_ != 0)
        return;
    for (int i = 0; i < kFiles; ++i) {
        files_[i] = FileHandle();
        ::unlinkat(dirFd_.get(), names_[i].c_str(), 0);
    }
    created_ = false;
}

void LiveFiles::close() {
    stopSyncing();
    if (!created_)
        return;
    if (frames_ == 0) {
        removeIfEmpty();
        return;
    }
    if (syncErrno_ != 0)
        throw errnoAt(paths_[syncFailedOn_], syncErrno_);
    for (int i = 0; i < kFiles; ++i) {
        if (::fdatasync(files_[i].get()) != 0)
            throw errnoAt(paths_[i], errno);
    }
    int rc = ::fsync(dirFd_.get());
    (void)rc;
    for (int i = 0; i < kFiles; ++i) {
        try {
            files_[i].close();
        } catch (const IoError& e) {
            throw atPath(paths_[i], e);
        }
    }
}

} // namespace kisshex
