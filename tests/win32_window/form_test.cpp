// The Windows window on real controls, under wine on a display of its own. Dialogs are
// answered through their seams; error boxes are read and closed by a timer, so no test waits on
// a modal loop. Every expected line comes from the plain models.

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "branding.h"
#include "controls.h"
#include "error_box.h"
#include "models.h"

using namespace kisshex::win32;
namespace model = kisshex::model;
namespace fs = std::filesystem;

namespace {

// Replaces the modal open dialog, so a test fixes the user's choices beforehand. The form owns the
// object and the fixture keeps a plain pointer to it, through which tests queue answers and read
// back what the form asked for.
class ScriptedOpenDialog : public TOpenDialog {
public:
    // Taken from the front, one a run. A nullopt entry is a cancelled dialog, and so is a run with
    // the queue empty, so a test that forgets to queue a path sees a cancel and not a crash.
    std::deque<std::optional<std::wstring>> answers;
    std::vector<std::wstring> filters; // Filter at each run, as "description|pattern"
    std::vector<std::wstring> startPaths;

protected:
    std::optional<std::wstring> choose(HWND, const FileFilter& filter,
                                       const std::wstring& startPath) override {
        // Recorded before the answer is looked up, so cancelled runs leave their entries too:
        // after one choice, one cancel and one more choice, startPaths holds three paths.
        filters.push_back(filter.description + L"|" + filter.pattern);
        startPaths.push_back(startPath);
        std::optional<std::wstring> answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        return answer;
    }
};

// Answers the font dialog from `answer`. Unlike the file dialog's queue the answer is not used up:
// later clicks get the same font until the test resets it, and with none set the dialog counts as
// cancelled.
class ScriptedFontDialog : public TFontDialog {
public:
    std::optional<std::pair<LOGFONTW, COLORREF>> answer;
    LOGFONTW startedFrom{};

protected:
    bool choose(HWND, LOGFONTW& font, COLORREF& color) override {
        // Copied before the cancel check, so a test can see which font the form offered even when
        // nothing is chosen. On a cancel `font` and `color` stay as the caller passed them.
        startedFrom = font;
        if (!answer)
            return false;
        font = answer->first;
        color = answer->second;
        return true;
    }
};

// Reads and closes every message box that opens while it lives, from a timer that runs inside
// the box's own modal loop.
class ErrorBoxCatcher {
public:
    ErrorBoxCatcher() {
        // Set before the timer starts, because a timer procedure gets no pointer to its owner and
        // tick() finds the catcher through this static. It also limits the class to one live
        // object: a second would take over current_, and its destructor would leave the first
        // without boxes to catch.
        current_ = this;
        // Without a window the id passed in is ignored and the system gives a new one, which
        // KillTimer needs. WM_TIMER then comes through this thread's queue, and whatever loop is
        // running dispatches it, the message box's own included.
        timer_ = SetTimer(nullptr, 0, 10, tick);
    }
    ~ErrorBoxCatcher() {
        KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    std::vector<std::wstring> titles;
    std::vector<std::wstring> texts;

private:
    // Looks through this thread's top-level windows for a visible dialog and notes its title and
    // text before pressing OK, since both are gone once the box closes. Ticks that find no box do
    // nothing.
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM) -> BOOL {
                wchar_t cls[16] = {};
                // A class name longer than the buffer is cut to 15 characters, which still cannot
                // equal the six of "#32770", the system's dialog class.
                GetClassNameW(w, cls, 16);
                if (std::wstring_view(cls) != L"#32770" || !IsWindowVisible(w) || !current_)
                    return TRUE;
                current_->titles.push_back(windowText(w));
                // The id of the static control in which a message box puts its text; the icon, if
                // there is one, is another control.
                current_->texts.push_back(windowText(GetDlgItem(w, 0xFFFF)));
                SendMessageW(w, WM_COMMAND, IDOK, 0);
                // Ends the enumeration, as the window just handled is closing. A further box would
                // be met at the next tick, 10 ms later.
                return FALSE;
            },
            0);
    }
    static inline ErrorBoxCatcher* current_ = nullptr;
    UINT_PTR timer_ = 0;
};

// Runs the message loop until `done` or two seconds have passed.
template <typename Done> bool pumpUntil(Done&& done) {
    // The condition is tested before the first message is taken, so one that already holds returns
    // at once with the queue untouched. The limit is looked at between rounds: a modal loop
    // started by a dispatched message can hold this up for longer. False means the time ran out,
    // and callers assert on it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
    return true;
}

// Handles messages for about 100 ms (20 rounds of 5 ms). It suits tests that expect nothing to
// happen, where there is no condition pumpUntil could wait for, and lets a window just shown
// settle before it is measured.
void pumpBriefly() {
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

// Binary mode keeps the bytes as given; in text mode the "\n" of a test dump would reach the disk
// as "\r\n" and the command would read other input than the model.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as "", the same as an empty one, so a comparison with "" does
// not show that the file exists.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Splits at "\r\n" alone; a lone "\n" stays inside its line. There is one more line than there are
// breaks: "" gives one empty line and "a\r\n" gives "a" and "". That lets tests tell a view ending
// in a break from one that does not.
std::vector<std::wstring> splitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L"\r\n", start);
        // On the last line `end` is npos, and npos - start is more than what is left, so substr
        // takes the rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::wstring::npos)
            return lines;
        start = end + 2;
    }
}

// The models give 8-bit lines while the controls hold UTF-16. Expected lines pass through the same
// fromCodePage conversion, so a byte past 127 compares as the character shown.
std::vector<std::wstring> widened(const std::vector<std::string>& lines) {
    std::vector<std::wstring> out;
    for (const std::string& line : lines)
        out.push_back(fromCodePage(line));
    return out;
}

// The control's outer rectangle in the parent's client coordinates, the system in which the
// design's numbers are given. GetWindowRect answers in screen coordinates; the RECT is then mapped
// as two points, its top left and bottom right corners.
RECT placeIn(HWND control, HWND parent) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// RECT has no comparison of its own. This one is found by code in this namespace but not from
// inside gtest's templates, which is why the tests write EXPECT_TRUE(a == b) for rectangles and
// not EXPECT_EQ.
bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int heightOf(HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return r.bottom - r.top;
}

// Zeroed first: a control still on the system font answers WM_GETFONT with null, and the caller
// then compares with zeros rather than with stack contents. A negative lfHeight is a character
// height, so -11 stands for 11 pixels.
LOGFONTW fontOf(HWND w) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

// Asked by position because the bar's File entry is a drop-down, without a command id to look it
// up by. The "&" before an access letter is part of the text returned.
std::wstring menuText(HMENU menu, UINT position) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, position, text, 64, MF_BYPOSITION);
    return text;
}

// A DROPFILES block as Explorer hands it over, with the paths of `files`.
HDROP dropOf(const std::vector<fs::path>& files) {
    // The names follow one another, each closed by a null, and one more null ends the list: two
    // files a and b give "a\0b\0\0". Without the last null the reader would run past the block.
    std::wstring names;
    for (const fs::path& f : files)
        names += f.wstring() + L'\0';
    names += L'\0';
    const std::size_t size = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    // GHND makes the block movable, as a drop handle is, and fills it with zeros, so the drop
    // point and the other fields not set below are 0.
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    // Where the names start, counted in bytes from the head of the block: directly behind the
    // structure. fWide below says that they are UTF-16; left at 0 they would be read as 8-bit
    // text.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    // Unlocked before it is handed on. It is not freed here: with WM_DROPFILES the block passes to
    // the window that takes the drop.
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// The process id keeps apart test programs running at once and the tick count one test from the
// next. The two folders of a single test can share a tick, so they rely on different `name`
// values.
fs::path freshFolder(const std::wstring& name) {
    fs::path folder =
        fs::temp_directory_path() / (name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(GetTickCount64()));
    fs::create_directories(folder);
    return folder;
}

// Builds the main window with Help and About for each test, in two new folders: start_, where the
// .HEX files are expected, and caps_, which holds the inputs. Keeping them apart shows whether a
// file went to the start folder or beside its input. Both dialogs are scripted before the window
// is shown.
class FormTest : public ::testing::Test {
protected:
    fs::path start_ = freshFolder(L"start");
    fs::path caps_ = freshFolder(L"caps");
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> about_;
    std::unique_ptr<TForm3> help_;
    ScriptedOpenDialog* dialog_ = nullptr;
    ScriptedFontDialog* fonts_ = nullptr;

    void SetUp() override {
        // Done before the form is made: StartState expects the form's StartDir to be this folder,
        // and the later tests look for their .HEX files in it.
        SetCurrentDirectoryW(start_.c_str());
        form_ = std::make_unique<TForm1>();
        about_ = std::make_unique<TForm2>();
        help_ = std::make_unique<TForm3>();
        form_->setQuitOnClose(false);
        form_->setSecondaryWindows(about_.get(), help_.get());
        auto dialog = std::make_unique<ScriptedOpenDialog>();
        // The plain pointer is taken before the move hands the dialog to the form. It is good for
        // as long as form_ lives, that is, through the test body.
        dialog_ = dialog.get();
        form_->setOpenDialog(std::move(dialog));
        auto fonts = std::make_unique<ScriptedFontDialog>();
        fonts_ = fonts.get();
        form_->setFontDialog(std::move(fonts));
        form_->Show(SW_SHOWNORMAL);
        pumpBriefly();
    }

    void TearDown() override {
        help_.reset();
        about_.reset();
        form_.reset();
        // Commands can leave either folder current, and Windows does not remove a process's
        // current directory, so the process steps out first. A removal that still fails is ignored
        // and does not turn a passed test into a failed one.
        SetCurrentDirectoryW(fs::temp_directory_path().c_str());
        std::error_code ignored;
        fs::remove_all(start_, ignored);
        fs::remove_all(caps_, ignored);
    }

    fs::path capture(const std::wstring& name, const std::string& bytes) {
        fs::path path = caps_ / name;
        writeBytes(path, bytes);
        return path;
    }

    // The menu item chosen: the same message a click on it sends.
    void choose(int item) { SendMessageW(form_->handle(), WM_COMMAND, item, 0); }
    // A click on a label: what the static control tells its window.
    void click(HWND label) {
        // Sent, not posted: the handler has run to its end when click() returns, and tests check
        // its effect on the next line. The point (2, 2) is in the label's own coordinates, inside
        // even a short caption.
        SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
        SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    }

    std::wstring text(HWND control) const { return windowText(control); }
    std::vector<std::wstring> hexView() const { return widened(form_->hexViewLines()); }
    std::wstring hexPath(const std::wstring& name) const { return (start_ / name).wstring(); }
};

TEST_F(FormTest, StartState) {
    EXPECT_EQ(text(form_->Edit1), L"");
    EXPECT_TRUE(GetWindowLongW(form_->Edit1, GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(text(form_->Edit2), L"");
    EXPECT_FALSE(GetWindowLongW(form_->Edit2, GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(text(form_->Memo1), L"");
    EXPECT_EQ(SendMessageW(form_->ListBox1, LB_GETCOUNT, 0, 0), 0);
    // The text the view starts with. Later tests use it as a mark: a command that leaves the text
    // view alone, or fails before reaching it, still shows "Memo2", while a finished .kss command
    // replaces it, if with nothing.
    EXPECT_EQ(text(form_->Memo2), L"Memo2");
    EXPECT_EQ(heightOf(form_->Memo1), 113);
    EXPECT_TRUE(IsWindowVisible(form_->ListBox1));
    EXPECT_EQ(fs::path(widen(form_->state().StartDir)), start_);
    EXPECT_FALSE(IsWindowVisible(about_->handle()));
    EXPECT_FALSE(IsWindowVisible(help_->handle()));
}

TEST_F(FormTest, WindowDesign) {
    EXPECT_EQ(text(form_->handle()), L" Tavilo  v0.3b   " + widen(kisshex::ui::kAuthorCredit));
    // The pixel sizes below hold at this scale alone, so the test stops here at another text size
    // rather than report each number as wrong.
    ASSERT_EQ(form_->scale(), 1.0);
    RECT client;
    GetClientRect(form_->handle(), &client);
    EXPECT_EQ(client.right, 993);
    EXPECT_EQ(client.bottom, 677);
    const LONG style = GetWindowLongW(form_->handle(), GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME); // fixed border
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_MAXIMIZEBOX);
    // Centred on the screen by its outer size.
    RECT outer;
    GetWindowRect(form_->handle(), &outer);
    // The whole screen, not the work area, and the size with border and title bar: centring by the
    // client size would put the window too far right and down.
    const POINT at =
        centredOn(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                  SIZE{outer.right - outer.left, outer.bottom - outer.top});
    EXPECT_EQ(outer.left, at.x);
    EXPECT_EQ(outer.top, at.y);
    // Help and About: tool windows with no owner, so not kept above the main window.
    for (HWND w : {about_->handle(), help_->handle()}) {
        EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
        EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);
        EXPECT_FALSE(GetWindowLongW(w, GWL_STYLE) & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    }
    EXPECT_FALSE(GetWindowLongW(help_->handle(), GWL_STYLE) & WS_THICKFRAME);
    EXPECT_TRUE(GetWindowLongW(about_->handle(), GWL_STYLE) & WS_THICKFRAME);
}

TEST_F(FormTest, MenusAndAccessLetters) {
    HMENU bar = GetMenu(form_->handle());
    ASSERT_EQ(bar, form_->MainMenu1);
    ASSERT_EQ(GetMenuItemCount(bar), 3);
    EXPECT_EQ(menuText(bar, 0), L" &File");
    EXPECT_EQ(menuText(bar, 1), L" &Help");
    EXPECT_EQ(menuText(bar, 2), L" &About");
    EXPECT_EQ(GetSubMenu(bar, 0), form_->File1);
    // Help and About are commands on the bar itself.
    EXPECT_EQ(GetSubMenu(bar, 1), nullptr);
    // GetMenuItemID gives -1 for an entry that opens a drop-down, so these two also show that a
    // click on the bar sends the command directly.
    EXPECT_EQ(GetMenuItemID(bar, 1), static_cast<UINT>(TForm1::help));
    EXPECT_EQ(GetMenuItemID(bar, 2), static_cast<UINT>(TForm1::About1));
    ASSERT_EQ(GetMenuItemCount(form_->File1), 2);
    EXPECT_EQ(menuText(form_->File1, 0), L"&Open  .KSS file");
    EXPECT_EQ(menuText(form_->File1, 1), L"O&pen  .txt file");
    EXPECT_EQ(GetMenuItemID(form_->File1, 0), static_cast<UINT>(TForm1::OpenKSSfile1));
    EXPECT_EQ(GetMenuItemID(form_->File1, 1), static_cast<UINT>(TForm1::txtTOhex));
}

// Letters are given out in caption order. "Open  .txt file" finds its o taken by the entry before
// and marks the p. In the third case a, b and c go to the first three captions, case ignored, so
// "a1" is left with its digit. In the last one both letters are gone, and "b" stays unmarked.
TEST(AccessLetters, FirstLetterOrDigitNotTakenYet) {
    const struct {
        const char* name;
        std::vector<std::wstring> captions, marked;
    } cases[] = {
        {"menu bar", {L" File", L" Help", L" About"}, {L" &File", L" &Help", L" &About"}},
        {"drop-down",
         {L"Open  .KSS file", L"Open  .txt file"},
         {L"&Open  .KSS file", L"O&pen  .txt file"}},
        {"case ignored, digits count",
         {L"abc", L"Abc", L"ABC", L"a1"},
         {L"&abc", L"A&bc", L"AB&C", L"a&1"}},
        {"nothing left", {L"ab", L"ba", L"b"}, {L"&ab", L"&ba", L"b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withAccessLetters(c.captions), c.marked) << c.name;
}

// In the first case the area is 1000 by 700: (1000 - 591) / 2 is 204.5, cut to 204, plus 100 gives
// 304, and (700 - 170) / 2 + 50 gives 315. Where the window is larger than the screen one
// coordinate would be negative, -100 for 800 against 1001, and 0 is expected, so the title bar
// stays within reach.
TEST(Centring, HalvedTowardZeroAndNeverNegative) {
    const struct {
        const char* name;
        RECT area;
        SIZE outer;
        POINT at;
    } cases[] = {
        {"inside", {100, 50, 1100, 750}, {591, 170}, {304, 315}},
        {"odd difference rounds toward zero", {0, 0, 10, 10}, {7, 7}, {1, 1}},
        {"negative becomes 0", {0, 0, 300, 100}, {591, 170}, {0, 0}},
        {"screen narrower than the window", {0, 0, 800, 1000}, {1001, 720}, {0, 140}},
        {"screen lower than the window", {0, 0, 1280, 600}, {1001, 720}, {139, 0}},
    };
    for (const auto& c : cases) {
        const POINT at = centredOn(c.area, c.outer);
        EXPECT_EQ(at.x, c.at.x) << c.name;
        EXPECT_EQ(at.y, c.at.y) << c.name;
    }
}

// Under the task bar, 32 + 960 is 992, 8 more than 984, so the top moves from 32 to 24. With the
// bar at the top the bottom edge fits, but 32 lies above 40 and the window moves down. When it
// cannot fit at all the top left corner wins over the other two edges.
TEST(KeptIn, TheWorkAreaWithoutLeavingItsTopLeft) {
    const RECT work{0, 0, 1280, 984}; // a task bar 40 pixels high at the bottom
    const struct {
        const char* name;
        RECT area;
        POINT at;
        SIZE outer;
        POINT kept;
    } cases[] = {
        {"inside stays", work, {100, 20}, {1000, 900}, {100, 20}},
        {"under the task bar moves up", work, {140, 32}, {1000, 960}, {140, 24}},
        {"past the right edge moves left", work, {400, 0}, {1000, 900}, {280, 0}},
        {"task bar at the top", {0, 40, 1280, 1024}, {140, 32}, {1000, 960}, {140, 40}},
        {"larger than the area: its top left corner",
         {0, 40, 800, 600},
         {0, 0},
         {1001, 720},
         {0, 40}},
    };
    for (const auto& c : cases) {
        const POINT kept = keptIn(c.area, c.at, c.outer);
        EXPECT_EQ(kept.x, c.kept.x) << c.name;
        EXPECT_EQ(kept.y, c.kept.y) << c.name;
    }
}

// The folder goes, with either separator, then everything from the first dot on, so "a.b.c" gives
// "A". The first letter becomes a capital and the others small: "HexTool" turns into "Hextool".
TEST(ApplicationTitle, FromTheProgramFile) {
    const struct {
        const wchar_t* program;
        const wchar_t* title;
    } cases[] = {
        {L"C:\\Program Files\\kisshex\\kisshex.exe", L"Kisshex"},
        {L"C:/tools/HexTool.exe", L"Hextool"},
        {L"D:\\a.b.c", L"A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applicationTitle(c.program), c.title) << narrow(c.program);
}

// The design's places, in pixels at 96 dpi: the five controls (left, top, width, height), and the
// top left corners of the labels, which size themselves to their text.
struct Place {
    int left, top, width, height;
};
// Pointers to members, as the table exists before any form does; a test applies them to its own
// form with (*form_).*c.control. The exact and the scaled test share this table, so a change of
// the design is made once.
const struct {
    const char* name;
    HWND TForm1::*control;
    Place place;
} kDesignControls[] = {
    {"Edit1", &TForm1::Edit1, {8, 8, 897, 21}},
    {"Edit2", &TForm1::Edit2, {8, 40, 897, 21}},
    {"Memo1", &TForm1::Memo1, {8, 96, 977, 113}},
    {"ListBox1", &TForm1::ListBox1, {8, 240, 977, 241}},
    {"Memo2", &TForm1::Memo2, {8, 512, 977, 153}},
};
// Just a corner is held: a label's width and height depend on the font the system finds. The text
// is both an expected value and the name printed on a failure.
const struct {
    HWND TForm1::*label;
    POINT at;
    const wchar_t* text;
} kDesignLabels[] = {
    {&TForm1::Label2,
     {8, 80},
     L" .KSS file : (with KISS frames but without the initial \"C0 00\" and final \"C0\""},
    {&TForm1::Label1, {912, 80}, L" Click to resize "},
    {&TForm1::Label3, {8, 224}, L".HEX file : (only data)"},
    {&TForm1::Label5, {8, 496}, L"Text : (experimental decoding)"},
    {&TForm1::Label6, {864, 496}, L" Click to change text font "},
};

TEST_F(FormTest, ControlGeometryAt96Dpi) {
    for (const auto& c : kDesignControls) {
        const Place& d = c.place;
        // The table has width and height where placeIn gives right and bottom, so Memo1 at top 96
        // and height 113 must end at 209. No rounding is allowed for, which ties this test to 96
        // dpi.
        EXPECT_TRUE(placeIn((*form_).*c.control, form_->handle()) ==
                    (RECT{d.left, d.top, d.left + d.width, d.top + d.height}))
            << c.name;
    }
    for (const auto& l : kDesignLabels) {
        const RECT r = placeIn((*form_).*l.label, form_->handle());
        EXPECT_EQ(r.left, l.at.x) << narrow(l.text);
        EXPECT_EQ(r.top, l.at.y) << narrow(l.text);
        EXPECT_EQ(text((*form_).*l.label), l.text);
    }
    EXPECT_EQ(fontOf(form_->Memo1).lfHeight, -11);
    EXPECT_EQ(std::wstring(fontOf(form_->Memo1).lfFaceName), L"Courier");
    EXPECT_EQ(fontOf(form_->ListBox1).lfHeight, -12);
    EXPECT_EQ(fontOf(form_->Edit1).lfHeight, -11);
    EXPECT_EQ(std::wstring(fontOf(form_->Edit1).lfFaceName), L"MS Sans Serif");
    EXPECT_EQ(SendMessageW(form_->ListBox1, LB_GETHORIZONTALEXTENT, 0, 0), 3500);
    // Frames and text views scroll both ways rather than wrap.
    for (HWND memo : {form_->Memo1, form_->Memo2})
        EXPECT_TRUE(GetWindowLongW(memo, GWL_STYLE) & ES_AUTOHSCROLL);
}

// Run at 96 dpi with the others, and again at 150 % text size (144 dpi) in a prefix set so.
TEST_F(FormTest, ScaledWithTheSystemTextSize) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Every size of the design grows by the same factor, to the nearest pixel give or take one.
    auto grown = [](long shown, int design, double scale) {
        // The pixel of tolerance covers edges and sizes rounded separately. At 1.5 a width of 993
        // is 1489.5, rounded to 1490, so 1489 to 1491 pass.
        return std::abs(shown - std::lround(design * scale)) <= 1;
    };
    // The form's own factor is the measure for its parts, not the one that follows from the dpi:
    // the form may grow less than the text size asks so as to fit the work area. The lines below
    // bound it, at 144 dpi above 1.0 and up to 1.6.
    const double s = form_->scale();
    if (dpi == 96)
        EXPECT_EQ(s, 1.0);
    else
        EXPECT_GT(s, 1.0);
    EXPECT_LE(s, dpi / 96.0 + 0.1);

    // Never larger than the work area: the title bar's buttons stay on the screen.
    RECT work, outer, client;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(form_->handle(), &outer);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    GetClientRect(form_->handle(), &client);
    EXPECT_TRUE(grown(client.right, 993, s)) << client.right;
    EXPECT_TRUE(grown(client.bottom, 677, s)) << client.bottom;

    for (const auto& c : kDesignControls) {
        const RECT r = placeIn((*form_).*c.control, form_->handle());
        EXPECT_TRUE(grown(r.left, c.place.left, s) && grown(r.top, c.place.top, s) &&
                    grown(r.right - r.left, c.place.width, s) &&
                    grown(r.bottom - r.top, c.place.height, s))
            << c.name << " at " << r.left << "," << r.top << " " << r.right - r.left << "x"
            << r.bottom - r.top;
    }
    for (const auto& l : kDesignLabels) {
        const RECT r = placeIn((*form_).*l.label, form_->handle());
        EXPECT_TRUE(grown(r.left, l.at.x, s) && grown(r.top, l.at.y, s)) << narrow(l.text);
    }
    // Negated, as the heights are stored negative; `grown` compares positive sizes.
    EXPECT_TRUE(grown(-fontOf(form_->Edit1).lfHeight, 11, s));
    EXPECT_TRUE(grown(-fontOf(form_->Memo1).lfHeight, 11, s));
    EXPECT_TRUE(grown(-fontOf(form_->ListBox1).lfHeight, 12, s));

    // The resize switch's two heights, and the normal one a command sets.
    auto gapAbove = [&](HWND label) {
        // From the bottom of the frames view to the top of a caption. In design pixels the tall
        // view ends at 96 + 393 = 489, which leaves 7 before the text caption at 496.
        return placeIn(label, form_->handle()).top - placeIn(form_->Memo1, form_->handle()).bottom;
    };
    click(form_->Label1);
    EXPECT_TRUE(grown(heightOf(form_->Memo1), 393, s)) << heightOf(form_->Memo1);
    EXPECT_TRUE(grown(gapAbove(form_->Label5), 7, s)) << gapAbove(form_->Label5);
    click(form_->Label1);
    EXPECT_TRUE(grown(heightOf(form_->Memo1), 113, s)) << heightOf(form_->Memo1);
    // Made tall again so that the command has something to undo: the checks after it pass only if
    // the command itself brings back the scaled normal height. The gap to the HEX caption is then
    // 224 - 209 = 15 design pixels.
    click(form_->Label1);
    dialog_->answers.push_back(capture(L"c.kss", model::kissEncode({"A"})).wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_TRUE(grown(heightOf(form_->Memo1), 113, s)) << heightOf(form_->Memo1);
    EXPECT_TRUE(grown(gapAbove(form_->Label3), 224 - (96 + 113), s)) << gapAbove(form_->Label3);

    // Help and About grow with the text, and fit any screen as they are.
    EXPECT_NEAR(help_->scale(), dpi / 96.0, 0.1);
    EXPECT_NEAR(about_->scale(), dpi / 96.0, 0.1);
    const double a = about_->scale();
    GetWindowRect(about_->handle(), &outer);
    // About is measured by its outer size and Help further down by its client area, as their
    // designs give them. Each is held against its own scale, which can be larger than the main
    // window's.
    EXPECT_TRUE(grown(outer.right - outer.left, 369, a) && grown(outer.bottom - outer.top, 183, a));
    const RECT panel = placeIn(about_->Panel1, about_->handle());
    EXPECT_TRUE(grown(panel.left, 16, a) && grown(panel.top, 16, a) &&
                grown(panel.right - panel.left, 321, a) && grown(panel.bottom - panel.top, 113, a));
    const RECT credit = placeIn(about_->StaticText1, about_->Panel1);
    EXPECT_TRUE(grown(credit.left, 88, a) && grown(credit.top, 32, a));
    const RECT link = placeIn(about_->StaticText2, about_->Panel1);
    EXPECT_TRUE(grown(link.left, 96, a) && grown(link.top, 64, a));
    EXPECT_TRUE(grown(-fontOf(about_->StaticText1).lfHeight, 11, a));
    EXPECT_TRUE(grown(-fontOf(about_->StaticText2).lfHeight, 11, a));
    const double h = help_->scale();
    GetClientRect(help_->handle(), &client);
    EXPECT_TRUE(grown(client.right, 591, h) && grown(client.bottom, 170, h));
}

TEST_F(FormTest, TabOrder) {
    // The first control stands again at the end, so five comparisons cover the five stops and the
    // step from the last back to the first. The order is not that of the screen: Edit2 comes after
    // the HEX view.
    const HWND order[] = {form_->Edit1, form_->Memo1, form_->ListBox1,
                          form_->Edit2, form_->Memo2, form_->Edit1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        EXPECT_EQ(GetNextDlgTabItem(form_->handle(), order[i], FALSE), order[i + 1]) << i;
}

TEST_F(FormTest, TallFramesViewCoversTheHexCaption) {
    click(form_->Label1);
    ASSERT_EQ(heightOf(form_->Memo1), 393);
    // The frames view is above the caption, and the hidden HEX view shows nothing.
    RECT caption = placeIn(form_->Label3, form_->handle());
    POINT centre{(caption.left + caption.right) / 2, (caption.top + caption.bottom) / 2};
    // The hit test follows the stacking order and reports the topmost child at the point. The
    // caption's centre lies inside the tall view too, so a caption stacked above it would be
    // returned here.
    EXPECT_EQ(ChildWindowFromPointEx(form_->handle(), centre, CWP_SKIPINVISIBLE), form_->Memo1);
    RECT hex = placeIn(form_->ListBox1, form_->handle());
    POINT inHex{(hex.left + hex.right) / 2, (hex.top + hex.bottom) / 2};
    // The hidden view keeps its place, 240 to 481, inside the tall view's 96 to 489. Hidden
    // windows are skipped, so the answer is what the user sees and clicks at that point.
    EXPECT_EQ(ChildWindowFromPointEx(form_->handle(), inHex, CWP_SKIPINVISIBLE), form_->Memo1);
    // 393 pixels down from 96 ends 7 pixels above the text caption.
    EXPECT_EQ(placeIn(form_->Memo1, form_->handle()).bottom + 7,
              placeIn(form_->Label5, form_->handle()).top);
}

TEST_F(FormTest, KssCommandFillsTheControls) {
    // The text view takes its text from frames of 95 bytes, and the word put at offset 28 lands in
    // the decoded part. The other frame is two bytes long and adds nothing there; its C0 has to be
    // escaped in the capture, so a reader that skipped unescaping would split it or show other
    // bytes.
    std::string frame95(95, 'x');
    frame95.replace(28, 5, "HELLO");
    const std::string bytes = model::kissEncode({model::bytes({0x41, 0xC0}), frame95});
    const fs::path input = capture(L"pass 1.kss", bytes);
    dialog_->answers.push_back(input.wstring());
    choose(TForm1::OpenKSSfile1);

    const model::Capture split = model::splitCapture(bytes);
    EXPECT_EQ(dialog_->filters, std::vector<std::wstring>{L"Kiss files (*.kss)|*.KSS"});
    EXPECT_EQ(text(form_->Edit1), input.wstring());
    EXPECT_EQ(text(form_->Edit2),
              L"HEX file saved:     " + hexPath(L"pass 1.HEX") + L"       2 lines");
    EXPECT_EQ(splitLines(text(form_->Memo1)), widened(model::frameLines(split)));
    EXPECT_EQ(hexView(), widened(model::hexLines(split)));
    EXPECT_EQ(SendMessageW(form_->ListBox1, LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(text(form_->Memo2), fromCodePage(model::decodedText(frame95)));
    EXPECT_EQ(readBytes(start_ / L"pass 1.HEX"), model::crLfFile(model::hexLines(split)));
    // The .kss command leaves the start folder current, while the .txt command ends in the input's
    // folder. Tests of both check this, as it decides where a relative path leads afterwards.
    EXPECT_EQ(fs::current_path(), start_);
}

TEST_F(FormTest, ViewsShowTheirLinesFromTheStart) {
    // Lines wider and more than the views hold: the frames view's, and the text view's one line.
    const std::vector<std::string> frames(60, std::string(95, 'x'));
    dialog_->answers.push_back(capture(L"wide.kss", model::kissEncode(frames)).wstring());
    choose(TForm1::OpenKSSfile1);
    ASSERT_EQ(SendMessageW(form_->Memo1, EM_GETLINECOUNT, 0, 0), 60);
    const struct {
        const char* name;
        HWND view;
    } views[] = {{"frames view", form_->Memo1}, {"text view", form_->Memo2}};
    for (const auto& v : views) {
        // The first character sits at the top left corner of the text's rectangle.
        RECT inside;
        SendMessageW(v.view, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&inside));
        const auto first = static_cast<DWORD>(SendMessageW(v.view, EM_POSFROMCHAR, 0, 0));
        // Each coordinate is a signed 16-bit half of the answer. A character scrolled out to the
        // left or above has a negative one, which without the cast to short would read as a large
        // positive number.
        EXPECT_EQ(static_cast<short>(LOWORD(first)), inside.left) << v.name;
        EXPECT_EQ(static_cast<short>(HIWORD(first)), inside.top) << v.name;
    }
}

TEST_F(FormTest, TxtCommandLeavesTheTextViewAlone) {
    const std::string dump = "head\n::\n0a c0\n::\n\xE9\n";
    const fs::path input = capture(L"dump.txt", dump);
    click(form_->Label1); // the HEX view hidden stays hidden
    dialog_->answers.push_back(input.wstring());
    choose(TForm1::txtTOhex);

    const model::TxtConversion expected = model::convertTxt(dump);
    EXPECT_EQ(dialog_->filters, std::vector<std::wstring>{L"txt files (*.txt)|*.txt"});
    EXPECT_EQ(text(form_->Edit1), input.wstring());
    EXPECT_EQ(text(form_->Edit2),
              L" HEX file saved:    " + hexPath(L"dump.HEX") + L"       2 lines");
    EXPECT_EQ(splitLines(text(form_->Memo1)), widened(expected.dataLines));
    EXPECT_EQ(splitLines(text(form_->Memo1))[1], L"\u00E9"); // 8-bit text in code page 1252
    EXPECT_EQ(readBytes(start_ / L"dump.HEX"), expected.hexFile);
    EXPECT_EQ(hexView(), widened(model::readBack(expected.hexFile)));
    EXPECT_EQ(text(form_->Memo2), L"Memo2");
    // The .txt command keeps the height it finds, tall here; the .kss command sets the normal one.
    EXPECT_EQ(heightOf(form_->Memo1), 393);
    EXPECT_FALSE(IsWindowVisible(form_->ListBox1));
    // the dialog made the file's folder current
    EXPECT_EQ(fs::current_path(), caps_);
}

TEST_F(FormTest, NamesWithAnyCharacters) {
    // The Japanese characters and the check mark are not in code page 1252, so a path that passed
    // through 8-bit text anywhere between the dialog, the file and the controls would come out
    // changed.
    const std::wstring name = L"p\u00E4ss \u65E5\u672C \u2713.kss";
    const std::string bytes = model::kissEncode({"A"});
    const fs::path input = capture(name, bytes);
    dialog_->answers.push_back(input.wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(text(form_->Edit1), input.wstring());
    const std::wstring hex = L"p\u00E4ss \u65E5\u672C \u2713.HEX";
    EXPECT_EQ(text(form_->Edit2), L"HEX file saved:     " + hexPath(hex) + L"       1 lines");
    EXPECT_EQ(readBytes(start_ / hex), "41 \r\n");
}

TEST_F(FormTest, CancelChangesNothing) {
    dialog_->answers.push_back(capture(L"c.kss", model::kissEncode({"A"})).wstring());
    choose(TForm1::OpenKSSfile1);
    click(form_->Label1); // the frames view tall, the HEX view hidden
    // Typed over the status, which the user may edit. A command that wrote the same status again
    // would otherwise pass unnoticed.
    SetWindowTextW(form_->Edit2, L"typed");
    const fs::path before = fs::current_path();
    const auto hex = hexView();
    for (int command : {TForm1::OpenKSSfile1, TForm1::txtTOhex}) {
        dialog_->answers.push_back(std::nullopt);
        choose(command);
        EXPECT_EQ(text(form_->Edit1), (caps_ / L"c.kss").wstring());
        EXPECT_EQ(text(form_->Edit2), L"typed");
        EXPECT_EQ(text(form_->Memo1), L"41 ");
        EXPECT_EQ(hexView(), hex);
        // Empty, not "Memo2": the earlier command cleared the view, and its one-byte frame gave no
        // text to decode.
        EXPECT_EQ(text(form_->Memo2), L"");
        EXPECT_EQ(heightOf(form_->Memo1), 393);
        EXPECT_FALSE(IsWindowVisible(form_->ListBox1));
        EXPECT_EQ(fs::current_path(), before);
    }
}

TEST_F(FormTest, DialogStartsWithTheLastChosenPath) {
    const std::wstring first = capture(L"a.kss", model::bytes({0xC0, 0x00, 0xC0})).wstring();
    // Three runs: chosen, cancelled, chosen. The third starts from the path of the first, which
    // shows that a cancel does not clear it. As a text file these three bytes hold no "::" line,
    // so the second conversion reports 0 lines.
    dialog_->answers = {first, std::nullopt, first};
    choose(TForm1::OpenKSSfile1);
    choose(TForm1::txtTOhex); // cancelled: nothing changes
    EXPECT_EQ(text(form_->Edit1), first);
    choose(TForm1::txtTOhex); // the same path again, now read as a text file
    EXPECT_EQ(dialog_->startPaths, (std::vector<std::wstring>{L"", first, first}));
    EXPECT_EQ(text(form_->Edit2), L" HEX file saved:    " + hexPath(L"a.HEX") + L"       0 lines");
}

TEST_F(FormTest, ErrorBoxForAMissingFile) {
    // It has to exist before the command runs: the error box is modal, and without the catcher's
    // timer choose() would not return. The path box already shows the missing file afterwards, but
    // the earlier status stays.
    ErrorBoxCatcher catcher;
    SetWindowTextW(form_->Edit2, L"earlier");
    dialog_->answers.push_back((caps_ / L"missing.kss").wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(catcher.texts, std::vector<std::wstring>{L"File not found."});
    EXPECT_EQ(catcher.titles, std::vector<std::wstring>{applicationTitle(programPath())});
    EXPECT_EQ(text(form_->Edit1), (caps_ / L"missing.kss").wstring());
    EXPECT_EQ(text(form_->Edit2), L"earlier");
}

TEST_F(FormTest, ErrorBoxForATruncatedCaptureKeepsWhatWasShown) {
    ErrorBoxCatcher catcher;
    // One whole frame, then a frame opened by C0 00 with the byte 42 and no closing C0. The frames
    // view is filled before the error is raised, while the HEX list and the text view are not
    // reached.
    const std::string bytes = model::kissEncode({"A"}) + model::bytes({0xC0, 0x00, 0x42});
    dialog_->answers.push_back(capture(L"cut.kss", bytes).wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(catcher.texts, std::vector<std::wstring>{L"Read beyond end of file."});
    EXPECT_EQ(splitLines(text(form_->Memo1)),
              widened(model::frameLines(model::splitCapture(bytes))));
    EXPECT_EQ(SendMessageW(form_->ListBox1, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(text(form_->Memo2), L"Memo2");
    EXPECT_EQ(readBytes(start_ / L"cut.HEX"), "");
}

TEST_F(FormTest, ResizeSwitch) {
    click(form_->Label1);
    EXPECT_EQ(heightOf(form_->Memo1), 393);
    EXPECT_FALSE(IsWindowVisible(form_->ListBox1));
    click(form_->Label1);
    EXPECT_EQ(heightOf(form_->Memo1), 113);
    EXPECT_TRUE(IsWindowVisible(form_->ListBox1));

    // A KSS command run with the HEX view hidden keeps it hidden.
    click(form_->Label1);
    dialog_->answers.push_back(capture(L"c.kss", model::kissEncode({"A"})).wstring());
    choose(TForm1::OpenKSSfile1);
    // The command sets the normal height but does not show the HEX view, so the window is now
    // short with the list hidden. The next click makes it tall and the one after brings the list
    // back: the switch goes by the height, not by whether the list is visible.
    EXPECT_EQ(heightOf(form_->Memo1), 113);
    EXPECT_FALSE(IsWindowVisible(form_->ListBox1));
    click(form_->Label1);
    EXPECT_EQ(heightOf(form_->Memo1), 393);
    EXPECT_FALSE(IsWindowVisible(form_->ListBox1));
    click(form_->Label1);
    EXPECT_EQ(heightOf(form_->Memo1), 113);
    EXPECT_TRUE(IsWindowVisible(form_->ListBox1));
    EXPECT_EQ(placeIn(form_->Memo1, form_->handle()).right, 8 + 977);
}

TEST_F(FormTest, FontSwitch) {
    const LOGFONTW before = fontOf(form_->Memo2);
    // First a cancelled dialog: the form must offer the font the view has and keep it.
    fonts_->answer.reset();
    click(form_->Label6);
    EXPECT_EQ(std::wstring(fonts_->startedFrom.lfFaceName), before.lfFaceName);
    EXPECT_EQ(fonts_->startedFrom.lfHeight, before.lfHeight);
    EXPECT_EQ(std::wstring(fontOf(form_->Memo2).lfFaceName), before.lfFaceName);

    // Starts as a copy of the present font, so the fields not changed below stay valid.
    LOGFONTW chosen = before;
    wcscpy(chosen.lfFaceName, L"Courier New");
    chosen.lfHeight = -19;
    chosen.lfWeight = FW_BOLD;
    chosen.lfItalic = TRUE;
    chosen.lfUnderline = TRUE;
    fonts_->answer = std::make_pair(chosen, RGB(200, 0, 0));
    click(form_->Label6);
    const LOGFONTW now = fontOf(form_->Memo2);
    EXPECT_EQ(std::wstring(now.lfFaceName), L"Courier New");
    EXPECT_EQ(now.lfHeight, -19);
    EXPECT_EQ(now.lfWeight, FW_BOLD);
    EXPECT_TRUE(now.lfItalic && now.lfUnderline);
    // the colour comes from the window when the text view is drawn
    HDC dc = GetDC(form_->Memo2);
    // An edit control asks its parent for colours with this message each time it draws. Sending it
    // by hand lets the form set the colour on `dc`, where it is read back; a font carries no
    // colour to check.
    SendMessageW(form_->handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(form_->Memo2));
    EXPECT_EQ(GetTextColor(dc), RGB(200, 0, 0));
    ReleaseDC(form_->Memo2, dc);
}

TEST_F(FormTest, HelpWindow) {
    EXPECT_EQ(text(help_->handle()), L" Help");
    RECT client;
    GetClientRect(help_->handle(), &client);
    EXPECT_EQ(client.right, 591);
    EXPECT_EQ(client.bottom, 170);
    EXPECT_TRUE(placeIn(help_->Memo1, help_->handle()) == (RECT{8, 8, 8 + 569, 8 + 145}));
    EXPECT_EQ(std::wstring(fontOf(help_->Memo1).lfFaceName), L"Arial");
    EXPECT_FALSE(GetWindowLongW(help_->Memo1, GWL_STYLE) & (WS_HSCROLL | ES_AUTOHSCROLL));

    choose(TForm1::help);
    ASSERT_TRUE(IsWindowVisible(help_->handle()));
    RECT main, outer;
    GetWindowRect(form_->handle(), &main);
    GetWindowRect(help_->handle(), &outer);
    // Centred on the main window's rectangle, not on the screen, and this the first time it is
    // shown; later it returns to where the user left it, as the end of the test checks.
    const POINT at = centredOn(main, SIZE{outer.right - outer.left, outer.bottom - outer.top});
    EXPECT_EQ(outer.left, at.x);
    EXPECT_EQ(outer.top, at.y);
    const std::vector<std::wstring> expected = {
        L"",
        L"   Converte arquivos .kss (do AGWonlineKissplus do Velmar) ",
        L"   ou arquivos  .txt (do kiss2hex de Ostrid)",
        L"   em arquivos .hex para upload no sevidor do Tavilo.",
        L"",
        L"",
        L"   Obs. : este \u00E9 um programa experimental." + std::wstring(17, L' ') +
            widen(kisshex::ui::kHelpSignOff),
        L"",
    };
    EXPECT_EQ(splitLines(text(help_->Memo1)), expected);

    // Shown again while open: brought forward, the text untouched.
    SetWindowTextW(help_->Memo1, L"typed by the user");
    choose(TForm1::help);
    EXPECT_EQ(text(help_->Memo1), L"typed by the user");

    // Hidden and shown: rebuilt, and back where it was hidden.
    SetWindowPos(help_->handle(), nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(help_->handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(help_->handle()));
    // Closing hides the window but must not destroy it: the same handle is used when Help is
    // chosen again.
    EXPECT_TRUE(IsWindow(help_->handle()));
    choose(TForm1::help);
    EXPECT_EQ(splitLines(text(help_->Memo1)), expected);
    GetWindowRect(help_->handle(), &outer);
    EXPECT_EQ(outer.left, 40);
    EXPECT_EQ(outer.top, 30);
}

TEST_F(FormTest, AboutWindow) {
    EXPECT_EQ(text(about_->handle()), L" About");
    RECT outer;
    GetWindowRect(about_->handle(), &outer);
    EXPECT_EQ(outer.right - outer.left, 369);
    EXPECT_EQ(outer.bottom - outer.top, 183);
    EXPECT_TRUE(placeIn(about_->Panel1, about_->handle()) == (RECT{16, 16, 16 + 321, 16 + 113}));
    EXPECT_EQ(placeIn(about_->StaticText1, about_->Panel1).left, 88);
    EXPECT_EQ(placeIn(about_->StaticText1, about_->Panel1).top, 32);
    EXPECT_EQ(text(about_->StaticText1), widen(kisshex::ui::kAuthorCredit));
    EXPECT_EQ(placeIn(about_->StaticText2, about_->Panel1).left, 96);
    EXPECT_EQ(placeIn(about_->StaticText2, about_->Panel1).top, 64);
    EXPECT_EQ(text(about_->StaticText2), widen(kisshex::ui::kWebAddress));
    EXPECT_TRUE(fontOf(about_->StaticText2).lfUnderline);

    choose(TForm1::About1);
    ASSERT_TRUE(IsWindowVisible(about_->handle()));
    RECT main;
    GetWindowRect(form_->handle(), &main);
    GetWindowRect(about_->handle(), &outer);
    const POINT at = centredOn(main, SIZE{369, 183});
    EXPECT_EQ(outer.left, at.x);
    EXPECT_EQ(outer.top, at.y);

    std::vector<std::string> opened;
    // Takes the place of the call that would open the address, so the click is recorded and no
    // browser starts. `opened` is local to this test and held by reference, so it must outlive the
    // click.
    about_->openAddress = [&](const std::string& address) { opened.push_back(address); };
    click(about_->StaticText2);
    EXPECT_EQ(opened, std::vector<std::string>{kisshex::ui::kWebAddress});

    // The user may resize it; the controls stay.
    SetWindowPos(about_->handle(), nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(placeIn(about_->Panel1, about_->handle()) == (RECT{16, 16, 16 + 321, 16 + 113}));
}

TEST_F(FormTest, CommandsRunWithHelpOpen) {
    // Help must not be modal: with it open the main window still takes a command and Help stays
    // visible.
    choose(TForm1::help);
    dialog_->answers.push_back(capture(L"c.kss", model::kissEncode({"A"})).wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(hexView(), std::vector<std::wstring>{L"41 "});
    EXPECT_TRUE(IsWindowVisible(help_->handle()));
}

TEST_F(FormTest, AFileOpenedAsIfChosenInTheDialog) {
    const std::string bytes = model::kissEncode({model::bytes({0x41, 0xC0})});
    const fs::path input = capture(L"given.kss", bytes);
    form_->openFile(narrow(input.wstring()));
    // Kept for the comparison below, where the same file is chosen in the dialog: both ways must
    // end in the same status text.
    const std::wstring status = text(form_->Edit2);
    EXPECT_EQ(text(form_->Edit1), input.wstring());
    EXPECT_EQ(status, L"HEX file saved:     " + hexPath(L"given.HEX") + L"       1 lines");
    EXPECT_EQ(hexView(), widened(model::hexLines(model::splitCapture(bytes))));
    EXPECT_EQ(fs::current_path(), start_);
    // The dialog then starts from it.
    dialog_->answers.push_back(input.wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(dialog_->startPaths, std::vector<std::wstring>{input.wstring()});
    EXPECT_EQ(text(form_->Edit2), status);

    // A name ending in .txt in any case is a text dump; its folder stays current.
    const fs::path dump = capture(L"given.TxT", "::\n0a\n");
    form_->openFile(narrow(dump.wstring()));
    EXPECT_EQ(text(form_->Edit2),
              L" HEX file saved:    " + hexPath(L"given.HEX") + L"       1 lines");
    EXPECT_EQ(fs::current_path(), caps_);
}

TEST_F(FormTest, DroppedFilesConvertOneAfterAnother) {
    const fs::path a = capture(L"a.kss", model::kissEncode({"A"}));
    const fs::path b = capture(L"b.txt", "::\n0b 0c\n");
    // A .kss and a .txt file in one drop, so the kind is decided for each file and not for the
    // whole drop.
    SendMessageW(form_->handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf({a, b})), 0);
    // Nothing happens inside the drop itself.
    EXPECT_EQ(text(form_->Edit2), L"");
    // The status alone would be satisfied once a.kss is done. b.HEX comes from the second file, so
    // its presence shows that the series has gone through.
    ASSERT_TRUE(
        pumpUntil([&] { return !text(form_->Edit2).empty() && fs::exists(start_ / L"b.HEX"); }));
    EXPECT_EQ(text(form_->Edit2), L" HEX file saved:    " + hexPath(L"b.HEX") + L"       1 lines");
    EXPECT_EQ(readBytes(start_ / L"a.HEX"), "41 \r\n");
    EXPECT_EQ(readBytes(start_ / L"b.HEX"), model::convertTxt("::\n0b 0c\n").hexFile);
    EXPECT_EQ(text(form_->Edit1), b.wstring());
    EXPECT_EQ(dialog_->FileName, narrow(b.wstring()));
}

TEST_F(FormTest, AFailedDropEndsTheSeries) {
    ErrorBoxCatcher catcher;
    const fs::path good = capture(L"good.kss", model::kissEncode({"A"}));
    // The failing file is first: the good one behind it is the one that must stay unconverted.
    SendMessageW(form_->handle(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(dropOf({caps_ / L"missing.kss", good})), 0);
    ASSERT_TRUE(pumpUntil([&] { return !catcher.texts.empty(); }));
    EXPECT_EQ(catcher.texts, std::vector<std::wstring>{L"File not found."});
    // The box is closed by now; this gives a second conversion, if one were still queued, the time
    // to run before its file is looked for.
    pumpBriefly();
    EXPECT_FALSE(fs::exists(start_ / L"good.HEX"));
    EXPECT_EQ(text(form_->Edit1), (caps_ / L"missing.kss").wstring());
}

TEST_F(FormTest, ADropWithAFolderIsRefusedWhole) {
    const fs::path file = capture(L"refused.kss", model::kissEncode({"A"}));
    // The convertible file comes before the folder, so handling the drop entry by entry would have
    // converted it before the folder was met.
    SendMessageW(form_->handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(dropOf({file, caps_})), 0);
    pumpBriefly();
    EXPECT_EQ(text(form_->Edit1), L"");
    EXPECT_FALSE(fs::exists(start_ / L"refused.HEX"));
}

TEST_F(FormTest, FirstFrameEmptyStaysItsOwnLine) {
    // Three frames: empty, 41, empty. A view that put in a line break only when it already held
    // text would lose the first line and show two.
    dialog_->answers.push_back(capture(L"e.kss", model::bytes({0xC0, 0x00, 0xC0, 0xC0, 0x00, 0x41,
                                                               0xC0, 0xC0, 0x00, 0xC0}))
                                   .wstring());
    choose(TForm1::OpenKSSfile1);
    EXPECT_EQ(splitLines(text(form_->Memo1)), (std::vector<std::wstring>{L"", L"41 ", L""}));
}

TEST_F(FormTest, BigCaptureFillsTheViewsWhole) {
    std::vector<std::string> frames;
    // Sizes run through 95, 96 and 97, so a third of the frames, 1667, have the 95 bytes that are
    // decoded as text and the others must be passed over. The letter changes with each frame, so a
    // lost or swapped one shows. In hex the frames view holds about 1.45 million characters.
    for (int i = 0; i < 5000; ++i)
        frames.emplace_back(static_cast<std::size_t>(95 + i % 3), static_cast<char>('A' + i % 26));
    const std::string bytes = model::kissEncode(frames);
    dialog_->answers.push_back(capture(L"big.kss", bytes).wstring());
    choose(TForm1::OpenKSSfile1);
    // "5000 lines" is ten characters long; comparing just the end leaves the path out of it.
    EXPECT_EQ(text(form_->Edit2).substr(text(form_->Edit2).size() - 10), L"5000 lines");
    EXPECT_EQ(SendMessageW(form_->ListBox1, LB_GETCOUNT, 0, 0), 5000);
    EXPECT_EQ(SendMessageW(form_->Memo1, EM_GETLINECOUNT, 0, 0), 5000);
    const std::vector<std::wstring> lines = splitLines(text(form_->Memo1));
    // The last of the 5000 frames is 96 times "H". Its line being whole shows that the view was
    // not cut off at some limit.
    EXPECT_EQ(lines.back(), fromCodePage(model::groups(frames.back())));
    std::string decoded;
    for (const std::string& f : frames)
        if (f.size() == 95)
            decoded += model::decodedText(f);
    EXPECT_EQ(text(form_->Memo2), fromCodePage(decoded));
}

} // namespace
