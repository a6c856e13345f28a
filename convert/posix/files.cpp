#include "files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "io_error.h"

namespace kisshex {

namespace {

FileId idOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens without waiting on a FIFO or a device, and throws for any failure.
int openOrThrow(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return fd;
    // A socket, or a FIFO nobody reads: no file to read or write.
    if (errno == ENXIO)
        throw IoError(kAccessDenied);
    throwErrno(errno);
}

// O_NONBLOCK only kept the open from waiting on a FIFO or a device; reads and writes block.
void makeBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// One read, tried again when a signal cut it short.
template <typename Read> std::size_t readWith(const std::string& path, Read&& read) {
    for (;;) {
        const ssize_t n = read();
        if (n > 0)
            fileEvent(FileEvent::Read, path);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throwErrno(errno);
    }
}

} // namespace

std::optional<FileId> fileIdOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return idOf(st);
}

std::optional<FileId> regularFileIdOf(NativeFile fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return idOf(st);
}

std::optional<FileId> standardOutputFileId() {
    return regularFileIdOf(STDOUT_FILENO);
}

bool isAbsolutePath(std::string_view path) {
    return path.starts_with('/');
}

std::string currentDir() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr)
            return std::string(buf.data());
        if (errno != ERANGE)
            throwErrno(errno);
        buf.resize(buf.size() * 2);
    }
}

std::string absolutePath(const std::string& path) {
    if (isAbsolutePath(path))
        return path;
    const std::string here = currentDir();
    return path.empty() ? here : here + "/" + path;
}

FileHandle FileHandle::open(const std::string& path, Kind kind) {
    fileEvent(FileEvent::Opening, path);
    FileHandle file;
    file.path_ = path;
    file.fd_ = openOrThrow(path, O_RDONLY);
    struct stat st;
    if (::fstat(file.fd_, &st) != 0)
        throwErrno(errno);
    // A directory is refused here rather than at the first read, like the system refuses to
    // write to one.
    const bool allowed = kind == Kind::Input ? S_ISREG(st.st_mode)
                                             : !S_ISDIR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
                                                   !S_ISSOCK(st.st_mode);
    if (!allowed)
        throw IoError(kAccessDenied);
    makeBlocking(file.fd_);
    file.id_ = idOf(st);
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

FileHandle FileHandle::create(const std::string& path) {
    fileEvent(FileEvent::Creating, path);
    FileHandle file;
    try {
        file.path_ = path;
        file.fd_ = openOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC);
        struct stat st;
        if (::fstat(file.fd_, &st) != 0)
            throwErrno(errno);
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
            throw IoError(kAccessDenied);
        makeBlocking(file.fd_);
        file.id_ = idOf(st);
    } catch (const IoError& e) {
        throw e.withPath(path);
    }
    return file;
}

void FileHandle::closeQuietly(NativeFile fd) noexcept {
    ::close(fd);
}

std::size_t FileHandle::read(void* buf, std::size_t count) {
    return readWith(path_, [&] { return ::read(fd_, buf, count); });
}

std::size_t FileHandle::readAt(void* buf, std::size_t count, std::uint64_t offset) {
    return readWith(path_, [&] { return ::pread(fd_, buf, count, static_cast<off_t>(offset)); });
}

void FileHandle::writeAll(const void* buf, std::size_t count) {
    const char* p = static_cast<const char*>(buf);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno);
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

void FileHandle::truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throwErrno(errno);
}

void FileHandle::sync() {
    if (::fsync(fd_) != 0)
        throwErrno(errno);
}

void FileHandle::close() {
    if (fd_ < 0)
        return;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR)
        throwErrno(errno);
}

} // namespace kisshex
