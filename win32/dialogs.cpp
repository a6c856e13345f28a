#include "dialogs.h"

#include <commdlg.h>

#include <vector>

#include "controls.h"

namespace kisshex::win32 {

bool TOpenDialog::Execute(HWND owner) {
    auto chosen = choose(owner, Filter, widen(FileName));
    if (!chosen)
        return false;
    accept(narrow(*chosen));
    return true;
}

void TOpenDialog::accept(const std::string& path) {
    FileName = path;
    const std::wstring wide = widen(path);
    const std::size_t slash = wide.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return;
    // "C:\capture.kss" lies in "C:\", not in "C:".
    std::wstring folder = wide.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';
    SetCurrentDirectoryW(folder.c_str());
}

std::optional<std::wstring> TOpenDialog::choose(HWND owner, const FileFilter& filter,
                                                const std::wstring& startPath) {
    std::wstring filterText = filter.description + L'\0' + filter.pattern + L'\0';
    std::vector<wchar_t> file(32768, L'\0');
    startPath.copy(file.data(), std::min(startPath.size(), file.size() - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filterText.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    // Any typed name goes, also of a file that is not there: the command then says so.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return std::wstring(file.data());
}

bool TFontDialog::Execute(HWND owner) {
    LOGFONTW font = Font;
    COLORREF color = Color;
    if (!choose(owner, font, color))
        return false;
    Font = font;
    Color = color;
    return true;
}

bool TFontDialog::choose(HWND owner, LOGFONTW& font, COLORREF& color) {
    CHOOSEFONTW cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = owner;
    cf.lpLogFont = &font;
    cf.rgbColors = color;
    cf.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT;
    if (!ChooseFontW(&cf))
        return false;
    color = cf.rgbColors;
    return true;
}

} // namespace kisshex::win32
