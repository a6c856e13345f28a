#include "files.h"

#include <algorithm>
#include <windows.h>

#include "system_error.h"
#include "utf16.h"

namespace kisshex {

namespace {

HANDLE handleOf(NativeFile file) {
    return reinterpret_cast<HANDLE>(file);
}

NativeFile nativeOf(HANDLE handle) {
    return reinterpret_cast<NativeFile>(handle);
}

// A single read or write call takes a DWORD count.
constexpr std::size_t kMostPerCall = 1u << 30;

// Closes the handle unless it was handed on: the paths that throw after an open.
class Owned {
public:
    explicit Owned(HANDLE h) : h_(h) {}
    ~Owned() {
        if (h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_;
};

Owned openOrThrow(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
    HANDLE h =
        ::CreateFileW(toUtf16(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throwLastError();
    return Owned(h);
}

std::optional<FileId> idOf(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info))
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::uint64_t sizeOf(HANDLE h) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h, &size))
        throwLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

} // namespace

std::optional<FileId> fileIdOf(const std::string& path) {
    std::wstring wide;
    try {
        wide = toUtf16(path);
    } catch (const IoError&) {
        return std::nullopt;
    }
    // No access asked for: seeing a file's identity is never refused for its sharing.
    Owned h(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    return idOf(h.get());
}

std::optional<FileId> regularFileIdOf(NativeFile file) {
    HANDLE h = handleOf(file);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK)
        return std::nullopt;
    return idOf(h);
}

std::optional<FileId> standardOutputFileId() {
    return regularFileIdOf(nativeOf(::GetStdHandle(STD_OUTPUT_HANDLE)));
}

bool isAbsolutePath(std::string_view path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && separator(path[0]) && separator(path[1]))
        return true; // \\server\share, \\?\ and \\.\ names
    return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

std::string currentDir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
        if (n == 0)
            throwLastError();
        if (n < buf.size()) {
            buf.resize(n);
            return toUtf8(buf);
        }
        buf.resize(n);
    }
}

// One kind of separator in what is shown: "C:/work/out" is "C:\work\out".
std::string absolutePath(const std::string& given) {
    std::string path = given;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (isAbsolutePath(path))
        return path;
    if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
        // Rooted on the current drive: the system knows which drive that is.
        const std::wstring wide = toUtf16(path);
        std::wstring full(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()),
                                               full.data(), nullptr);
            if (n == 0)
                throwLastError();
            if (n < full.size()) {
                full.resize(n);
                return toUtf8(full);
            }
            full.resize(n);
        }
    }
    const std::string here = currentDir();
    return path.empty() ? here : here + "\\" + path;
}

FileHandle FileHandle::open(const std::string& path, Kind kind) {
    fileEvent(FileEvent::Opening, path);
    // An input stays open to other programs, which may still be writing it or remove it (a live
    // capture removes a frame log that got no frame while its forwarder reads it); what the
    // command wrote is shared with readers only while it is read back.
    const DWORD share = kind == Kind::Input ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                            : FILE_SHARE_READ;
    Owned h = openOrThrow(path, GENERIC_READ, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    // NUL, CON, COM1 and pipes open like files; only a file on a disk is read as an input, and
    // a read-back may come from a device as on Linux, never from a pipe.
    const DWORD type = ::GetFileType(h.get());
    const bool allowed =
        type == FILE_TYPE_DISK || (kind == Kind::ReadBack && type == FILE_TYPE_CHAR);
    if (!allowed)
        throw IoError(kAccessDenied);
    FileHandle file;
    file.path_ = path;
    file.id_ = idOf(h.get()).value_or(FileId{});
    file.size_ = type == FILE_TYPE_DISK ? sizeOf(h.get()) : 0;
    file.fd_ = nativeOf(h.release());
    return file;
}

FileHandle FileHandle::create(const std::string& path) {
    fileEvent(FileEvent::Creating, path);
    try {
        Owned h =
            openOrThrow(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
        const DWORD type = ::GetFileType(h.get());
        if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR)
            throw IoError(kAccessDenied);
        FileHandle file;
        file.path_ = path;
        file.id_ = idOf(h.get()).value_or(FileId{});
        file.fd_ = nativeOf(h.release());
        return file;
    } catch (const IoError& e) {
        throw e.withPath(path);
    }
}

void FileHandle::closeQuietly(NativeFile fd) noexcept {
    ::CloseHandle(handleOf(fd));
}

std::size_t FileHandle::read(void* buf, std::size_t count) {
    DWORD n = 0;
    if (!::ReadFile(handleOf(fd_), buf, static_cast<DWORD>(std::min(count, kMostPerCall)), &n,
                    nullptr))
        throwLastError();
    if (n > 0)
        fileEvent(FileEvent::Read, path_);
    return n;
}

// Unlike pread, this moves the file's position; no caller mixes it with read().
std::size_t FileHandle::readAt(void* buf, std::size_t count, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!::ReadFile(handleOf(fd_), buf, static_cast<DWORD>(std::min(count, kMostPerCall)), &n,
                    &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        throwLastError();
    }
    if (n > 0)
        fileEvent(FileEvent::Read, path_);
    return n;
}

void FileHandle::writeAll(const void* buf, std::size_t count) {
    const char* p = static_cast<const char*>(buf);
    while (count > 0) {
        DWORD n = 0;
        if (!::WriteFile(handleOf(fd_), p, static_cast<DWORD>(std::min(count, kMostPerCall)), &n,
                         nullptr))
            throwLastError();
        // Taken without error but nothing written (a pipe that does not wait, full): asking
        // again would never end, and nothing more fits where it goes.
        if (n == 0)
            throw ioErrorFromSystem(ERROR_DISK_FULL);
        p += n;
        count -= n;
    }
}

// Like ftruncate, the position is left where it was.
void FileHandle::truncate(std::uint64_t size) {
    HANDLE h = handleOf(fd_);
    LARGE_INTEGER zero{}, here{}, to{};
    to.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT) ||
        !::SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !::SetEndOfFile(h) ||
        !::SetFilePointerEx(h, here, nullptr, FILE_BEGIN))
        throwLastError();
}

void FileHandle::sync() {
    if (!::FlushFileBuffers(handleOf(fd_)))
        throwLastError();
}

void FileHandle::close() {
    if (!isOpen())
        return;
    if (!::CloseHandle(handleOf(std::exchange(fd_, kNoFile))))
        throwLastError();
}

} // namespace kisshex
