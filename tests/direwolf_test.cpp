// kisshex-cli against a real software TNC: Debian's Dire Wolf, without a sound card, decoding
// audio that its gen_packets made from packets chosen here, served to kisshex-cli each of the
// three ways: its KISS TCP port (--connect), its AGW port (--agw) and its KISS pseudo-terminal
// (--serial). The frames recorded must be exactly the AX.25 frames of those packets, in order;
// with --forward, the tests' telemetry server must get each of them once, in order.
//
// What Dire Wolf 1.6 is like as a peer: it only sends a frame to the clients attached when it
// is decoded, and a client's connect() succeeds before it has taken the client, so the audio
// waits for "Attached to KISS TCP client application"; an AGW client's requests are read only
// for about a second after it is attached, so the audio waits for kisshex-cli to say that raw
// frames are on (the answer to its version request came); at the end of its input it exits and
// closes the socket, racing its last frames, so its input stays open until the frames are in;
// a port in use prints "Bind failed" and it runs on, which is taken as a failure here. It runs
// in a network namespace of the test's own, and is stopped by its process id on every path.
// Every wait has a limit.
//
// Against kisshex-cli.exe (direwolf_tests_windows) Dire Wolf runs on this machine's loopback
// instead, on ports picked here, as wine's sockets are its wineserver's, outside the test's
// namespaces; the pseudo-terminal is reached as a COM port linked to it in the wine prefix.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "live_support.h"
#include "net_namespace.h"
#include "test_server.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

using model::ax25Frame;

struct Packet {
    std::string monitor; // what gen_packets takes; <0xNN> for any byte of the information
    std::string frame;   // the AX.25 frame it stands for
};

std::vector<Packet> packets() {
    const std::string longInfo = ">" + std::string(180, 'L') + " end";
    return {
        {"N0CALL>APRS:>kisshex live test", ax25Frame("N0CALL", "APRS", {}, ">kisshex live test")},
        {"N0CALL-7>APZ123,WIDE1-1,WIDE2-2:!4237.14N/07120.83W#telemetry 42",
         ax25Frame("N0CALL-7", "APZ123", {"WIDE1-1", "WIDE2-2"},
                   "!4237.14N/07120.83W#telemetry 42")},
        // The bytes KISS escapes, so that the .KSS holds escapes and the .HEX their bytes.
        {"AB1CDE-15>CQ:<0xc0><0xdb><0xdb><0xdc> escaped<0xc0>",
         ax25Frame("AB1CDE-15", "CQ", {}, "\xC0\xDB\xDB\xDC escaped\xC0")},
        {"KB2XYZ-3>BEACON,RELAY:" + longInfo, ax25Frame("KB2XYZ-3", "BEACON", {"RELAY"}, longInfo)},
    };
}

// ---------------------------------------------------------------------------------------------

// Where PATH finds `name`, or nothing.
std::string findProgram(const std::string& name) {
    const std::string path = test::programPath(name);
    return path == name ? "" : path;
}

/// Runs a program to its end with a time limit; its exit status, or -1.
int runToEnd(const std::vector<std::string>& args, const std::string& log,
             std::chrono::seconds limit) {
    const int status = test::waitProcess(test::spawnProcess(args, {".", -1, log}), limit);
    // A signal is a failure too.
    return status < 128 ? status : -1;
}

/// The samples of a WAV file: what its "data" chunk holds.
std::string wavSamples(const std::string& wav) {
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id = wav.substr(at, 4);
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = size << 8 | static_cast<unsigned char>(wav[at + 4 + i]);
        if (id == "data")
            return wav.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return "";
}

/// Dire Wolf reading audio from a pipe, its output going to a log; stopped with SIGTERM by its
/// process id when it goes out of scope, and killed if that does not end it.
class DireWolf {
public:
    /// `command`: Dire Wolf's command line, or one that ends by exec'ing it in the same process.
    DireWolf(const std::vector<std::string>& command, const std::string& log) : log_(log) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        audio_ = ends[1];
        pid_ = test::spawnProcess(command, {".", ends[0], log, "", SIGTERM});
        ::close(ends[0]);
        ::fcntl(audio_, F_SETFL, O_NONBLOCK);
    }
    ~DireWolf() {
        stop();
        if (audio_ >= 0)
            ::close(audio_);
    }
    DireWolf(const DireWolf&) = delete;
    DireWolf& operator=(const DireWolf&) = delete;

    bool started() const { return pid_ > 0; }
    std::string log() const { return fs::exists(log_) ? readFile(log_) : ""; }

    /// Waits until the log holds `text`; false when it ends first or after `limit`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) {
        return !waitForAny({text}, limit).empty();
    }

    /// Waits until the log holds one of `texts`; the first of them found, or "" when it ends
    /// first or after `limit`.
    std::string waitForAny(const std::vector<std::string>& texts, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string now = log();
            for (const std::string& text : texts)
                if (now.find(text) != std::string::npos)
                    return text;
            if (!running() || std::chrono::steady_clock::now() > until)
                return "";
            std::this_thread::sleep_for(10ms);
        }
    }

    /// The rest of the log's line that begins with `text`, once it is there (as waitFor).
    std::string lineAfter(const std::string& text, std::chrono::milliseconds limit) {
        if (!waitFor(text, limit))
            return "";
        const std::string all = log();
        const std::size_t at = all.find(text) + text.size();
        return all.substr(at, all.find('\n', at) - at);
    }

    /// Feeds it audio; false when it does not take it within `limit`.
    bool feed(const std::string& samples, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::size_t done = 0;
        while (done < samples.size()) {
            ssize_t n = ::write(audio_, samples.data() + done, samples.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{audio_, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
        }
        return true;
    }

    bool running() {
        if (pid_ <= 0)
            return false;
        int wstatus;
        if (::waitpid(pid_, &wstatus, WNOHANG) == 0)
            return true;
        pid_ = -1;
        return false;
    }

    void stop() {
        if (!running())
            return;
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int audio_ = -1;
};

// A port no one listens on where the test meets kisshex-cli (its network namespace, or under
// wine this machine's loopback), other than the AGW port's usual 8000 and one Dire Wolf takes
// (it refuses those above 49151): the first from `from` on, round the range.
int freePort(int from = 8010) {
    for (int i = 0; i < 90; ++i) {
        const int port = 8010 + (from - 8010 + i) % 90;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return -1;
}

class DireWolfPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::enterTestNetwork())
            GTEST_SKIP() << "no network namespace of our own here (needs root)";
        direwolf = findProgram("direwolf");
        const std::string genPackets = findProgram("gen_packets");
        ASSERT_FALSE(direwolf.empty() || genPackets.empty())
            << "Dire Wolf is not installed: scripts/deps.sh direwolf";
        fs::create_directory(dir / "out");

        // 16-bit mono samples at the rate Dire Wolf is told, each packet followed by half a
        // second of silence.
        const std::string silence(48000, '\0');
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const std::string text = dir / ("p" + std::to_string(i) + ".txt");
            const std::string wav = dir / ("p" + std::to_string(i) + ".wav");
            writeFile(text, chosen[i].monitor); // one packet, no line end after it
            ASSERT_EQ(runToEnd({genPackets, "-r", "48000", "-o", wav, text}, dir / "gen.log", 30s),
                      0)
                << readFile(dir / "gen.log");
            const std::string samples = wavSamples(readFile(wav));
            ASSERT_GT(samples.size(), 10000u) << "no audio for packet " << i;
            audio += samples + silence;
        }
    }

    /// Its configuration, by absolute path: a relative one read from another folder falls back
    /// to the sound card. `ports` says which servers it opens.
    std::string config(const std::string& ports) {
        writeFile(dir / "direwolf.conf", "ADEVICE stdin null\n"
                                         "ARATE 48000\n"
                                         "ACHANNELS 1\n"
                                         "CHANNEL 0\n"
                                         "MYCALL N0CALL\n"
                                         "MODEM 1200\n" +
                                             ports);
        return dir / "direwolf.conf";
    }
    std::vector<std::string> options(const std::string& configPath) const {
        return {direwolf, "-c", configPath, "-t", "0", "-q", "d"};
    }

    std::vector<std::string> args(std::vector<std::string> source) const {
        source.insert(source.end(), {"-o", test::shownPath(dir / "out"), "--name", "pass",
                                     "--print-frames", "--frames", std::to_string(chosen.size())});
        return source;
    }

    /// Dire Wolf serving its AGW port (`agw`) or its KISS TCP port, ready for a client; its port
    /// in `port`. The KISS TCP port is the usual 8001 in the test's own namespace, so that
    /// kisshex-cli's default is met. Under wine, where the loopback is shared with whatever else
    /// runs, ports start at a random place and one taken before Dire Wolf binds it is given up
    /// for the next.
    std::unique_ptr<DireWolf> serve(bool agw, int& port) {
        const std::string ready = agw ? "Ready to accept AGW client application 0 on port "
                                      : "Ready to accept KISS TCP client application 0 on port ";
        std::random_device random;
        const int attempts = test::underWine() ? 5 : 1;
        std::unique_ptr<DireWolf> tnc;
        for (int i = 0; i < attempts; ++i) {
            port = test::underWine() ? freePort(8010 + static_cast<int>(random() % 90))
                   : agw             ? freePort()
                                     : 8001;
            if (port < 0)
                break;
            const std::string p = std::to_string(port);
            fs::remove(dir / "direwolf.log"); // the last attempt's "Bind failed"
            tnc =
                std::make_unique<DireWolf>(options(config(agw ? "AGWPORT " + p + "\nKISSPORT 0\n"
                                                              : "AGWPORT 0\nKISSPORT " + p + "\n")),
                                           dir / "direwolf.log");
            if (!tnc->started())
                break;
            if (tnc->waitForAny({ready + p, "Bind failed"}, 20s) == ready + p)
                return tnc;
            tnc->stop();
        }
        return nullptr;
    }
    std::string direwolfLog() const {
        return fs::exists(dir / "direwolf.log") ? readFile(dir / "direwolf.log") : "";
    }

    /// kisshex-cli's source for the KISS TCP port `port`.
    static std::vector<std::string> connectTo(int port) {
        if (port == 8001)
            return {"--connect", "127.0.0.1"};
        return {"--connect", "127.0.0.1:" + std::to_string(port)};
    }

    /// Feeds it the audio once kisshex-cli has started, and checks what kisshex-cli recorded,
    /// printed and said first (`ready`).
    void expectRecorded(DireWolf& tnc, test::CliProcess& cli, const std::string& ready) {
        ASSERT_TRUE(tnc.feed(audio, 30s)) << tnc.log();
        // Dire Wolf's input stays open until kisshex-cli has the frames and stops.
        EXPECT_EQ(cli.wait(60s), 0) << cli.err() << tnc.log();
        tnc.stop();

        std::vector<model::TypedFrame> frames;
        std::string printed;
        for (const Packet& p : chosen) {
            frames.push_back({0x00, model::escape(p.frame)});
            printed += model::groups(frames.back().escaped) + "\n";
        }
        test::expectCaptured(dir / "out/pass", frames);
        EXPECT_EQ(cli.out(), printed +
                                 "HEX file saved:     " + test::shownPath(dir / "out/pass.HEX") +
                                 "       " + std::to_string(frames.size()) + " lines\n");
        EXPECT_TRUE(cli.err().starts_with("kisshex-cli: " + ready + "\n")) << cli.err();
    }

    TempDir dir;
    std::string direwolf;
    const std::vector<Packet> chosen = packets();
    std::string audio;
};

TEST_F(DireWolfPeer, KissTcpRecordsExactlyTheFramesOfThePacketsItDecodes) {
    int port = 0;
    const std::unique_ptr<DireWolf> tnc = serve(false, port);
    ASSERT_TRUE(tnc) << direwolfLog();

    test::CliProcess cli(args(connectTo(port)), dir.path());
    ASSERT_TRUE(tnc->waitFor("Attached to KISS TCP client application", 20s)) << tnc->log();
    expectRecorded(*tnc, cli, "connected to 127.0.0.1 port " + std::to_string(port));
}

TEST_F(DireWolfPeer, AgwRecordsExactlyTheFramesOfThePacketsItDecodes) {
    int port = 0;
    const std::unique_ptr<DireWolf> tnc = serve(true, port);
    ASSERT_TRUE(tnc) << direwolfLog();

    const std::string ready =
        "connected to 127.0.0.1 port " + std::to_string(port) + " (AGW), raw frames on";
    test::CliProcess cli(args({"--agw", "127.0.0.1:" + std::to_string(port)}), dir.path());
    ASSERT_TRUE(cli.waitForErr(ready, 20s)) << cli.err() << tnc->log();
    expectRecorded(*tnc, cli, ready);
    EXPECT_NE(cli.err().find(test::ignoredSummary(0, 0, 0, 0, 0)), std::string::npos) << cli.err();
}

// Frames sent as they arrive: each frame Dire Wolf decodes reaches the tests' telemetry server
// once, in order, with the time of its .csv row, and the ledger holds each once.
TEST_F(DireWolfPeer, ForwardSendsEachDecodedFrameOnceInOrderWithItsCsvTime) {
    int port = 0;
    const std::unique_ptr<DireWolf> tnc = serve(false, port);
    ASSERT_TRUE(tnc) << direwolfLog();
    fs::create_directory(dir / "server");
    test::TestServer server(dir / "server", test::answering("201"));

    test::CliOptions run = test::inDir(dir.path());
    run.environment = test::cleanEnvironment(dir / "home", {});
    const std::string ledger = dir / "ledger.csv";
    std::vector<std::string> source = connectTo(port);
    source.insert(source.end(), {"--forward", server.url(), "--norad", "43880", "--callsign",
                                 "DL1ABC-7", "--latitude", "49.73145", "--longitude", "-8.95564",
                                 "--ledger", test::shownPath(ledger)});
    test::CliProcess cli(args(source), run);
    ASSERT_TRUE(tnc->waitFor("Attached to KISS TCP client application", 20s)) << tnc->log();
    expectRecorded(*tnc, cli, "connected to 127.0.0.1 port " + std::to_string(port));

    const std::vector<test::CsvRow> rows = test::expectCaptureAgrees(dir / "out/pass");
    ASSERT_EQ(rows.size(), chosen.size());
    const std::vector<test::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), chosen.size()) << cli.err();
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(requests[i].at("method"), "POST");
        EXPECT_EQ(requests[i].at("form.frame"), model::hex(chosen[i].frame));
        EXPECT_EQ(requests[i].at("form.timestamp"), rows[i].time);
        EXPECT_EQ(requests[i].at("form.noradID"), "43880");
        EXPECT_EQ(requests[i].at("form.source"), "DL1ABC-7");
    }
    EXPECT_NE(cli.err().find(test::forwardedSummary(server.url(), 4, 0, 0, 0, 0)),
              std::string::npos)
        << cli.err();
    std::string expectedLedger;
    for (std::size_t i = 0; i < chosen.size(); ++i)
        expectedLedger +=
            server.url() + ",43880," + rows[i].time + "," + model::hex(chosen[i].frame) + ",";
    std::string ledgerKeys; // each line without the time it was sent and the status
    std::istringstream lines(readFile(ledger));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        ledgerKeys += line.substr(0, line.rfind(',', line.rfind(',') - 1) + 1);
    EXPECT_EQ(ledgerKeys, expectedLedger);
}

// Dire Wolf makes the link /tmp/kisstnc to its pseudo-terminal: it runs with a /tmp of its own,
// a tmpfs in a mount namespace of its own, so that the link never meets another's. Under wine
// kisshex-cli.exe opens it as a COM port.
TEST_F(DireWolfPeer, KissPseudoTerminalRecordsExactlyTheFramesOfThePacketsItDecodes) {
    const std::string unshare = findProgram("unshare");
    ASSERT_FALSE(unshare.empty()) << "unshare is not installed (util-linux)";
    const std::string conf = config("AGWPORT 0\nKISSPORT 0\n");
    // The configuration is read before the tmpfs hides the test's own /tmp.
    const std::string script = "conf=$(cat \"$1\") && mount -t tmpfs kisshex-test /tmp && "
                               "printf '%s\\n' \"$conf\" >/tmp/direwolf.conf && "
                               "exec \"$2\" -p -c /tmp/direwolf.conf -t 0 -q d";
    DireWolf tnc(
        {unshare, "--mount", "--propagation", "private", "sh", "-c", script, "sh", conf, direwolf},
        dir / "direwolf.log");
    ASSERT_TRUE(tnc.started());
    const std::string device = tnc.lineAfter("Virtual KISS TNC is available on ", 20s);
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << tnc.log();
    EXPECT_FALSE(fs::exists("/tmp/kisstnc") && fs::read_symlink("/tmp/kisstnc").string() == device)
        << "the link is in Dire Wolf's /tmp only";

    std::optional<test::ComPort> com;
    std::string port = device;
    if (test::underWine()) {
        com.emplace(device);
        port = com->name();
        ASSERT_FALSE(port.empty()) << "no COM port name free in the wine prefix";
    }
    test::CliProcess cli(args({"--serial", port}), dir.path());
    const std::string ready = "opened " + port + " at 9600 baud";
    ASSERT_TRUE(cli.waitForErr(ready, 20s)) << cli.err() << tnc.log();
    expectRecorded(tnc, cli, ready);
}

} // namespace
} // namespace kisshex
