#include "Unit2.h"

#include <shellapi.h>

#include "branding.h"

namespace kisshex::win32 {

namespace {

// Outer size of the window, frame included.
constexpr int kOuterWidth = 369;
constexpr int kOuterHeight = 183;

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;

// A white panel with a raised inner bevel inside a lowered outer bevel; what its texts tell
// their parent goes on to the form.
LRESULT CALLBACK panelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(panel, &ps);
        RECT r;
        GetClientRect(panel, &r);
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DrawEdge(dc, &r, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
        EndPaint(panel, &ps);
        return 0;
    }
    case WM_COMMAND:
    case WM_CTLCOLORSTATIC:
    case WM_SETCURSOR:
        return SendMessageW(GetParent(panel), message, wParam, lParam);
    }
    return DefWindowProcW(panel, message, wParam, lParam);
}

const wchar_t* panelClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = panelProc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        cls.lpszClassName = L"TPanel";
        return RegisterClassExW(&cls);
    }();
    return reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(atom));
}

} // namespace

TForm2::TForm2() {
    // Scaled with the system's text size as the other windows are, where the design keeps its
    // pixels: at 150 % its text would be the smallest on the screen.
    scale_ = designScale();
    font_ = designFont(L"MS Sans Serif", scaled(11));
    link_ = designFont(L"MS Sans Serif", scaled(11), true);
    create(L"TForm2", L" About", kStyle, WS_EX_TOOLWINDOW, scaled(kOuterWidth),
           scaled(kOuterHeight));
    Panel1 = control(handle(), panelClass(), L"", WS_VISIBLE, 0, 0, scaled(16), scaled(16),
                     scaled(321), scaled(113));

    // Both texts size themselves to their content.
    const std::wstring credit = widen(ui::kAuthorCredit);
    const SIZE creditSize = textExtent(handle(), font_.font, credit);
    StaticText1 = control(Panel1, L"STATIC", credit.c_str(), WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                          idStaticText1, scaled(88), scaled(32), creditSize.cx, creditSize.cy);
    const std::wstring address = widen(ui::kWebAddress);
    const SIZE addressSize = textExtent(handle(), link_.font, address);
    StaticText2 = control(Panel1, L"STATIC", address.c_str(),
                          WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0, idStaticText2,
                          scaled(96), scaled(64), addressSize.cx, addressSize.cy, link_.font);

    openAddress = [](const std::string& address) {
        // No owner window, no verb, no parameters, no directory, a normal window.
        ShellExecuteA(nullptr, nullptr, address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    };
}

void TForm2::StaticText2Click() {
    openAddress(narrow(windowText(StaticText2)));
}

LRESULT TForm2::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == idStaticText2 && HIWORD(wParam) == STN_CLICKED) {
            StaticText2Click();
            return 0;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const bool link = reinterpret_cast<HWND>(lParam) == StaticText2;
        SetTextColor(dc, link ? RGB(0, 0, 255) : GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(wParam) == StaticText2) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    }
    return SecondaryWindow::dispatch(message, wParam, lParam);
}

} // namespace kisshex::win32
