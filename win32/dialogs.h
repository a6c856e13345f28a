// The main window's two dialogs, the system's common ones. What the user is asked is a seam
// (`choose`), so tests can answer without a modal loop; what an answer does stays here.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace kisshex::win32 {

/// What the open-file dialog lists: a description and a pattern such as "*.KSS".
struct FileFilter {
    std::wstring description;
    std::wstring pattern;
};

/// The open-file dialog: starts from the path chosen last, accepts any typed name (also of a
/// file that does not exist), and makes the chosen file's folder the current directory.
class TOpenDialog {
public:
    virtual ~TOpenDialog() = default;

    FileFilter Filter;
    std::string FileName; // UTF-8, the path chosen last, empty before the first choice

    /// Runs the dialog; true when the user chose a file, which is then in FileName.
    bool Execute(HWND owner);
    /// What choosing `path` does: it becomes FileName and its folder the current directory.
    void accept(const std::string& path);

protected:
    /// Asks the user; the chosen full path, or nothing when cancelled.
    virtual std::optional<std::wstring> choose(HWND owner, const FileFilter& filter,
                                               const std::wstring& startPath);
};

/// The font dialog: starts from Font and Color and, when the user confirms, leaves the choice
/// there.
class TFontDialog {
public:
    virtual ~TFontDialog() = default;

    LOGFONTW Font{};
    COLORREF Color = 0;

    bool Execute(HWND owner);

protected:
    /// Asks the user, starting from `font` and `color`; false when cancelled.
    virtual bool choose(HWND owner, LOGFONTW& font, COLORREF& color);
};

} // namespace kisshex::win32
