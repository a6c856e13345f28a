#include "station_form.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <variant>

#include "error_box.h"
#include "io_error.h"
#include "norad_rules.h"
#include "server_url.h"
#include "settings_file.h"
#include "station_dialogs.h"
#include "window_fields.h"
#include "window_words.h"

namespace kisshex::win32 {

using station::SettingProblem;
using station::SourceKind;
using station::StationSettings;

namespace {

constexpr int kClientWidth = 1100;
constexpr int kClientHeight = 700;
// The settings above the frames, which keep their places whatever the window's size.
constexpr int kFormBottom = 314;
constexpr int kMinClientHeight = 480;
constexpr UINT_PTR kTimer1 = 1;
// A few times a second: what the threads told is shown within a tenth of a second, in one
// batch, and an idle window does next to nothing.
constexpr UINT kTickMs = 100;
// The notes a station window keeps, running for days: the oldest half goes at the limit.
constexpr std::size_t kLogLinesKept = 2000;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
const wchar_t* const kKinds[] = {L"KISS TCP", L"AGW", L"Serial"};

// The columns of the frames: the fixed ones, then one for each server.
constexpr int kColumnWidths[] = {56, 150, 36, 80, 80, 52, 46, 190};
constexpr int kServerColumnWidth = 190;

RECT workArea() {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

SIZE frameOf(DWORD style) {
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// As the converter window: the design grows with the system's text size only as far as the
// window still fits the work area, and never shrinks below its own pixels.
double scaleWithin(const RECT& area) {
    const SIZE frame = frameOf(kStyle);
    const double across = (area.right - area.left - frame.cx - 1) / double(kClientWidth);
    const double down = (area.bottom - area.top - frame.cy - 1) / double(kClientHeight);
    return std::max(1.0, std::min({designScale(), across, down}));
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

// An edit control's lines end in CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string nowText() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u %02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
    return narrow(text);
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

} // namespace

StationForm::StationForm(std::string settingsPath, const StationSettings& settings,
                         const std::vector<std::string>& notes,
                         std::optional<station::SettingsSeen> seen)
    : settingsPath_(std::move(settingsPath)) {
    if (seen) {
        seen_ = std::move(*seen);
    } else {
        std::vector<std::string> unused;
        station::readSettingsFile(settingsPath_, unused, &seen_);
    }
    INITCOMMONCONTROLSEX classes{sizeof classes,
                                 ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    const RECT area = workArea();
    scale_ = scaleWithin(area);
    font_ = designFont(L"MS Sans Serif", scaled(11));
    courier_ = designFont(L"Courier", scaled(11));

    // The design's size, or the work area where that is smaller: the frames give way.
    const SIZE frame = frameOf(kStyle);
    const int width = std::min<int>(scaled(kClientWidth) + frame.cx, area.right - area.left);
    const int height = std::min<int>(scaled(kClientHeight) + frame.cy, area.bottom - area.top);
    create(L"TStationForm", widen(station::stationCaption("")).c_str(), kStyle, 0, width, height);
    createControls();
    RECT client;
    GetClientRect(handle(), &client);
    layout(client.right, client.bottom);

    chooseFolder = chooseFolderDialog;
    chooseCsv = chooseCsvDialog;
    chooseLeft = [this](HWND owner, const LeftOffer& offer) {
        return askWhatIsLeft(owner, offer, chooseCsv, scale_);
    };
    setSettings(settings);
    for (const std::string& text : notes)
        note(text);
    SetTimer(handle(), kTimer1, kTickMs, nullptr);
}

StationForm::~StationForm() {
    KillTimer(handle(), kTimer1);
    // The threads end before the views they tell.
    leftSender_.reset();
    run_.reset();
}

void StationForm::createControls() {
    HWND form = handle();
    auto place = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id,
                     int left, int top, int width, int height, HFONT font = nullptr) {
        return control(form, cls, text, WS_VISIBLE | style, exStyle, id, scaled(left), scaled(top),
                       scaled(width), scaled(height), font);
    };
    // A field's caption, on the line of the field's text.
    auto label = [&](const wchar_t* text, int left, int top) {
        const SIZE size = textExtent(form, font_.font, text);
        return control(form, L"STATIC", text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0,
                       scaled(left), scaled(top + 4), size.cx, size.cy);
    };
    auto edit = [&](int id, int left, int top, int width) {
        return place(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, id, left, top,
                     width, 21);
    };
    // Two lines beside the field; a problem says in words what the field takes.
    auto problem = [&](int left, int top, int width, int lines = 2) {
        HWND p =
            place(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, 0, left, top + 1, width, 13 * lines);
        problemPlaces_.push_back({p, left, top + 1, width, lines});
        return p;
    };
    auto box = [&](const wchar_t* text, int id, int left, int top, int width) {
        return place(L"BUTTON", text, WS_TABSTOP | BS_AUTOCHECKBOX, 0, id, left, top, width, 21);
    };
    auto button = [&](const wchar_t* text, int id, int left, int top, int width) {
        return place(L"BUTTON", text, WS_TABSTOP | BS_PUSHBUTTON, 0, id, left, top - 1, width, 23);
    };

    // Created in the order of the Tab key: the source and the capture's files, the station,
    // its servers, the commands, then the frames and what goes with them.
    label(L"Source:", 8, 8);
    SourceKindBox = place(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 0,
                          idSourceKindBox, 84, 8, 110, 120);
    for (const wchar_t* kind : kKinds)
        SendMessageW(SourceKindBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kind));
    LinkLabel =
        place(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, 0, 204, 12, 336, 13);
    label(L"Address:", 8, 36);
    AddressEdit = edit(idAddressEdit, 84, 36, 180);
    AddressProblem = problem(272, 36, 268);
    label(L"Device:", 8, 64);
    DeviceEdit = edit(idDeviceEdit, 84, 64, 180);
    SendMessageW(DeviceEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"COM1"));
    DeviceProblem = problem(272, 64, 268);
    label(L"Baud:", 8, 92);
    BaudBox = place(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0,
                    idBaudBox, 84, 92, 90, 160);
    for (unsigned baud : station::offeredBauds())
        SendMessageW(BaudBox, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(std::to_wstring(baud).c_str()));
    RtsCtsCheck = box(L"RTS/CTS", idRtsCtsCheck, 184, 92, 80);
    BaudProblem = problem(272, 92, 268);
    label(L"TNC init:", 8, 120);
    TncInitEdit = edit(idTncInitEdit, 84, 120, 180);
    TncInitProblem = problem(272, 120, 268);
    label(L"Folder:", 8, 148);
    FolderEdit = edit(idFolderEdit, 84, 148, 152);
    SendMessageW(FolderEdit, EM_SETCUEBANNER, FALSE,
                 reinterpret_cast<LPARAM>(L"the folder it starts in"));
    FolderButton = button(L"...", idFolderButton, 240, 148, 24);
    FolderProblem = problem(272, 148, 268);
    label(L"Name:", 8, 176);
    NameEdit = edit(idNameEdit, 84, 176, 180);
    SendMessageW(NameEdit, EM_SETCUEBANNER, FALSE,
                 reinterpret_cast<LPARAM>(L"the UTC date and time"));
    NameProblem = problem(272, 176, 268);

    label(L"Call sign:", 552, 8);
    CallsignEdit = edit(idCallsignEdit, 636, 8, 120);
    CallsignProblem = problem(764, 8, 328);
    label(L"Latitude:", 552, 36);
    LatitudeEdit = edit(idLatitudeEdit, 636, 36, 120);
    LatitudeProblem = problem(764, 36, 328);
    label(L"Longitude:", 552, 64);
    LongitudeEdit = edit(idLongitudeEdit, 636, 64, 120);
    LongitudeProblem = problem(764, 64, 328);
    label(L"Locator:", 552, 92);
    LocatorEdit = edit(idLocatorEdit, 636, 92, 70);
    GridCheck = box(L"Grid", idGridCheck, 712, 92, 44);
    LocatorProblem = problem(764, 92, 328);
    label(L"NORAD ID:", 552, 120);
    NoradEdit = edit(idNoradEdit, 636, 120, 120);
    NoradProblem = problem(764, 120, 328);
    label(L"NORAD rules:", 552, 148);
    NoradRulesGrid =
        place(WC_LISTVIEWW, L"",
              WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
              WS_EX_CLIENTEDGE, idNoradRulesGrid, 636, 148, 220, 57);
    SendMessageW(NoradRulesGrid, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    insertColumn(NoradRulesGrid, 0, L"Call sign or port:P", scaled(130));
    insertColumn(NoradRulesGrid, 1, L"NORAD ID", scaled(66));
    NoradRulesProblem = problem(864, 148, 228, 4);

    label(L"Servers:", 8, 212);
    ServerList =
        place(WC_LISTVIEWW, L"",
              WS_TABSTOP | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
              WS_EX_CLIENTEDGE, idServerList, 84, 212, 456, 77);
    SendMessageW(ServerList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    insertColumn(ServerList, 0, L"URL", scaled(430));
    ServerEdit = edit(idServerEdit, 552, 212, 328);
    SendMessageW(ServerEdit, EM_SETCUEBANNER, FALSE,
                 reinterpret_cast<LPARAM>(L"https://server/api/telemetry/"));
    AddServerButton = button(L"&Add", idAddServerButton, 886, 212, 100);
    RemoveServerButton = button(L"&Remove", idRemoveServerButton, 992, 212, 100);
    ServersProblem = problem(552, 238, 540);
    DryRunCheck = box(L"Dry run", idDryRunCheck, 552, 268, 80);

    StartButton = button(L"&Start", idStartButton, 700, 268, 90);
    StopButton = button(L"S&top", idStopButton, 796, 268, 90);
    SendLeftButton = button(L"Send what is &left", idSendLeftButton, 892, 268, 200);

    label(L"Frames:", 8, 290);
    SendLeftProgress = place(PROGRESS_CLASSW, L"", 0, 0, 0, 892, 298, 200, 12);
    ShowWindow(SendLeftProgress, SW_HIDE);
    FramesTable =
        place(WC_LISTVIEWW, L"",
              WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
              WS_EX_CLIENTEDGE, idFramesTable, 8, kFormBottom, 1084, 195);
    SendMessageW(FramesTable, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    constexpr DWORD memoStyle = WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_READONLY | ES_NOHIDESEL;
    detailsCaption_ = label(L"Selected frame:", 8, 517);
    logCaption_ = label(L"Notes:", 656, 517);
    DetailsMemo = place(L"EDIT", L"", memoStyle, WS_EX_CLIENTEDGE, idDetailsMemo, 8, 533, 640, 130,
                        courier_.font);
    LogMemo = place(L"EDIT", L"", memoStyle, WS_EX_CLIENTEDGE, idLogMemo, 656, 533, 436, 130);
    StatusLine = place(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE,
                       idStatusLine, 8, 671, 1084, 21);
    SendMessageW(DetailsMemo, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(LogMemo, EM_SETLIMITTEXT, 0, 0);
    problemStatics_ = {AddressProblem,   DeviceProblem,  BaudProblem,     TncInitProblem,
                       FolderProblem,    NameProblem,    CallsignProblem, LatitudeProblem,
                       LongitudeProblem, LocatorProblem, NoradProblem,    NoradRulesProblem,
                       ServersProblem};
}

// The settings keep their places; the frames take what the window gives them, the selected
// frame's details and the notes a fixed height beneath them, and the counters the last line.
void StationForm::layout(int width, int height) {
    const int gap = scaled(8);
    const int right = std::max(width - gap, scaled(640));
    const int statusTop = height - gap - scaled(21);
    const int memoTop = statusTop - gap - scaled(130);
    const int captionTop = memoTop - scaled(16);
    const int tableTop = scaled(kFormBottom);
    const int tableBottom = std::max(captionTop - scaled(4), tableTop + scaled(60));
    const int split = gap + (right - gap) * 58 / 100;
    auto move = [](HWND w, int left, int top, int right, int bottom) {
        SetWindowPos(w, nullptr, left, top, right - left, bottom - top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    };
    move(FramesTable, gap, tableTop, right, tableBottom);
    move(DetailsMemo, gap, memoTop, split - gap / 2, statusTop - gap);
    move(LogMemo, split + gap / 2, memoTop, right, statusTop - gap);
    move(StatusLine, gap, statusTop, right, statusTop + scaled(21));
    if (detailsCaption_)
        SetWindowPos(detailsCaption_, nullptr, gap, captionTop, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (logCaption_)
        SetWindowPos(logCaption_, nullptr, split + gap / 2, captionTop, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void StationForm::Show(int showCommand) {
    ShowWindow(handle(), showCommand);
    UpdateWindow(handle());
}

void StationForm::placeOnScreen() {
    const RECT area = workArea();
    RECT outer;
    GetWindowRect(handle(), &outer);
    const SIZE size{outer.right - outer.left, outer.bottom - outer.top};
    const POINT at = keptIn(area, centredOn(area, size), size);
    SetWindowPos(handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void StationForm::FormShow() {
    placeOnScreen();
}

// ---------------------------------------------------------------------------------------------
// Messages

LRESULT StationForm::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        if (wParam && !shown_) {
            shown_ = true;
            guarded([this] { FormShow(); });
        }
        break;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED)
            layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        const SIZE frame = frameOf(kStyle);
        const RECT area = workArea();
        limits->ptMinTrackSize.x =
            std::min<long>(scaled(kClientWidth) + frame.cx, area.right - area.left);
        limits->ptMinTrackSize.y =
            std::min<long>(scaled(kMinClientHeight) + frame.cy, area.bottom - area.top);
        return 0;
    }
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_NOTIFY:
        return notify(*reinterpret_cast<const NMHDR*>(lParam), lParam);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
        if (auto brush = colourOf(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)))
            return *brush;
        break;
    case WM_TIMER:
        if (wParam == kTimer1) {
            guarded([this] { Timer1Timer(); });
            return 0;
        }
        break;
    case WM_CLOSE: {
        bool now = false;
        guarded([&] { now = FormCloseQuery(); });
        if (now)
            closeNow();
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            guarded([this] { FormEndSession(); });
        return 0;
    }
    return Form::dispatch(message, wParam, lParam);
}

void StationForm::command(int id, int code) {
    switch (id) {
    case IDOK:
        // Enter, as the dialog manager hands it on: it does what the field it was typed in
        // asks for.
        if (GetFocus() == ServerEdit)
            guarded([this] { AddServerButtonClick(); });
        else if (GetFocus() == NoradRulesGrid)
            guarded([this] {
                const int row = selectedRow(NoradRulesGrid);
                NoradRulesGridDblClick(row < 0 ? static_cast<int>(rules_.size()) : row, 0);
            });
        return;
    case idSourceKindBox:
        if (code == CBN_SELCHANGE)
            guarded([this] { SourceKindBoxChange(); });
        return;
    case idBaudBox:
        if (code == CBN_SELCHANGE) {
            // The box's text follows the choice only after this message.
            const auto index = SendMessageW(BaudBox, CB_GETCURSEL, 0, 0);
            if (index >= 0) {
                wchar_t text[16] = {};
                SendMessageW(BaudBox, CB_GETLBTEXT, static_cast<WPARAM>(index),
                             reinterpret_cast<LPARAM>(text));
                SetWindowTextW(BaudBox, text);
            }
            guarded([this] {
                FieldChange();
                save();
            });
        } else if (code == CBN_EDITCHANGE) {
            guarded([this] { FieldChange(); });
        } else if (code == CBN_KILLFOCUS) {
            guarded([this] { FieldExit(); });
        }
        return;
    case idAddressEdit:
    case idDeviceEdit:
    case idTncInitEdit:
    case idFolderEdit:
    case idNameEdit:
    case idCallsignEdit:
    case idLatitudeEdit:
    case idLongitudeEdit:
    case idLocatorEdit:
    case idNoradEdit:
        if (code == EN_CHANGE)
            guarded([this] { FieldChange(); });
        else if (code == EN_KILLFOCUS)
            guarded([this] { FieldExit(); });
        return;
    case idRtsCtsCheck:
    case idGridCheck:
    case idDryRunCheck:
        if (code == BN_CLICKED)
            guarded([this] {
                FieldChange();
                save();
            });
        return;
    case idFolderButton:
        guarded([this] { FolderButtonClick(); });
        return;
    case idAddServerButton:
        guarded([this] { AddServerButtonClick(); });
        return;
    case idRemoveServerButton:
        guarded([this] { RemoveServerButtonClick(); });
        return;
    case idStartButton:
        guarded([this] { StartButtonClick(); });
        return;
    case idStopButton:
        guarded([this] { StopButtonClick(); });
        return;
    case idSendLeftButton:
        guarded([this] { SendLeftButtonClick(); });
        return;
    }
}

LRESULT StationForm::notify(const NMHDR& header, LPARAM lParam) {
    switch (header.idFrom) {
    case idFramesTable:
        if (header.code == LVN_KEYDOWN && GetKeyState(VK_CONTROL) < 0) {
            const WORD key = reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey;
            if (key == 'A')
                guarded([this] { FramesTableSelectAll(); });
            else if (key == 'C' || key == VK_INSERT)
                guarded([this] { FramesTableCopy(); });
            return 0;
        }
        if (header.code == LVN_GETDISPINFOW) {
            // A cell is asked for only when it is drawn.
            auto& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
            if ((item.mask & LVIF_TEXT) && table_ && item.cchTextMax > 0) {
                cellText_ = widen(table_->cell(static_cast<std::size_t>(item.iItem),
                                               static_cast<std::size_t>(item.iSubItem)));
                const std::size_t n =
                    std::min(cellText_.size(), static_cast<std::size_t>(item.cchTextMax - 1));
                std::wmemcpy(item.pszText, cellText_.data(), n);
                item.pszText[n] = L'\0';
            }
            return 0;
        }
        if (header.code == LVN_ITEMCHANGED) {
            const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
            if ((change.uChanged & LVIF_STATE) &&
                ((change.uNewState ^ change.uOldState) & LVIS_SELECTED))
                guarded([this] { FramesTableClick(); });
        }
        return 0;
    case idServerList:
        if (header.code == LVN_ITEMCHANGED && !filling_) {
            const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
            if ((change.uChanged & LVIF_STATE) &&
                ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK) &&
                (change.uOldState & LVIS_STATEIMAGEMASK))
                guarded([this] { ServerListCheck(); });
        }
        return 0;
    case idNoradRulesGrid:
        if (header.code == NM_DBLCLK) {
            const auto& click = *reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            LVHITTESTINFO hit{};
            hit.pt = click.ptAction;
            SendMessageW(NoradRulesGrid, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
            const int row = hit.iItem < 0 ? static_cast<int>(rules_.size()) : hit.iItem;
            const int column = hit.iSubItem;
            guarded([=, this] { NoradRulesGridDblClick(row, column); });
        } else if (header.code == LVN_KEYDOWN) {
            const auto& key = *reinterpret_cast<const NMLVKEYDOWN*>(lParam);
            const int row = selectedRow(NoradRulesGrid);
            if (key.wVKey == VK_F2)
                guarded([=, this] {
                    NoradRulesGridDblClick(row < 0 ? static_cast<int>(rules_.size()) : row, 0);
                });
            else if (key.wVKey == VK_DELETE && row >= 0 && row < static_cast<int>(rules_.size()))
                guarded([=, this] {
                    NoradRulesGridEdit(row, 0, "");
                    NoradRulesGridEdit(row, 1, "");
                });
        }
        return 0;
    }
    return 0;
}

std::optional<LRESULT> StationForm::colourOf(HDC dc, HWND control) {
    // Read-only views stay white, as the converter window's path box does; a problem is red.
    if (control == DetailsMemo || control == LogMemo || control == StatusLine) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    if (std::find(problemStatics_.begin(), problemStatics_.end(), control) !=
        problemStatics_.end()) {
        SetTextColor(dc, RGB(192, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// The fields

void StationForm::setSettings(const StationSettings& settings) {
    const StationSettings s = station::fieldsShown(settings);
    filling_ = true;
    given_ = s;
    SendMessageW(SourceKindBox, CB_SETCURSEL, static_cast<WPARAM>(s.source), 0);
    setText(AddressEdit, s.address);
    setText(DeviceEdit, s.serial.device);
    setText(BaudBox, std::to_string(s.serial.baud));
    setChecked(RtsCtsCheck, s.serial.rtscts);
    setText(TncInitEdit, s.tncInit);
    setText(FolderEdit, s.folder);
    setText(NameEdit, s.name);
    setText(CallsignEdit, s.callsign);
    setText(LatitudeEdit, s.latitude);
    setText(LongitudeEdit, s.longitude);
    setText(LocatorEdit, s.locator);
    setChecked(GridCheck, s.grid);
    setText(NoradEdit, s.noradId);
    rules_.clear();
    for (const submit::NoradRule& rule : s.noradRules) {
        station::RuleCells cells = station::cellsOf(rule);
        rules_.emplace_back(std::move(cells.who), std::move(cells.noradId));
    }
    fillRules();
    fillServers(s.servers);
    setChecked(DryRunCheck, s.dryRun);
    filling_ = false;
    enableFields();
    check();
    followServers();
}

void StationForm::fillServers(const std::vector<station::ServerEntry>& servers) {
    const bool wasFilling = std::exchange(filling_, true);
    SendMessageW(ServerList, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const std::wstring url = widen(servers[i].url);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(url.c_str());
        SendMessageW(ServerList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        setRowChecked(ServerList, static_cast<int>(i), servers[i].enabled);
    }
    filling_ = wasFilling;
}

// The rules as typed, and an empty row at the end for the next.
void StationForm::fillRules() {
    SendMessageW(NoradRulesGrid, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i <= rules_.size(); ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(NoradRulesGrid, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (i < rules_.size()) {
            setCell(NoradRulesGrid, static_cast<int>(i), 0, rules_[i].first);
            setCell(NoradRulesGrid, static_cast<int>(i), 1, rules_[i].second);
        }
    }
}

StationSettings StationForm::fieldSettings() const {
    StationSettings s = given_;
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    s.source = kind < 0 ? SourceKind::KissTcp : static_cast<SourceKind>(kind);
    s.address = textOf(AddressEdit);
    s.serial.device = textOf(DeviceEdit);
    // A speed the core does not take stays out of the settings; its problem is shown.
    const std::string baud = textOf(BaudBox);
    if (!station::baudProblem(baud))
        s.serial.baud = static_cast<unsigned>(std::stoul(baud));
    s.serial.rtscts = checked(RtsCtsCheck);
    s.tncInit = textOf(TncInitEdit);
    s.folder = textOf(FolderEdit);
    s.name = textOf(NameEdit);
    s.callsign = textOf(CallsignEdit);
    s.latitude = textOf(LatitudeEdit);
    s.longitude = textOf(LongitudeEdit);
    s.locator = textOf(LocatorEdit);
    s.grid = checked(GridCheck);
    s.noradId = textOf(NoradEdit);
    s.noradRules.clear();
    for (const auto& [who, id] : rules_) {
        auto rule = station::ruleOfCells(who, id);
        if (auto* taken = std::get_if<submit::NoradRule>(&rule))
            s.noradRules.push_back(*taken);
    }
    s.servers.clear();
    for (int i = 0; i < rowCount(ServerList); ++i)
        s.servers.push_back({cellOf(ServerList, i, 0), rowChecked(ServerList, i)});
    s.dryRun = checked(DryRunCheck);
    return s;
}

void StationForm::check() {
    const StationSettings s = fieldSettings();
    std::map<HWND, std::string> problems;
    auto add = [&](HWND where, const std::string& message) {
        std::string& text = problems[where];
        if (text.find(message) == std::string::npos)
            text += (text.empty() ? "" : "; ") + message;
    };
    if (s.source == SourceKind::Serial) {
        if (auto problem = station::baudProblem(textOf(BaudBox)))
            add(BaudProblem, *problem);
    }
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        auto rule = station::ruleOfCells(rules_[i].first, rules_[i].second);
        if (auto* error = std::get_if<std::string>(&rule))
            add(NoradRulesProblem, "rule " + std::to_string(i + 1) + " " + *error);
    }
    const std::map<SettingProblem::Field, HWND> beside = {
        {SettingProblem::Field::Address, AddressProblem},
        {SettingProblem::Field::Device, DeviceProblem},
        {SettingProblem::Field::Baud, BaudProblem},
        {SettingProblem::Field::TncInit, TncInitProblem},
        {SettingProblem::Field::Folder, FolderProblem},
        {SettingProblem::Field::Name, NameProblem},
        {SettingProblem::Field::Servers, ServersProblem},
        {SettingProblem::Field::Callsign, CallsignProblem},
        {SettingProblem::Field::Latitude, LatitudeProblem},
        {SettingProblem::Field::Longitude, LongitudeProblem},
        {SettingProblem::Field::Locator, LocatorProblem},
        {SettingProblem::Field::Norad, NoradProblem},
        // The timeout has no field here; it goes with forwarding.
        {SettingProblem::Field::Timeout, ServersProblem},
    };
    for (const SettingProblem& p : station::settingsProblems(s))
        add(beside.at(p.field), p.message);
    for (HWND problem : problemStatics_) {
        const auto found = problems.find(problem);
        setText(problem, found == problems.end() ? "" : found->second);
    }
    problemsShown_ = std::move(problems);
    fitProblems();
    EnableWindow(StartButton, phase_ == Phase::Idle && problemsShown_.empty());
}

void StationForm::fitProblems() {
    std::map<int, int> columnBottom; // by a column's left: the bottom of its last problem shown
    std::vector<ProblemPlace> byTop = problemPlaces_;
    std::stable_sort(byTop.begin(), byTop.end(),
                     [](const ProblemPlace& a, const ProblemPlace& b) { return a.top < b.top; });
    for (const ProblemPlace& p : byTop) {
        const std::wstring text = windowText(p.problem);
        int top = scaled(p.top);
        int height = scaled(13 * p.lines);
        if (!text.empty()) {
            top = std::max(top, columnBottom[p.left]);
            height = std::max(height, wrappedHeight(handle(), font_.font, text, scaled(p.width)));
            columnBottom[p.left] = top + height;
        }
        RECT now;
        GetWindowRect(p.problem, &now);
        MapWindowPoints(HWND_DESKTOP, handle(), reinterpret_cast<POINT*>(&now), 2);
        if (now.top != top || now.bottom - now.top != height)
            SetWindowPos(p.problem, nullptr, scaled(p.left), top, scaled(p.width), height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void StationForm::enableFields() {
    const bool idle = phase_ == Phase::Idle;
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    const bool serial = kind == static_cast<LRESULT>(SourceKind::Serial);
    for (HWND field :
         {SourceKindBox, FolderEdit, FolderButton, NameEdit, CallsignEdit, LatitudeEdit,
          LongitudeEdit, LocatorEdit, GridCheck, NoradEdit, NoradRulesGrid, ServerList, ServerEdit,
          AddServerButton, RemoveServerButton, DryRunCheck})
        EnableWindow(field, idle);
    EnableWindow(AddressEdit, idle && !serial);
    for (HWND field : {DeviceEdit, BaudBox, RtsCtsCheck, TncInitEdit})
        EnableWindow(field, idle && serial);
    // The port a source takes when none is given.
    const std::wstring cue =
        L"host:port (" +
        widen(std::string(station::defaultPort(kind == static_cast<LRESULT>(SourceKind::Agw)
                                                   ? SourceKind::Agw
                                                   : SourceKind::KissTcp))) +
        L" when left out)";
    SendMessageW(AddressEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(cue.c_str()));
    EnableWindow(StartButton, idle && problemsShown_.empty());
    EnableWindow(StopButton, !idle);
    SetWindowTextW(StopButton, phase_ == Phase::Stopping ? L"Stop &now" : L"S&top");
    const bool sending = leftSender_ && !leftSender_->ended();
    SetWindowTextW(SendLeftButton, sending ? L"Stop &sending" : L"Send what is &left");
}

void StationForm::save() {
    if (!dirty_)
        return;
    dirty_ = false;
    try {
        if (!station::writeSettingsFile(settingsPath_, fieldSettings(), seen_))
            note(station::settingsChangedText(settingsPath_));
    } catch (const std::exception& e) {
        note(settingsPath_ + ": the settings cannot be kept: " + errorBoxText(e.what()));
    }
}

void StationForm::FieldChange() {
    if (filling_)
        return;
    dirty_ = true;
    check();
    followServers();
}

// Until a capture fills the table, its columns are those the checked servers would give it.
void StationForm::followServers() {
    if (table_)
        return;
    const std::vector<std::string> urls = station::serverUrls(fieldSettings());
    if (urls != columnsFor_) {
        columnsFor_ = urls;
        showColumns(station::FrameTable(urls));
    }
}

void StationForm::FieldExit() {
    save();
}

void StationForm::SourceKindBoxChange() {
    const auto kind = SendMessageW(SourceKindBox, CB_GETCURSEL, 0, 0);
    if (kind >= 0)
        setText(AddressEdit,
                station::addressForKind(textOf(AddressEdit), static_cast<SourceKind>(kind)));
    enableFields();
    FieldChange();
    save();
}

void StationForm::FolderButtonClick() {
    const auto folder = chooseFolder(handle(), textOf(FolderEdit));
    if (!folder)
        return;
    setText(FolderEdit, *folder);
    FieldChange();
    save();
}

void StationForm::AddServerButtonClick() {
    const std::string url = trimmed(textOf(ServerEdit));
    if (url.empty())
        return;
    std::vector<station::ServerEntry> servers = fieldSettings().servers;
    servers.push_back({url, true});
    fillServers(servers);
    SetWindowTextW(ServerEdit, L"");
    FieldChange();
    save();
}

void StationForm::RemoveServerButtonClick() {
    const int row = selectedRow(ServerList);
    if (row < 0)
        return;
    std::vector<station::ServerEntry> servers = fieldSettings().servers;
    servers.erase(servers.begin() + row);
    fillServers(servers);
    FieldChange();
    save();
}

void StationForm::ServerListCheck() {
    FieldChange();
    save();
}

// ---------------------------------------------------------------------------------------------
// The NORAD rules' cells, edited in place

LRESULT CALLBACK StationForm::ruleEditorProc(HWND editor, UINT message, WPARAM wParam,
                                             LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* form = reinterpret_cast<StationForm*>(data);
    switch (message) {
    case WM_GETDLGCODE:
        // Enter, Escape and Tab end the edit rather than going to the window.
        return DLGC_WANTALLKEYS | DefSubclassProc(editor, message, wParam, lParam);
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) {
            form->closeRuleEditor(wParam != VK_ESCAPE, true);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r' || wParam == L'\t' || wParam == 0x1B)
            return 0;
        break;
    case WM_KILLFOCUS:
        form->closeRuleEditor(true, false);
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(editor, ruleEditorProc, 0);
        break;
    }
    return DefSubclassProc(editor, message, wParam, lParam);
}

void StationForm::NoradRulesGridDblClick(int row, int column) {
    if (phase_ != Phase::Idle)
        return;
    closeRuleEditor(true, false);
    row = std::clamp(row, 0, static_cast<int>(rules_.size()));
    column = std::clamp(column, 0, 1);
    RECT cell{};
    cell.top = column;
    cell.left = LVIR_LABEL;
    SendMessageW(NoradRulesGrid, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
    if (column == 0) {
        // The first column's rectangle is the whole row's.
        cell.right =
            cell.left + static_cast<int>(SendMessageW(NoradRulesGrid, LVM_GETCOLUMNWIDTH, 0, 0));
    }
    const std::size_t at = static_cast<std::size_t>(row);
    const std::string text =
        at < rules_.size() ? (column == 0 ? rules_[at].first : rules_[at].second) : "";
    ruleRow_ = row;
    ruleColumn_ = column;
    ruleEditor_ = CreateWindowExW(0, L"EDIT", widen(text).c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, cell.left,
                                  cell.top, cell.right - cell.left, cell.bottom - cell.top + 1,
                                  NoradRulesGrid, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(ruleEditor_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.font), FALSE);
    SetWindowSubclass(ruleEditor_, ruleEditorProc, 0, reinterpret_cast<DWORD_PTR>(this));
    SendMessageW(ruleEditor_, EM_SETSEL, 0, -1);
    SetFocus(ruleEditor_);
}

void StationForm::closeRuleEditor(bool keep, bool refocus) {
    if (!ruleEditor_)
        return;
    // Taken first: destroying it moves the keyboard, which would close it again.
    HWND editor = std::exchange(ruleEditor_, nullptr);
    const std::string text = narrow(windowText(editor));
    if (refocus)
        SetFocus(NoradRulesGrid);
    DestroyWindow(editor);
    if (keep)
        guarded([&] { NoradRulesGridEdit(ruleRow_, ruleColumn_, text); });
}

void StationForm::NoradRulesGridEdit(int row, int column, const std::string& typed) {
    const std::string text = trimmed(typed);
    const std::size_t at = static_cast<std::size_t>(std::max(row, 0));
    if (at >= rules_.size()) {
        if (text.empty())
            return;
        rules_.emplace_back();
    }
    std::pair<std::string, std::string>& rule = rules_[std::min(at, rules_.size() - 1)];
    (column == 0 ? rule.first : rule.second) = text;
    std::erase_if(rules_, [](const auto& r) { return r.first.empty() && r.second.empty(); });
    fillRules();
    FieldChange();
    save();
}

// ---------------------------------------------------------------------------------------------
// The capture

void StationForm::showColumns(const station::FrameTable& table) {
    while (SendMessageW(FramesTable, LVM_DELETECOLUMN, 0, 0)) {
    }
    for (std::size_t c = 0; c < table.columns(); ++c)
        insertColumn(FramesTable, static_cast<int>(c), widen(table.title(c)),
                     scaled(c < std::size(kColumnWidths) ? kColumnWidths[c] : kServerColumnWidth));
}

void StationForm::note(const std::string& text) {
    pendingNotes_ +=
        (logLines_ == 0 && pendingNotes_.empty() ? "" : "\r\n") + nowText() + "  " + withCrLf(text);
    ++logLines_;
}

void StationForm::flushNotes() {
    if (pendingNotes_.empty())
        return;
    if (logLines_ > kLogLinesKept) {
        // The oldest half goes; a station window runs for days.
        const auto cut = SendMessageW(LogMemo, EM_LINEINDEX, kLogLinesKept / 2, 0);
        if (cut > 0) {
            SendMessageW(LogMemo, EM_SETSEL, 0, cut);
            SendMessageW(LogMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
            logLines_ -= kLogLinesKept / 2;
        }
    }
    const std::wstring text = widen(pendingNotes_);
    pendingNotes_.clear();
    const int end = GetWindowTextLengthW(LogMemo);
    SendMessageW(LogMemo, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(LogMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret at the end of a long line scrolls the notes sideways; they read from the left.
    SendMessageW(LogMemo, WM_HSCROLL, SB_LEFT, 0);
}

void StationForm::StartButtonClick() {
    if (phase_ != Phase::Idle)
        return;
    closeRuleEditor(true, false);
    check();
    if (!problemsShown_.empty()) {
        // Said for a start asked on the command line, where no button was greyed.
        note("not started: the fields beside their problems need a change first");
        flushNotes();
        return;
    }
    const StationSettings settings = fieldSettings();
    // Starting a capture keeps its settings.
    dirty_ = true;
    save();

    // A sender still at work on the last capture keeps telling the view it was given.
    if (leftSender_ && !leftSender_->ended() && leftEvents_ == nullptr)
        leftEvents_ = std::move(events_);
    run_.reset();
    running_ = settings;
    events_ = std::make_unique<station::StationEvents>();
    table_ = std::make_unique<station::FrameTable>(station::serverUrls(settings));
    csvPath_.clear();
    shownDetails_.reset();
    SetWindowTextW(DetailsMemo, L"");
    SendMessageW(FramesTable, LVM_SETITEMCOUNT, 0, 0);
    showColumns(*table_);

    run_ = std::make_unique<station::StationRun>(settings, *events_);
    phase_ = Phase::Running;
    enableFields();
    check();
    setText(LinkLabel, station::linkText(run_->session().link()));
}

bool StationForm::askToStop() {
    if (phase_ != Phase::Running)
        return true;
    const std::vector<std::string> urls = station::serverUrls(running_);
    std::vector<std::int64_t> pending;
    if (run_->started())
        pending = run_->session().pending();
    if (station::framesWaiting(pending) == 0) {
        run_->stop();
    } else {
        const std::string csv = csvPath_.empty() ? "the capture's .csv" : csvPath_;
        const std::string text = station::stopQuestion(pending, urls, csv, running_.timeout);
        const int answer = askWith(handle(), widen(text), L"&Wait", L"&Leave them");
        // The capture may have ended while the question was open.
        if (answer == IDCANCEL || phase_ != Phase::Running)
            return phase_ != Phase::Running;
        if (answer == IDYES) {
            run_->stop();
        } else {
            run_->stopNow();
            note("the frames waiting are left in " + csv);
        }
    }
    phase_ = Phase::Stopping;
    enableFields();
    return true;
}

void StationForm::StopButtonClick() {
    if (phase_ == Phase::Stopping) {
        // A second stop ends the wait at once.
        run_->stopNow();
        return;
    }
    askToStop();
}

bool StationForm::FormCloseQuery() {
    closeRuleEditor(true, false);
    if (phase_ == Phase::Idle) {
        return true;
    }
    if (phase_ == Phase::Stopping) {
        run_->stopNow();
        closing_ = true;
        return false;
    }
    if (!askToStop())
        return false;
    closing_ = true;
    return phase_ == Phase::Idle;
}

void StationForm::FormEndSession() {
    // No question at log-off: what waits stays in the .csv, the files are closed whole.
    if (run_)
        run_->stopNow();
    leftSender_.reset();
    run_.reset();
    save();
}

void StationForm::closeNow() {
    save();
    leftSender_.reset();
    KillTimer(handle(), kTimer1);
    ShowWindow(handle(), SW_HIDE);
    closed_ = true;
    if (quitOnClose_)
        PostQuitMessage(0);
}

void StationForm::FramesTableClick() {
    const int row = selectedRow(FramesTable);
    if (row < 0 || !table_ || csvPath_.empty()) {
        shownDetails_.reset();
        SetWindowTextW(DetailsMemo, L"");
        return;
    }
    shownDetails_ = static_cast<std::size_t>(row);
    const std::string details =
        table_->details(*shownDetails_, csvPath_, station::stationOf(running_));
    SetWindowTextW(DetailsMemo, widen(withCrLf(details)).c_str());
}

void StationForm::FramesTableSelectAll() {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    SendMessageW(FramesTable, LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                 reinterpret_cast<LPARAM>(&item));
}

void StationForm::FramesTableCopy() {
    if (!table_)
        return;
    std::string text;
    for (int row = selectedRow(FramesTable); row >= 0;
         row = static_cast<int>(SendMessageW(FramesTable, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                             MAKELPARAM(LVNI_SELECTED, 0)))) {
        for (std::size_t c = 0; c < table_->columns(); ++c)
            text += (c == 0 ? "" : "\t") + table_->cell(static_cast<std::size_t>(row), c);
        text += "\r\n";
    }
    if (text.empty())
        return;
    const std::wstring wide = widen(text);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
    if (!memory)
        return;
    std::wmemcpy(static_cast<wchar_t*>(GlobalLock(memory)), wide.c_str(), wide.size() + 1);
    GlobalUnlock(memory);
    if (!OpenClipboard(handle())) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // The clipboard owns the memory once it has taken it.
    if (!SetClipboardData(CF_UNICODETEXT, memory))
        GlobalFree(memory);
    CloseClipboard();
}

void StationForm::takeBatch() {
    if (leftEvents_) {
        // A frame log other than the table's: its notes only.
        const station::StationBatch other = leftEvents_->take();
        for (const std::string& text : other.notes)
            note(text);
    }
    if (!events_ || !table_)
        return;
    const station::StationBatch batch = events_->take();
    for (const std::string& text : batch.notes)
        note(text);
    if (batch.frames.empty() && batch.marks.empty())
        return;
    const std::size_t before = table_->size();
    // The newest row stays in sight unless the user has scrolled away from it.
    const auto top = SendMessageW(FramesTable, LVM_GETTOPINDEX, 0, 0);
    const auto page = SendMessageW(FramesTable, LVM_GETCOUNTPERPAGE, 0, 0);
    const bool following = static_cast<std::size_t>(top + page) >= before;
    table_->apply(batch);
    const std::size_t rows = table_->size();
    if (rows != before) {
        SendMessageW(FramesTable, LVM_SETITEMCOUNT, rows, LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
        if (following)
            SendMessageW(FramesTable, LVM_ENSUREVISIBLE, rows - 1, FALSE);
    }
    if (!batch.marks.empty()) {
        // Only the rows in sight ask for their cells again.
        InvalidateRect(FramesTable, nullptr, FALSE);
        if (shownDetails_ &&
            std::any_of(batch.marks.begin(), batch.marks.end(), [&](const auto& mark) {
                return mark.row == static_cast<std::int64_t>(*shownDetails_);
            }))
            FramesTableClick();
    }
    if (rows != before && rowsShown)
        rowsShown(rows);
}

std::string StationForm::statusText() const {
    std::string text;
    if (run_) {
        const std::vector<std::string> urls = station::serverUrls(running_);
        std::vector<station::ServerCounts> servers;
        if (run_->started())
            servers = run_->session().serverCounts();
        text =
            station::countersText(run_->session().captureCounts(), servers, urls, running_.dryRun);
        if (phase_ == Phase::Stopping && run_->started())
            text = station::waitingText(run_->session().pending(), urls) + "  |  " + text;
    }
    if (leftSender_ && !leftSender_->ended())
        text = station::leftProgressText(leftSender_->progress()) +
               (text.empty() ? "" : "  |  " + text);
    return text;
}

void StationForm::Timer1Timer() {
    // An error box shown from here runs a message loop of its own, which ticks too.
    if (ticking_)
        return;
    ticking_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{ticking_};

    takeBatch();
    if (run_ && phase_ != Phase::Idle) {
        if (csvPath_.empty() && run_->started()) {
            csvPath_ = run_->session().csvPath();
            setText(handle(), station::stationCaption(csvPath_));
        }
        setText(LinkLabel, station::linkText(run_->session().link()));
        if (run_->ended())
            runEnded();
    }
    if (leftSender_) {
        const station::LeftSender::Progress p = leftSender_->progress();
        SendMessageW(SendLeftProgress, PBM_SETRANGE32, 0,
                     static_cast<LPARAM>(std::max<std::int64_t>(p.total, 1)));
        SendMessageW(SendLeftProgress, PBM_SETPOS, static_cast<WPARAM>(p.done), 0);
        if (leftSender_->ended() && !leftReported_)
            leftEnded();
    }
    setText(StatusLine, statusText());
    flushNotes();
}

void StationForm::runEnded() {
    takeBatch();
    if (!station::serverUrls(running_).empty()) {
        table_->forwardingEnded();
        InvalidateRect(FramesTable, nullptr, FALSE);
        if (shownDetails_)
            FramesTableClick();
    }
    phase_ = Phase::Idle;
    const std::string failure = run_->failure();
    setText(handle(), station::stationCaption(""));
    setText(LinkLabel, station::linkText(run_->session().link()));
    enableFields();
    check();
    if (!failure.empty()) {
        note(failure);
        if (!closing_) {
            setText(StatusLine, statusText());
            flushNotes();
            ShowException(failure);
        }
    } else if (!csvPath_.empty()) {
        note("the capture has ended; its files are whole: " + csvPath_);
    }
    if (closing_)
        closeNow();
}

// ---------------------------------------------------------------------------------------------
// Sending what is left

void StationForm::SendLeftButtonClick() {
    if (leftSender_ && !leftSender_->ended()) {
        leftSender_->stop();
        return;
    }
    LeftOffer offer;
    offer.currentCsv = csvPath_;
    for (const std::string& url : station::serverUrls(running_)) {
        offer.servers.push_back(submit::urlForMessages(url));
        offer.refusedCount.push_back(0);
    }
    if (table_ && !csvPath_.empty()) {
        for (std::size_t s = 0; s < offer.servers.size(); ++s)
            offer.refusedCount[s] = table_->refusedAt(s).size();
    } else {
        offer.servers.clear();
        offer.refusedCount.clear();
    }
    const std::optional<LeftChoice> choice = chooseLeft(handle(), offer);
    if (!choice)
        return;
    const bool current = !csvPath_.empty() && choice->csvPath == csvPath_;
    StationSettings settings = running_;
    std::vector<std::set<std::int64_t>> passOver;
    if (current) {
        std::vector<bool> refusedToo = choice->sendRefused;
        refusedToo.resize(offer.servers.size(), false);
        passOver = station::leftPassOver(*table_, refusedToo);
    } else {
        // Another frame log goes to the servers and station the fields give now.
        check();
        settings = fieldSettings();
        for (HWND field : {ServersProblem, CallsignProblem, LatitudeProblem, LongitudeProblem,
                           LocatorProblem, NoradProblem, NoradRulesProblem}) {
            if (problemsShown_.count(field))
                throw std::runtime_error("Send what is left: " + problemsShown_.at(field));
        }
        if (station::serverUrls(settings).empty())
            throw std::runtime_error("Send what is left: no server is checked");
    }
    leftSender_.reset();
    station::StationView* view = events_.get();
    if (!current || !events_) {
        leftEvents_ = std::make_unique<station::StationEvents>();
        view = leftEvents_.get();
    }
    leftCsv_ = choice->csvPath;
    leftReported_ = false;
    note("sending what is left of " + leftCsv_);
    leftSender_ =
        std::make_unique<station::LeftSender>(settings, leftCsv_, std::move(passOver), *view);
    leftUrls_ = station::serverUrls(settings);
    leftDryRun_ = settings.dryRun;
    SendMessageW(SendLeftProgress, PBM_SETPOS, 0, 0);
    ShowWindow(SendLeftProgress, SW_SHOW);
    enableFields();
}

void StationForm::leftEnded() {
    leftReported_ = true;
    takeBatch();
    for (const std::string& line :
         station::leftSummary(leftUrls_, leftSender_->counts(), leftDryRun_))
        note(line);
    ShowWindow(SendLeftProgress, SW_HIDE);
    enableFields();
    const std::string failure = leftSender_->failure();
    if (!failure.empty()) {
        note("Send what is left: " + failure);
        flushNotes();
        ShowException("Send what is left: " + failure);
    }
}

} // namespace kisshex::win32
