#include "error_box.h"

#include <windows.h>

#include <cwctype>

#include "controls.h"
#include "io_error.h"

namespace kisshex::win32 {

std::wstring applicationTitle(std::wstring_view path) {
    std::wstring_view name = path.substr(path.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.find(L'.'));
    std::wstring title(name);
    for (std::size_t i = 0; i < title.size(); ++i)
        title[i] = static_cast<wchar_t>(i == 0 ? std::towupper(title[i]) : std::towlower(title[i]));
    return title;
}

std::wstring programPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void ShowException(std::string_view message) {
    // Modal to the window the user is working in, as the error box of the design is.
    MessageBoxW(GetActiveWindow(), widen(errorBoxText(message)).c_str(),
                applicationTitle(programPath()).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace kisshex::win32
