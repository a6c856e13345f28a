// The station window on real controls, under wine on a display of its own: a capture from a
// scripted KISS TCP server (this process's own sockets, on the machine's loopback as wine's are)
// forwarded to the tests' telemetry server (test_server.py, started as a Linux process by its
// shell and stopped by its process id), the settings file, the fields' problems and the options
// of kisshex.exe --station. Questions are answered by a timer that finds their box, so no test
// waits on a modal loop. Expected rows come from the plain models and the .csv read back.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "controls.h"
#include "models.h"
#include "request_log.h"
#include "settings_file.h"
#include "station_dialogs.h"
#include "station_form.h"
#include "station_launch.h"
#include "version.h"

using namespace kisshex::win32;
namespace model = kisshex::model;
namespace station = kisshex::station;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Waiting with the window's messages going

template <typename Done> bool pumpUntil(Done&& done, std::chrono::milliseconds limit = 20s) {
    // The limit is measured on the steady clock, so a change of the machine's time neither cuts a
    // wait short nor prolongs it.
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the limit, so one that holds already returns true without a
    // message handled, even with a limit of zero or less. The callback runs between messages on
    // the window's own thread, so it may read controls freely.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        MSG msg;
        // The queue is emptied before the condition is tested again. The null window takes
        // messages for every window of this thread and its thread timers as well, so the ticks of
        // QuestionAnswerer and WindowDriver are dispatched here too when no modal loop runs.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Gives the processor to the capture and the servers between passes; without it the wait
        // would spin.
        Sleep(5);
    }
    return true;
}

// The condition is never met, so the wait ends by the limit and its false result is dropped. It is
// for giving the window time to do something, or to show that it does nothing.
void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// A file that is missing or can't be opened gives an empty string rather than an error. SidsServer
// counts on that while it waits for a port file that doesn't exist yet. Binary mode keeps each
// "\r\n" as it is, so whole files can be compared byte for byte.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The folder must exist already: the stream doesn't make one, and a
// failure to open isn't reported.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Goes through narrow so that the tests can compare a control's text with plain std::string
// values.
std::string text(HWND control) {
    return narrow(windowText(control));
}

// A cell as the list view shows it: for the frames, what it asks the window for when drawn.
std::string listCell(HWND list, int row, int column) {
    // Zeroed, so that a row the list doesn't have leaves an empty text; one test asks for row -1
    // and expects "".
    wchar_t buffer[1024] = {};
    LVITEMW item{};
    // The column goes in the item and the row in the message's WPARAM. cchTextMax counts wide
    // characters, not bytes, so it is the 1024 of the buffer; longer text is cut there.
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 1024;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return narrow(buffer);
}

// For the virtual frames table this is the count the window last gave the control, so it shows
// what the window has taken in and not what the capture has read.
int listRows(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// A folder under Z:\tmp, which wine maps to this machine's /tmp: the Linux side finds it there.
struct TempFolder {
    TempFolder() {
        // The process id keeps two test programs apart and the tick count two runs. The counter is
        // for folders made within one tick, as when a test starts two SidsServers one after the
        // other.
        const std::wstring name = L"kisshex-station-" + std::to_wstring(GetCurrentProcessId()) +
                                  L"-" + std::to_wstring(GetTickCount64()) + L"-" +
                                  std::to_wstring(counter++);
        path = fs::path(L"Z:\\tmp") / name;
        // The same folder as path, by the name a Linux program knows it under. Both are built from
        // one name and must stay in step, or the shell would write where readBytes doesn't look.
        unix = "/tmp/" + narrow(name);
        fs::create_directories(path);
    }
    ~TempFolder() {
        // The error code form doesn't throw, which a destructor must not do. Something may still
        // hold a file here, since the server's kill is only started and not waited for.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
    std::string unix;
    static inline int counter = 0;
};

// Starts a Linux program; wine execs it apart from any Windows process, so it is known by the
// process id it writes itself.
void runOnLinux(const std::string& script) {
    // The script is put between double quotes, so it must not contain any itself. The command is a
    // std::wstring of its own because CreateProcessW may write into the buffer it is given.
    std::wstring command = L"/bin/sh -c \"" + widen(script) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A failure to start isn't reported here. It shows later as a port file that stays empty,
    // which makes SidsServer::started() false.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process)) {
        // Closing the handles doesn't end the process; it only lets go of what this side holds, as
        // nothing waits on them.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// ---------------------------------------------------------------------------------------------
// The tests' telemetry server, test_server.py, on 127.0.0.1 on a port it picks.

class SidsServer {
public:
    explicit SidsServer(const std::string& answers, const std::string& more = "") {
        // "echo $$" writes the shell's process id, and exec then puts python3 in the shell's place
        // under the same id, so the pid file names the server itself. Without exec the destructor
        // would kill the shell and leave the server running. What the server prints as errors goes
        // to server.err for errors().
        const std::string d = dir_.unix;
        runOnLinux("echo $$ >" + d + "/pid && exec python3 " + SUBMIT_TEST_SERVER +
                   " --port-file " + d + "/port --log " + d + "/requests.log --answers " + answers +
                   " --lifetime 120 " + more + " 2>" + d + "/server.err");
        const auto until = std::chrono::steady_clock::now() + 20s;
        // The server has picked its port once the file has text in it. This sleeps instead of
        // pumping messages, which is enough because the tests start their servers before they open
        // a window.
        while (readBytes(dir_.path / "port").empty() && std::chrono::steady_clock::now() < until)
            Sleep(20);
        // atoi gives 0 for an empty file, so a server that didn't come up within 20 s leaves port_
        // at 0, and started() tells the test.
        port_ = std::atoi(readBytes(dir_.path / "port").c_str());
    }
    ~SidsServer() {
        // Read while the folder still stands: dir_ is a member, so it is removed only after this
        // body has run.
        const std::string pid = readBytes(dir_.path / "pid");
        // An empty or missing pid file gives 0, and kill with 0 would signal a whole process
        // group, so only a positive id goes to the shell. It is printed again from the number, so
        // nothing else in the file reaches the command.
        if (std::atoi(pid.c_str()) > 0)
            runOnLinux("kill " + std::to_string(std::atoi(pid.c_str())));
    }
    bool started() const { return port_ > 0; }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/";
    }
    // Reads the log anew at each call, so the result is what the server had logged at that moment.
    // A test that compares counts before and after a step calls it twice.
    std::vector<kisshex::test::Request> requests() const {
        return kisshex::test::parseRequests(readBytes(dir_.path / "requests.log"));
    }
    std::string errors() const { return readBytes(dir_.path / "server.err"); }

private:
    TempFolder dir_;
    int port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// A scripted KISS TCP server: it takes one client and sends what it is told.

class KissServer {
public:
    // By the end of the constructor the socket listens, so address() can be given to a capture at
    // once; a connection made before accepted() is called waits in the backlog.
    KissServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Zeroed, so sin_port is 0 and bind picks a free port. That lets tests run beside other
        // programs without a fixed port to collide on.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        // The port bind picked is known only by asking the socket. It comes in network byte order,
        // so ntohs turns it before it goes into the address text.
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~KissServer() {
        // There is a client only if accepted() succeeded. The sockets are closed before
        // WSACleanup, which undoes this object's own WSAStartup.
        if (client_ != INVALID_SOCKET)
            closesocket(client_);
        closesocket(listener_);
        WSACleanup();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    /// Takes the capture's connection, the window's messages going meanwhile.
    bool accepted() {
        // Polls instead of blocking in accept, because the window under test lives on this same
        // thread and would stand still meanwhile. The result is false when no client comes within
        // pumpUntil's 20 s.
        return pumpUntil([this] {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            // A timeout of zero makes select return at once. The set is filled again on every pass
            // because select changes it.
            timeval none{0, 0};
            // Anything but exactly one ready socket, an error included, means another try on the
            // next pass. Winsock ignores the first argument of select.
            if (select(0, &ready, nullptr, nullptr, &none) != 1)
                return false;
            client_ = accept(listener_, nullptr, nullptr);
            return client_ != INVALID_SOCKET;
        });
    }
    void send(const std::string& bytes) {
        ::send(client_, bytes.data(), static_cast<int>(bytes.size()), 0);
    }

private:
    SOCKET listener_ = INVALID_SOCKET, client_ = INVALID_SOCKET;
    int port_ = 0;
};

// Reads and answers the first question box that opens while it lives, from a timer that runs
// inside the box's own modal loop: IDYES, IDNO or IDCANCEL.
class QuestionAnswerer {
public:
    // A timer without a window belongs to the thread, so whichever loop runs on it dispatches the
    // tick, also the one inside a message box. Make the object before the call that may ask: that
    // call returns only once the box is answered.
    explicit QuestionAnswerer(int answer) : answer_(answer) {
        // A timer procedure gets no pointer of the caller's, so the tick finds its object through
        // this static. That allows one QuestionAnswerer at a time: a second would take over the
        // first one's ticks.
        current_ = this;
        timer_ = SetTimer(nullptr, 0, 10, tick);
    }
    ~QuestionAnswerer() {
        // The timer goes before current_ is cleared. The tick checks current_ for null as well,
        // for one that is dispatched late.
        KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    std::vector<std::string> texts;
    std::vector<std::string> buttons; // the Yes and No buttons' captions

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        // Looks only at windows of this thread, so a dialog of another program on the same display
        // is left alone. Each tick handles at most one box.
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM) -> BOOL {
                wchar_t cls[16] = {};
                GetClassNameW(w, cls, 16);
                // "#32770" is the system's class name for dialogs, message boxes included. A name
                // longer than the buffer is cut to 15 characters and so can't be taken for it.
                // Returning TRUE goes on to the next window.
                if (std::wstring_view(cls) != L"#32770" || !IsWindowVisible(w) || !current_)
                    return TRUE;
                // 0xFFFF is the id a message box gives its static text.
                current_->texts.push_back(narrow(windowText(GetDlgItem(w, 0xFFFF))));
                // Both captions go into one string, so a test compares "&Wait|&Leave them" at
                // once. The & marks the access key.
                current_->buttons.push_back(narrow(windowText(GetDlgItem(w, IDYES))) + "|" +
                                            narrow(windowText(GetDlgItem(w, IDNO))));
                // Posted, not sent, so the box closes after this callback has returned rather than
                // underneath it. A posted message is also taken before a timer message, so the box
                // is gone before the next tick could record it again, and one question gives one
                // entry in texts.
                PostMessageW(w, WM_COMMAND, current_->answer_, 0);
                return FALSE;
            },
            0);
    }
    static inline QuestionAnswerer* current_ = nullptr;
    UINT_PTR timer_ = 0;
    int answer_;
};

// Runs `drive` on the first visible window of class `className` that opens while it lives, from
// a timer that runs inside that window's own loop.
class WindowDriver {
public:
    // Only the pointer to the class name is kept, so the name must outlive the driver; the tests
    // pass literals. The driver must exist before the call that opens the window, as that call
    // returns only when the window has closed.
    WindowDriver(const wchar_t* className, std::function<void(HWND)> drive)
        : className_(className), drive_(std::move(drive)) {
        // Like QuestionAnswerer, the tick reaches its object through a static, so one WindowDriver
        // may live at a time.
        current_ = this;
        timer_ = SetTimer(nullptr, 0, 20, tick);
    }
    ~WindowDriver() {
        KillTimer(nullptr, timer_);
        current_ = nullptr;
    }
    // Lets a test tell that its checks inside drive really ran; without looking at it, a window
    // that never opened would pass unnoticed.
    bool drove = false;

private:
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!current_ || current_->drove)
            return;
        // Searches the top-level windows of the whole display by class, so the class name must be
        // one that only the window under test uses. A hidden window is left for a later tick, when
        // it has been shown.
        HWND w = FindWindowW(current_->className_, nullptr);
        if (w && IsWindowVisible(w)) {
            // Set before drive_ runs, since the clicks it sends can lead to a nested message loop
            // in which this timer ticks again. Set afterwards, drive_ could be entered twice.
            current_->drove = true;
            current_->drive_(w);
        }
    }
    static inline WindowDriver* current_ = nullptr;
    const wchar_t* className_;
    std::function<void(HWND)> drive_;
    UINT_PTR timer_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The frames the scripted TNC sends, and what the window and the files must make of them.

struct Sent {
    // The KISS port. It goes into the upper half of the type byte, so port 1 gives 0x10 and port 0
    // gives 0x00; the lower half stays 0, the data command.
    int port;
    // The frame's bytes before KISS escaping. The table's length and hex are checked against
    // these, the files against their escaped form.
    std::string plain;
    std::string source, destination; // the AX.25 addresses, blank when it has none
};

// Each frame has its own case: one with a call sign a rule can match; one on port 1 through a
// digipeater, with the bytes 0xC0 and 0xDB that KISS must escape; and one that is no AX.25 at all,
// so it has no addresses. Tests that need only plain traffic take the first two.
const std::vector<Sent> kFrames = {
    {0, model::ax25Frame("N0CALL-7", "APRS", {}, ">station test"), "N0CALL-7", "APRS"},
    {1, model::ax25Frame("DP0ABC", "CQ", {"WIDE1-1"}, "\xC0\xDB escaped"), "DP0ABC", "CQ"},
    {0, "not AX.25", "", ""},
};

// The frames follow each other in one string that goes out in a single send, so the capture has to
// find the borders itself. Its length, escapes included, is what the status line is expected to
// count as bytes received.
std::string kissOf(const std::vector<Sent>& frames) {
    std::string bytes;
    for (const Sent& f : frames)
        bytes += model::kissFrame(f.port << 4, f.plain);
    return bytes;
}

// The .csv's rows: time, port, command, length, hex.
std::vector<std::vector<std::string>> csvRows(const fs::path& csv) {
    // A missing file gives no rows, which the callers notice by comparing the count with the
    // frames sent before they index into a row.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(readBytes(csv));
    std::string line;
    std::getline(lines, line); // the header
    while (std::getline(lines, line)) {
        // The file is read in binary, so the "\r" of each line end is still there and would
        // otherwise stick to the hex field.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // Splits at each comma and knows nothing of quotes, which is enough for the five fields
        // named above. An empty field at the very end of a line would be dropped.
        for (std::string field; std::getline(parts, field, ',');)
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The first bytes as the table shows them: at most 8 byte groups, then "..." for the rest.
std::string firstBytes(const std::string& plain) {
    // substr takes fewer than 8 bytes when there are fewer. pop_back then removes the separator
    // after the last group, so plain must not be empty. For example "not AX.25" has 9 bytes: 8
    // groups are shown and " ..." follows for the ninth, while a frame of 8 bytes gets no dots.
    std::string shown = model::groups(plain.substr(0, 8));
    shown.pop_back();
    return plain.size() > 8 ? shown + " ..." : shown;
}

// Settings compared as the settings file keeps them, key by key.
station::SettingsKeys keys(const station::StationSettings& s) {
    // Comparing the keys compares what is kept in the file, so a failure prints the keys that
    // differ and StationSettings itself needs no comparison.
    return station::keysOf(s);
}

class StationTest : public ::testing::Test {
protected:
    // Declared first because settingsPath_ and out_ are built from it, and destroyed last so that
    // the folder outlives the form.
    TempFolder dir_;
    // Its parent folder isn't made by SetUp, so a first write by the window also has to make the
    // folder.
    std::string settingsPath_ = narrow((dir_.path / L"kisshex" / L"station.ini").wstring());
    fs::path out_ = dir_.path / L"out";
    std::unique_ptr<StationForm> form_;

    void SetUp() override { fs::create_directories(out_); }
    // The form goes while the folder with its files still stands, also when a failed ASSERT left
    // the test early.
    void TearDown() override { form_.reset(); }

    /// Settings that start: a KISS TCP server, the files to out\pass, a ledger of the test's.
    station::StationSettings settings(const std::string& address,
                                      const std::vector<std::string>& servers = {}) {
        station::StationSettings s;
        s.address = address;
        s.folder = narrow(out_.wstring());
        s.name = "pass";
        // The true switches the server on, as its tick in the server list does.
        for (const std::string& url : servers)
            s.servers.push_back({url, true});
        // Only forwarding needs a station, a position and a NORAD ID. Without servers these stay
        // at their defaults, and the capture just records.
        if (!servers.empty()) {
            s.callsign = "DL1ABC-7";
            s.locator = "JO31le";
            s.noradId = "43880";
            // A ledger inside the test's folder, so that neither the user's own nor that of
            // another test decides what counts as sent.
            s.ledger = narrow((dir_.path / L"ledger.csv").wstring());
            // This is the "at most 5 s" in the question asked on closing, and it keeps a wait for
            // servers well under the 20 s of pumpUntil.
            s.timeout = 5s;
        }
        return s;
    }
    void open(const station::StationSettings& s) {
        // form_ should be empty here: the assignment builds the new form before it destroys the
        // old one, and two would live at once on the same settings file. That is why tests that
        // loop over cases reset it at the end of each.
        form_ = std::make_unique<StationForm>(settingsPath_, s);
        // Done before anything can close the window, because tests go on pumping messages on this
        // thread after it has closed.
        form_->setQuitOnClose(false);
        form_->Show(SW_SHOWNORMAL);
        // Lets the messages and timers of the opening run, so that tests start from a settled
        // window.
        pumpFor(100ms);
    }
    /// Types into a field as the user does, and leaves it.
    void type(HWND field, const std::string& value) {
        SetWindowTextW(field, widen(value).c_str());
        form_->FieldExit();
    }
    bool rowsShown(int n) {
        // At least n, so that waiting can't miss the moment when more rows arrive at once. The
        // exact count is for expectRows to check.
        return pumpUntil([&] { return listRows(form_->FramesTable) >= n; });
    }
    std::string cell(int row, int column) { return listCell(form_->FramesTable, row, column); }
    /// The capture has ended and the window has taken its end.
    bool ended() {
        // The capture's end and the window's reaction to it are two events: Stop being disabled
        // shows that the window has handled the end, and only then are the title and buttons worth
        // checking. The first test guards against a run that was never started.
        return pumpUntil([&] {
            return form_->run() && form_->run()->ended() && !IsWindowEnabled(form_->StopButton);
        });
    }
    /// Each row of the table against the frames sent and the .csv's rows.
    void expectRows(const std::vector<Sent>& sent, const std::vector<std::string>& norad) {
        // Works while the capture still runs, since the rows are read from the .csv as it stands.
        // An ASSERT here leaves only this function, and the test that called it goes on.
        const auto rows = csvRows(out_ / L"pass.csv");
        ASSERT_EQ(rows.size(), sent.size());
        ASSERT_EQ(listRows(form_->FramesTable), static_cast<int>(sent.size()));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i + 1));
            const int r = static_cast<int>(i);
            // The time can't be known beforehand, so the cell is checked against the file's own
            // time: 2026-12-16T17:23:01.123Z becomes 2026-12-16 17:23:01.123, with the T at index
            // 10 made a blank and the Z taken off.
            std::string time = rows[i][0]; // 2026-12-16T17:23:01.123Z
            time[10] = ' ';
            time.pop_back();
            EXPECT_EQ(cell(r, 0), std::to_string(i + 1));
            EXPECT_EQ(cell(r, 1), time);
            EXPECT_EQ(cell(r, 2), std::to_string(sent[i].port));
            EXPECT_EQ(cell(r, 3), sent[i].source);
            EXPECT_EQ(cell(r, 4), sent[i].destination);
            // One entry for each frame sent, in the same order; norad must be at least as long as
            // sent.
            EXPECT_EQ(cell(r, 5), norad[i]);
            EXPECT_EQ(cell(r, 6), std::to_string(sent[i].plain.size()));
            EXPECT_EQ(cell(r, 7), firstBytes(sent[i].plain));
            EXPECT_EQ(rows[i][4], model::hex(sent[i].plain));
        }
    }
    /// The three files of out\pass hold exactly the frames sent.
    void expectFilesWhole(const std::vector<Sent>& sent) {
        // Call it once the capture has ended, when the files are complete. The expected bytes are
        // built by the plain models from the frames sent, not from anything the window shows.
        std::vector<model::TypedFrame> frames;
        for (const Sent& f : sent)
            frames.push_back({static_cast<std::uint8_t>(f.port << 4), model::escape(f.plain)});
        EXPECT_EQ(readBytes(out_ / L"pass.KSS"), model::kssFile(frames));
        EXPECT_EQ(readBytes(out_ / L"pass.HEX"), model::hexFile(frames));
        const auto rows = csvRows(out_ / L"pass.csv");
        ASSERT_EQ(rows.size(), frames.size());
        // The time is left out because it can't be predicted. The leading comma stands where the
        // time's own comma would be, to match what csvRowAfterTime gives.
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ("," + rows[i][1] + "," + rows[i][2] + "," + rows[i][3] + "," + rows[i][4],
                      model::csvRowAfterTime(frames[i]));
    }
    /// Each server's cells, in the columns after the frame's own.
    std::vector<std::string> column(int c) {
        // Servers follow the eight columns of the frame, so the first server is column 8 and the
        // second column 9. Comparing the whole vector checks the number of rows as well.
        std::vector<std::string> cells;
        for (int r = 0; r < listRows(form_->FramesTable); ++r)
            cells.push_back(cell(r, c));
        return cells;
    }
    /// Starts the capture from the window and has the scripted TNC send the frames.
    void startAndSend(KissServer& tnc, const std::vector<Sent>& sent) {
        // Start is disabled while a field has a problem, so this fails early with the servers'
        // problem instead of timing out in accepted(). The ASSERTs end only this helper, not the
        // test.
        ASSERT_TRUE(IsWindowEnabled(form_->StartButton)) << text(form_->ServersProblem);
        form_->StartButtonClick();
        ASSERT_TRUE(tnc.accepted());
        // The server can have accepted the connection before the window has heard of it, so the
        // label is awaited too; the frames are sent to a capture the window knows to be connected.
        ASSERT_TRUE(pumpUntil([&] { return text(form_->LinkLabel) == "connected"; }))
            << text(form_->LinkLabel);
        tnc.send(kissOf(sent));
        ASSERT_TRUE(rowsShown(static_cast<int>(sent.size())));
    }
};

// ---------------------------------------------------------------------------------------------

TEST_F(StationTest, WindowLooksAsTheConverterWindowAndFitsTheWorkArea) {
    open(settings("127.0.0.1:8001"));
    EXPECT_EQ(text(form_->handle()), "Kisshex Station");
    // The converter window's fonts, grown with the system's text size.
    LOGFONTW font{};
    // WM_GETFONT gives the font the control really uses, so this checks what was set on it and not
    // what the form meant to set.
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form_->AddressEdit, WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
    // A negative lfHeight is the height of the characters in pixels. It is a whole number while
    // the scale may not be, so one pixel either way is allowed: at a scale of 1.5 the product is
    // 16.5, and 16 and 17 both pass.
    EXPECT_NEAR(-font.lfHeight, 11 * form_->scale(), 1);
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form_->DetailsMemo, WM_GETFONT, 0, 0)),
               sizeof font, &font);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"Courier");
    HDC screen = GetDC(nullptr);
    // 96 dots per inch is the system's normal text size, for which nothing may grow. The test
    // therefore holds on displays of either kind, with an exact scale only for the normal one.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (dpi == 96)
        EXPECT_EQ(form_->scale(), 1.0);
    else
        EXPECT_GT(form_->scale(), 1.0);
    RECT work, outer;
    // The work area leaves out the taskbar, so the window must fit into less than the screen.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(form_->handle(), &outer);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
    // Every control inside the window: nothing cut off at this text size.
    RECT client;
    GetClientRect(form_->handle(), &client);
    // Goes through the direct children in their stacking order, the hidden ones too, so a control
    // that appears later is checked as well.
    for (HWND child = GetWindow(form_->handle(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        // GetWindowRect gives screen coordinates, and they are comparable with the client area
        // only after mapping. The rectangle is passed as its two corner points, hence the 2.
        MapWindowPoints(nullptr, form_->handle(), reinterpret_cast<POINT*>(&r), 2);
        EXPECT_LE(r.right, client.right) << text(child);
        EXPECT_LE(r.bottom, client.bottom) << text(child);
    }

    // The frames are a virtual list: the rows are the window's, drawn as asked for.
    const LONG style = GetWindowLongW(form_->FramesTable, GWL_STYLE);
    // The view's kind is a field of several bits, so it is masked out whole and compared, together
    // with the owner data bit. The other style bits may change without failing this.
    EXPECT_EQ(style & (LVS_TYPEMASK | LVS_OWNERDATA), LVS_REPORT | LVS_OWNERDATA);
    // Extended list view styles are kept by the control and not among the window's styles, so they
    // are asked for by message.
    EXPECT_TRUE(SendMessageW(form_->FramesTable, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_DOUBLEBUFFER);
    EXPECT_TRUE(SendMessageW(form_->ServerList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) &
                LVS_EX_CHECKBOXES);
    EXPECT_TRUE(GetWindowLongW(form_->DetailsMemo, GWL_STYLE) & ES_READONLY);
    EXPECT_TRUE(GetWindowLongW(form_->LogMemo, GWL_STYLE) & ES_READONLY);
}

TEST_F(StationTest, TabGoesThroughTheFieldsInTheirOrder) {
    station::StationSettings s = settings("127.0.0.1:8001");
    s.source = station::SourceKind::Serial; // every field of the source enabled but the address
    s.serial.device = "COM1";
    open(s);
    const std::vector<std::pair<const char*, HWND>> order = {
        {"SourceKindBox", form_->SourceKindBox},
        {"DeviceEdit", form_->DeviceEdit},
        {"BaudBox", form_->BaudBox},
        {"RtsCtsCheck", form_->RtsCtsCheck},
        {"TncInitEdit", form_->TncInitEdit},
        {"FolderEdit", form_->FolderEdit},
        {"FolderButton", form_->FolderButton},
        {"NameEdit", form_->NameEdit},
        {"SplitAfterEdit", form_->SplitAfterEdit},
        {"CallsignEdit", form_->CallsignEdit},
        {"LatitudeEdit", form_->LatitudeEdit},
        {"LongitudeEdit", form_->LongitudeEdit},
        {"LocatorEdit", form_->LocatorEdit},
        {"GridCheck", form_->GridCheck},
        {"NoradEdit", form_->NoradEdit},
        {"NoradRulesGrid", form_->NoradRulesGrid},
        {"HttpEdit", form_->HttpEdit},
        {"ServerList", form_->ServerList},
        {"ServerEdit", form_->ServerEdit},
        {"AddServerButton", form_->AddServerButton},
        {"RemoveServerButton", form_->RemoveServerButton},
        {"DryRunCheck", form_->DryRunCheck},
        {"StartButton", form_->StartButton},
        {"SendLeftButton", form_->SendLeftButton},
        {"FramesTable", form_->FramesTable},
        {"DetailsMemo", form_->DetailsMemo},
        {"LogMemo", form_->LogMemo},
        {"StatusLine", form_->StatusLine},
        {"SourceKindBox", form_->SourceKindBox},
    };
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        // The combo box's own edit is its part; Tab leaves from the box.
        HWND next = GetNextDlgTabItem(form_->handle(), order[i].second, FALSE);
        EXPECT_EQ(next, order[i + 1].second) << "after " << order[i].first;
    }
    // The address goes in its place for a TCP source.
    SendMessageW(form_->SourceKindBox, CB_SETCURSEL, 1, 0);
    form_->SourceKindBoxChange();
    EXPECT_EQ(GetNextDlgTabItem(form_->handle(), form_->SourceKindBox, FALSE), form_->AddressEdit);
    EXPECT_EQ(GetNextDlgTabItem(form_->handle(), form_->AddressEdit, FALSE), form_->FolderEdit);
}

// One GET on 127.0.0.1: the answer's status line and body, or nothing when none came.
std::optional<std::pair<int, std::string>> pageGet(int port, const std::string& path) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    DWORD wait = 5000;
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    std::string got;
    if (connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n";
        ::send(c, request.data(), static_cast<int>(request.size()), 0);
        char buffer[4096];
        for (int n; (n = recv(c, buffer, sizeof buffer, 0)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
    }
    closesocket(c);
    const std::size_t body = got.find("\r\n\r\n");
    if (got.size() < 12 || body == std::string::npos)
        return std::nullopt;
    return std::make_pair(std::atoi(got.substr(9, 3).c_str()), got.substr(body + 4));
}

// The Status page field serves the window's station while a capture runs, as the table shows
// it, and nothing once it has ended.
TEST_F(StationTest, TheStatusPageShowsTheCaptureWhileItRuns) {
    SidsServer a("201");
    ASSERT_TRUE(a.started()) << a.errors();
    KissServer tnc;
    // A port of the system's choosing, free again for the window to take.
    int port = 0;
    {
        KissServer picked;
        port = std::stoi(picked.address().substr(picked.address().rfind(':') + 1));
    }
    station::StationSettings s = settings(tnc.address(), {a.url()});
    s.http = std::to_string(port);
    open(s);
    EXPECT_EQ(text(form_->HttpEdit), std::to_string(port));
    startAndSend(tnc, kFrames);
    // Every frame taken: a Stop then asks nothing.
    const std::vector<std::string> sent(kFrames.size(), "sent 201");
    ASSERT_TRUE(pumpUntil([&] { return column(8) == sent; }))
        << testing::PrintToString(column(8));
    EXPECT_NE(text(form_->LogMemo).find("status page on http://127.0.0.1:" +
                                        std::to_string(port) + "/ (this machine only)"),
              std::string::npos)
        << text(form_->LogMemo);
    std::optional<std::pair<int, std::string>> status;
    ASSERT_TRUE(pumpUntil([&] {
        status = pageGet(port, "/api/status");
        return status && status->first == 200 &&
               status->second.find("\"frames\":3,") != std::string::npos &&
               status->second.find("\"sent\":3,") != std::string::npos;
    })) << (status ? status->second : "no answer");
    EXPECT_NE(status->second.find("\"source\":\"DP0ABC\""), std::string::npos) << status->second;
    EXPECT_NE(status->second.find("\"" + a.url() + "\":\"sent 201\""), std::string::npos)
        << status->second;
    const std::optional<std::pair<int, std::string>> page = pageGet(port, "/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->first, 200);
    EXPECT_NE(page->second.find("<html"), std::string::npos);

    form_->StopButtonClick();
    ASSERT_TRUE(pumpUntil([&] { return IsWindowEnabled(form_->StartButton) != FALSE; }));
    EXPECT_FALSE(pageGet(port, "/api/status")) << "still served after the capture";
}

// Frames to two servers, one answering 503 and then 201, the other 400; the NORAD ID by rules,
// one frame matching none. Each row and each server's cell, the status line, the selected
// frame's details, and the files and requests at the end.
TEST_F(StationTest, RowsAndEachServersStateAsTheServersAnswer) {
    // A server works through its list of answers and stays with the last: the first request to a
    // gets 503 and the later ones 201, while b gives 400 to each. Only the 503 is worth a retry.
    SidsServer a("503,201"), b("400");
    ASSERT_TRUE(a.started() && b.started()) << a.errors() << b.errors();
    KissServer tnc;
    station::StationSettings s = settings(tnc.address(), {a.url(), b.url()});
    // The settings helper gives one NORAD ID for everything; here it has to go so that the rules
    // decide. The first frame matches by its source, the second by port 1, and the third, on port
    // 0 without a source, matches neither.
    s.noradId.clear();
    s.noradRules = {
        std::get<kisshex::submit::NoradRule>(kisshex::submit::parseNoradRule("N0CALL-7=43880")),
        std::get<kisshex::submit::NoradRule>(kisshex::submit::parseNoradRule("port:1=44444"))};
    open(s);
    startAndSend(tnc, kFrames);
    EXPECT_EQ(text(form_->handle()), "Kisshex Station - pass");
    EXPECT_FALSE(IsWindowEnabled(form_->StartButton));
    EXPECT_FALSE(IsWindowEnabled(form_->AddressEdit));
    EXPECT_TRUE(IsWindowEnabled(form_->StopButton));

    // The first frame waits at the first server, then goes; the states in the order shown.
    std::vector<std::string> states;
    // The condition also collects what the cell shows, adding a state only when it differs from
    // the last. A failure then prints the whole course and not just the final text.
    ASSERT_TRUE(pumpUntil([&] {
        const std::string now = cell(0, 8);
        if (states.empty() || states.back() != now)
            states.push_back(now);
        return now == "sent 201";
    })) << testing::PrintToString(states);
    // Whether a poll happens to see "waiting" depends on timing, so it is taken out; the retry and
    // the success must both be seen, in this order.
    std::erase(states, "waiting");
    EXPECT_EQ(states, (std::vector<std::string>{"retry in 1 s (503)", "sent 201"}));
    const std::vector<std::string> atA = {"sent 201", "sent 201", "not sent: no NORAD ID"};
    const std::vector<std::string> atB = {"refused 400", "refused 400", "not sent: no NORAD ID"};
    // The rows must reach their final states at both servers before the counters below are read.
    // The frame without a NORAD ID shows the same reason in each server's column.
    ASSERT_TRUE(pumpUntil([&] { return column(8) == atA && column(9) == atB; }))
        << testing::PrintToString(column(8)) << testing::PrintToString(column(9));
    EXPECT_EQ(listCell(form_->FramesTable, -1, 8), ""); // no such row
    expectRows(kFrames, {"43880", "44444", "none"});

    // The counters, as the core counts them.
    ASSERT_TRUE(pumpUntil([&] {
        // The counters add up to the three frames at each server: 2 sent and 1 without an ID at
        // the first, 2 failed and 1 without an ID at the second. The 503 that was later made good
        // leaves no failure behind.
        return text(form_->StatusLine) ==
               "frames 3, bytes received " + std::to_string(kissOf(kFrames).size()) +
                   ", reconnections 0  |  " + a.url() +
                   ": 2 sent, 0 waiting, 0 failed, 0 unknown, 1 without a NORAD ID, answering  | "
                   " " +
                   b.url() +
                   ": 0 sent, 0 waiting, 2 failed, 0 unknown, 1 without a NORAD ID, answering";
    })) << text(form_->StatusLine);

    // The second frame chosen: its bytes, the fields sent, each server's answer.
    LVITEMW select{};
    // Only the bits named in stateMask change, so both members must name them. The message is
    // handled before SendMessageW returns, which is why the details can be read straight after it.
    // Row 1 counts from 0 and is the second frame.
    select.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    select.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(form_->FramesTable, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    const std::string details = text(form_->DetailsMemo);
    const std::string plain = kFrames[1].plain;
    std::string hexLines;
    // The details show 16 bytes to a line, the last line shorter, each without the blank after its
    // last group.
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        std::string line = model::groups(plain.substr(at, 16));
        line.pop_back();
        hexLines += line + "\r\n";
    }
    EXPECT_NE(
        details.find("KISS port 1, " + std::to_string(plain.size()) + " bytes\r\n" + hexLines),
        std::string::npos)
        << details;
    EXPECT_NE(details.find("  noradID=44444\r\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  frame=" + model::hex(plain) + "\r\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  " + a.url() + ": sent 201; HTTP 201: status 201\r\n"),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("  " + b.url() + ": refused 400; HTTP 400: status 400\r\n"),
              std::string::npos)
        << details;
    // Selectable and copyable: a read-only edit.
    SendMessageW(form_->DetailsMemo, EM_SETSEL, 0, -1);
    DWORD from = 0, to = 0;
    SendMessageW(form_->DetailsMemo, EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                 reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(to, static_cast<DWORD>(GetWindowTextLengthW(form_->DetailsMemo)));
    // Ctrl+A and Ctrl+C in the frames: every row as the table shows it, a tab between cells.
    form_->FramesTableSelectAll();
    form_->FramesTableCopy();
    std::string shown;
    for (int r = 0; r < listRows(form_->FramesTable); ++r) {
        // Eight columns for the frame and one for each of the two servers.
        for (int c = 0; c < 10; ++c)
            shown += (c == 0 ? "" : "\t") + cell(r, c);
        shown += "\r\n";
    }
    std::string copied;
    // The clipboard has to be opened before it is read and closed again, or no other window could
    // use it. The data stays the clipboard's: it is copied while locked and not freed here.
    ASSERT_TRUE(OpenClipboard(nullptr));
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        copied = narrow(static_cast<const wchar_t*>(GlobalLock(data)));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(copied, shown);
    EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 3);

    // Nothing waits: Stop ends it without a question, the files whole.
    QuestionAnswerer none(IDCANCEL);
    form_->StopButtonClick();
    ASSERT_TRUE(ended());
    EXPECT_TRUE(none.texts.empty());
    EXPECT_EQ(text(form_->handle()), "Kisshex Station");
    EXPECT_TRUE(IsWindowEnabled(form_->StartButton));
    expectFilesWhole(kFrames);
    // Each frame once at each server that takes it; the first twice for its 503.
    std::vector<std::string> framesAtA, framesAtB;
    for (const auto& r : a.requests())
        framesAtA.push_back(r.at("form.frame") + " " + r.at("answer"));
    for (const auto& r : b.requests())
        framesAtB.push_back(r.at("form.frame") + " " + r.at("answer"));
    const std::string first = model::hex(kFrames[0].plain), second = model::hex(kFrames[1].plain);
    EXPECT_EQ(framesAtA,
              (std::vector<std::string>{first + " 503", first + " 201", second + " 201"}));
    EXPECT_EQ(framesAtB, (std::vector<std::string>{first + " 400", second + " 400"}));
}

// Closing while frames wait for a server asks; each answer keeps every frame: waiting sends them
// (the count falling on the status line), leaving them keeps them in the .csv, and Cancel goes
// on recording.
TEST_F(StationTest, ClosingWhileFramesWaitAsksAndLosesNothing) {
    const struct {
        const char* name;
        int answer;
        const char* answers;
        const char* delay;
        // Left empty for Cancel, which leaves the loop's body before the states are compared.
        std::vector<std::string> states; // what each frame may come to
    } cases[] = {
        {"wait", IDYES, "503,201", "0.3", {"sent 201"}},
        // A request under way when the user leaves them is given up: its outcome is unknown,
        // and the frame is sent again later all the same.
        {"leave them", IDNO, "503", "0", {"left", "unknown: no answer"}},
        {"cancel", IDCANCEL, "503", "0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no frame log and no ledger. A ledger from the case before would
        // name the same frames as sent, and they would not be sent again. On the first pass there
        // is no ledger yet, which fs::remove doesn't mind.
        fs::remove_all(out_);
        fs::create_directories(out_);
        fs::remove(dir_.path / L"ledger.csv");
        SidsServer server(c.answers, std::string("--delay ") + c.delay);
        ASSERT_TRUE(server.started()) << server.errors();
        KissServer tnc;
        std::vector<Sent> sent(kFrames.begin(), kFrames.begin() + 2);
        open(settings(tnc.address(), {server.url()}));
        startAndSend(tnc, sent);
        // Closing is tried only once the first frame is known to be waiting for a retry, so there
        // is surely something to ask about.
        ASSERT_TRUE(pumpUntil([&] { return cell(0, 8).starts_with("retry in"); })) << cell(0, 8);

        // Made before WM_CLOSE is sent, because the window asks while it handles that message:
        // SendMessageW comes back only after the box has been answered, with its text in texts.
        QuestionAnswerer answerer(c.answer);
        std::vector<std::string> stopping;
        SendMessageW(form_->handle(), WM_CLOSE, 0, 0);
        ASSERT_EQ(answerer.texts.size(), 1u);
        EXPECT_EQ(answerer.texts[0],
                  "2 frames still wait to be sent: 2 to " + server.url() +
                      ".\n\nWait for them (at most 5 s), or leave them in " +
                      narrow((out_ / L"pass.csv").wstring()) +
                      " to be sent later with \"Send what is left\" or kisshex-cli --submit? "
                      "Nothing is lost either way.");
        EXPECT_EQ(answerer.buttons[0], "&Wait|&Leave them");
        if (c.answer == IDCANCEL) {
            // Gives a close that was only delayed the time to happen, so that the next two checks
            // mean something.
            pumpFor(300ms);
            EXPECT_FALSE(form_->closed());
            EXPECT_FALSE(form_->run()->ended());
            // A frame sent after the Cancel must still arrive, which shows that the connection and
            // the recording went on.
            tnc.send(kissOf({kFrames[2]}));
            EXPECT_TRUE(rowsShown(3));
            // Ends the run without the question, since its frames still wait and would otherwise
            // be asked about again. The rest of the loop is about a window that closes, so this
            // case stops here.
            form_->run()->stopNow();
            ASSERT_TRUE(ended());
            form_.reset();
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] {
            const std::string status = text(form_->StatusLine);
            // Keeps each different status line that shows the count, to look at how it went down
            // after the window has closed.
            if (status.find(" still to send: ") != std::string::npos &&
                (stopping.empty() || stopping.back() != status))
                stopping.push_back(status);
            return form_->closed();
        }));
        EXPECT_FALSE(IsWindowVisible(form_->handle()));
        EXPECT_TRUE(form_->run()->ended());
        for (const std::string& cellNow : column(8))
            EXPECT_NE(std::find(c.states.begin(), c.states.end(), cellNow), c.states.end())
                << cellNow;
        expectFilesWhole(sent);
        int taken = 0;
        // The comparison adds 1 for each request answered 201. Waiting must bring both frames
        // through; a server that only answers 503 must have taken none, so that none is counted as
        // sent.
        for (const auto& r : server.requests())
            taken += r.at("answer") == "201";
        EXPECT_EQ(taken, c.answer == IDYES ? 2 : 0);
        if (c.answer == IDYES) {
            // The count only falls while it waits.
            ASSERT_FALSE(stopping.empty());
            // Starts above the two frames there are, so that the first count is accepted. The
            // status line begins with the number, and atoi stops at the first character that isn't
            // a digit.
            int last = 3;
            for (const std::string& status : stopping) {
                const int n = std::atoi(status.c_str());
                EXPECT_LE(n, last) << status;
                last = n;
            }
        }
        form_.reset();
    }
}

TEST_F(StationTest, SettingsRoundTripThroughTheFile) {
    open(station::StationSettings{});
    pumpFor(200ms);
    EXPECT_FALSE(fs::exists(settingsPath_)) << "written before any change";

    // What a user does, field after field; each change is kept.
    auto type = [&](HWND field, const std::string& value) {
        SetWindowTextW(field, widen(value).c_str());
        form_->FieldChange();
        form_->FieldExit();
    };
    SendMessageW(form_->SourceKindBox, CB_SETCURSEL, 2, 0);
    form_->SourceKindBoxChange();
    EXPECT_TRUE(fs::exists(settingsPath_));
    type(form_->DeviceEdit, "COM7");
    type(form_->BaudBox, "19200");
    SendMessageW(form_->RtsCtsCheck, BM_CLICK, 0, 0);
    type(form_->TncInitEdit, "KISS ON\\r");
    type(form_->FolderEdit, narrow(out_.wstring()));
    type(form_->NameEdit, "sat1 pass");
    type(form_->CallsignEdit, "DL1ABC-7");
    type(form_->LatitudeEdit, "49.73145");
    type(form_->LongitudeEdit, "-8.95564");
    SendMessageW(form_->GridCheck, BM_CLICK, 0, 0);
    type(form_->NoradEdit, "43880");
    form_->NoradRulesGridEdit(0, 0, "dp0abc");
    form_->NoradRulesGridEdit(0, 1, "43881");
    form_->NoradRulesGridEdit(1, 0, "port:1");
    form_->NoradRulesGridEdit(1, 1, "44444");
    for (const char* url : {"https://db.example/api/telemetry/", "http://127.0.0.1:9/x"}) {
        SetWindowTextW(form_->ServerEdit, widen(url).c_str());
        SendMessageW(form_->AddServerButton, BM_CLICK, 0, 0);
    }
    EXPECT_EQ(text(form_->ServerEdit), "");
    LVITEMW uncheck{};
    uncheck.stateMask = LVIS_STATEIMAGEMASK;
    uncheck.state = INDEXTOSTATEIMAGEMASK(1);
    SendMessageW(form_->ServerList, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&uncheck));
    SendMessageW(form_->DryRunCheck, BM_CLICK, 0, 0);

    station::StationSettings expected;
    expected.source = station::SourceKind::Serial;
    expected.address = "127.0.0.1:8001"; // the first address, kept while the source is serial
    expected.serial = {"COM7", 19200, true};
    expected.tncInit = "KISS ON\\r";
    expected.folder = narrow(out_.wstring());
    expected.name = "sat1 pass";
    expected.callsign = "DL1ABC-7";
    expected.latitude = "49.73145";
    expected.longitude = "-8.95564";
    expected.grid = true;
    expected.noradId = "43880";
    expected.noradRules = {{kisshex::submit::NoradRule::By::Callsign, "DP0ABC", 0, "43881"},
                           {kisshex::submit::NoradRule::By::Port, "", 1, "44444"}};
    expected.servers = {{"https://db.example/api/telemetry/", true},
                        {"http://127.0.0.1:9/x", false}};
    expected.dryRun = true;
    EXPECT_EQ(keys(form_->fieldSettings()), keys(expected));
    std::vector<std::string> problems;
    EXPECT_EQ(keys(station::readSettingsFile(settingsPath_, problems)), keys(expected));
    EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
    form_.reset();

    // Opened again: the same fields, and the file left as it was.
    const std::string written = readBytes(settingsPath_);
    const auto launch = readStationLaunch({"--station"}, settingsPath_);
    ASSERT_FALSE(launch.exitStatus) << launch.message;
    EXPECT_TRUE(launch.notes.empty()) << testing::PrintToString(launch.notes);
    form_ = std::make_unique<StationForm>(settingsPath_, launch.settings, launch.notes);
    form_->setQuitOnClose(false);
    EXPECT_EQ(keys(form_->fieldSettings()), keys(expected));
    EXPECT_EQ(text(form_->BaudBox), "19200");
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 0, 0), "DP0ABC");
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 1, 1), "44444");
    EXPECT_EQ(listRows(form_->NoradRulesGrid), 3); // and the row for the next
    SendMessageW(form_->handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(form_->closed());
    EXPECT_EQ(readBytes(settingsPath_), written);
}

TEST_F(StationTest, ADamagedSettingsFileIsReportedAndTheDefaultsTaken) {
    const std::string path = settingsPath_;
    const struct {
        const char* name;
        std::function<void()> make;
        std::string note;    // after the file's path
        std::string address; // what the fields keep: the first one for none
        bool writable;
    } cases[] = {
        {"not INI", [&] { writeBytes(path, "[source]\nkind=agw\n\x01\x02 garbage\n"); },
         ": line 3 is not INI: no key=value; the defaults are taken", "127.0.0.1:8001", true},
        {"a value out of place",
         [&] { writeBytes(path, "[source]\nkind=carrier pigeon\naddress=host:1\n"); },
         ": source/kind: \"carrier pigeon\" is not kiss-tcp, agw or serial; its default is taken",
         "host:1", true},
        {"cannot be read", [&] { fs::create_directories(path); },
         ": File access denied. The defaults are taken.", "127.0.0.1:8001", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(path, ignored);
        fs::create_directories(fs::path(widen(path)).parent_path());
        c.make();
        const std::string before = fs::is_regular_file(widen(path)) ? readBytes(widen(path)) : "";
        const auto launch = readStationLaunch({"--station"}, path);
        ASSERT_FALSE(launch.exitStatus) << launch.message;
        form_ = std::make_unique<StationForm>(path, launch.settings, launch.notes);
        form_->setQuitOnClose(false);
        pumpFor(150ms);
        EXPECT_NE(text(form_->LogMemo).find(path + c.note), std::string::npos)
            << text(form_->LogMemo);
        station::StationSettings defaults;
        defaults.address = c.address;
        EXPECT_EQ(keys(form_->fieldSettings()), keys(defaults));
        if (c.writable) {
            EXPECT_EQ(readBytes(widen(path)), before) << "replaced before any change";
            // The first change writes a whole file in its place.
            SetWindowTextW(form_->CallsignEdit, L"DL1ABC");
            form_->FieldExit();
            std::vector<std::string> problems;
            defaults.callsign = "DL1ABC";
            EXPECT_EQ(keys(station::readSettingsFile(path, problems)), keys(defaults));
            EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
        }
        form_.reset();
    }
}

// Whether a static control is tall enough for its text wrapped at its width.
bool shownWhole(HWND label) {
    RECT r;
    GetClientRect(label, &r);
    const std::wstring words = widen(text(label));
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT needed{0, 0, r.right, 0};
    DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    return needed.bottom <= r.bottom;
}

// At its first start, with no settings file, the window can start at once against a TNC
// program on this machine, as the Qt window can: the address is the core's first one.
TEST_F(StationTest, AtItsFirstStartTheWindowCanStart) {
    open(station::StationSettings{});
    EXPECT_EQ(text(form_->AddressEdit), "127.0.0.1:8001");
    EXPECT_EQ(text(form_->AddressProblem), "");
    EXPECT_TRUE(IsWindowEnabled(form_->StartButton));
}

// Problems longer than their two lines take more and push those below them down: each is
// shown whole, none over another.
TEST_F(StationTest, LongProblemsAreShownWholeOneBelowAnother) {
    station::StationSettings s = settings("127.0.0.1:8001");
    s.source = station::SourceKind::Serial;
    open(s);
    SetWindowTextW(form_->DeviceEdit, L"");
    SetWindowTextW(form_->BaudBox, L"123456789");
    SetWindowTextW(form_->TncInitEdit, L"\\q \\q \\q");
    SetWindowTextW(form_->NameEdit, L"a:b/c\\d");
    // Each rule's problem after the one before: more than the four lines beside the rules.
    for (int rule = 0; rule < 3; ++rule) {
        form_->NoradRulesGridEdit(rule, 0, "N0CALL!");
        form_->NoradRulesGridEdit(rule, 1, "43880");
    }
    form_->FieldChange();
    EXPECT_TRUE(text(form_->NoradRulesProblem).starts_with("rule 1 takes"))
        << text(form_->NoradRulesProblem);
    EXPECT_TRUE(shownWhole(form_->NoradRulesProblem)) << text(form_->NoradRulesProblem);
    std::vector<RECT> rects;
    for (HWND p : {form_->DeviceProblem, form_->BaudProblem, form_->TncInitProblem,
                   form_->FolderProblem, form_->NameProblem}) {
        EXPECT_TRUE(shownWhole(p)) << text(p);
        if (text(p).empty())
            continue;
        RECT r;
        GetWindowRect(p, &r);
        if (!rects.empty()) {
            EXPECT_GE(r.top, rects.back().bottom) << text(p);
        }
        rects.push_back(r);
    }
    EXPECT_GE(rects.size(), 3u);
}

// A field with a problem shows it beside itself and keeps Start disabled; Start then records
// nothing. Put right, the problem goes and Start is enabled.
TEST_F(StationTest, AFieldsProblemKeepsStartDisabled) {
    const std::string url = "http://127.0.0.1:9/api/telemetry/";
    const std::string missing = narrow((dir_.path / L"missing").wstring());
    const struct {
        const char* name;
        HWND StationForm::*field;
        std::string bad, good;
        HWND StationForm::*problem;
        std::string message;
        bool serial = false;
        bool exact = false; // the position by latitude and longitude, not a locator
    } cases[] = {
        {"port", &StationForm::AddressEdit, "127.0.0.1:99999", "127.0.0.1:8001",
         &StationForm::AddressProblem,
         "bad port \"99999\" in 127.0.0.1:99999 (a number from 1 to 65535)"},
        {"no host", &StationForm::AddressEdit, ":8001", "127.0.0.1:8001",
         &StationForm::AddressProblem, "no host in :8001"},
        {"no address", &StationForm::AddressEdit, "", "127.0.0.1:8001",
         &StationForm::AddressProblem, "no host in an empty address (HOST:PORT)"},
        {"device", &StationForm::DeviceEdit, "", "COM1", &StationForm::DeviceProblem,
         "takes the serial line's device", true},
        {"baud", &StationForm::BaudBox, "12", "9600", &StationForm::BaudProblem,
         "12: not a speed this system's serial lines take (1200, 9600, 19200, 38400, 57600, "
         "115200, ...)",
         true},
        {"folder", &StationForm::FolderEdit, missing, narrow(out_.wstring()),
         &StationForm::FolderProblem, "File not found."},
        {"name", &StationForm::NameEdit, "a:b", "pass", &StationForm::NameProblem,
         "takes a file name without '\\', ':' or '/'"},
        {"call sign", &StationForm::CallsignEdit, "", "DL1ABC-7", &StationForm::CallsignProblem,
         "forwarding needs --callsign"},
        {"latitude", &StationForm::LatitudeEdit, "91", "49.73145", &StationForm::LatitudeProblem,
         "takes degrees from -90 to 90 with up to 6 decimals, or the form 49.73145N", false, true},
        {"both positions", &StationForm::LocatorEdit, "JO31", "", &StationForm::LocatorProblem,
         "give --locator or --latitude and --longitude, not both", false, true},
        {"locator", &StationForm::LocatorEdit, "ZZ99", "JO31le", &StationForm::LocatorProblem,
         "takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, JO31le34)"},
        {"NORAD ID", &StationForm::NoradEdit, "43880a", "43880", &StationForm::NoradProblem,
         "takes a NORAD catalogue number (digits)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        station::StationSettings s = settings("127.0.0.1:8001", {url});
        if (c.serial) {
            s.source = station::SourceKind::Serial;
            s.serial.device = "COM1";
        }
        if (c.exact) {
            s.locator.clear();
            s.latitude = "49.73145";
            s.longitude = "-8.95564";
        }
        open(s);
        ASSERT_TRUE(IsWindowEnabled(form_->StartButton)) << text(form_->ServersProblem);
        HWND field = (*form_).*c.field;
        SetWindowTextW(field, widen(c.bad).c_str());
        form_->FieldChange();
        EXPECT_EQ(text((*form_).*c.problem), c.message);
        EXPECT_TRUE(shownWhole((*form_).*c.problem)) << "cut short";
        for (HWND other : {form_->AddressProblem, form_->DeviceProblem, form_->BaudProblem,
                           form_->TncInitProblem, form_->FolderProblem, form_->NameProblem,
                           form_->CallsignProblem, form_->LatitudeProblem, form_->LongitudeProblem,
                           form_->LocatorProblem, form_->NoradProblem, form_->NoradRulesProblem,
                           form_->ServersProblem})
            if (other != (*form_).*c.problem) {
                EXPECT_EQ(text(other), "") << text(other);
            }
        EXPECT_FALSE(IsWindowEnabled(form_->StartButton));
        form_->StartButtonClick();
        EXPECT_EQ(form_->run(), nullptr);
        pumpFor(100ms);
        EXPECT_TRUE(fs::is_empty(out_)) << "something was recorded";
        SetWindowTextW(field, widen(c.good).c_str());
        form_->FieldChange();
        EXPECT_EQ(text((*form_).*c.problem), "");
        EXPECT_TRUE(IsWindowEnabled(form_->StartButton));
        form_.reset();
    }

    // The lists' problems: a server's URL, one server twice, a NORAD rule.
    open(settings("127.0.0.1:8001", {url}));
    SetWindowTextW(form_->ServerEdit, L"ftp://example/");
    form_->AddServerButtonClick();
    EXPECT_EQ(text(form_->ServersProblem), "takes an http:// or https:// URL");
    EXPECT_FALSE(IsWindowEnabled(form_->StartButton));
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED;
    select.state = LVIS_SELECTED;
    SendMessageW(form_->ServerList, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    form_->RemoveServerButtonClick();
    EXPECT_EQ(text(form_->ServersProblem), "");
    SetWindowTextW(form_->ServerEdit, L"HTTP://127.0.0.1:9/api/telemetry/");
    form_->AddServerButtonClick();
    EXPECT_EQ(text(form_->ServersProblem), "HTTP://127.0.0.1:9/api/telemetry/ given twice");
    EXPECT_FALSE(IsWindowEnabled(form_->StartButton));
    SendMessageW(form_->ServerList, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&select));
    form_->RemoveServerButtonClick();
    form_->NoradRulesGridEdit(0, 0, "N0CALL!");
    form_->NoradRulesGridEdit(0, 1, "43880");
    EXPECT_EQ(text(form_->NoradRulesProblem),
              "rule 1 takes a call sign (DP0ABC, DP0ABC-2) or port:P (0 to 15), and a NORAD ID");
    EXPECT_FALSE(IsWindowEnabled(form_->StartButton));
    form_->NoradRulesGridEdit(0, 0, "N0CALL");
    EXPECT_EQ(text(form_->NoradRulesProblem), "");
    EXPECT_TRUE(IsWindowEnabled(form_->StartButton));
}

// The address's port follows the source's kind as the user switches it; a port of their own
// stays.
TEST_F(StationTest, TheAddressFollowsTheSourceKind) {
    open(settings("127.0.0.1:8001"));
    // Chooses a kind as a user would and gives the address shown afterwards. The handler is called
    // because CB_SETCURSEL sends no notification.
    auto choose = [&](int kind) {
        SendMessageW(form_->SourceKindBox, CB_SETCURSEL, kind, 0);
        form_->SourceKindBoxChange();
        return text(form_->AddressEdit);
    };
    EXPECT_EQ(choose(1), "127.0.0.1:8000");
    // A serial line has no address, so the text stays as it was and only the field is disabled.
    // Going on to kind 0 must still turn 8000 into 8001, although the serial line was chosen in
    // between.
    EXPECT_EQ(choose(2), "127.0.0.1:8000");
    EXPECT_FALSE(IsWindowEnabled(form_->AddressEdit));
    EXPECT_EQ(choose(0), "127.0.0.1:8001");
    // 9001 is the usual port of neither kind, so it counts as the user's own and the switch leaves
    // it alone.
    SetWindowTextW(form_->AddressEdit, L"tnc.local:9001");
    form_->FieldChange();
    EXPECT_EQ(choose(1), "tnc.local:9001");
    EXPECT_EQ(form_->fieldSettings().address, "tnc.local:9001");
}

// A NORAD rule's cells edited in place: Enter keeps, Escape drops, an emptied rule goes.
TEST_F(StationTest, NoradRulesAreEditedInTheirCells) {
    open(settings("127.0.0.1:8001"));
    EXPECT_EQ(listRows(form_->NoradRulesGrid), 1);
    auto edit = [&](int row, int column, const std::string& value, WPARAM key) {
        // Opens the editor over the cell, types and presses the key, and checks that the editor is
        // gone afterwards. The handle is kept in a variable because ruleEditor() is null by then,
        // and IsWindow shows that the window was destroyed and not just hidden.
        form_->NoradRulesGridDblClick(row, column);
        HWND editor = form_->ruleEditor();
        EXPECT_NE(editor, nullptr);
        EXPECT_EQ(GetFocus(), editor);
        EXPECT_EQ(GetParent(editor), form_->NoradRulesGrid);
        SetWindowTextW(editor, widen(value).c_str());
        // Sent to the editor directly, so the key reaches it without passing through a message
        // loop that could treat Enter or Escape as the dialog's own.
        SendMessageW(editor, WM_KEYDOWN, key, 0);
        EXPECT_EQ(form_->ruleEditor(), nullptr);
        EXPECT_FALSE(IsWindow(editor));
    };
    edit(0, 0, "dp0abc-2", VK_RETURN);
    // The cell keeps the letters as typed. Only the rule read from it has the call sign in
    // capitals, as checked further down.
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 0, 0), "dp0abc-2");
    // The rule now started and a new empty row below it.
    EXPECT_EQ(listRows(form_->NoradRulesGrid), 2);
    EXPECT_FALSE(IsWindowEnabled(form_->StartButton)); // a rule without its ID
    edit(0, 1, "1", VK_ESCAPE);
    // The cell was empty before, so dropping the "1" leaves it empty again.
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 0, 1), "");
    edit(0, 1, "43880", VK_RETURN);
    EXPECT_TRUE(IsWindowEnabled(form_->StartButton));
    const std::vector<kisshex::submit::NoradRule> rule = {
        {kisshex::submit::NoradRule::By::Callsign, "DP0ABC-2", 0, "43880"}};
    EXPECT_EQ(form_->fieldSettings().noradRules.size(), 1u);
    EXPECT_EQ(form_->fieldSettings().noradRules[0].callsign, "DP0ABC-2");
    // Leaving the cell keeps what was typed too.
    form_->NoradRulesGridDblClick(5, 0); // past the rows: the row for the next rule
    SetWindowTextW(form_->ruleEditor(), L"port:3");
    // The focus change is delivered before SetFocus returns, so the cell can be checked at once.
    SetFocus(form_->NameEdit);
    EXPECT_EQ(form_->ruleEditor(), nullptr);
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 1, 0), "port:3");
    // Delete takes the selected rule away.
    LVITEMW select{};
    select.stateMask = LVIS_SELECTED;
    select.state = LVIS_SELECTED;
    SendMessageW(form_->NoradRulesGrid, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&select));
    SetFocus(form_->NoradRulesGrid);
    SendMessageW(form_->NoradRulesGrid, WM_KEYDOWN, VK_DELETE, 0);
    // Two rules and the empty row were there; one rule and the empty row remain, and the second
    // rule has moved up to row 0.
    EXPECT_EQ(listRows(form_->NoradRulesGrid), 2);
    EXPECT_EQ(listCell(form_->NoradRulesGrid, 0, 0), "port:3");
}

// "Send what is left" after a capture: what one server never took goes through the ledger once
// the server is back; what the other refused goes again only when the user says so for it.
TEST_F(StationTest, SendWhatIsLeftSendsWhatAServerHasNotTaken) {
    // The first server is down for the capture and comes back; the second refuses everything.
    SidsServer a("201", "--outage 0,5"), b("400");
    ASSERT_TRUE(a.started() && b.started()) << a.errors() << b.errors();
    KissServer tnc;
    open(settings(tnc.address(), {a.url(), b.url()}));
    std::vector<Sent> sent(kFrames.begin(), kFrames.begin() + 2);
    startAndSend(tnc, sent);
    // Taken after the frames have arrived, to work out below how much longer the first server has
    // to be waited for.
    const auto began = std::chrono::steady_clock::now();
    // Both servers must be in their final state for this capture: the first still trying, the
    // second with both frames refused. Only then is it clear what the stop leaves behind.
    ASSERT_TRUE(pumpUntil([&] {
        return cell(0, 8).starts_with("retry in") &&
               column(9) == std::vector<std::string>(2, "refused 400");
    }));
    {
        // Lives only in this block, so its timer is gone before the sending further down. IDNO
        // leaves the frames in the .csv.
        QuestionAnswerer leave(IDNO);
        form_->StopButtonClick();
        ASSERT_TRUE(ended());
        EXPECT_EQ(leave.texts.size(), 1u);
    }
    const std::string csv = narrow((out_ / L"pass.csv").wstring());
    // Waits for what is left of 6 s since the frames went, past the 5 given to the server: if 2.5
    // s are gone, it waits 3.5 s more. If more than 6 s are gone the limit is negative and the
    // wait ends at once.
    pumpUntil([] { return false; }, 6s - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - began));
    const std::size_t atB = b.requests().size();

    std::vector<LeftOffer> offers;
    std::vector<bool> again = {false, false};
    // Takes the place of the window that asks, so this test has no modal loop; that window has a
    // test of its own below. again is captured by reference, so changing it later changes the next
    // answer. Its entries go by server, in the order of the offer.
    form_->chooseLeft = [&](HWND, const LeftOffer& offer) -> std::optional<LeftChoice> {
        offers.push_back(offer);
        return LeftChoice{offer.currentCsv, again};
    };
    auto sendWhatIsLeft = [&] {
        // The sending goes on after the click has returned. The progress bar shows that it has
        // begun, and its disappearance that the window has taken the end; meanwhile the same
        // button serves to stop it.
        form_->SendLeftButtonClick();
        EXPECT_TRUE(IsWindowVisible(form_->SendLeftProgress));
        EXPECT_EQ(text(form_->SendLeftButton), "Stop &sending");
        ASSERT_TRUE(pumpUntil([&] { return !IsWindowVisible(form_->SendLeftProgress); }));
        EXPECT_EQ(text(form_->SendLeftButton), "Send what is &left");
    };
    sendWhatIsLeft();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].currentCsv, csv);
    EXPECT_EQ(offers[0].servers, (std::vector<std::string>{a.url(), b.url()}));
    // Nothing was refused by the first server, which was only out of reach, and both frames by the
    // second.
    EXPECT_EQ(offers[0].refusedCount, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(column(8), std::vector<std::string>(2, "sent 201"));
    EXPECT_EQ(column(9), std::vector<std::string>(2, "refused 400"));
    // Counting the requests proves it at the server itself; the cell would show "refused 400" even
    // if the frames had gone again and been refused again.
    EXPECT_EQ(b.requests().size(), atB) << "what was refused went again";
    const std::string log = text(form_->LogMemo);
    EXPECT_NE(log.find("sending what is left of " + csv), std::string::npos) << log;
    EXPECT_NE(log.find("sent what is left to " + a.url() +
                       ": 2 sent, 0 skipped as already sent, 0 unknown, 0 failed\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("sent what is left to " + b.url() +
                       ": 0 sent, 0 skipped as already sent, 0 unknown, 0 failed, 2 refused "
                       "before, passed over"),
              std::string::npos)
        << log;

    // Again, the refused ones too: only they go, and only to the server that refused them.
    const std::size_t atA = a.requests().size();
    // True only for the second server, so the two runs differ in nothing but this.
    again = {false, true};
    sendWhatIsLeft();
    EXPECT_EQ(a.requests().size(), atA) << "the ledger has them";
    EXPECT_EQ(b.requests().size(), atB + 2);
    std::vector<std::string> taken;
    // The log may also hold requests from the outage, so only those answered 201 are kept. Each
    // frame must be among them once, after the capture and two further runs.
    for (const auto& r : a.requests())
        if (r.at("answer") == "201")
            taken.push_back(r.at("form.frame"));
    EXPECT_EQ(taken,
              (std::vector<std::string>{model::hex(sent[0].plain), model::hex(sent[1].plain)}));
}

// The window that asks what to send: this capture's frame log, each server choosing whether what
// it refused goes again (refusals of earlier runs too), or another frame log to the fields'
// servers, which passes over what they refused.
TEST(SendLeftWindow, AsksWhichFramesGo) {
    const LeftOffer offer{"C:\\caps\\pass.csv", {"http://a/", "http://b/"}, {0, 3}};
    std::function<std::optional<std::string>(HWND)> chooser = [](HWND) {
        return std::optional<std::string>("C:\\other\\old.csv");
    };
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                 400, 300, nullptr, nullptr, nullptr, nullptr);
    std::vector<std::string> seen;
    {
        WindowDriver driver(L"TSendLeftForm", [&](HWND w) {
            auto state = [&](int id) {
                HWND c = GetDlgItem(w, id);
                return std::string(IsWindowEnabled(c) ? "enabled " : "disabled ") +
                       (SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? "checked" : "clear");
            };
            seen = {state(idThisCapture), state(idRefusedFirst), state(idRefusedFirst + 1),
                    text(GetDlgItem(w, idRefusedFirst + 1))};
            EXPECT_FALSE(IsWindowEnabled(owner)); // modal
            SendMessageW(GetDlgItem(w, idRefusedFirst + 1), BM_CLICK, 0, 0);
            SendMessageW(GetDlgItem(w, IDOK), BM_CLICK, 0, 0);
        });
        const auto choice = askWhatIsLeft(owner, offer, chooser, 1.0);
        EXPECT_TRUE(driver.drove);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->csvPath, offer.currentCsv);
        EXPECT_EQ(choice->sendRefused, (std::vector<bool>{false, true}));
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"enabled checked", "enabled clear", "enabled clear",
                                              "Also what http://b/ refused (3 in this capture)"}));
    {
        // Another frame log, chosen with the open dialog; what was refused stays passed over.
        WindowDriver driver(L"TSendLeftForm", [&](HWND w) {
            SendMessageW(GetDlgItem(w, idRefusedFirst + 1), BM_CLICK, 0, 0);
            SendMessageW(GetDlgItem(w, idOtherCsvButton), BM_CLICK, 0, 0);
            seen = {text(GetDlgItem(w, idOtherCsvEdit)),
                    IsWindowEnabled(GetDlgItem(w, idRefusedFirst + 1)) ? "enabled" : "disabled"};
            SendMessageW(GetDlgItem(w, IDOK), BM_CLICK, 0, 0);
        });
        const auto choice = askWhatIsLeft(owner, offer, chooser, 1.0);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->csvPath, "C:\\other\\old.csv");
        EXPECT_EQ(choice->sendRefused, (std::vector<bool>{false, false}));
        EXPECT_EQ(seen, (std::vector<std::string>{"C:\\other\\old.csv", "disabled"}));
    }
    {
        WindowDriver driver(L"TSendLeftForm", [&](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); });
        EXPECT_FALSE(askWhatIsLeft(owner, offer, chooser, 1.0));
    }
    DestroyWindow(owner);
}

// kisshex.exe --station [OPTIONS] [--start]: the options fill the fields in place of what the
// file kept; usage errors end the program with status 2.
TEST_F(StationTest, StationOptionsFillTheFields) {
    const std::string url = "http://127.0.0.1:9/api/telemetry/";
    station::StationSettings kept;
    kept.address = "10.0.0.1:8001";
    kept.callsign = "KEPT";
    kept.locator = "JO31";
    kept.noradId = "1";
    kept.servers = {{url, true}, {"http://other.example/x", false}};
    kept.noradRules = {{kisshex::submit::NoradRule::By::Port, "", 2, "2"}};
    fs::create_directories(fs::path(widen(settingsPath_)).parent_path());
    station::writeSettingsFile(settingsPath_, kept);
    const std::string before = readBytes(widen(settingsPath_));

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::function<void(station::StationSettings&)> change; // to what was kept
        bool start;
    } filled[] = {
        {"nothing given", {"--station"}, [](auto&) {}, false},
        {"--start alone", {"--start", "--station"}, [](auto&) {}, true},
        {"a source, its files and the station",
         {"--station", "--agw", "127.0.0.1:8000", "-o", "C:\\caps", "--name", "sat", "--callsign",
          "DL1ABC-7", "--norad", "43880", "--dry-run", "--start"},
         [](auto& s) {
             s.source = station::SourceKind::Agw;
             s.address = "127.0.0.1:8000";
             s.folder = "C:\\caps";
             s.name = "sat";
             s.callsign = "DL1ABC-7";
             // The single ID replaces the rules kept as well.
             s.noradId = "43880";
             s.noradRules.clear();
             s.dryRun = true;
         },
         true},
        {"a serial line",
         {"--station", "--serial", "COM3", "--baud", "1200", "--rtscts", "--tnc-init", "KISS\\r"},
         [](auto& s) {
             s.source = station::SourceKind::Serial;
             s.serial = {"COM3", 1200, true};
             s.tncInit = "KISS\\r";
         },
         false},
        // Servers, rules and the position given replace those kept, rather than add to them.
        {"servers, rules and a position",
         {"--station", "--forward", url, "--callsign", "DL2XYZ", "--norad-rule", "port:1=44444",
          "--latitude", "1.5", "--longitude=-2"},
         [&](auto& s) {
             s.servers = {{url, true}};
             s.callsign = "DL2XYZ";
             s.noradId.clear();
             s.noradRules = {{kisshex::submit::NoradRule::By::Port, "", 1, "44444"}};
             s.locator.clear();
             s.latitude = "1.5";
             s.longitude = "-2";
         },
         false},
    };
    for (const auto& c : filled) {
        SCOPED_TRACE(c.name);
        const StationLaunch launch = readStationLaunch(c.args, settingsPath_);
        ASSERT_FALSE(launch.exitStatus) << launch.message;
        station::StationSettings expected = kept;
        c.change(expected);
        EXPECT_EQ(keys(launch.settings), keys(expected));
        EXPECT_EQ(launch.start, c.start);
        form_ = std::make_unique<StationForm>(settingsPath_, launch.settings, launch.notes);
        form_->setQuitOnClose(false);
        EXPECT_EQ(keys(form_->fieldSettings()), keys(expected));
        form_.reset();
        EXPECT_EQ(readBytes(widen(settingsPath_)), before) << "the options were written";
    }

    const std::string usage =
        "Usage: kisshex [FILE]\n       kisshex --station [OPTIONS] [--start]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } ended[] = {
        {{"--station", "--bogus"}, 2, "kisshex: unknown option --bogus\n" + usage},
        {{"--station", "capture.kss"}, 2, "kisshex: no FILE with --station\n" + usage},
        {{"--station", "--agw", "a", "--connect", "b"},
         2,
         "kisshex: one source at a time: --connect, --agw or --serial\n" + usage},
        {{"--station", "--locator", "ZZ"},
         2,
         "kisshex: --locator takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, "
         "JO31le34)\n" +
             usage},
        {{"--station", "--name"}, 2, "kisshex: --name needs a value\n" + usage},
        // Answered as kisshex --station --version is on Linux.
        {{"--station", "--version"}, 0, "kisshex " + std::string(kisshex::kVersion) + "\n"},
        // As on kisshex-cli's command line: a server comes with the station's options.
        {{"--station", "--forward", "http://127.0.0.1:9/api/telemetry/"},
         2,
         "kisshex: --forward needs --norad, --callsign, --latitude and --longitude (or "
         "--locator)\n" +
             usage},
    };
    for (const auto& c : ended) {
        const StationLaunch launch = readStationLaunch(c.args, settingsPath_);
        ASSERT_TRUE(launch.exitStatus) << c.args[1];
        EXPECT_EQ(*launch.exitStatus, c.status);
        EXPECT_EQ(launch.message, c.message);
    }
    const StationLaunch help = readStationLaunch({"--station", "--help"}, settingsPath_);
    ASSERT_TRUE(help.exitStatus);
    EXPECT_EQ(*help.exitStatus, 0);
    EXPECT_TRUE(help.message.starts_with(usage)) << help.message;
    EXPECT_TRUE(asksForStation({"--start", "--station"}));
    EXPECT_FALSE(asksForStation({"--", "--station"}));
    EXPECT_FALSE(asksForStation({"capture.kss"}));
}

} // namespace
