// The station window's making: its controls at the design's places, their layout as the window
// is sized, its place on the screen, and each message handed to its handler.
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
#include "station_page.h"
#include "view_tee.h"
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
constexpr int kFormBottom = 342;
constexpr int kMinClientHeight = 480;
// A few times a second: what the threads told is shown within a tenth of a second, in one
// batch, and an idle window does next to nothing.
constexpr UINT kTickMs = 100;

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
const wchar_t* const kKinds[] = {L"KISS TCP", L"AGW", L"Serial"};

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
    label(L"Split after:", 8, 204);
    SplitAfterEdit = edit(idSplitAfterEdit, 84, 204, 180);
    SendMessageW(SplitAfterEdit, EM_SETCUEBANNER, FALSE,
                 reinterpret_cast<LPARAM>(L"no frames for: 10m (never)"));
    SplitAfterProblem = problem(272, 204, 268);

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
    label(L"Status page:", 552, 212);
    HttpEdit = edit(idHttpEdit, 636, 212, 120);
    SendMessageW(HttpEdit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(L"8080 (none)"));
    HttpProblem = problem(764, 212, 328);

    label(L"Servers:", 8, 240);
    ServerList =
        place(WC_LISTVIEWW, L"",
              WS_TABSTOP | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
              WS_EX_CLIENTEDGE, idServerList, 84, 240, 456, 77);
    SendMessageW(ServerList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    insertColumn(ServerList, 0, L"URL", scaled(430));
    ServerEdit = edit(idServerEdit, 552, 240, 328);
    SendMessageW(ServerEdit, EM_SETCUEBANNER, FALSE,
                 reinterpret_cast<LPARAM>(L"https://server/api/telemetry/"));
    AddServerButton = button(L"&Add", idAddServerButton, 886, 240, 100);
    RemoveServerButton = button(L"&Remove", idRemoveServerButton, 992, 240, 100);
    ServersProblem = problem(552, 266, 540);
    DryRunCheck = box(L"Dry run", idDryRunCheck, 552, 296, 80);

    StartButton = button(L"&Start", idStartButton, 700, 296, 90);
    StopButton = button(L"S&top", idStopButton, 796, 296, 90);
    SendLeftButton = button(L"Send what is &left", idSendLeftButton, 892, 296, 200);

    label(L"Frames:", 8, 318);
    SendLeftProgress = place(PROGRESS_CLASSW, L"", 0, 0, 0, 892, 326, 200, 12);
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
    problemStatics_ = {AddressProblem,    DeviceProblem,    BaudProblem,       TncInitProblem,
                       FolderProblem,     NameProblem,      SplitAfterProblem, CallsignProblem,
                       LatitudeProblem,   LongitudeProblem, LocatorProblem,    NoradProblem,
                       NoradRulesProblem, ServersProblem,   HttpProblem};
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
    case idSplitAfterEdit:
    case idHttpEdit:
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

} // namespace kisshex::win32
