#include "ledger_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "io_error.h"
#include "ledger.h"

namespace kisshex::submit {

namespace {

// Makes every missing folder on the way to `path`'s file.
void makeParentFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throwErrno(errno);
    }
}

// Opens the ledger as inputs are opened: without waiting on a FIFO or a device, and a regular
// file only (a device such as /dev/zero would be read without end). An empty handle when the
// file is missing and `flags` do not create it.
FileHandle openRegular(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT && !(flags & O_CREAT))
            return FileHandle();
        if (errno == ENXIO) // a socket, or a FIFO nobody reads
            throw IoError(kAccessDenied);
        throwErrno(errno);
    }
    FileHandle file(fd);
    if (!regularFileIdOf(fd))
        throw IoError(kAccessDenied);
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        throwErrno(errno);
    return file;
}

} // namespace

std::string defaultLedgerPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/')
            throw LedgerError("no home folder for the ledger; give one with --ledger");
        base = std::string(home) + "/.local/share";
    }
    return base + "/kisshex/submitted.csv";
}

std::string_view defaultLedgerShown() {
    return "$XDG_DATA_HOME/kisshex/submitted.csv";
}

FileHandle openLedgerFile(const std::string& path, bool append, bool create) {
    const int flags = append ? O_RDWR | O_APPEND : O_RDONLY;
    FileHandle file = openRegular(path, flags);
    if (file.isOpen() || !create)
        return file;
    // 0600: a ledger tells which satellites a station heard and when.
    makeParentFolders(path);
    return openRegular(path, flags | O_CREAT);
}

namespace {

// Tries `take` until it succeeds, more slowly the longer it waits, asking `keepWaiting` between
// tries: a waiter that takes no signals (a forwarding thread) can stop too.
bool takePolled(const std::function<bool()>& take, const std::function<void()>& onWait,
                const std::function<bool()>& keepWaiting) {
    if (take())
        return true;
    onWait();
    auto pause = std::chrono::milliseconds(1);
    while (!take()) {
        if (!keepWaiting())
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

// A slot's byte: far past the end of any ledger, where no line is ever read or written.
constexpr off_t kSlotsStart = off_t{1} << 40;

bool setSlotLock(FileHandle& file, std::uint64_t slot, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSlotsStart + static_cast<off_t>(slot);
    lock.l_len = 1;
    // Held by the open file, not the process: another run's open file is another owner.
    if (::fcntl(file.get(), F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR)
        throwErrno(errno);
    return false;
}

} // namespace

bool lockLedgerLines(FileHandle& file, bool exclusive, const std::function<void()>& onWait,
                     const std::function<bool()>& keepWaiting) {
    const int lock = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    return takePolled(
        [&] {
            if (::flock(file.get(), lock) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                throwErrno(errno);
            return false;
        },
        onWait, keepWaiting);
}

void unlockLedgerLines(FileHandle& file) noexcept {
    ::flock(file.get(), LOCK_UN);
}

bool lockLedgerSlot(FileHandle& file, std::uint64_t slot, const std::function<void()>& onWait,
                    const std::function<bool()>& keepWaiting) {
    return takePolled([&] { return setSlotLock(file, slot, F_WRLCK); }, onWait, keepWaiting);
}

void unlockLedgerSlot(FileHandle& file, std::uint64_t slot) noexcept {
    try {
        setSlotLock(file, slot, F_UNLCK);
    } catch (const IoError&) {
        // Goes with the file when it closes.
    }
}

std::uint64_t ledgerFileSize(const FileHandle& file) {
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        throwErrno(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void appendToLedgerFile(FileHandle& file, std::string_view text) {
    file.writeAll(text.data(), text.size()); // O_APPEND
}

void syncLedgerFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    FileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.isOpen())
        ::fsync(dir.get()); // best effort: the file's own data is synced line by line
}

} // namespace kisshex::submit
