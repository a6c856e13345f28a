#include "settings_place.h"

#include <atomic>
#include <cstdlib>
#include <windows.h>

#include "files.h"
#include "io_error.h"
#include "system_error.h"
#include "utf16.h"

namespace kisshex::station {

std::string settingsFolder() {
    const wchar_t* roaming = ::_wgetenv(L"APPDATA");
    if (roaming && roaming[0])
        return toUtf8(roaming) + "\\kisshex";
    return currentDir() + "\\kisshex";
}

std::optional<std::string> readWholeFile(const std::string& path) {
    HANDLE h = ::CreateFileW(toUtf16(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw ioErrorFromSystem(error);
    }
    FileHandle file(reinterpret_cast<NativeFile>(h), path);
    std::string text;
    char piece[65536];
    while (const std::size_t n = file.read(piece, sizeof piece))
        text.append(piece, n);
    return text;
}

bool replaceFile(const std::string& path, std::string_view text,
                 const std::function<bool(const FileText& now)>& stillAsSeen) {
    const std::wstring wide = toUtf16(path);
    for (std::size_t at = wide.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = wide.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = wide.substr(0, at);
        if (!::CreateDirectoryW(folder.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            throwLastError();
    }
    // The lock file stays: one removed while another writer waits on it would let a third in.
    const HANDLE lock = ::CreateFileW((wide + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (lock == INVALID_HANDLE_VALUE)
        throwLastError();
    const FileHandle lockFile(reinterpret_cast<NativeFile>(lock), path + ".lock");
    OVERLAPPED whole{};
    if (!::LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        throwLastError();
    if (stillAsSeen && !stillAsSeen(readWholeFile(path)))
        return false;
    // A name of this writer's own: two writers never write into one file.
    static std::atomic<unsigned> made{0};
    const std::string beside = path + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                               std::to_string(++made) + ".new";
    const std::wstring wideBeside = toUtf16(beside);
    try {
        {
            const HANDLE h = ::CreateFileW(wideBeside.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                throwLastError();
            FileHandle file(reinterpret_cast<NativeFile>(h), beside);
            file.writeAll(text.data(), text.size());
            file.sync();
        }
        if (!::MoveFileExW(wideBeside.c_str(), wide.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throwLastError();
    } catch (...) {
        ::DeleteFileW(wideBeside.c_str());
        throw;
    }
    return true;
}

} // namespace kisshex::station
