#include "controls.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "utf16.h"

namespace kisshex::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty())
        return {};
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring fromCodePage(std::string_view bytes) {
    return fromWindows1252(bytes);
}

std::vector<std::wstring> withAccessLetters(const std::vector<std::wstring>& captions) {
    std::vector<std::wstring> marked;
    std::wstring taken;
    for (std::wstring text : captions) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = static_cast<wchar_t>(std::towlower(text[i]));
            if (std::iswalnum(c) && taken.find(c) == std::wstring::npos) {
                taken += c;
                text.insert(i, 1, L'&');
                break;
            }
        }
        marked.push_back(std::move(text));
    }
    return marked;
}

POINT centredOn(const RECT& area, SIZE outer) {
    const long left = area.left + (area.right - area.left - outer.cx) / 2;
    const long top = area.top + (area.bottom - area.top - outer.cy) / 2;
    return POINT{left < 0 ? 0 : left, top < 0 ? 0 : top};
}

POINT keptIn(const RECT& area, POINT at, SIZE outer) {
    const long left = std::max(area.left, std::min(at.x, area.right - outer.cx));
    const long top = std::max(area.top, std::min(at.y, area.bottom - outer.cy));
    return POINT{left, top};
}

HFONT designFont(const wchar_t* face, int pixelHeight, bool underline) {
    // Where the face is missing, the system picks one of the same pitch and family.
    const bool courier = std::wstring_view(face) == L"Courier";
    return CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, underline, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       courier ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS, face);
}

namespace {

int textHeight(HDC dc, HFONT font) {
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    return metrics.tmHeight;
}

} // namespace

double designScale() {
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    FontHandle at96(designFont(L"MS Sans Serif", 11));
    FontHandle here(designFont(L"MS Sans Serif", MulDiv(11, dpi, 96)));
    const int designHeight = textHeight(dc, at96.font);
    const int height = textHeight(dc, here.font);
    ReleaseDC(nullptr, dc);
    if (height == designHeight || designHeight <= 0)
        return 1.0;
    return static_cast<double>(height) / designHeight;
}

int Form::scaled(int designPixels) const {
    return static_cast<int>(std::lround(designPixels * scale_));
}

SIZE textExtent(HWND window, HFONT font, const std::wstring& text) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

int wrappedHeight(HWND window, HFONT font, const std::wstring& text, int width) {
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, width, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    return r.bottom - r.top;
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::string textOf(HWND control) {
    return narrow(windowText(control));
}

void setText(HWND control, const std::string& text) {
    const std::wstring wide = widen(text);
    if (windowText(control) != wide)
        SetWindowTextW(control, wide.c_str());
}

bool checked(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND box, bool on) {
    SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void insertColumn(HWND list, int index, const std::wstring& title, int width) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(title.c_str());
    column.cx = width;
    column.iSubItem = index;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&column));
}

int selectedRow(HWND list) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}

void setCell(HWND list, int row, int column, const std::string& text) {
    const std::wstring wide = widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(wide.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::string cellOf(HWND list, int row, int column) {
    wchar_t text[2048] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 2048;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return narrow(text);
}

bool rowChecked(HWND list, int row) {
    const auto state =
        SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK);
    return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

void setRowChecked(HWND list, int row, bool on) {
    LVITEMW item{};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int rowCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

Form::~Form() {
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void Form::create(const wchar_t* className, const wchar_t* caption, DWORD style, DWORD exStyle,
                  int width, int height) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    if (!GetClassInfoExW(instance, className, &cls)) {
        cls = WNDCLASSEXW{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = windowProc;
        cls.hInstance = instance;
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        cls.lpszClassName = className;
        // The program's icon from its resources; the tests have none and get the system's.
        cls.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
        cls.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON),
                                                    GetSystemMetrics(SM_CYSMICON), 0));
        RegisterClassExW(&cls);
    }
    CreateWindowExW(exStyle, className, caption, style, CW_USEDEFAULT, CW_USEDEFAULT, width, height,
                    nullptr, nullptr, instance, this);
}

HWND Form::control(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                   DWORD exStyle, int id, int left, int top, int width, int height, HFONT font) {
    HWND child =
        CreateWindowExW(exStyle, className, text, WS_CHILD | WS_CLIPSIBLINGS | style, left, top,
                        width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font : font_.font), FALSE);
    return child;
}

LRESULT Form::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NEXTDLGCTL: {
        // A multi-line edit hands Tab on to its window as if that were a dialog; this one is not,
        // so the move is made here, as the dialog manager makes it.
        HWND next = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                   : GetNextDlgTabItem(hwnd_, GetFocus(), wParam != 0);
        if (next) {
            if (!LOWORD(lParam) && (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL))
                SendMessageW(next, EM_SETSEL, 0, -1);
            SetFocus(next);
        }
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(hwnd_, focus))
                focused_ = focus;
        }
        break;
    case WM_SETFOCUS: {
        // A window itself takes no keys; it hands the keyboard on to a control.
        HWND to = focused_ && IsWindowVisible(focused_) ? focused_
                                                        : GetNextDlgTabItem(hwnd_, nullptr, FALSE);
        if (to)
            SetFocus(to);
        return 0;
    }
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Form::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return form->dispatch(message, wParam, lParam);
}

} // namespace kisshex::win32
