#include "settings_place.h"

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

void replaceFile(const std::string& path, std::string_view text) {
    const std::wstring wide = toUtf16(path);
    for (std::size_t at = wide.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = wide.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = wide.substr(0, at);
        if (!::CreateDirectoryW(folder.c_str(), nullptr) &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            throwLastError();
    }
    const std::string beside = path + ".new";
    {
        FileHandle file = FileHandle::create(beside);
        file.writeAll(text.data(), text.size());
        file.sync();
    }
    if (!::MoveFileExW(toUtf16(beside).c_str(), wide.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throwLastError();
}

} // namespace kisshex::station
