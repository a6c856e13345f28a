/*
 * Runs the main window: dispatch receives menu choices, clicks and dropped files as messages and
 * hands them to handlers. A handler that opens a file goes through runCommand, and the command
 * writes its results back through the view operations at the end. Frame and text output gathers in
 * pending strings and hex lines in hexLines_, until flushViews brings the controls up to date when
 * the command ends or repaints. The hex list box holds no text; it knows a line count and
 * drawHexLine paints each row from hexLines_. Construction runs in a fixed order: scale, fonts,
 * window, menu, controls.
 */
#include "Unit1.h"

#include <shellapi.h>

#include <algorithm>

#include "Unit2.h"
#include "Unit3.h"
#include "branding.h"
#include "error_box.h"
#include "files.h"
#include "io_error.h"
#include "txt_convert.h"
#include "version.h"

namespace kisshex::win32 {

namespace {

// Sizes and positions here are design pixels; they pass through scaled before they reach a window.
constexpr int kClientWidth = 993;
constexpr int kClientHeight = 677;
// The frames view's two heights, scaled with the layout as every other size is.
constexpr int kFramesViewHeight = 113;
// From its top at 96 the tall view ends at 489: past the list box, which ends at 481, and short of
// Label5 at 496.
constexpr int kTallFramesView = 393;
constexpr int kHexScrollWidth = 3500;
// Posted by the window to itself, so that openDropped runs from the message loop.
constexpr UINT kOpenDropped = WM_APP + 1;

const FileFilter kKssFilter{L"Kiss files (*.kss)", L"*.KSS"};
const FileFilter kTxtFilter{L"txt files (*.txt)", L"*.txt"};

// There is no WS_THICKFRAME, so the border cannot be dragged. Every frame calculation must use
// this same style, or the client area comes out the wrong size.
constexpr DWORD kStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CLIPCHILDREN;

// Puts an empty selection at the end and replaces it, which inserts the text without rewriting
// what is already there. FALSE keeps the insertion out of the undo buffer.
void appendTo(HWND edit, const std::wstring& text) {
    const int end = GetWindowTextLengthW(edit);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

int heightOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    return r.bottom - r.top;
}

int widthOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    return r.right - r.left;
}

RECT workArea() {
    // The whole screen stands in if the system call below fails.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

// The design grows with the system's text size only as far as the window still fits the work
// area; it never shrinks below its own pixels, which a small screen takes as they are.
double scaleWithin(const RECT& area) {
    // Adjusting an empty rectangle leaves just the frame: left and top turn negative, so right
    // minus left is the thickness of both borders together. TRUE adds a menu bar of one line.
    RECT frame{0, 0, 0, 0};
    AdjustWindowRectEx(&frame, kStyle, TRUE, 0);
    // A pixel is kept for the rounding of each size.
    const double across =
        (area.right - area.left - (frame.right - frame.left) - 1) / double(kClientWidth);
    const double down =
        (area.bottom - area.top - (frame.bottom - frame.top) - 1) / double(kClientHeight);
    // With a work area of 1920 by 1040 and a frame of 6 by 48, across is 1.93 and down is 1.46, so
    // a design scale of 1.5 becomes 1.46. With a height of 600, down is 0.81 and the result is
    // 1.0.
    return std::max(1.0, std::min({designScale(), across, down}));
}

// An edit control follows its caret, which an append leaves at the end of the last line.
void showFromStart(HWND edit) {
    SendMessageW(edit, EM_SETSEL, 0, 0);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

} // namespace

TForm1::TForm1() : memo2Color_(GetSysColor(COLOR_WINDOWTEXT)) {
    // Comes first, because the fonts, the window and the controls all take their sizes from
    // scaled.
    scale_ = scaleWithin(workArea());
    font_ = designFont(L"MS Sans Serif", scaled(11));
    courier11_ = designFont(L"Courier", scaled(11));
    courier12_ = designFont(L"Courier", scaled(12));
    memo2Font_ = designFont(L"MS Sans Serif", scaled(11));

    const std::wstring caption = L" Tavilo  " + widen(kVersion) + L"   " + widen(ui::kAuthorCredit);
    RECT outer{0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    // Room for the menu bar is reserved before the menu exists, and for one line only.
    AdjustWindowRectEx(&outer, kStyle, TRUE, 0);
    create(L"TForm1", caption.c_str(), kStyle, 0, outer.right - outer.left,
           outer.bottom - outer.top);
    createMenu();
    createControls();

    // The border is fixed: the client area keeps the design's size whatever the menu bar's
    // height turned out to be.
    RECT client;
    GetClientRect(handle(), &client);
    // If the menu wraps to a second line of 20 pixels, the client area is 20 short, dy is 20 and
    // the window grows by that much.
    const int dx = scaled(kClientWidth) - client.right;
    const int dy = scaled(kClientHeight) - client.bottom;
    if (dx || dy)
        SetWindowPos(handle(), nullptr, 0, 0, outer.right - outer.left + dx,
                     outer.bottom - outer.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    OpenDialog2 = std::make_unique<TOpenDialog>();
    FontDialog1 = std::make_unique<TFontDialog>();
    // Without this the window gets no WM_DROPFILES.
    DragAcceptFiles(handle(), TRUE);
}

TForm1::~TForm1() = default;

// The ids given here are the ones dispatch switches on. Help and About are commands on the bar
// itself, with no popup beneath them.
void TForm1::createMenu() {
    const auto bar = withAccessLetters({L" File", L" Help", L" About"});
    const auto file = withAccessLetters({L"Open  .KSS file", L"Open  .txt file"});
    MainMenu1 = CreateMenu();
    File1 = CreatePopupMenu();
    AppendMenuW(File1, MF_STRING, OpenKSSfile1, file[0].c_str());
    AppendMenuW(File1, MF_STRING, txtTOhex, file[1].c_str());
    AppendMenuW(MainMenu1, MF_POPUP, reinterpret_cast<UINT_PTR>(File1), bar[0].c_str());
    AppendMenuW(MainMenu1, MF_STRING, help, bar[1].c_str());
    AppendMenuW(MainMenu1, MF_STRING, About1, bar[2].c_str());
    // From here the window owns the menu, and Windows destroys both with it.
    SetMenu(handle(), MainMenu1);
}

void TForm1::createControls() {
    HWND form = handle();
    auto place = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id,
                     int left, int top, int width, int height, HFONT font = nullptr) {
        return control(form, cls, text, WS_VISIBLE | style, exStyle, id, scaled(left), scaled(top),
                       scaled(width), scaled(height), font);
    };
    // Labels size themselves to their text.
    auto label = [&](const wchar_t* text, int id, int left, int top) {
        // Measured in a font that is already scaled, so the extent is used as it is; only the
        // position goes through scaled.
        const SIZE size = textExtent(form, font_.font, text);
        // SS_NOTIFY makes a label report clicks, which Label1 and Label6 need to work as switches.
        return control(form, L"STATIC", text, WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_NOTIFY, 0, id,
                       scaled(left), scaled(top), size.cx, size.cy);
    };
    // ES_AUTOHSCROLL keeps long lines from wrapping, and ES_NOHIDESEL leaves a selection visible
    // when the focus moves away.
    constexpr DWORD memoStyle = WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_WANTRETURN | ES_NOHIDESEL;

    // Created in the order of the Tab key.
    Edit1 = place(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, WS_EX_CLIENTEDGE, 0, 8,
                  8, 897, 21);
    Memo1 = place(L"EDIT", L"Memo1", memoStyle, WS_EX_CLIENTEDGE, idMemo1, 8, 96, 977,
                  kFramesViewHeight, courier11_.font);
    // LBS_NODATA needs an owner-drawn list of fixed row height. The control then takes a count
    // through LB_SETCOUNT instead of strings.
    ListBox1 = place(L"LISTBOX", L"",
                     WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NODATA |
                         LBS_OWNERDRAWFIXED | LBS_NOINTEGRALHEIGHT,
                     WS_EX_CLIENTEDGE, idListBox1, 8, 240, 977, 241, courier12_.font);
    Edit2 =
        place(L"EDIT", L"Edit2", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 0, 8, 40, 897, 21);
    Memo2 = place(L"EDIT", L"Memo2", memoStyle, WS_EX_CLIENTEDGE, idMemo2, 8, 512, 977, 153,
                  memo2Font_.font);
    // Views hold whatever a capture gives, not the 32 KB an edit control takes by default.
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);
    // Zero stands for the largest size the control can take.
    SendMessageW(Memo2, EM_SETLIMITTEXT, 0, 0);
    SendMessageW(ListBox1, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(scaled(kHexScrollWidth)), 0);
    HDC dc = GetDC(ListBox1);
    HGDIOBJ old = SelectObject(dc, courier12_.font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(ListBox1, dc);
    // The row height has to match the font drawHexLine uses, so it is taken from that font's
    // metrics.
    SendMessageW(ListBox1, LB_SETITEMHEIGHT, 0, metrics.tmHeight);

    Label2 = label(L" .KSS file : (with KISS frames but without the initial \"C0 00\" and final "
                   L"\"C0\"",
                   0, 8, 80);
    Label1 = label(L" Click to resize ", idLabel1, 912, 80);
    Label3 = label(L".HEX file : (only data)", 0, 8, 224);
    Label5 = label(L"Text : (experimental decoding)", 0, 8, 496);
    Label6 = label(L" Click to change text font ", idLabel6, 864, 496);
    // Labels are drawn on the window's background, beneath every control: the tall frames view
    // covers Label3.
    for (HWND caption : {Label2, Label1, Label3, Label5, Label6})
        SetWindowPos(caption, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Both pointers are borrowed and may be null; the windows must outlive their use here.
void TForm1::setSecondaryWindows(TForm2* about, TForm3* help) {
    Form2 = about;
    Form3 = help;
}

void TForm1::Show(int showCommand) {
    // This sends WM_SHOWWINDOW before it returns, so the first call has run FormShow and placed
    // the window by the time UpdateWindow paints it.
    ShowWindow(handle(), showCommand);
    UpdateWindow(handle());
}

void TForm1::placeOnScreen() {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT outer;
    GetWindowRect(handle(), &outer);
    const SIZE size{outer.right - outer.left, outer.bottom - outer.top};
    // Centred on the screen, but not under a task bar.
    const POINT at = keptIn(workArea(), centredOn(screen, size), size);
    SetWindowPos(handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT TForm1::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        // Later shows skip this, so hiding and showing the window does not empty its views again.
        if (wParam && !shown_) {
            shown_ = true;
            // A start folder that cannot be read is reported, and the window still takes its
            // place.
            guarded([this] { FormShow(); });
            placeOnScreen();
        }
        break;
    case WM_COMMAND:
        // Menu items and controls share this switch. Menu ids count up from 101 and control ids
        // from 201, so they do not meet.
        switch (LOWORD(wParam)) {
        case OpenKSSfile1:
            guarded([this] { OpenKSSfile1Click(); });
            return 0;
        case txtTOhex:
            guarded([this] { txtTOhexClick(); });
            return 0;
        case help:
            guarded([this] { helpClick(); });
            return 0;
        case About1:
            guarded([this] { About1Click(); });
            return 0;
        case idLabel1:
            if (HIWORD(wParam) == STN_CLICKED)
                guarded([this] { Label1Click(); });
            return 0;
        case idLabel6:
            if (HIWORD(wParam) == STN_CLICKED)
                guarded([this] { Label6Click(); });
            return 0;
        case idListBox1:
            if (HIWORD(wParam) == LBN_SELCHANGE)
                guarded([this] { ListBox1Click(); });
            return 0;
        }
        break;
    case WM_DRAWITEM:
        if (wParam == idListBox1) {
            drawHexLine(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_CTLCOLOREDIT:
    // A read-only edit asks for its colours with this message instead of WM_CTLCOLOREDIT, so Edit1
    // arrives here and Memo2 above.
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == Memo2 || reinterpret_cast<HWND>(lParam) == Edit1)
            return colourOf(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
        break;
    case WM_DROPFILES:
        FormDropFiles(reinterpret_cast<HDROP>(wParam));
        return 0;
    case kOpenDropped:
        // Needs no guarded, since openDropped catches and reports failures itself.
        openDropped();
        return 0;
    case WM_CLOSE:
        // Without a question; the program ends with the loop.
        if (quitOnClose_)
            PostQuitMessage(0);
        // Returning here keeps the default handling from destroying the window, so its handle
        // stays valid after a close.
        return 0;
    }
    return Form::dispatch(message, wParam, lParam);
}

LRESULT TForm1::colourOf(HDC dc, HWND control) {
    // The read-only path box stays white, as a read-only edit of the design does.
    SetTextColor(dc, control == Memo2 ? memo2Color_ : GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    // A system brush belongs to Windows and must not be deleted.
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
}

void TForm1::drawHexLine(const DRAWITEMSTRUCT& item) {
    // An empty list asks for its focus to be drawn with item -1, which has no line.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    const bool selected = item.itemState & ODS_SELECTED;
    HDC dc = item.hDC;
    SetBkColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    HGDIOBJ old = SelectObject(dc, courier12_.font);
    // The control's count can differ from hexLines_ between flushes, so an index past the end
    // draws as an empty row.
    const std::wstring text =
        item.itemID < hexLines_.size() ? fromCodePage(hexLines_[item.itemID]) : std::wstring();
    // A line wider than the scroll extent is cut at its edge, as a list box does.
    ExtTextOutW(dc, item.rcItem.left + scaled(2), item.rcItem.top, ETO_OPAQUE | ETO_CLIPPED,
                &item.rcItem, text.c_str(), static_cast<UINT>(text.size()), nullptr);
    SelectObject(dc, old);
    if (item.itemState & ODS_FOCUS)
        DrawFocusRect(dc, &item.rcItem);
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TForm1::FormShow() {
    // Replaces the placeholder texts createControls gave these two controls.
    SetWindowTextW(Memo1, L"");
    SetWindowTextW(Edit2, L"");
    try {
        state_.StartDir = currentDir();
        state_.startDirUnknown.reset();
    } catch (const IoError& e) {
        // Until it is known, no command makes a .HEX file, rather than one somewhere else.
        state_.startDirUnknown = e;
        // Passed on so that guarded in dispatch reports it.
        throw;
    }
}

std::optional<std::string> TForm1::chooseFile(const FileFilter& filter) {
    // One dialog serves both commands, so the filter is set before each use.
    OpenDialog2->Filter = filter;
    if (!OpenDialog2->Execute(handle()))
        return std::nullopt;
    return OpenDialog2->FileName;
}

// The command sees the window only as ViewOps. Its exceptions pass through to the caller, after
// the views have been flushed.
void TForm1::runCommand(void (*command)(ViewOps&, CommandState&, const std::string&),
                        const std::string& path) {
    // What the command put into the views shows also when it fails.
    struct Flush {
        TForm1* form;
        ~Flush() { form->flushViews(); }
    } flush{this};
    command(*this, state_, path);
}

void TForm1::OpenKSSfile1Click() {
    if (auto path = chooseFile(kKssFilter))
        runCommand(runKssCommand, *path);
}

void TForm1::txtTOhexClick() {
    if (auto path = chooseFile(kTxtFilter))
        runCommand(runTxtCommand, *path);
}

void TForm1::openFile(const std::string& path) {
    OpenDialog2->accept(path);
    runCommand(hasTxtExtension(path) ? runTxtCommand : runKssCommand, path);
}

void TForm1::FormDropFiles(HDROP drop) {
    // The index 0xFFFFFFFF asks for the number of files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    std::vector<std::string> files;
    bool onlyFiles = count > 0;
    for (UINT i = 0; i < count && onlyFiles; ++i) {
        // The length returned leaves out the terminator: for a path of 10 characters the buffer
        // holds 11, and the second call returns 10, which trims the null away.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        // A path whose attributes cannot be read counts as a file, and opening it shows what is
        // wrong.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // A folder in the drop refuses it whole, as on Linux.
        onlyFiles =
            attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        files.push_back(narrow(path));
    }
    // Frees the drop's memory, whether it is accepted or refused, once the paths have been copied.
    DragFinish(drop);
    if (!onlyFiles)
        return;
    // Explorer waits for the drop to return; the conversions run after it has.
    const bool idle = dropped_.empty();
    // If paths were already waiting, a posted message or a running openDropped takes the new ones
    // too.
    dropped_.insert(dropped_.end(), files.begin(), files.end());
    if (idle)
        PostMessageW(handle(), kOpenDropped, 0, 0);
}

void TForm1::openDropped() {
    // One after another, as if chosen in turn; the first failure ends the series.
    while (!dropped_.empty()) {
        // Copied, because erasing the front would leave a reference dangling.
        const std::string path = dropped_.front();
        dropped_.erase(dropped_.begin());
        try {
            openFile(path);
        } catch (const std::exception& e) {
            // Emptied before the message shows, so that files dropped while it is up start a
            // series of their own.
            dropped_.clear();
            ShowException(e.what());
        }
    }
}

void TForm1::helpClick() {
    if (Form3)
        Form3->showFrom(handle());
}

void TForm1::About1Click() {
    if (Form2)
        Form2->showFrom(handle());
}

void TForm1::Label1Click() {
    // The control's own height tells which state it is in, and no flag is kept. Both sides go
    // through scaled, so they compare equal at any scale.
    const bool normal = heightOf(Memo1) == scaled(kFramesViewHeight);
    SetWindowPos(Memo1, nullptr, 0, 0, widthOf(Memo1),
                 scaled(normal ? kTallFramesView : kFramesViewHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(ListBox1, normal ? SW_HIDE : SW_SHOW);
}

void TForm1::Label6Click() {
    // Copies the current font's description, so the dialog opens on what Memo2 shows. Cancelling
    // leaves font and colour as they were.
    GetObjectW(memo2Font_.font, sizeof FontDialog1->Font, &FontDialog1->Font);
    FontDialog1->Color = memo2Color_;
    if (!FontDialog1->Execute(handle()))
        return;
    memo2Font_ = CreateFontIndirectW(&FontDialog1->Font);
    memo2Color_ = FontDialog1->Color;
    // The repaint asked for by TRUE also brings in the new colour, which colourOf supplies.
    SendMessageW(Memo2, WM_SETFONT, reinterpret_cast<WPARAM>(memo2Font_.font), TRUE);
}

// Selecting a row changes only its highlight, which drawHexLine paints.
void TForm1::ListBox1Click() {}

// ---------------------------------------------------------------------------------------------
// View operations

void TForm1::setPathBox(std::string_view path) {
    // Goes straight to the control, as the status line does, without waiting for a flush.
    SetWindowTextW(Edit1, widen(path).c_str());
}

void TForm1::setStatusLine(std::string_view text) {
    SetWindowTextW(Edit2, widen(text).c_str());
}

void TForm1::clearFramesView() {
    SetWindowTextW(Memo1, L"");
    // Drops output not yet shown as well, or the next flush would bring it back.
    pendingFrames_.clear();
    framesStarted_ = false;
}

// The break goes before a line, so the view does not end in an empty one. framesStarted_ outlasts
// a flush: A, a repaint, then B adds a break and B, although the pending string was empty.
void TForm1::appendFrameLine(std::string_view line) {
    if (framesStarted_)
        pendingFrames_ += "\r\n";
    pendingFrames_ += line;
    framesStarted_ = true;
}

void TForm1::framesViewAtNormalHeight() {
    SetWindowPos(Memo1, nullptr, 0, 0, widthOf(Memo1), scaled(kFramesViewHeight),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::clearHexView() {
    hexLines_.clear();
    // The count drops at once, so no row refers to a line that is gone.
    SendMessageW(ListBox1, LB_SETCOUNT, 0, 0);
}

void TForm1::appendHexLine(std::string_view line) {
    hexLines_.emplace_back(line);
}

void TForm1::clearTextView() {
    SetWindowTextW(Memo2, L"");
    pendingText_.clear();
}

void TForm1::appendText(std::string_view text) {
    // Added as it comes, with no line break; the command supplies its own.
    pendingText_ += text;
}

void TForm1::backToStartFolder() {
    // With the start folder unknown, the current folder is left alone.
    if (!state_.startDirUnknown)
        SetCurrentDirectoryW(widen(state_.StartDir).c_str());
}

void TForm1::paintNow() {
    // Flushed first, so the repaint shows what the command has produced so far. The painting is
    // done before this returns, as the message loop gets no turn while a command runs.
    flushViews();
    RedrawWindow(handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TForm1::flushViews() {
    // Both views show their lines from the start, as the Qt window does.
    if (!pendingFrames_.empty()) {
        appendTo(Memo1, fromCodePage(pendingFrames_));
        // Emptied once shown, so the flush at the end of a command does not repeat what paintNow
        // already put in.
        pendingFrames_.clear();
        showFromStart(Memo1);
    }
    if (!pendingText_.empty()) {
        appendTo(Memo2, fromCodePage(pendingText_));
        pendingText_.clear();
        showFromStart(Memo2);
    }
    // A list cleared and refilled with the same 40 lines is still updated, because clearHexView
    // has set the control's count to 0.
    const auto shown = static_cast<std::size_t>(SendMessageW(ListBox1, LB_GETCOUNT, 0, 0));
    if (shown != hexLines_.size())
        SendMessageW(ListBox1, LB_SETCOUNT, hexLines_.size(), 0);
}

} // namespace kisshex::win32
