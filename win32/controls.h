// What the three windows are built from: text between the program's strings and the system's,
// the design's fonts and scale, the access letters of a menu, centring and keeping inside the
// work area, and a window class that hands each message to its form.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace kisshex::win32 {

/// UTF-16 for the system from the program's UTF-8 (paths, messages).
std::wstring widen(std::string_view utf8);
/// The program's UTF-8 from the system's UTF-16.
std::string narrow(std::wstring_view utf16);
/// UTF-16 for a view's 8-bit text, byte for byte in the Windows Latin-1 code page (1252).
std::wstring fromCodePage(std::string_view bytes);

/// The captions of one menu with their access letters marked: each takes the first letter or
/// digit, in any case, that no earlier caption of the menu has taken.
std::vector<std::wstring> withAccessLetters(const std::vector<std::wstring>& captions);

/// Where a window of `outer` size goes to be centred on `area` (the screen, or the main
/// window): the difference halved toward zero, a negative coordinate becoming 0.
POINT centredOn(const RECT& area, SIZE outer);

/// Where a window of `outer` size placed at `at` goes to stay inside `area` (the work area):
/// moved back from the right and bottom edges, and then from the left and top ones.
POINT keptIn(const RECT& area, POINT at, SIZE outer);

/// A font of the design by its character height in pixels (a height of 11 is "-11").
HFONT designFont(const wchar_t* face, int pixelHeight, bool underline = false);

/// How much the design grows on this screen: 1 at 96 dpi; elsewhere the window font's text
/// height at the screen's dots per inch against its height at 96.
double designScale();

/// The size of `text` in `font`, as a label that sizes itself to its content takes it.
SIZE textExtent(HWND window, HFONT font, const std::wstring& text);

/// The height `text` takes in `font` wrapped at words within `width`, as a static control wraps
/// it.
int wrappedHeight(HWND window, HFONT font, const std::wstring& text, int width);

/// A window's text.
std::wstring windowText(HWND window);

/// A control's text, UTF-8; setting it only when it differs (no flicker, no change message).
std::string textOf(HWND control);
void setText(HWND control, const std::string& text);
/// A check box's state.
bool checked(HWND box);
void setChecked(HWND box, bool on);

// A report-style ListView's columns, rows and cells.
void insertColumn(HWND list, int index, const std::wstring& title, int width);
/// The first selected row, or -1.
int selectedRow(HWND list);
void setCell(HWND list, int row, int column, const std::string& text);
std::string cellOf(HWND list, int row, int column);
/// Whether a row's check box (LVS_EX_CHECKBOXES) is ticked.
bool rowChecked(HWND list, int row);
void setRowChecked(HWND list, int row, bool on);
int rowCount(HWND list);

/// Releases a font when it goes.
struct FontHandle {
    HFONT font = nullptr;
    FontHandle() = default;
    explicit FontHandle(HFONT f) : font(f) {}
    FontHandle(const FontHandle&) = delete;
    FontHandle& operator=(const FontHandle&) = delete;
    FontHandle& operator=(HFONT f) {
        if (font)
            DeleteObject(font);
        font = f;
        return *this;
    }
    ~FontHandle() {
        if (font)
            DeleteObject(font);
    }
};

/// A window of the program: the system's window procedure hands every message to `handle` of
/// the object that made it. Tab and Shift+Tab move through its controls as in a dialog, and the
/// control that had the keyboard when the window was left gets it back when it is activated
/// again (at first, the first control with a tab stop).
class Form {
public:
    Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    HWND handle() const { return hwnd_; }
    /// How much the design is scaled on this screen.
    double scale() const { return scale_; }

protected:
    /// Creates the window, hidden; `className` is registered the first time.
    void create(const wchar_t* className, const wchar_t* caption, DWORD style, DWORD exStyle,
                int width, int height);
    /// A child control at the given place, in the form's font unless it has one of its own.
    HWND control(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                 DWORD exStyle, int id, int left, int top, int width, int height,
                 HFONT font = nullptr);
    virtual LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    /// A position or size of the design on this screen, to the nearest pixel.
    int scaled(int designPixels) const;

    FontHandle font_;    // the window font
    double scale_ = 1.0; // set before the window is made

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND hwnd_ = nullptr;
    HWND focused_ = nullptr; // the control that had the keyboard when the window was left
};

} // namespace kisshex::win32
