// kisshex-cli --station: the station window's session run from its settings file without a
// window, the options over the file, and what it tells systemd when it runs as the service
// (sd_notify, heard on a socket of the test's own).

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kiss_server.h"
#include "live_support.h"
#include "models.h"
#include "test_server.h"
#include "test_support.h"

namespace kisshex::test {
namespace {

using namespace std::chrono_literals;

// Data frames from the station's satellite, DP0ABC-2.
std::vector<model::TypedFrame> satelliteFrames(int n) {
    std::vector<model::TypedFrame> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back(
            {0x00, model::escape(model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}},
                                                    "frame " + std::to_string(i) + "\xC0"))});
    return frames;
}

// A settings file as the station window writes it, for a KISS TCP server and one server.
std::string settingsFile(const std::string& address, const std::string& folder,
                         const std::string& name, const std::string& url,
                         const std::string& ledger) {
    return "[source]\n"
           "kind=kiss-tcp\n"
           "address=" +
           address +
           "\n"
           "[capture]\n"
           "folder=" +
           folder +
           "\n"
           "name=" +
           name +
           "\n"
           "[station]\n"
           "callsign=DL1ABC-7\n"
           "locator=JO31le\n"
           "norad=43880\n"
           "ledger=" +
           ledger +
           "\n"
           "timeout=5\n"
           "[servers]\n"
           "size=1\n"
           "1\\url=" +
           url +
           "\n"
           "1\\enabled=true\n";
}

class StationCli : public ::testing::Test {
protected:
    TempDir dir;

    std::vector<std::string> station(const std::vector<std::string>& more) const {
        std::vector<std::string> args = {"--station"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The requests a server took, as their frames' hex.
    static std::vector<std::string> taken(const TestServer& server) {
        std::vector<std::string> hex;
        for (const Request& r : server.requests())
            if (r.at("answer") == "201")
                hex.push_back(r.at("form.frame"));
        return hex;
    }
    static std::vector<std::string> hexOf(const std::vector<model::TypedFrame>& frames) {
        std::vector<std::string> hex;
        for (const model::TypedFrame& f : frames)
            hex.push_back(model::hex(model::unescape(f.escaped)));
        return hex;
    }
};

// The file's station records and forwards as the window would; options given go over the file
// for that run, which leaves it as it was; without --settings the window's own file is read.
TEST_F(StationCli, RunsTheStationOfItsSettingsFile) {
    std::filesystem::create_directories(dir / "srv");
    std::filesystem::create_directories(dir / "caps");
    std::filesystem::create_directories(dir / "other");
    TestServer server(dir / "srv", answering("201"));
    const std::vector<model::TypedFrame> first = satelliteFrames(3), second = satelliteFrames(2);
    KissServer tnc({{sendBytes(model::stream(first))}, {sendBytes(model::stream(second))}});
    const std::string file = dir / "station.ini";
    const std::string settings =
        settingsFile(tnc.address(), dir / "caps", "pass", server.url(), dir / "ledger.csv");
    writeFile(file, settings);

    CliProcess run(station({"--settings", file, "--frames", "3"}), dir.path());
    EXPECT_EQ(run.wait(30s), 0) << run.err();
    expectCaptured(dir / "caps/pass", first);
    EXPECT_EQ(taken(server), hexOf(first));
    const std::string err = run.err();
    EXPECT_NE(err.find(receivedSummary(3, model::stream(first).size(), 0)), std::string::npos)
        << err;
    EXPECT_NE(err.find(forwardedSummary(server.url(), 3, 0, 0, 0, 0)), std::string::npos) << err;

    // -o and --name over the file's folder and name.
    CliProcess again(station({"--settings", file, "-o", dir / "other", "--name", "later",
                              "--frames", "2"}),
                     dir.path());
    EXPECT_EQ(again.wait(30s), 0) << again.err();
    expectCaptured(dir / "other/later", second);
    EXPECT_FALSE(std::filesystem::exists(dir / "caps/later.csv"));
    EXPECT_EQ(readFile(file), settings);

    // The window's file, where XDG_CONFIG_HOME puts it; wine sets APPDATA from its prefix.
    if (cliUnderTest().windows)
        return;
    std::filesystem::create_directories(dir / "config/kisshex");
    KissServer third({{sendBytes(model::stream(satelliteFrames(1)))}});
    writeFile(dir / "config/kisshex/station.ini",
              settingsFile(third.address(), dir / "caps", "window", server.url(),
                           dir / "ledger.csv"));
    CliOptions options = inDir(dir.path());
    options.environment = cleanEnvironment(dir.path(), {"XDG_CONFIG_HOME=" + dir / "config"});
    CliProcess windows(station({"--frames", "1"}), options);
    EXPECT_EQ(windows.wait(30s), 0) << windows.err();
    expectCaptured(dir / "caps/window", satelliteFrames(1));
}

// What keeps the station from starting is said, naming the file's keys; nothing is recorded.
TEST_F(StationCli, SaysWhyItCannotStart) {
    std::filesystem::create_directories(dir / "caps");
    const std::string incomplete = "[source]\nkind=kiss-tcp\naddress=127.0.0.1:9\n"
                                   "[capture]\nfolder=" +
                                   dir / "caps" +
                                   "\n[servers]\nsize=1\n1\\url=http://127.0.0.1:9/t\n";
    writeFile(dir / "incomplete.ini", incomplete);
    writeFile(dir / "bad-url.ini",
              "[capture]\nfolder=" + dir / "caps" + "\n[servers]\nsize=1\n1\\url=ftp://x/\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"a file that is not there",
         {"--settings", dir / "none.ini"},
         1,
         {"kisshex-cli: " + dir / "none.ini" + ": File not found.\n"}},
        {"no station to send as",
         {"--settings", dir / "incomplete.ini"},
         1,
         {"kisshex-cli: the station of " + dir / "incomplete.ini" +
              " (and the options given) cannot start:\n",
          "\n    station/norad forwarding needs "}},
        {"a server the file names wrongly",
         {"--settings", dir / "bad-url.ini"},
         1,
         {"\n    servers "}},
        {"the option's value missing", {"--settings"}, 2, {"--settings needs a value"}},
        {"an option it does not take",
         {"--settings", dir / "bad-url.ini", "--kss"},
         2,
         {"unknown option"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliProcess run(station(c.args), dir.path());
        EXPECT_EQ(run.wait(20s), c.status);
        const std::string err = run.err();
        for (const std::string& said : c.said)
            EXPECT_NE(err.find(said), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "caps"));
    }
}

// --send-left sends what the file's servers have not taken of the frame logs in its folder, as
// --submit would with the same options: the timer beside the service. A frame refused once is
// passed over until asked for again.
TEST_F(StationCli, SendsWhatIsLeftOfTheFramesInItsFolder) {
    std::filesystem::create_directories(dir / "srv");
    std::filesystem::create_directories(dir / "caps");
    // The second frame is refused once; the rest are taken.
    TestServer server(dir / "srv", answering("201,400,201"));
    auto frameLog = [](const std::vector<std::string>& frames, std::int64_t ms) {
        std::string csv = "time_utc,kiss_port,kiss_command,bytes,hex\n";
        for (const std::string& f : frames)
            csv += model::isoTime(ms++) + ",0,0," + std::to_string(f.size()) + "," +
                   model::hex(f) + "\n";
        return csv;
    };
    const std::string a = model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "a"),
                      b = model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "b"),
                      c = model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "c");
    writeFile(dir / "caps/2027-01-01_100000.csv", frameLog({a, b}, 1798797600000));
    writeFile(dir / "caps/2027-01-02_100000.csv", frameLog({c}, 1798884000000));
    writeFile(dir / "caps/notes.txt", "not a frame log\n");
    writeFile(dir / "station.ini", settingsFile("127.0.0.1:9", dir / "caps", "", server.url(),
                                                dir / "ledger.csv"));
    auto sendLeft = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"--settings", dir / "station.ini", "--send-left"};
        args.insert(args.end(), more.begin(), more.end());
        CliProcess run(station(args), dir.path());
        const int status = run.wait(30s);
        return std::make_pair(status, run.err());
    };
    auto [status, err] = sendLeft({});
    EXPECT_EQ(status, 1) << err; // the refusal
    EXPECT_EQ(taken(server), (std::vector<std::string>{model::hex(a), model::hex(c)}));
    EXPECT_EQ(server.requests().size(), 3u);

    std::tie(status, err) = sendLeft({});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_NE(err.find(model::summaryLines("", {"0 sent", "2 skipped as already sent", "0 unknown",
                                                "0 failed",
                                                "1 refused before, passed over "
                                                "(--retry-refused sends them)"})),
              std::string::npos)
        << err;

    std::tie(status, err) = sendLeft({"--retry-refused"});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(taken(server), (std::vector<std::string>{model::hex(a), model::hex(c),
                                                       model::hex(b)}));

    // No frame log yet (a new station's first hour): nothing to do, and no failure.
    std::filesystem::create_directories(dir / "empty");
    writeFile(dir / "station.ini", settingsFile("127.0.0.1:9", dir / "empty", "", server.url(),
                                                dir / "ledger.csv"));
    std::tie(status, err) = sendLeft({});
    EXPECT_EQ(status, 0) << err;
    EXPECT_NE(err.find("nothing to send: no frame log (.csv) in " + dir / "empty"),
              std::string::npos)
        << err;
}

// A socket of the test's own in place of systemd's: every message that comes, with its time.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot listen on " + path);
        const timeval wait{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        reader_ = std::thread([this] {
            char buf[4096];
            while (!done_) {
                const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    heard_.push_back({std::chrono::steady_clock::now(),
                                      std::string(buf, static_cast<std::size_t>(n))});
                }
            }
        });
    }
    ~NotifySocket() {
        done_ = true;
        reader_.join();
        ::close(fd_);
    }
    struct Message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };
    std::vector<Message> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    bool waitFor(const std::function<bool(const std::string&)>& wanted,
                 std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const Message& m : heard())
                if (wanted(m.text))
                    return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<Message> heard_;
    std::thread reader_;
};

// The STATUS= of a message, without what this machine's clock adds; empty when it has none.
std::string statusOf(const std::string& message) {
    const auto at = message.find("STATUS=");
    if (at == std::string::npos)
        return "";
    const auto end = message.find('\n', at);
    return withoutClockWords(message.substr(at + 7, end == std::string::npos ? end : end - at - 7));
}

// Whether the kernel says the clock is not synchronised, as timedatectl reads it.
bool clockNotSynchronised() {
    timex t{};
    return ::adjtimex(&t) != -1 && t.maxerror >= 16000000;
}

// As the service: ready once prepared, its state as it changes, alive from the capture's loop
// within the watchdog's time while frames flow and while none do, and stopping at the stop. A
// watchdog meant for another process is not answered.
TEST_F(StationCli, TellsSystemdItsStateAndThatItIsAlive) {
    if (cliUnderTest().windows)
        GTEST_SKIP() << "systemd is Linux's";
    for (const bool watched : {true, false}) {
        SCOPED_TRACE(watched ? "watched" : "another process watched");
        TempDir run;
        std::filesystem::create_directories(run / "srv");
        std::filesystem::create_directories(run / "caps");
        TestServer server(run / "srv", answering("201"));
        std::vector<std::string> parts;
        for (const model::TypedFrame& f : satelliteFrames(6))
            parts.push_back(model::stream({f}));
        // Six frames half a second apart, then none until the stop.
        KissServer tnc({pieces(parts, 500)});
        writeFile(run / "station.ini", settingsFile(tnc.address(), run / "caps", "pass",
                                                    server.url(), run / "ledger.csv"));
        NotifySocket systemd(run / "notify");
        constexpr auto kWatchdog = 4s;
        // WATCHDOG_PID names the process systemd watches: the program's own, which the shell
        // becomes.
        std::vector<std::string> command = {
            "/bin/sh", "-c", watched ? "WATCHDOG_PID=$$ exec \"$@\"" : "WATCHDOG_PID=1 exec \"$@\"",
            "sh"};
        for (const std::string& word : cliCommand(station({"--settings", run / "station.ini"})))
            command.push_back(word);
        CliOptions options = inDir(run.path());
        options.environment = cleanEnvironment(
            run.path(), {"NOTIFY_SOCKET=" + run / "notify",
                         "WATCHDOG_USEC=" + std::to_string(std::chrono::microseconds(kWatchdog).count())});
        const Running cli = startProgram(command[0], {command.begin() + 1, command.end()}, options);
        const std::string place = tnc.address();
        const std::string done =
            "connected to " + place + "; 6 frames; 127.0.0.1: 6 sent, 0 waiting";
        ASSERT_TRUE(systemd.waitFor([&](const std::string& m) { return statusOf(m) == done; },
                                    20s))
            << readFile(cli.errPath);
        // Some time without frames.
        std::this_thread::sleep_for(kWatchdog + 1s);
        ::kill(cli.pid, SIGTERM);
        EXPECT_EQ(finishProgram(cli, 30).status, 0) << readFile(cli.errPath);

        const std::vector<NotifySocket::Message> heard = systemd.heard();
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front().text, "READY=1\nSTATUS=connecting to " + place +
                                          "; 0 frames; 127.0.0.1: 0 sent, 0 waiting");
        EXPECT_TRUE(heard.back().text.starts_with("STOPPING=1\nSTATUS=stopped; 6 frames"))
            << heard.back().text;
        std::vector<std::chrono::steady_clock::time_point> pings;
        bool clockSaid = false;
        for (const NotifySocket::Message& m : heard) {
            if (m.text.starts_with("WATCHDOG=1"))
                pings.push_back(m.at);
            clockSaid = clockSaid || m.text.find("; system clock not synchronised") !=
                                         std::string::npos;
        }
        EXPECT_EQ(clockSaid, clockNotSynchronised());
        if (!watched) {
            EXPECT_TRUE(pings.empty());
            continue;
        }
        // From ready to stopping, never longer than the watchdog's time without a ping.
        ASSERT_GE(pings.size(), 4u);
        EXPECT_LT(pings.front() - heard.front().at, kWatchdog);
        EXPECT_LT(heard.back().at - pings.back(), kWatchdog);
        for (std::size_t i = 1; i < pings.size(); ++i)
            EXPECT_LT(pings[i] - pings[i - 1], kWatchdog) << "ping " << i;
    }
}

} // namespace
} // namespace kisshex::test
