/*
 * Holds one descriptor on the capture folder and creates and removes files relative to it, so the
 * work stays with that folder even if its path is renamed or comes to name another. The noexcept
 * methods let failures pass; the constructor, createNew, remove and syncData throw them.
 */
#include "capture_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io_error.h"

namespace kisshex {

CaptureFolder::CaptureFolder(const std::string& dir) : dir_(dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) // a folder that may be written but not listed
        fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno(errno);
    handle_ = FileHandle(fd);
    // Making files in a folder takes both write and search permission, tested here for the
    // effective ids.
    if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        throwErrno(errno);
}

std::optional<FileHandle> CaptureFolder::createNew(const std::string& name) {
    int fd;
    do {
        // O_EXCL refuses a name that exists, which comes back as an empty result. O_APPEND puts
        // each write at the file's current end, also after cutBack has shortened it.
        fd = ::openat(handle_.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == EEXIST)
            return std::nullopt;
        throwErrno(errno);
    }
    return FileHandle(fd);
}

void CaptureFolder::remove(const std::string& name) {
    if (::unlinkat(handle_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        throwErrno(errno);
}

void CaptureFolder::removeQuietly(const std::string& name) noexcept {
    ::unlinkat(handle_.get(), name.c_str(), 0);
}

// A folder opened only as a path cannot be synced.
void CaptureFolder::sync() noexcept {
    int rc = ::fsync(handle_.get());
    (void)rc;
}

bool CaptureFolder::removed() const {
    struct stat st;
    return ::fstat(handle_.get(), &st) == 0 && st.st_nlink == 0;
}

bool CaptureFolder::removed(const FileHandle& file) {
    struct stat st;
    return ::fstat(file.get(), &st) == 0 && st.st_nlink == 0;
}

void CaptureFolder::cutBack(FileHandle& file, std::uint64_t size) noexcept {
    int rc = ::ftruncate(file.get(), static_cast<off_t>(size));
    (void)rc;
}

void CaptureFolder::syncData(FileHandle& file) {
    if (::fdatasync(file.get()) != 0)
        throwErrno(errno);
}

} // namespace kisshex
