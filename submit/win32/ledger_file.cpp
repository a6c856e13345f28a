#include "ledger_file.h"

#include <algorithm>
#include <memory>
#include <vector>
#include <windows.h>

#include "io_error.h"
#include "ledger.h"
#include "system_error.h"
#include "utf16.h"

namespace kisshex::submit {

namespace {

HANDLE handleOf(const FileHandle& file) {
    return reinterpret_cast<HANDLE>(file.get());
}

bool isFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Makes every missing folder on the way to `path`'s file; drives and shares are there or not.
void makeParentFolders(const std::string& path) {
    const std::wstring wide = toUtf16(path);
    for (std::size_t at = wide.find_first_of(L"\\/", 1); at != std::wstring::npos;
         at = wide.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = wide.substr(0, at);
        if (folder.back() == L':' || folder.back() == L'\\' || folder.back() == L'/' ||
            isFolder(folder))
            continue;
        if (!::CreateDirectoryW(folder.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS && !isFolder(folder))
            throwLastError();
    }
}

// A security descriptor that lets the current user alone at the file, as 0600 does; a ledger
// tells which satellites a station heard and when. Where one cannot be made, the folder's
// default applies (under %LOCALAPPDATA% that is the user's own too).
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool gotUser =
            size > 0 && ::GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        ::CloseHandle(token);
        if (!gotUser)
            return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!::InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        made_ = true;
    }
    SECURITY_ATTRIBUTES* get() { return made_ ? &attributes_ : nullptr; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool made_ = false;
};

// Others may open it too, to wait for the lock; NUL, COM1 or a pipe open like files but are
// refused before anything is read from them.
FileHandle openRegular(const std::string& path, bool append, DWORD disposition,
                       SECURITY_ATTRIBUTES* security = nullptr) {
    const DWORD access = append ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE h = ::CreateFileW(toUtf16(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (disposition == OPEN_EXISTING &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return FileHandle();
        throw ioErrorFromSystem(error);
    }
    FileHandle file(reinterpret_cast<NativeFile>(h), path);
    if (!regularFileIdOf(file.get()))
        throw IoError(kAccessDenied);
    return file;
}

} // namespace

std::string defaultLedgerPath() {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    if (!local || !local[0])
        throw LedgerError("no LOCALAPPDATA folder for the ledger; give one with --ledger");
    return toUtf8(local) + "\\kisshex\\submitted.csv";
}

std::string_view defaultLedgerShown() {
    return "%LOCALAPPDATA%\\kisshex\\submitted.csv";
}

FileHandle openLedgerFile(const std::string& path, bool append, bool create) {
    FileHandle file = openRegular(path, append, OPEN_EXISTING);
    if (file.isOpen() || !create)
        return file;
    makeParentFolders(path);
    OwnerOnly ownerOnly;
    return openRegular(path, append, OPEN_ALWAYS, ownerOnly.get());
}

namespace {

// Tries `take` until it succeeds, more slowly the longer it waits, asking `keepWaiting` between
// tries, as on Linux: a blocking LockFileEx is not cut short by Ctrl+C.
bool takePolled(const std::function<bool()>& take, const std::function<void()>& onWait,
                const std::function<bool()>& keepWaiting) {
    if (take())
        return true;
    onWait();
    DWORD pause = 1;
    while (!take()) {
        if (!keepWaiting())
            return false;
        ::Sleep(pause);
        pause = std::min<DWORD>(pause * 2, 20);
    }
    return true;
}

// The lines are the bytes before the slots; a lock on Windows keeps others from reading or
// writing what it covers, so the slots lie apart from them, far past any real ledger's end.
constexpr std::uint64_t kSlotsStart = std::uint64_t{1} << 40;

bool tryLock(FileHandle& file, bool exclusive, std::uint64_t start, std::uint64_t length) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(start);
    at.OffsetHigh = static_cast<DWORD>(start >> 32);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : DWORD{0});
    if (::LockFileEx(handleOf(file), flags, 0, static_cast<DWORD>(length),
                     static_cast<DWORD>(length >> 32), &at))
        return true;
    if (::GetLastError() != ERROR_LOCK_VIOLATION)
        throwLastError();
    return false;
}

void unlock(FileHandle& file, std::uint64_t start, std::uint64_t length) noexcept {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(start);
    at.OffsetHigh = static_cast<DWORD>(start >> 32);
    ::UnlockFileEx(handleOf(file), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32),
                   &at);
}

} // namespace

bool lockLedgerLines(FileHandle& file, bool exclusive, const std::function<void()>& onWait,
                     const std::function<bool()>& keepWaiting) {
    return takePolled([&] { return tryLock(file, exclusive, 0, kSlotsStart); }, onWait,
                      keepWaiting);
}

void unlockLedgerLines(FileHandle& file) noexcept {
    unlock(file, 0, kSlotsStart);
}

bool lockLedgerSlot(FileHandle& file, std::uint64_t slot, const std::function<void()>& onWait,
                    const std::function<bool()>& keepWaiting) {
    return takePolled([&] { return tryLock(file, true, kSlotsStart + slot, 1); }, onWait,
                      keepWaiting);
}

void unlockLedgerSlot(FileHandle& file, std::uint64_t slot) noexcept {
    unlock(file, kSlotsStart + slot, 1);
}

std::uint64_t ledgerFileSize(const FileHandle& file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(handleOf(file), &size))
        throwLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

void appendToLedgerFile(FileHandle& file, std::string_view text) {
    // The lock keeps other writers away, so the end found here is where the text goes.
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handleOf(file), zero, nullptr, FILE_END))
        throwLastError();
    file.writeAll(text.data(), text.size());
}

void syncLedgerFolder(const std::string&) {
    // NTFS journals a new file's entry; FlushFileBuffers on the file is what makes its lines last.
}

} // namespace kisshex::submit
