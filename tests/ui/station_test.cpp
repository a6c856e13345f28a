// The station window in process (offscreen), as a user drives it: started against the tests'
// scripted KISS server and their telemetry server, its rows and each server's state as the
// servers answer, Stop and closing while frames wait (both answers of the question, given from
// the event loop the question runs), Send what is left, the settings file, the problems beside
// the fields, and the command line that fills them. Expected cells, counts and files come from
// the tests' plain models.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <functional>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "arguments.h"
#include "frames_model.h"
#include "kiss_server.h"
#include "live_support.h"
#include "settings_file.h"
#include "station_form.h"
#include "test_server.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;
using ui::StationForm;

/// Runs the event loop until `done` or `limit`; true when done.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QTest::qWait(20);
    }
    return true;
}

/// Clicks the button named `button` of the window named `window` once it shows, from whatever
/// event loop runs then (a modal one too), after `before` has looked at the window. Gives up
/// after 20 s, so that nothing waits for ever.
void answerWhenShown(const QString& window, const QString& button,
                     std::function<void(QWidget*)> before = {}) {
    auto* timer = new QTimer;
    const auto until = std::chrono::steady_clock::now() + 20s;
    QObject::connect(timer, &QTimer::timeout, [=] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() != window || !w->isVisible())
                continue;
            auto* b = w->findChild<QAbstractButton*>(button);
            if (!b)
                continue;
            if (before)
                before(w);
            timer->stop();
            timer->deleteLater();
            b->click();
            return;
        }
        if (std::chrono::steady_clock::now() > until) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

std::string text(const QLineEdit* edit) {
    return edit->text().toStdString();
}
std::string text(const QLabel* label) {
    return label->text().toStdString();
}
std::string text(const QPlainTextEdit* memo) {
    return memo->toPlainText().toStdString();
}

// The frames the tests' TNC sends: AX.25 frames of three stations, the bytes KISS escapes in
// one, and two bytes that are no AX.25 header.
struct Frame {
    std::string bytes;
    std::string source, destination; // as the table shows them
    std::string noradId;             // by the rules the station is given
};

std::vector<Frame> framesHeard() {
    return {
        {model::ax25Frame("N0CALL-7", "APRS", {}, ">station test 1"), "N0CALL-7", "APRS", "43880"},
        {model::ax25Frame("DP0ABC", "CQ", {"WIDE1-1"}, "telemetry \xC0\xDB end"), "DP0ABC", "CQ",
         "43881"},
        {model::ax25Frame("N0CALL", "BEACON", {}, std::string(30, 'x')), "N0CALL", "BEACON",
         "43880"},
        {model::bytes({0x41, 0x42}), "", "", "43880"},
    };
}

std::string kissStream(const std::vector<Frame>& frames) {
    std::vector<model::TypedFrame> typed;
    for (const Frame& f : frames)
        typed.push_back({0x00, model::escape(f.bytes)});
    return model::stream(typed);
}

// A TNC that sends `frames` once a client is there, `gapMs` apart, and then holds the line.
test::Script tncSending(const std::vector<Frame>& frames, int gapMs = 30) {
    std::vector<test::Step> steps = {test::pause(200)};
    for (const Frame& f : frames) {
        steps.push_back(test::sendBytes(kissStream({f})));
        steps.push_back(test::pause(gapMs));
    }
    return {steps};
}

/// A row as the table shows it: number, time of its .csv row (without the T and the Z), KISS
/// port, calls, NORAD ID, length, the first 8 bytes, then its state at each server.
std::vector<std::string> rowCells(std::size_t index, const std::string& csvTime, const Frame& f,
                                  const std::vector<std::string>& states) {
    std::string time = csvTime;
    time[10] = ' ';
    time.pop_back();
    std::string head = model::groups(f.bytes.substr(0, 8));
    head.pop_back();
    if (f.bytes.size() > 8)
        head += " ...";
    std::vector<std::string> cells = {
        std::to_string(index + 1),      time, "0", f.source, f.destination, f.noradId,
        std::to_string(f.bytes.size()), head};
    cells.insert(cells.end(), states.begin(), states.end());
    return cells;
}

class StationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "out");
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            qunsetenv(name);
    }
    void TearDown() override {
        // Whatever a test left open is ended before its folder goes.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() != QLatin1String("StationForm"))
                w->close();
        }
        QTest::qWait(10);
    }

    std::string settingsPath() const { return dir / "config/station.ini"; }
    std::string base() const { return dir / "out/pass"; }

    /// The options of a station forwarding to `urls` from the TNC at `port`.
    std::vector<std::string> stationOptions(int port, const std::vector<std::string>& urls) const {
        std::vector<std::string> o = {"--connect",    "127.0.0.1:" + std::to_string(port),
                                      "-o",           dir / "out",
                                      "--name",       "pass",
                                      "--ledger",     dir / "ledger.csv",
                                      "--norad",      "43880",
                                      "--norad-rule", "DP0ABC=43881",
                                      "--callsign",   "N0CALL",
                                      "--locator",    "JO31le"};
        for (const std::string& url : urls)
            o.insert(o.end(), {"--forward", url});
        return o;
    }

    /// The window as `kisshex --station OPTIONS` opens it, shown.
    std::unique_ptr<StationForm> open(const std::vector<std::string>& options,
                                      bool* start = nullptr) {
        std::vector<std::string> args = {"kisshex", "--station"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        app::Arguments arguments;
        const auto status = app::parseArguments(static_cast<int>(args.size()), argv.data(),
                                                arguments, stdout, stderr);
        EXPECT_EQ(status, std::nullopt);
        auto form = std::make_unique<StationForm>(QString::fromStdString(settingsPath()));
        form->takeOptions(arguments.stationOptions, arguments.given);
        if (start)
            *start = arguments.start;
        if (arguments.start)
            form->startWhenShown();
        form->show();
        return form;
    }

    static std::string cell(const StationForm& form, int row, int column) {
        return form.frames().index(row, column).data().toString().toStdString();
    }
    static std::vector<std::string> row(const StationForm& form, int r) {
        std::vector<std::string> cells;
        for (int c = 0; c < form.frames().columnCount(); ++c)
            cells.push_back(cell(form, r, c));
        return cells;
    }
    static bool rowsAre(const StationForm& form, int rows) {
        return form.frames().rowCount() == rows;
    }

    /// Stops a capture with nothing waiting: no question, ended at once.
    static void stopAndWait(StationForm& form) {
        QTest::mouseClick(form.StopButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !form.capturing(); }, 15s)) << text(form.LogMemo);
    }

    /// The logged requests that carry `frame`.
    static std::vector<test::Request> requestsFor(const test::TestServer& server,
                                                  const std::string& frame) {
        std::vector<test::Request> out;
        for (const test::Request& r : server.requests()) {
            if (r.count("form.frame") && r.at("form.frame") == model::hex(frame))
                out.push_back(r);
        }
        return out;
    }

    TempDir dir;
};

// Two servers: the first takes every frame, the second only those of the NORAD ID it knows and
// refuses the others with 400. The rows show each frame with the state at each, the status line
// counts both, the notes say each refusal as kisshex-cli does, a chosen row shows its details;
// Stop with nothing waiting ends at once and leaves the files whole.
TEST_F(StationWindow, RowsAndEachServersStateAsTheServersAnswer) {
    const std::vector<Frame> frames = framesHeard();
    test::KissServer tnc(tncSending(frames));
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    test::TestServer takesAll(dir / "a", test::answering("201"));
    test::TestServer knowsOne(dir / "b", test::answering("norad", "43881"));
    const std::string urlA = takesAll.url(), urlB = knowsOne.url();

    auto form = open(stationOptions(tnc.port(), {urlA, urlB}));
    ASSERT_TRUE(form->StartButton->isEnabled()) << text(form->LogMemo);
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    ASSERT_TRUE(form->capturing());
    EXPECT_FALSE(form->StartButton->isEnabled());
    EXPECT_FALSE(form->AddressEdit->isEnabled());

    const int last = 8 + 1;
    ASSERT_TRUE(waitFor([&] {
        if (!rowsAre(*form, 4))
            return false;
        for (int r = 0; r < 4; ++r) {
            if (cell(*form, r, 8) == "waiting" || cell(*form, r, last) == "waiting")
                return false;
        }
        return true;
    })) << text(form->LogMemo);
    EXPECT_EQ(form->windowTitle().toStdString(), "Kisshex Station - pass");
    EXPECT_EQ(test::withoutClockWords(text(form->LinkLabel)), "connected");

    const std::vector<test::CsvRow> csv = test::expectCaptureAgrees(base());
    ASSERT_EQ(csv.size(), 4u);
    for (int r = 0; r < 4; ++r) {
        const Frame& f = frames[static_cast<std::size_t>(r)];
        const std::string atB = f.noradId == "43881" ? "sent 201" : "refused 400";
        EXPECT_EQ(row(*form, r),
                  rowCells(static_cast<std::size_t>(r), csv[r].time, f, {"sent 201", atB}))
            << "row " << r;
    }
    EXPECT_EQ(form->frames().headerData(8, Qt::Horizontal, Qt::DisplayRole).toString(),
              QString::fromStdString(urlA));
    // The view was told of every row, not only the model holding them.
    EXPECT_EQ(form->FramesTable->verticalHeader()->count(), 4);

    // The refusals as the command line words them.
    const std::string log = text(form->LogMemo);
    for (int r : {0, 2, 3}) {
        const std::string refusal = "forward to " + urlB + ": " + base() + ".csv line " +
                                    std::to_string(r + 2) + " (" + csv[r].time +
                                    "): failed: HTTP 400: {\"noradID\": [\"Unknown NORAD ID\"]}";
        EXPECT_NE(log.find(refusal), std::string::npos) << refusal << "\n" << log;
    }

    std::uint64_t bytes = kissStream(frames).size();
    const std::string counts = "frames 4, bytes received " + std::to_string(bytes) +
                               ", reconnections 0  |  " + urlA +
                               ": 4 sent, 0 waiting, 0 failed, 0 unknown, answering  |  " + urlB +
                               ": 1 sent, 0 waiting, 3 failed, 0 unknown, answering";
    EXPECT_TRUE(waitFor([&] { return text(form->StatusLine) == counts; }, 5s))
        << text(form->StatusLine) << "\n"
        << counts;

    // The second frame chosen: its whole bytes, the fields sent, each server's answer.
    form->FramesTable->selectRow(1);
    const std::string details = text(form->DetailsMemo);
    const std::string& plain = frames[1].bytes;
    std::string hex;
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        std::string line = model::groups(plain.substr(at, 16));
        line.pop_back();
        hex += line + "\n";
    }
    EXPECT_NE(details.find("Frame 2, " + base() + ".csv line 3, received " + csv[1].time +
                           ", KISS port 0, " + std::to_string(plain.size()) + " bytes\n" + hex),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("  noradID=43881\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  frame=" + model::hex(plain) + "\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  " + urlA + ": sent 201; HTTP 201: status 201\n"), std::string::npos)
        << details;
    EXPECT_TRUE(form->DetailsMemo->isReadOnly());

    stopAndWait(*form);
    EXPECT_EQ(form->windowTitle().toStdString(), "Kisshex Station");
    EXPECT_TRUE(form->StartButton->isEnabled());
    std::vector<model::TypedFrame> typed;
    for (const Frame& f : frames)
        typed.push_back({0x00, model::escape(f.bytes)});
    test::expectCaptured(base(), typed);
    // Each frame once at each server, in order.
    for (const test::TestServer* server : {&takesAll, &knowsOne}) {
        const std::vector<test::Request> got = server->requests();
        ASSERT_EQ(got.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(got[i].at("form.frame"), model::hex(frames[i].bytes)) << i;
    }
}

// A GET of the status page's on 127.0.0.1: the status and the body; status 0 when nothing
// answered within 5 s.
std::pair<long, std::string> pageGet(int port, const std::string& path) {
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char* data, std::size_t, std::size_t n, void* to) {
                         static_cast<std::string*>(to)->append(data, n);
                         return n;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, body};
}

// A socket listening on 127.0.0.1 at a port the system picks, held while it lives.
struct HeldPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    HeldPort() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("no port to hold");
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { release(); }
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The Status page field serves the window's station while a capture runs: each frame's row and
// its state at the server as the table shows them, and nothing once it has ended. A port another
// program holds is said, and the capture goes on without its page.
TEST_F(StationWindow, TheStatusPageShowsWhatTheTableShowsWhileTheCaptureRuns) {
    const std::vector<Frame> frames = framesHeard();
    for (bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "port taken" : "port free");
        fs::remove_all(dir / "out");
        fs::remove(dir / "ledger.csv");
        fs::create_directories(dir / "out");
        const fs::path serverDir = dir / (taken ? "server-taken" : "server-free");
        fs::create_directories(serverDir);
        test::KissServer tnc(tncSending(frames));
        test::TestServer server(serverDir, test::answering("201"));
        HeldPort held;
        const int port = held.port;
        if (!taken)
            held.release();
        std::vector<std::string> options = stationOptions(tnc.port(), {server.url()});
        options.insert(options.end(), {"--http", std::to_string(port)});
        auto form = open(options);
        EXPECT_EQ(text(form->HttpEdit), std::to_string(port));
        ASSERT_TRUE(form->StartButton->isEnabled()) << text(form->LogMemo);
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            if (!rowsAre(*form, 4))
                return false;
            for (int r = 0; r < 4; ++r) {
                if (cell(*form, r, 8) != "sent 201")
                    return false;
            }
            return true;
        })) << text(form->LogMemo);
        const std::string where = "http://127.0.0.1:" + std::to_string(port) + "/";
        if (taken) {
            EXPECT_NE(text(form->LogMemo).find("--http " + std::to_string(port) +
                                               ": cannot listen: Address already in use; the "
                                               "capture goes on without its status page"),
                      std::string::npos)
                << text(form->LogMemo);
        } else {
            EXPECT_NE(text(form->LogMemo).find("status page on " + where + " (this machine only)"),
                      std::string::npos)
                << text(form->LogMemo);
            // The page is a poll behind the table at most.
            nlohmann::json status;
            EXPECT_TRUE(waitFor([&] {
                const auto [code, body] = pageGet(port, "/api/status");
                if (code != 200)
                    return false;
                status = nlohmann::json::parse(body);
                return status["recent"].size() == 4 &&
                       status["servers"][0]["sent"] == 4;
            }, 10s)) << status.dump();
            EXPECT_EQ(status["frames"], 4);
            for (std::size_t r = 0; r < 4; ++r) {
                const nlohmann::json& f = status["recent"][r];
                EXPECT_EQ(f["n"], r + 1);
                EXPECT_EQ(f["source"], frames[r].source) << r;
                EXPECT_EQ(f["norad"], frames[r].noradId) << r;
                EXPECT_EQ(f["servers"][server.url()], cell(*form, static_cast<int>(r), 8)) << r;
            }
        }
        stopAndWait(*form);
        EXPECT_EQ(pageGet(port, "/api/status").first, 0) << "still served after the capture";
        test::expectCaptureAgrees(base());
        EXPECT_EQ(server.requests().size(), frames.size());
    }
}

// A server that answers 503 and then 201: the row shows the retry, then the frame as sent.
TEST_F(StationWindow, AFrameNotTakenYetShowsItsRetryAndThenItsSending) {
    const std::vector<Frame> frames = {framesHeard()[0]};
    test::KissServer tnc(tncSending(frames));
    fs::create_directory(dir / "server");
    test::TestServer server(dir / "server", test::answering("503,201"));

    auto form = open(stationOptions(tnc.port(), {server.url()}));
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rowsAre(*form, 1) && cell(*form, 0, 8) != "waiting"; }))
        << text(form->LogMemo);
    EXPECT_EQ(cell(*form, 0, 8), "retry in 1 s (503)");
    ASSERT_TRUE(waitFor([&] { return cell(*form, 0, 8) == "sent 201"; }, 10s)) << cell(*form, 0, 8);
    EXPECT_NE(text(form->LogMemo).find(": HTTP 503: status 503; trying again in 1 s"),
              std::string::npos)
        << text(form->LogMemo);
    stopAndWait(*form);
    EXPECT_EQ(server.requests().size(), 2u);
}

// The frames waiting for a server are the data frames with bytes: a TNC's other frames (in the
// .KSS only) and an empty one (sent nowhere) are none of them.
TEST_F(StationWindow, TheFramesWaitingAreTheDataFramesToSend) {
    std::vector<model::TypedFrame> typed;
    for (const Frame& f : framesHeard())
        typed.push_back({0x00, model::escape(f.bytes)});
    typed.insert(typed.begin() + 1, {0x06, "x"}); // a TNC's command
    typed.push_back({0x00, ""});
    typed.push_back({0x10, model::escape(framesHeard()[0].bytes)});
    test::KissServer tnc({{test::pause(200), test::sendBytes(model::stream(typed))}});
    fs::create_directory(dir / "server");
    test::TestServer server(dir / "server", test::answering("503"));
    auto form = open(stationOptions(tnc.port(), {server.url()}));
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return rowsAre(*form, 6) && cell(*form, 0, 8).starts_with("retry");
    })) << text(form->LogMemo);
    EXPECT_EQ(cell(*form, 4, 8), "not sent: empty");
    ASSERT_TRUE(waitFor([&] {
        return text(form->StatusLine).find(server.url() + ": 0 sent, 5 waiting,") !=
               std::string::npos;
    })) << text(form->StatusLine);
    EXPECT_NE(text(form->StatusLine).find("frames 6,"), std::string::npos)
        << text(form->StatusLine);
    answerWhenShown(QStringLiteral("StopQuestion"), QStringLiteral("LeaveButton"));
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->capturing(); })) << text(form->LogMemo);
}

// Closing while frames wait for a slow server asks first. Waiting shows the count falling and
// closes once every frame is sent; leaving them closes at once with the rest in the frame log,
// which Send what is left then sends: nothing lost either way, nothing sent twice, the files
// whole.
TEST_F(StationWindow, ClosingWhileFramesWaitAsksAndLosesNothingEitherWay) {
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({model::ax25Frame("N0CALL-" + std::to_string(i + 1), "APRS", {},
                                           ">slow " + std::to_string(i)),
                          "N0CALL-" + std::to_string(i + 1), "APRS", "43880"});
    for (const char* answer : {"WaitButton", "LeaveButton"}) {
        SCOPED_TRACE(answer);
        const TempDir run;
        fs::create_directories(run / "server");
        test::TestServer server(run / "server", test::answering("201", "", "", "0.4"));
        test::KissServer tnc(tncSending(frames, 5));
        auto form = open({"--connect", "127.0.0.1:" + std::to_string(tnc.port()), "-o", dir / "out",
                          "--name", answer, "--ledger", run / "ledger.csv", "--norad", "43880",
                          "--callsign", "N0CALL", "--locator", "JO31", "--forward", server.url()});
        QTest::mouseClick(form->StartButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return rowsAre(*form, 6); })) << text(form->LogMemo);
        ASSERT_LT(server.requests().size(), 5u) << "the server is too quick for this test";

        std::string question;
        std::vector<std::string> waitTexts;
        answerWhenShown(
            QStringLiteral("StopQuestion"), QString::fromLatin1(answer),
            [&](QWidget* box) { question = static_cast<QMessageBox*>(box)->text().toStdString(); });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("WaitDialog") && w->isVisible()) {
                    const std::string t = text(w->findChild<QLabel*>(QStringLiteral("WaitText")));
                    if (waitTexts.empty() || waitTexts.back() != t)
                        waitTexts.push_back(t);
                }
            }
        });
        watch.start(10);
        form->close();
        ASSERT_TRUE(waitFor([&] { return !form->isVisible(); }, 30s)) << text(form->LogMemo);
        watch.stop();
        EXPECT_FALSE(form->capturing());

        EXPECT_TRUE(question.find(" still wait to be sent: ") != std::string::npos &&
                    question.find("Wait for them (at most 10 s), or leave them in " + dir / "out/" +
                                  answer + ".csv") != std::string::npos)
            << question;
        std::vector<model::TypedFrame> typed;
        for (const Frame& f : frames)
            typed.push_back({0x00, model::escape(f.bytes)});
        test::expectCaptured(dir / "out/" + answer, typed);

        if (std::string(answer) == "WaitButton") {
            // The count fell while the window waited, and every frame went once.
            auto count = [](const std::string& t) { return std::atoi(t.c_str()); };
            ASSERT_GE(waitTexts.size(), 2u) << "the count did not fall while waiting";
            EXPECT_GT(count(waitTexts.front()), count(waitTexts.back()));
            EXPECT_NE(waitTexts.front().find(" still to send: "), std::string::npos);
            for (const Frame& f : frames)
                EXPECT_EQ(requestsFor(server, f.bytes).size(), 1u) << f.source;
        } else {
            EXPECT_TRUE(waitTexts.empty());
            const std::size_t sentBefore = server.requests().size();
            EXPECT_LT(sentBefore, frames.size());
            // The rest from the frame log, in a window opened again.
            auto again = open({});
            answerWhenShown(
                QStringLiteral("SendLeftDialog"), QStringLiteral("SendButton"), [&](QWidget* d) {
                    d->findChild<QLineEdit*>(QStringLiteral("CsvEdit"))
                        ->setText(QString::fromStdString(dir / "out/" + answer + ".csv"));
                });
            QTest::mouseClick(again->SendLeftButton, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return !again->sendingLeft(); }, 30s))
                << text(again->LogMemo);
            EXPECT_NE(text(again->LogMemo).find("sent what is left to " + server.url() + ": "),
                      std::string::npos)
                << text(again->LogMemo);
            // Every frame reached the server; only the request given up at the stop, whose
            // outcome is unknown, may have gone twice.
            for (const Frame& f : frames) {
                EXPECT_GE(requestsFor(server, f.bytes).size(), 1u) << f.source;
                EXPECT_LE(requestsFor(server, f.bytes).size(), 2u) << f.source;
            }
            EXPECT_LE(server.requests().size(), frames.size() + 1);
        }
    }
}

// A frame refused (400) is passed over by Send what is left unless its server's box is ticked;
// the frames left at a stop during an outage go, and their rows show it.
TEST_F(StationWindow, SendWhatIsLeftPassesOverWhatAServerRefusedUnlessAsked) {
    // The first is refused for its NORAD ID; then the server is down for 4 s.
    const std::vector<Frame> frames = {
        framesHeard()[0],
        framesHeard()[1],
        {model::ax25Frame("DP0ABC", "CQ", {}, "second"), "DP0ABC", "CQ", "43881"}};
    test::KissServer tnc(tncSending(frames, 200));
    fs::create_directory(dir / "server");
    test::ServerOptions options = test::answering("norad", "43881");
    options.outage = "1,4";
    test::TestServer server(dir / "server", options);

    auto form = open(stationOptions(tnc.port(), {server.url()}));
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return rowsAre(*form, 3) && cell(*form, 0, 8) == "refused 400" &&
               cell(*form, 1, 8).starts_with("retry");
    })) << text(form->LogMemo);
    answerWhenShown(QStringLiteral("StopQuestion"), QStringLiteral("LeaveButton"));
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->capturing(); })) << text(form->LogMemo);
    EXPECT_EQ(cell(*form, 0, 8), "refused 400");
    EXPECT_EQ(cell(*form, 1, 8), "left");
    EXPECT_EQ(cell(*form, 2, 8), "left");

    // Once the outage is over: the capture's own frame log, its refusal passed over.
    QTest::qWait(4000);
    answerWhenShown(
        QStringLiteral("SendLeftDialog"), QStringLiteral("SendButton"), [&](QWidget* d) {
            EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("CsvEdit"))->text().toStdString(),
                      base() + ".csv");
            EXPECT_TRUE(d->findChild<QCheckBox*>(QStringLiteral("RefusedCheck1"))->isEnabled());
        });
    QTest::mouseClick(form->SendLeftButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->sendingLeft(); }, 30s)) << text(form->LogMemo);
    EXPECT_EQ(cell(*form, 1, 8), "sent 201");
    EXPECT_EQ(cell(*form, 2, 8), "sent 201");
    EXPECT_EQ(cell(*form, 0, 8), "refused 400");
    EXPECT_EQ(requestsFor(server, frames[0].bytes).size(), 1u);
    for (int i : {1, 2})
        EXPECT_EQ(requestsFor(server, frames[i].bytes).back().at("answer"), "201") << i;
    EXPECT_NE(text(form->LogMemo)
                  .find("sent what is left to " + server.url() +
                        ": 2 sent, 0 skipped as already sent, 0 unknown, 0 failed, 1 refused "
                        "before, passed over"),
              std::string::npos)
        << text(form->LogMemo);

    // Asked for: the refused frame goes again (and is refused again).
    answerWhenShown(QStringLiteral("SendLeftDialog"), QStringLiteral("SendButton"),
                    [&](QWidget* d) {
                        d->findChild<QCheckBox*>(QStringLiteral("RefusedCheck1"))->setChecked(true);
                    });
    QTest::mouseClick(form->SendLeftButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !form->sendingLeft(); }, 30s)) << text(form->LogMemo);
    EXPECT_EQ(requestsFor(server, frames[0].bytes).size(), 2u);
    EXPECT_NE(text(form->LogMemo)
                  .find("sent what is left to " + server.url() +
                        ": 0 sent, 2 skipped as already sent, 0 unknown, 1 failed"),
              std::string::npos)
        << text(form->LogMemo);
}

// The window opens within the screen's free area, at the design's size where there is room;
// at any size Start, Stop and Send what is left stay in sight, only the settings scroll.
TEST_F(StationWindow, OpensWithinTheScreenAndKeepsItsCommandsInSight) {
    auto form = open({});
    QTest::qWait(100);
    const QRect area = form->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(form->frameGeometry()))
        << form->frameGeometry().width() << "x" << form->frameGeometry().height() << " in "
        << area.width() << "x" << area.height();
    auto inSight = [&](QWidget* w) {
        const QRect at(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        return form->rect().contains(at) && w->visibleRegion().boundingRect() == w->rect();
    };
    for (const QSize size : {form->size(), QSize(640, 420), QSize(520, 300)}) {
        form->resize(size);
        QTest::qWait(50);
        for (QWidget* w :
             {static_cast<QWidget*>(form->StartButton), static_cast<QWidget*>(form->StopButton),
              static_cast<QWidget*>(form->SendLeftButton), static_cast<QWidget*>(form->StatusLine)})
            EXPECT_TRUE(inSight(w))
                << w->objectName().toStdString() << " at " << size.width() << "x" << size.height();
    }
}

// What the user sets is written to the file once they stop changing it, with the keys both
// windows read; a window opened on the file shows it again. Opening a window, with options too,
// writes nothing.
TEST_F(StationWindow, TheSettingsGoThroughTheFileAndComeBack) {
    auto form = open({"--connect", "127.0.0.1:8123"});
    QTest::qWait(1000);
    EXPECT_FALSE(fs::exists(settingsPath()));

    auto type = [](QLineEdit* edit, const char* value) {
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(value));
    };
    form->SourceKindBox->setCurrentIndex(form->SourceKindBox->findText(QStringLiteral("Serial")));
    EXPECT_FALSE(form->AddressEdit->isEnabled());
    type(form->DeviceEdit, "/dev/ttyS3");
    form->BaudBox->setCurrentIndex(form->BaudBox->findText(QStringLiteral("19200")));
    form->RtsCtsCheck->setChecked(true);
    type(form->TncInitEdit, "KISS ON\\r");
    form->SourceKindBox->setCurrentIndex(form->SourceKindBox->findText(QStringLiteral("AGW")));
    EXPECT_FALSE(form->DeviceEdit->isEnabled());
    EXPECT_EQ(text(form->AddressEdit), "127.0.0.1:8123"); // not a default port: kept
    type(form->FolderEdit, (dir / "out").c_str());
    type(form->NameEdit, "roundtrip");
    type(form->SplitAfterEdit, "10m");
    type(form->CallsignEdit, "DL1ABC");
    type(form->LatitudeEdit, "49.73145");
    type(form->LongitudeEdit, "-8.95564");
    form->GridCheck->setChecked(true);
    type(form->NoradEdit, "43880");
    form->NoradRulesGrid->setItem(0, 0, new QTableWidgetItem(QStringLiteral("dp0abc-2")));
    form->NoradRulesGrid->setItem(0, 1, new QTableWidgetItem(QStringLiteral("43881")));
    type(form->ServerEdit, "https://db.example.org/api/telemetry/");
    QTest::mouseClick(form->AddServerButton, Qt::LeftButton);
    type(form->ServerEdit, "http://127.0.0.1:9/t");
    QTest::mouseClick(form->AddServerButton, Qt::LeftButton);
    form->ServerList->item(1)->setCheckState(Qt::Unchecked);
    form->DryRunCheck->setChecked(true);
    EXPECT_EQ(form->NoradRulesGrid->rowCount(), 2) << "a blank row to add the next rule in";

    const std::map<std::string, std::string> expected = {
        {"source/kind", "agw"},
        {"source/address", "127.0.0.1:8123"},
        {"source/device", "/dev/ttyS3"},
        {"source/baud", "19200"},
        {"source/rtscts", "true"},
        {"source/tnc-init", "KISS ON\\r"},
        {"capture/folder", dir / "out"},
        {"capture/name", "roundtrip"},
        {"capture/split-after", "10m"},
        {"station/callsign", "DL1ABC"},
        {"station/latitude", "49.73145"},
        {"station/longitude", "-8.95564"},
        {"station/locator", ""},
        {"station/grid", "true"},
        {"station/norad", "43880"},
        {"station/norad-rules", "DP0ABC-2=43881"},
        {"station/dry-run", "true"},
        {"station/ledger", ""},
        {"station/timeout", "10"},
        {"servers/size", "2"},
        {"servers/1/url", "https://db.example.org/api/telemetry/"},
        {"servers/1/enabled", "true"},
        {"servers/2/url", "http://127.0.0.1:9/t"},
        {"servers/2/enabled", "false"},
    };
    auto written = [&] {
        std::map<std::string, std::string> keys;
        QSettings ini(QString::fromStdString(settingsPath()), QSettings::IniFormat);
        for (const QString& key : ini.allKeys())
            keys[key.toStdString()] = ini.value(key).toString().toStdString();
        return keys;
    };
    EXPECT_TRUE(waitFor([&] { return written() == expected; }, 5s));
    EXPECT_EQ(written(), expected);

    auto again = open({});
    for (auto [a, b] : std::vector<std::pair<QLineEdit*, QLineEdit*>>{
             {form->AddressEdit, again->AddressEdit},
             {form->DeviceEdit, again->DeviceEdit},
             {form->TncInitEdit, again->TncInitEdit},
             {form->FolderEdit, again->FolderEdit},
             {form->NameEdit, again->NameEdit},
             {form->SplitAfterEdit, again->SplitAfterEdit},
             {form->CallsignEdit, again->CallsignEdit},
             {form->LatitudeEdit, again->LatitudeEdit},
             {form->LongitudeEdit, again->LongitudeEdit},
             {form->LocatorEdit, again->LocatorEdit},
             {form->NoradEdit, again->NoradEdit}})
        EXPECT_EQ(text(a), text(b)) << a->objectName().toStdString();
    EXPECT_EQ(again->SourceKindBox->currentText().toStdString(), "AGW");
    EXPECT_EQ(again->BaudBox->currentText().toStdString(), "19200");
    EXPECT_TRUE(again->RtsCtsCheck->isChecked() && again->GridCheck->isChecked() &&
                again->DryRunCheck->isChecked());
    EXPECT_EQ(again->NoradRulesGrid->item(0, 0)->text().toStdString(), "DP0ABC-2");
    EXPECT_EQ(again->NoradRulesGrid->item(0, 1)->text().toStdString(), "43881");
    ASSERT_EQ(again->ServerList->count(), 2);
    EXPECT_EQ(again->ServerList->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(again->ServerList->item(1)->checkState(), Qt::Unchecked);
}

// The window's settings file is the station of kisshex-cli --station, unchanged; and the
// example the service is set up from, filled in as an operator does, is the window's.
TEST_F(StationWindow, TheSettingsFileIsTheStationOfTheCommandLineAndBack) {
    const std::vector<Frame> frames = framesHeard();
    fs::create_directory(dir / "srv");
    test::TestServer server(dir / "srv", test::answering("201"));
    {
        test::KissServer tnc(tncSending(frames));
        auto form = open({"--connect", "127.0.0.1:" + std::to_string(tnc.port())});
        auto type = [](QLineEdit* edit, const std::string& value) {
            edit->clear();
            QTest::keyClicks(edit, QString::fromStdString(value));
        };
        type(form->FolderEdit, dir / "out");
        type(form->NameEdit, "from-window");
        type(form->CallsignEdit, "DL1ABC");
        type(form->LocatorEdit, "JO31le");
        type(form->NoradEdit, "43880");
        type(form->ServerEdit, server.url());
        QTest::mouseClick(form->AddServerButton, Qt::LeftButton);
        auto savedName = [&] {
            std::vector<std::string> problems;
            return fs::exists(settingsPath())
                       ? station::readSettingsFile(settingsPath(), problems).name
                       : std::string();
        };
        ASSERT_TRUE(waitFor([&] { return savedName() == "from-window"; }, 5s));
        form.reset();

        const test::CliResult r = test::runCli(
            {"--station", "--settings", settingsPath(), "--frames", "4", "--ledger",
             dir / "ledger.csv"},
            dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<model::TypedFrame> typed;
        for (const Frame& f : frames)
            typed.push_back({0x00, model::escape(f.bytes)});
        test::expectCaptured(dir / "out/from-window", typed);
        EXPECT_EQ(server.requests().size(), frames.size()) << r.err;
    }

    // The example, filled in.
    std::string example = test::readFile(KISSHEX_EXAMPLE_SETTINGS);
    test::KissServer tnc(tncSending(frames));
    auto set = [&](const std::string& key, const std::string& value) {
        const std::size_t at = example.find("\n" + key + "=");
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t end = example.find('\n', at + 1);
        example.replace(at + 1, end - at - 1, key + "=" + value);
    };
    set("address", "127.0.0.1:" + std::to_string(tnc.port()));
    set("folder", dir / "out");
    set("name", "from-example");
    set("callsign", "DL1ABC");
    set("norad", "43880");
    set("ledger", dir / "ledger.csv");
    set("1\\url", server.url());
    test::writeFile(settingsPath(), example);
    auto form = open({});
    EXPECT_EQ(form->SourceKindBox->currentText().toStdString(), "KISS TCP");
    EXPECT_EQ(text(form->AddressEdit), "127.0.0.1:" + std::to_string(tnc.port()));
    EXPECT_EQ(text(form->FolderEdit), dir / "out");
    EXPECT_EQ(text(form->SplitAfterEdit), "10m");
    EXPECT_EQ(text(form->LocatorEdit), "JO31le");
    ASSERT_EQ(form->ServerList->count(), 1);
    EXPECT_EQ(form->ServerList->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(text(form->LogMemo).find("station.ini"), std::string::npos) << text(form->LogMemo);
    ASSERT_TRUE(form->StartButton->isEnabled()) << text(form->LogMemo);
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return rowsAre(*form, 4) && cell(*form, 3, 8) == "sent 201"; }))
        << text(form->LogMemo);
    stopAndWait(*form);
    EXPECT_EQ(test::expectCaptureAgrees(dir / "out/from-example").size(), frames.size());
}

// Two windows on one settings file: the one that would write over the other's change says so
// and leaves it; its next change replaces it.
TEST_F(StationWindow, TheWindowThatWouldWriteOverAnothersChangeSaysSo) {
    auto first = open({});
    auto second = open({});
    auto type = [](QLineEdit* edit, const char* value) {
        edit->clear();
        QTest::keyClicks(edit, QString::fromUtf8(value));
    };
    auto callsign = [&] {
        std::vector<std::string> problems;
        return station::readSettingsFile(settingsPath(), problems).callsign;
    };
    type(first->CallsignEdit, "DL1ABC");
    ASSERT_TRUE(waitFor([&] { return callsign() == "DL1ABC"; }, 5s));
    type(second->CallsignEdit, "DL2XYZ");
    const std::string told = station::settingsChangedText(settingsPath());
    ASSERT_TRUE(waitFor([&] { return text(second->LogMemo).find(told) != std::string::npos; }, 5s))
        << text(second->LogMemo);
    EXPECT_EQ(callsign(), "DL1ABC");
    type(second->CallsignEdit, "DL3QRP");
    ASSERT_TRUE(waitFor([&] { return callsign() == "DL3QRP"; }, 5s));
    EXPECT_EQ(text(first->LogMemo).find(told), std::string::npos);
}

// A settings file that is damaged, or holds a value that is not one of its key's, is reported
// in the notes and its defaults taken; the window opens all the same.
TEST_F(StationWindow, ADamagedSettingsFileIsReportedAndItsDefaultsTaken) {
    struct Case {
        const char* name;
        std::string file;
        std::string note;              // after the file's path
        std::string address, callsign; // as the fields then show them
    } cases[] = {
        {"a section without its ]", "[source\nkind=agw\n[station]\ncallsign=DL1ABC\n",
         ": line 1 is not INI: a section without ]; the defaults are taken", "127.0.0.1:8001", ""},
        {"zeros", std::string(4096, '\0'),
         ": line 1 is not INI: no key=value; the defaults are taken", "127.0.0.1:8001", ""},
        {"binary",
         "\x7F"
         "ELF\x02\x01\x01\n\xFF\xFE=\n",
         ": line 1 is not INI: no key=value; the defaults are taken", "127.0.0.1:8001", ""},
        {"a kind of source that is none",
         "[source]\nkind=radio\naddress=10.0.0.1:8101\n[station]\ncallsign=DL1ABC\n",
         ": source/kind: \"radio\" is not kiss-tcp, agw or serial; its default is taken",
         "10.0.0.1:8101", "DL1ABC"},
        {"a speed that is none", "[source]\nbaud=fast\n[station]\ncallsign=DL1ABC\n",
         ": source/baud: \"fast\" is no serial line's speed; its default is taken",
         "127.0.0.1:8001", "DL1ABC"},
        {"a number of servers that is none", "[servers]\nsize=-1\n1\\url=http://a/\n",
         ": servers/size: \"-1\" is no number of servers; its default is taken", "127.0.0.1:8001",
         ""},
    };
    // A byte-order mark, as editors on Windows may write, is no damage.
    const std::string marked = dir / "config/marked.ini";
    fs::create_directories(dir / "config");
    writeFile(marked, "\xEF\xBB\xBF[source]\r\naddress=10.0.0.2:8001\r\n[station]\r\n"
                      "callsign=DL2XYZ\r\n");
    {
        auto form = std::make_unique<StationForm>(QString::fromStdString(marked));
        EXPECT_EQ(text(form->AddressEdit), "10.0.0.2:8001");
        EXPECT_EQ(text(form->CallsignEdit), "DL2XYZ");
        EXPECT_EQ(text(form->LogMemo).find(marked), std::string::npos) << text(form->LogMemo);
    }
    int n = 0;
    for (const Case& c : cases) {
        // A file of its own for each, so that no reader remembers another's.
        const std::string path = dir / ("config/damaged-" + std::to_string(++n) + ".ini");
        fs::create_directories(dir / "config");
        writeFile(path, c.file);
        auto form = std::make_unique<StationForm>(QString::fromStdString(path));
        form->show();
        EXPECT_NE(text(form->LogMemo).find(path + c.note), std::string::npos)
            << c.name << "\n"
            << text(form->LogMemo);
        EXPECT_EQ(text(form->AddressEdit), c.address) << c.name;
        EXPECT_EQ(text(form->CallsignEdit), c.callsign) << c.name;
        EXPECT_EQ(form->SourceKindBox->currentText().toStdString(), "KISS TCP") << c.name;
        QTest::qWait(700);
        EXPECT_EQ(readFile(path), c.file) << c.name << ": the file is replaced only on a change";
    }
}

// Each field's problem shows beside it in the core's words, and Start stays disabled while
// there is any; a Start forced then records nothing. Put right, the problem goes and Start
// is enabled.
TEST_F(StationWindow, AFieldsProblemShowsBesideItAndKeepsStartDisabled) {
    writeFile(dir / "a-file", "");
    struct Case {
        const char* name;
        std::function<void(StationForm&)> spoil;
        std::function<QLabel*(StationForm&)> label;
        std::string problem; // empty: any words
    } cases[] = {
        {"a port out of range",
         [](StationForm& f) { f.AddressEdit->setText(QStringLiteral("127.0.0.1:99999")); },
         [](StationForm& f) { return f.AddressProblem; },
         "bad port \"99999\" in 127.0.0.1:99999 (a number from 1 to 65535)"},
        {"a serial line without its device",
         [](StationForm& f) {
             f.SourceKindBox->setCurrentIndex(2);
             f.DeviceEdit->clear();
         },
         [](StationForm& f) { return f.DeviceProblem; }, "takes the serial line's device"},
        {"a TNC init text with a wrong escape",
         [](StationForm& f) {
             f.SourceKindBox->setCurrentIndex(2);
             f.DeviceEdit->setText(QStringLiteral("/dev/ttyS0"));
             f.TncInitEdit->setText(QStringLiteral("\\q"));
         },
         [](StationForm& f) { return f.TncInitProblem; }, ""},
        {"a folder that is a file",
         [&](StationForm& f) { f.FolderEdit->setText(QString::fromStdString(dir / "a-file")); },
         [](StationForm& f) { return f.FolderProblem; }, ""},
        {"a name with a slash", [](StationForm& f) { f.NameEdit->setText(QStringLiteral("a/b")); },
         [](StationForm& f) { return f.NameProblem; }, "takes a file name without '/'"},
        {"a split after no time", [](StationForm& f) { f.SplitAfterEdit->setText("0s"); },
         [](StationForm& f) { return f.SplitAfterProblem; },
         "takes a time without frames from 1s to 24h, in seconds, minutes or hours (90s, 10m, "
         "1h)"},
        {"a split after what is no time", [](StationForm& f) { f.SplitAfterEdit->setText("soon"); },
         [](StationForm& f) { return f.SplitAfterProblem; },
         "takes a time without frames from 1s to 24h, in seconds, minutes or hours (90s, 10m, "
         "1h)"},
        {"a URL that is none",
         [](StationForm& f) {
             f.ServerEdit->setText(QStringLiteral("db.example.org/api"));
             f.AddServerButton->click();
         },
         [](StationForm& f) { return f.ServersProblem; }, "takes an http:// or https:// URL"},
        {"a server given twice",
         [](StationForm& f) {
             f.ServerEdit->setText(QStringLiteral("HTTPS://DB.example.org/api/telemetry/"));
             f.AddServerButton->click();
         },
         [](StationForm& f) { return f.ServersProblem; },
         "HTTPS://DB.example.org/api/telemetry/ given twice"},
        {"a locator that is none",
         [](StationForm& f) { f.LocatorEdit->setText(QStringLiteral("JO3")); },
         [](StationForm& f) { return f.LocatorProblem; },
         "takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, JO31le34)"},
        {"a latitude out of range",
         [](StationForm& f) {
             f.LocatorEdit->clear();
             f.LatitudeEdit->setText(QStringLiteral("91"));
             f.LongitudeEdit->setText(QStringLiteral("8"));
         },
         [](StationForm& f) { return f.LatitudeProblem; },
         "takes degrees from -90 to 90 with up to 6 decimals, or the form 49.73145N"},
        {"no call sign to forward with", [](StationForm& f) { f.CallsignEdit->clear(); },
         [](StationForm& f) { return f.CallsignProblem; }, "forwarding needs --callsign"},
        {"a rules row that makes no rule",
         [](StationForm& f) {
             f.NoradRulesGrid->setItem(0, 0, new QTableWidgetItem(QStringLiteral("port:16")));
             f.NoradRulesGrid->setItem(0, 1, new QTableWidgetItem(QStringLiteral("1")));
         },
         [](StationForm& f) { return f.NoradProblem; },
         "rule 1 takes a call sign (DP0ABC, DP0ABC-2) or port:P (0 to 15), and a NORAD ID"},
    };
    for (const Case& c : cases) {
        auto form = open(stationOptions(8001, {"https://db.example.org/api/telemetry/"}));
        ASSERT_TRUE(form->StartButton->isEnabled()) << c.name;
        QLabel* label = c.label(*form);
        EXPECT_FALSE(label->isVisible()) << c.name;
        c.spoil(*form);
        EXPECT_FALSE(form->StartButton->isEnabled()) << c.name;
        EXPECT_TRUE(label->isVisible()) << c.name;
        if (c.problem.empty())
            EXPECT_FALSE(label->text().isEmpty()) << c.name;
        else
            EXPECT_EQ(text(label), c.problem) << c.name;
        form->StartButtonClick();
        EXPECT_FALSE(form->capturing()) << c.name;
        EXPECT_NE(text(form->LogMemo).find("not started: the fields marked need to be put right"),
                  std::string::npos)
            << c.name;
        EXPECT_TRUE(fs::is_empty(dir / "out")) << c.name;
    }
    // Put right again.
    auto form = open(stationOptions(8001, {}));
    form->LocatorEdit->setText(QStringLiteral("JO3"));
    form->ServerEdit->setText(QStringLiteral("http://127.0.0.1:9/t"));
    form->AddServerButton->click();
    EXPECT_FALSE(form->StartButton->isEnabled());
    form->LocatorEdit->setText(QStringLiteral("JO31"));
    EXPECT_TRUE(form->StartButton->isEnabled());
    EXPECT_FALSE(form->LocatorProblem->isVisible());
    // A server not ticked is not forwarded to, so the station needs nothing for it.
    form->CallsignEdit->clear();
    EXPECT_FALSE(form->StartButton->isEnabled());
    form->ServerList->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(form->StartButton->isEnabled());
}

// kisshex --station with kisshex-cli's options: the fields show them, over what the file kept
// for everything they do not name.
TEST_F(StationWindow, TheCommandLineFillsTheFieldsOverTheSavedSettings) {
    fs::create_directories(dir / "config");
    writeFile(settingsPath(), "[source]\nkind=serial\ndevice=/dev/ttyUSB1\nbaud=38400\n"
                              "[station]\ncallsign=DL1OLD\nlocator=JO31\nnorad=1\n"
                              "[servers]\nsize=1\n1\\url=https://old.example/t\n");
    auto form = open({"--agw",        "127.0.0.1:8123",
                      "-o",           dir / "out",
                      "--name",       "n",
                      "--forward",    "http://127.0.0.1:9/t",
                      "--norad",      "43880",
                      "--norad-rule", "port:1=43881",
                      "--callsign",   "N0CALL",
                      "--lat",        "49.73145",
                      "--longitude",  "-8.95564",
                      "--grid",       "--dry-run"});
    EXPECT_EQ(form->SourceKindBox->currentText().toStdString(), "AGW");
    EXPECT_EQ(text(form->AddressEdit), "127.0.0.1:8123");
    EXPECT_EQ(text(form->DeviceEdit), "/dev/ttyUSB1");
    EXPECT_EQ(form->BaudBox->currentText().toStdString(), "38400");
    EXPECT_EQ(text(form->FolderEdit), dir / "out");
    EXPECT_EQ(text(form->NameEdit), "n");
    EXPECT_EQ(text(form->CallsignEdit), "N0CALL");
    EXPECT_EQ(text(form->LatitudeEdit), "49.73145");
    EXPECT_EQ(text(form->LongitudeEdit), "-8.95564");
    EXPECT_EQ(text(form->LocatorEdit), "");
    EXPECT_EQ(text(form->NoradEdit), "43880");
    EXPECT_EQ(form->NoradRulesGrid->item(0, 0)->text().toStdString(), "port:1");
    EXPECT_EQ(form->NoradRulesGrid->item(0, 1)->text().toStdString(), "43881");
    ASSERT_EQ(form->ServerList->count(), 1);
    EXPECT_EQ(form->ServerList->item(0)->text().toStdString(), "http://127.0.0.1:9/t");
    EXPECT_TRUE(form->GridCheck->isChecked() && form->DryRunCheck->isChecked());
    EXPECT_TRUE(form->StartButton->isEnabled()) << text(form->LogMemo);
}

// --start starts once the window shows; with a field's problem it starts nothing and says so.
TEST_F(StationWindow, StartOnTheCommandLineStartsOnceShown) {
    const std::vector<Frame> frames = framesHeard();
    test::KissServer tnc(tncSending(frames));
    bool start = false;
    auto form = open({"--connect", "127.0.0.1:" + std::to_string(tnc.port()), "-o", dir / "out",
                      "--name", "pass", "--start"},
                     &start);
    EXPECT_TRUE(start);
    ASSERT_TRUE(waitFor([&] { return rowsAre(*form, 4); })) << text(form->LogMemo);
    EXPECT_TRUE(form->capturing());
    EXPECT_EQ(form->frames().columnCount(), 8); // no server, no state columns
    stopAndWait(*form);
    EXPECT_EQ(test::expectCaptureAgrees(base()).size(), 4u);

    auto spoilt = open({"--connect", "127.0.0.1:" + std::to_string(tnc.port()), "-o",
                        dir / "a-missing-folder", "--name", "pass2", "--start"});
    QTest::qWait(300);
    EXPECT_FALSE(spoilt->capturing());
    EXPECT_TRUE(spoilt->FolderProblem->isVisible());
    EXPECT_NE(text(spoilt->LogMemo).find("not started: the fields marked need to be put right"),
              std::string::npos)
        << text(spoilt->LogMemo);
}

} // namespace
} // namespace kisshex

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
