#include "station_dialogs.h"

#include <commdlg.h>
#include <shlobj.h>

#include "controls.h"
#include "window_words.h"

namespace kisshex::win32 {

namespace {

// A question with buttons of its own words: the message box's Yes, No and Cancel renamed as it
// opens, so that the answers read as what they do.
thread_local const wchar_t* const* renamedButtons = nullptr;
thread_local HHOOK renameHook = nullptr;

LRESULT CALLBACK renameButtons(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && renamedButtons) {
        HWND box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDYES, renamedButtons[0]);
        SetDlgItemTextW(box, IDNO, renamedButtons[1]);
        renamedButtons = nullptr;
    }
    return CallNextHookEx(renameHook, code, wParam, lParam);
}

int CALLBACK startAt(HWND dialog, UINT message, LPARAM, LPARAM start) {
    if (message == BFFM_INITIALIZED && start)
        SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

// The window "Send what is left", modal to the station window: it runs its own loop until the
// user sends or cancels.
class SendLeftForm : public Form {
public:
    SendLeftForm(const LeftOffer& offer,
                 const std::function<std::optional<std::string>(HWND)>& chooseCsv, double scale)
        : offer_(offer), chooseCsv_(chooseCsv) {
        scale_ = scale;
        font_ = designFont(L"MS Sans Serif", scaled(11));
        const int height = 150 + 24 * static_cast<int>(offer.servers.size());
        RECT outer{0, 0, scaled(560), scaled(height)};
        constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        AdjustWindowRectEx(&outer, style, FALSE, WS_EX_DLGMODALFRAME);
        create(L"TSendLeftForm", L"Send what is left", style, 0, outer.right - outer.left,
               outer.bottom - outer.top);
        auto place = [&](const wchar_t* cls, const std::wstring& text, DWORD s, int id, int left,
                         int top, int width, int h, DWORD ex = 0) {
            return control(handle(), cls, text.c_str(), WS_VISIBLE | s, ex, id, scaled(left),
                           scaled(top), scaled(width), scaled(h));
        };
        place(L"STATIC",
              L"Every frame of a .csv frame log that a server has not taken is sent, through "
              L"the ledger: none goes twice.",
              SS_LEFT | SS_NOPREFIX, 0, 12, 12, 536, 26);
        const bool current = !offer.currentCsv.empty();
        thisCapture_ = place(
            L"BUTTON",
            L"This capture's: " + (current ? widen(offer.currentCsv) : std::wstring(L"none yet")),
            WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, idThisCapture, 12, 44, 536, 21);
        other_ = place(L"BUTTON", L"Another:", BS_AUTORADIOBUTTON, idOtherCsv, 12, 72, 84, 21);
        otherEdit_ = place(L"EDIT", L"", WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, idOtherCsvEdit,
                           100, 72, 408, 21, WS_EX_CLIENTEDGE);
        otherButton_ = place(L"BUTTON", L"...", WS_TABSTOP, idOtherCsvButton, 514, 71, 34, 23);
        place(L"STATIC",
              L"What a server refused (4xx) is not sent to it again, unless ticked:",
              SS_LEFT | SS_NOPREFIX, 0, 12, 104, 536, 16);
        for (std::size_t i = 0; i < offer.servers.size(); ++i) {
            const std::wstring text = L"Also what " + widen(offer.servers[i]) + L" refused (" +
                                      std::to_wstring(offer.refusedCount[i]) + L" in this capture)";
            refused_.push_back(place(
                L"BUTTON", text, WS_TABSTOP | (i == 0 ? WS_GROUP : 0) | BS_AUTOCHECKBOX,
                idRefusedFirst + static_cast<int>(i), 24, 124 + 24 * static_cast<int>(i), 524, 21));
        }
        const int buttons = height - 34;
        place(L"BUTTON", L"Send", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, 372, buttons, 84,
              23);
        place(L"BUTTON", L"Cancel", WS_TABSTOP, IDCANCEL, 464, buttons, 84, 23);
        SendMessageW(current ? thisCapture_ : other_, BM_SETCHECK, BST_CHECKED, 0);
        EnableWindow(thisCapture_, current);
        follow();
    }

    std::optional<LeftChoice> run(HWND owner) {
        RECT main, outer;
        GetWindowRect(owner, &main);
        GetWindowRect(handle(), &outer);
        const POINT at = centredOn(main, SIZE{outer.right - outer.left, outer.bottom - outer.top});
        SetWindowPos(handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        EnableWindow(owner, FALSE);
        ShowWindow(handle(), SW_SHOW);
        MSG msg;
        while (!done_) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // The program is ending: the quit goes on to the loop that waits for it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                choice_.reset();
                break;
            }
            if (IsDialogMessageW(handle(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        EnableWindow(owner, TRUE);
        ShowWindow(handle(), SW_HIDE);
        SetActiveWindow(owner);
        return choice_;
    }

protected:
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_CLOSE) {
            done_ = true;
            return 0;
        }
        if (message == WM_COMMAND) {
            switch (LOWORD(wParam)) {
            case IDOK:
                send();
                return 0;
            case IDCANCEL:
                done_ = true;
                return 0;
            case idThisCapture:
            case idOtherCsv:
                follow();
                return 0;
            case idOtherCsvButton:
                if (auto path = chooseCsv_(handle())) {
                    SetWindowTextW(otherEdit_, widen(*path).c_str());
                    SendMessageW(other_, BM_CLICK, 0, 0);
                }
                return 0;
            }
        }
        return Form::dispatch(message, wParam, lParam);
    }

private:
    bool thisOne() const { return SendMessageW(thisCapture_, BM_GETCHECK, 0, 0) == BST_CHECKED; }

    // Another frame log goes to the servers the fields give, not to these.
    void follow() {
        const bool current = thisOne();
        EnableWindow(otherEdit_, !current);
        EnableWindow(otherButton_, !current);
        for (std::size_t i = 0; i < refused_.size(); ++i)
            EnableWindow(refused_[i], current);
    }

    void send() {
        LeftChoice choice;
        choice.csvPath = thisOne() ? offer_.currentCsv : narrow(windowText(otherEdit_));
        if (choice.csvPath.empty()) {
            MessageBeep(MB_OK);
            SetFocus(otherEdit_);
            return;
        }
        for (HWND box : refused_)
            choice.sendRefused.push_back(thisOne() &&
                                         SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED);
        choice_ = std::move(choice);
        done_ = true;
    }

    LeftOffer offer_;
    const std::function<std::optional<std::string>(HWND)>& chooseCsv_;
    HWND thisCapture_, other_, otherEdit_, otherButton_;
    std::vector<HWND> refused_;
    std::optional<LeftChoice> choice_;
    bool done_ = false;
};

} // namespace

std::optional<std::string> chooseFolderDialog(HWND owner, const std::string& start) {
    // The dialog's newer look needs COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring from = widen(start);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.lpszTitle = L"The folder the captures go to";
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = startAt;
    info.lParam = from.empty() ? 0 : reinterpret_cast<LPARAM>(from.c_str());
    std::optional<std::string> chosen;
    if (PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info)) {
        wchar_t path[MAX_PATH] = {};
        if (SHGetPathFromIDListW(list, path))
            chosen = narrow(path);
        CoTaskMemFree(list);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return chosen;
}

std::optional<std::string> chooseCsvDialog(HWND owner) {
    std::vector<wchar_t> file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = L"Frame logs (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = L"Send what is left of";
    ofn.Flags =
        OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn))
        return std::nullopt;
    return narrow(file.data());
}

std::optional<LeftChoice>
askWhatIsLeft(HWND owner, const LeftOffer& offer,
              const std::function<std::optional<std::string>(HWND)>& chooseCsv, double scale) {
    SendLeftForm form(offer, chooseCsv, scale);
    return form.run(owner);
}

int askWith(HWND owner, const std::wstring& text, const wchar_t* yes, const wchar_t* no) {
    const wchar_t* const names[] = {yes, no};
    renamedButtons = names;
    renameHook = SetWindowsHookExW(WH_CBT, renameButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, text.c_str(), widen(station::stationCaption("")).c_str(),
                                   MB_YESNOCANCEL | MB_ICONQUESTION);
    UnhookWindowsHookEx(renameHook);
    renameHook = nullptr;
    renamedButtons = nullptr;
    return answer;
}

} // namespace kisshex::win32
