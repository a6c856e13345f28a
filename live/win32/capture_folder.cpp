#include "capture_folder.h"

#include <windows.h>

#include "system_error.h"
#include "utf16.h"

namespace kisshex {

namespace {

HANDLE handleOf(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.get());
}

bool deletePending(HANDLE h) {
    FILE_STANDARD_INFO info{};
    return ::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) &&
           info.DeletePending;
}

} // namespace

// Other programs may do what they like with the folder; it is checked for removal at each frame,
// as on Linux.
CaptureFolder::CaptureFolder(const std::string& dir) : dir_(dir) {
    HANDLE h = ::CreateFileW(toUtf16(dir).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throwLastError();
    handle_ = FileHandle(reinterpret_cast<NativeFile>(h));
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info))
        throwLastError();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw IoError(kInvalidFilename);
}

// Shared with readers, so that the files can be looked at while the capture runs; written at
// their ends only.
std::optional<FileHandle> CaptureFolder::createNew(const std::string& name) {
    HANDLE h = ::CreateFileW(toUtf16(dir_ + kPathSeparator + name).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)
            return std::nullopt;
        throw ioErrorFromSystem(err);
    }
    return FileHandle(reinterpret_cast<NativeFile>(h));
}

void CaptureFolder::remove(const std::string& name) {
    if (!::DeleteFileW(toUtf16(dir_ + kPathSeparator + name).c_str()) &&
        ::GetLastError() != ERROR_FILE_NOT_FOUND)
        throwLastError();
}

void CaptureFolder::removeQuietly(const std::string& name) noexcept {
    try {
        ::DeleteFileW(toUtf16(dir_ + kPathSeparator + name).c_str());
    } catch (...) {
    }
}

// A folder's entries are the file system's own business on Windows.
void CaptureFolder::sync() noexcept {}

bool CaptureFolder::removed() const {
    return deletePending(handleOf(handle_));
}

bool CaptureFolder::removed(const FileHandle& file) {
    return deletePending(handleOf(file));
}

void CaptureFolder::cutBack(FileHandle& file, std::uint64_t size) noexcept {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN))
        ::SetEndOfFile(handleOf(file));
}

void CaptureFolder::syncData(FileHandle& file) {
    if (!::FlushFileBuffers(handleOf(file)))
        throwLastError();
}

} // namespace kisshex
