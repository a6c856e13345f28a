// window_state.exe CLASS: what a window of another program, the one of class CLASS, holds.
// The first line names the control that has the keyboard, "focus CLASS LEFT TOP" (its window
// class and its place in the window's client pixels), or "focus none"; then a line for each
// control: "CLASS LEFT TOP LENGTH", LENGTH the characters of its text.

#include <windows.h>

#include <cstdio>

namespace {

POINT placeOf(HWND control, HWND window) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
    return POINT{r.left, r.top};
}

void print(const char* prefix, HWND control, HWND window, bool length) {
    wchar_t cls[64] = {};
    GetClassNameW(control, cls, 64);
    const POINT at = placeOf(control, window);
    std::printf("%s%ls %ld %ld", prefix, cls, at.x, at.y);
    if (length)
        std::printf(" %ld", static_cast<long>(SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)));
    std::printf("\n");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: window_state CLASS\n", stderr);
        return 2;
    }
    HWND window = FindWindowW(argv[1], nullptr);
    if (!window) {
        std::fputs("window_state: no such window\n", stderr);
        return 1;
    }
    // The other program's keyboard is in its thread's input state.
    GUITHREADINFO input{};
    input.cbSize = sizeof input;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &input) && input.hwndFocus &&
        input.hwndFocus != window)
        print("focus ", input.hwndFocus, window, false);
    else
        std::puts("focus none");
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        print("", child, window, true);
    return 0;
}
