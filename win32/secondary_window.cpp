#include "secondary_window.h"

namespace kisshex::win32 {

void SecondaryWindow::showFrom(HWND mainWindow) {
    HWND self = handle();
    if (!IsWindowVisible(self)) {
        if (!placed_) {
            placed_ = true;
            RECT main, outer;
            GetWindowRect(mainWindow, &main);
            GetWindowRect(self, &outer);
            const POINT at =
                centredOn(main, SIZE{outer.right - outer.left, outer.bottom - outer.top});
            SetWindowPos(self, nullptr, at.x, at.y, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        ShowWindow(self, SW_SHOW);
    }
    BringWindowToTop(self);
    SetForegroundWindow(self);
}

LRESULT SecondaryWindow::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        if (wParam && lParam == 0)
            becomingVisible();
        break;
    case WM_CLOSE:
        ShowWindow(handle(), SW_HIDE);
        return 0;
    }
    return Form::dispatch(message, wParam, lParam);
}

} // namespace kisshex::win32
