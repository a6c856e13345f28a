// kisshex-cli's live sources other than a plain KISS TCP server: an AGW server scripted to do
// what Dire Wolf will not do on demand, a KISS server that sends a decoder's timestamp frame
// before each data frame, and a serial line (a pseudo-terminal pair made by socat). Every
// capture is checked against the models and the invariant.

#include <poll.h>
#include <termios.h>

#include "kiss_server.h"
#include "live_support.h"
#include "net_namespace.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::bytes;
using Frame = model::TypedFrame;
using test::AgwRequests;
using test::CliProcess;
using test::KissServer;
using test::readFile;
using test::Script;
using test::Step;
using test::TempDir;

const std::string kRawOn = model::agwHeader(0, 'k', 0);
const std::string kVersion = model::agwHeader(0, 'R', 0);

std::string ax25(int i) {
    // The bytes KISS escapes among them, so that the .KSS holds escapes and the .HEX the bytes.
    return "AX" + std::to_string(i) + bytes({0xC0, 0xDB, 0xDC, 0xDD, 0x03, 0xF0}) + "info";
}

std::uint64_t bytesSent(const Script& script) {
    std::uint64_t n = 0;
    for (const auto& steps : script)
        for (const Step& s : steps)
            n += s.kind == Step::Kind::Send ? s.bytes.size() : 0;
    return n;
}

class LiveSources : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::enterTestNetwork())
            GTEST_SKIP() << "no network namespace of our own here (needs root)";
        fs::create_directory(dir / "out");
    }
    std::string base() const { return dir / "out/cap"; }

    TempDir dir;
};

struct AgwCase {
    std::string name;
    // One connection's script after the handshake, for each connection.
    std::vector<std::vector<Step>> connections;
    std::vector<Frame> frames;
    std::string ignored; // the summary's "ignored:" lines
    std::string lost = "";
};

std::vector<AgwCase> agwCases() {
    std::vector<AgwCase> cases;
    {
        // Frame i split after byte i of its header.
        std::vector<Step> steps;
        std::vector<Frame> frames;
        for (int i = 1; i < 36; ++i) {
            const std::string f = model::agwRaw(i % 3, ax25(i));
            steps.push_back(test::sendBytes(f.substr(0, i)));
            steps.push_back(test::pause(2));
            steps.push_back(test::sendBytes(f.substr(i)));
            frames.push_back({static_cast<std::uint8_t>((i % 3) << 4), model::escape(ax25(i))});
        }
        cases.push_back({"headers split at every position",
                         {steps},
                         frames,
                         test::ignoredSummary(0, 0, 0, 0, 0)});
    }
    cases.push_back({"several frames and other kinds in one segment",
                     {{test::sendBytes(model::agwRaw(0, ax25(1)) + model::agwFrame(0, 'X', "no") +
                                       model::agwFrame(0, 'G', "") + model::agwRaw(15, ax25(2)) +
                                       model::agwRaw(16, ax25(3)) + model::agwRaw(0, "") +
                                       model::agwRaw(1, ax25(4)))}},
                     {{0x00, model::escape(ax25(1))},
                      {0xF0, model::escape(ax25(2))},
                      {0x10, model::escape(ax25(4))}},
                     test::ignoredSummary(2, 1, 1, 0, 0)});
    cases.push_back(
        {"a length over the bound drops the connection",
         {{test::sendBytes(model::agwRaw(0, ax25(1)) +
                           model::agwHeader(0, 'K', kLiveFrameBound + 1) + "lost place"),
           test::pause(3000)},
          {test::sendBytes(model::agwRaw(0, ax25(2)))}},
         {{0x00, model::escape(ax25(1))}, {0x00, model::escape(ax25(2))}},
         test::ignoredSummary(0, 0, 0, 0, 1),
         "a frame's data length over 1 MiB: the stream has lost its place"});
    {
        const std::string f = model::agwRaw(0, ax25(9));
        cases.push_back({"connections cut inside a header and inside data",
                         {{test::sendBytes(model::agwRaw(0, ax25(1)) + f.substr(0, 20)),
                           test::closeConnection()},
                          {test::sendBytes(model::agwRaw(0, ax25(2)) + f.substr(0, 40)),
                           test::closeConnection()},
                          {test::sendBytes(model::agwRaw(0, ax25(3)))}},
                         {{0x00, model::escape(ax25(1))},
                          {0x00, model::escape(ax25(2))},
                          {0x00, model::escape(ax25(3))}},
                         test::ignoredSummary(0, 0, 0, 2, 0),
                         "closed by the server"});
    }
    return cases;
}

TEST_F(LiveSources, AgwRecordsTheRawFramesWhateverTheServerDoes) {
    for (const AgwCase& c : agwCases()) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::create_directory(d / "out");
        AgwRequests requests;
        Script script;
        for (const auto& steps : c.connections) {
            script.push_back({test::agwHandshake(requests)});
            script.back().insert(script.back().end(), steps.begin(), steps.end());
        }
        KissServer server(script);
        CliProcess cli({"--agw", server.address(), "-o", "out", "--name", "cap", "--frames",
                        std::to_string(c.frames.size())},
                       d.path());
        EXPECT_EQ(cli.wait(30s), 0) << cli.err();
        server.stop();

        const std::string port = std::to_string(server.port());
        std::string err =
            "kisshex-cli: connected to 127.0.0.1 port " + port + " (AGW), raw frames on\n";
        for (std::size_t i = 1; i < c.connections.size(); ++i)
            err += "kisshex-cli: connection to 127.0.0.1 port " + port + " lost: " + c.lost +
                   "; trying again every 2 s\nkisshex-cli: reconnected to 127.0.0.1 port " + port +
                   " (AGW), raw frames on\n";
        err += test::receivedSummary(c.frames.size(),
                                     bytesSent(script) +
                                         c.connections.size() * (36 + 8), // the version answers
                                     c.connections.size() - 1) +
               c.ignored;
        EXPECT_EQ(cli.err(), err);
        EXPECT_EQ(requests.perConnection,
                  std::vector<std::string>(c.connections.size(), kRawOn + kVersion))
            << "'k' then 'R', once on each connection";
        EXPECT_EQ(server.received(), "") << "nothing more was asked";
        test::expectCaptured(d / "out/cap", c.frames);
    }
}

// A peer that never answers the version request: its frames are recorded and it counts as
// connected from the first one; a few seconds without either is said once.
TEST_F(LiveSources, AnAgwPeerThatNeverAnswersTheVersionRequest) {
    KissServer server({{test::pause(6500), test::sendBytes(model::agwRaw(0, ax25(1))),
                        test::sendBytes(model::agwRaw(1, ax25(2)))}});
    CliProcess cli({"--agw", server.address(), "-o", "out", "--name", "cap", "--frames", "2"},
                   dir.path());
    EXPECT_EQ(cli.wait(30s), 0) << cli.err();
    const std::string port = std::to_string(server.port());
    const std::string err = cli.err();
    EXPECT_TRUE(err.starts_with(
        "kisshex-cli: the AGW server at 127.0.0.1 port " + port +
        " has not answered the version request (R) in 5 s; the frames it sends are recorded all "
        "the same\n"
        "kisshex-cli: connected to 127.0.0.1 port " +
        port + " (AGW), raw frames on\nkisshex-cli: frames 2,"))
        << err;
    test::expectCaptured(base(), {{0x00, model::escape(ax25(1))}, {0x10, model::escape(ax25(2))}});
}

// As gr-satellites' KISS server sends them: a timestamp frame (command 9, 8 bytes big-endian
// milliseconds) before each data frame.
Frame stampFrame(std::uint64_t ms) {
    std::string plain;
    for (int shift = 56; shift >= 0; shift -= 8)
        plain += static_cast<char>(ms >> shift & 0xFF);
    return {0x09, model::escape(plain)};
}

TEST_F(LiveSources, TimestampFramesDateTheDataFramesAfterThem) {
    // Times of a pass, one of them with a byte C0 to escape.
    const std::vector<std::uint64_t> times = {1797441781123, 1797441782000, 0x1A2B3C4D5EC0};
    std::vector<Frame> all;
    for (std::size_t i = 0; i < times.size(); ++i) {
        all.push_back(stampFrame(times[i]));
        all.push_back({0x00, model::escape(ax25(static_cast<int>(i)))});
    }
    KissServer server({{test::sendBytes(model::stream(all))}});
    CliProcess cli({"--connect", server.address(), "-o", test::shownPath(dir / "out"), "--name",
                    "cap", "--frames", std::to_string(times.size())},
                   dir.path());
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_NE(cli.err().find(test::receivedSummary(3, model::stream(all).size(), 0, 3)),
              std::string::npos)
        << cli.err();
    test::expectCaptured(base(), all);
    const std::vector<test::CsvRow> rows = test::expectCaptureAgrees(base());
    ASSERT_EQ(rows.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(rows[i].time, model::isoTime(static_cast<std::int64_t>(times[i]))) << i;
}

// ---------------------------------------------------------------------------------------------
// A serial line: socat's pseudo-terminal pair, one end (DIR/tnc) played by the test as the TNC,
// the other (DIR/line) the device kisshex-cli opens. Unplugging stops socat by its process id,
// which takes both ends away and the links with them; plugging in starts it again on the same
// paths. Every wait has a limit.
class SerialLine {
public:
    explicit SerialLine(const TempDir& dir)
        : tncPath_(dir / "tnc"), device_(dir / "line"), log_(dir / "socat.log") {
        // Under wine the program opens a COM port linked to the line's link, which socat
        // points at each new pseudo-terminal when the line is plugged in again.
        if (test::underWine())
            com_.emplace(device_);
    }
    ~SerialLine() { unplug(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    /// What the program is told to open: the line, or its COM port under wine.
    const std::string& device() const { return com_ ? com_->name() : device_; }
    std::string log() const { return fs::exists(log_) ? readFile(log_) : ""; }

    /// Starts socat and opens the TNC's end; false when that fails within 5 s.
    bool plug() {
        pid_ = test::spawnProcess(
            {"socat", "pty,rawer,link=" + tncPath_, "pty,rawer,link=" + device_}, {".", -1, log_});
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!fs::exists(tncPath_) || !fs::exists(device_)) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        if (com_ && com_->name().empty())
            return false;
        tnc_ = ::open(tncPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios tio{};
        if (tnc_ < 0 || ::tcgetattr(tnc_, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        return ::tcsetattr(tnc_, TCSANOW, &tio) == 0;
    }

    /// Takes the line away, as pulling out a USB TNC does.
    void unplug() {
        if (tnc_ >= 0)
            ::close(tnc_);
        tnc_ = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            test::waitProcess(pid_, 5s);
        }
        pid_ = -1;
    }

    /// The TNC sends each piece, `gapMs` after the one before.
    bool send(const std::vector<std::string>& pieces, int gapMs = 0) {
        for (const std::string& piece : pieces) {
            for (std::size_t done = 0; done < piece.size();) {
                const ssize_t n = ::write(tnc_, piece.data() + done, piece.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return false;
                pollfd p{tnc_, POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return false;
            }
            if (gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        return true;
    }

    /// What came to the TNC: `count` bytes, or fewer when no more come within `limit`.
    std::string receive(std::size_t count, std::chrono::milliseconds limit = 10s) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{tnc_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[256];
            const ssize_t n = ::read(tnc_, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    std::string tncPath_, device_, log_;
    std::optional<test::ComPort> com_;
    pid_t pid_ = -1;
    int tnc_ = -1;
};

class SerialSource : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::programPath("socat") == "socat")
            GTEST_SKIP() << "socat is not installed: scripts/deps.sh socat";
        fs::create_directory(dir / "out");
    }
    std::string base() const { return dir / "out/cap"; }

    TempDir dir;
};

const std::string kDropped = test::droppedSummary(0, 0, 0);

TEST_F(SerialSource, FramesSplitAnywhereArriveWhole) {
    const std::vector<Frame> frames = {
        {0x00, model::escape(ax25(1))},
        {0x10, model::escape(bytes({0xC0, 0xC0, 0xDB}))},
        {0x00, model::escape(std::string(300, 'S'))},
        {0x06, model::escape(bytes({0xC0, 0x01}))}, // not data: kept in the .KSS only
        {0x00, model::escape(ax25(2))},
    };
    const std::string stream = model::stream(frames);
    SerialLine line(dir);
    ASSERT_TRUE(line.plug()) << line.log();
    CliProcess cli({"--serial", line.device(), "-o", test::shownPath(dir / "out"), "--name", "cap",
                    "--frames", "12", "--print-frames"},
                   dir.path());
    ASSERT_TRUE(cli.waitForErr("opened")) << cli.err();
    // A byte at a time, so that each frame is split at every position; then the same stream
    // whole, and cut inside an escape.
    std::vector<std::string> pieces;
    for (char c : stream)
        pieces.emplace_back(1, c);
    const std::size_t escapeAt = stream.find('\xDB') + 1;
    ASSERT_TRUE(line.send(pieces, 2));
    ASSERT_TRUE(line.send({stream, stream.substr(0, escapeAt), stream.substr(escapeAt)}, 50));
    EXPECT_EQ(cli.wait(), 0) << cli.err();

    std::vector<Frame> all;
    std::string printed;
    for (int i = 0; i < 3; ++i) {
        all.insert(all.end(), frames.begin(), frames.end());
        for (const Frame& f : frames)
            printed += model::groups(f.escaped) + "\n"; // every frame, as it came
    }
    test::expectCaptured(base(), all);
    EXPECT_EQ(cli.out(),
              printed + "HEX file saved:     " + test::shownPath(base()) + ".HEX       12 lines\n");
    EXPECT_EQ(cli.err(), "kisshex-cli: opened " + line.device() + " at 9600 baud\n" +
                             test::receivedSummary(12, 3 * stream.size(), 0, 3) + kDropped);
}

TEST_F(SerialSource, UnpluggedTncIsOpenedAgainAndGetsItsInitFirst) {
    // What a TNC needs to enter KISS mode, with bytes that need the \x escape.
    const std::string init = "KISS ON\rRESTART\r" + bytes({0xC0, 0xFF, 0xC0});
    const std::vector<Frame> before = {{0x00, model::escape(ax25(1))},
                                       {0x00, model::escape(ax25(2))}};
    const std::vector<Frame> after = {{0x00, model::escape(ax25(3))}};
    SerialLine line(dir);
    ASSERT_TRUE(line.plug()) << line.log();
    CliProcess cli({"--serial", line.device(), "--baud", "19200", "--tnc-init",
                    "KISS ON\\rRESTART\\r\\xC0\\xff\\xc0", "-o", test::shownPath(dir / "out"),
                    "--name", "cap", "--frames", "3"},
                   dir.path());
    // The TNC sends nothing until it is in KISS mode, as a real one.
    EXPECT_EQ(line.receive(init.size()), init);
    ASSERT_TRUE(line.send({model::stream(before)}));
    ASSERT_TRUE(test::waitForLines(base() + ".HEX", before.size())) << cli.err();

    line.unplug();
    ASSERT_TRUE(cli.waitForErr("cannot open")) << cli.err();
    ASSERT_TRUE(line.plug()) << line.log();
    EXPECT_EQ(line.receive(init.size()), init) << "the init again on the line opened again";
    ASSERT_TRUE(line.send({model::stream(after)}));
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_EQ(line.receive(1, 100ms), "") << "nothing but the init";

    std::vector<Frame> all = before;
    all.insert(all.end(), after.begin(), after.end());
    test::expectCaptured(base(), all);
    const std::string device = line.device();
    EXPECT_EQ(cli.err(),
              "kisshex-cli: opened " + device + " at 19200 baud\n" + "kisshex-cli: " + device +
                  " lost: the device hung up; opening it again every 2 s\n" +
                  "kisshex-cli: cannot open " + device + ": " +
                  (test::underWine() ? "no such port" : "No such file or directory") +
                  "; trying again every 2 s\n" + "kisshex-cli: opened again " + device +
                  " at 19200 baud\n" + "kisshex-cli: frames 3, bytes received " +
                  std::to_string(model::stream(all).size()) + ", reconnections 1\n" + kDropped);
}

// Two captures of one line would each record the other's halves of frames spliced together: the
// second is refused at once, and the first records on.
TEST_F(SerialSource, ASecondCaptureOfTheSameLineIsRefused) {
    const std::vector<Frame> frames = {{0x00, model::escape(ax25(1))},
                                       {0x00, model::escape(ax25(2))}};
    SerialLine line(dir);
    ASSERT_TRUE(line.plug()) << line.log();
    CliProcess first({"--serial", line.device(), "-o", test::shownPath(dir / "out"), "--name",
                      "cap", "--frames", "2"},
                     dir.path());
    ASSERT_TRUE(first.waitForErr("opened")) << first.err();
    fs::create_directory(dir / "second");
    CliProcess second(
        {"--serial", line.device(), "-o", test::shownPath(dir / "second"), "--name", "cap"},
        dir.path());
    EXPECT_EQ(second.wait(20s), 1) << second.err();
    EXPECT_TRUE(second.err().starts_with("kisshex-cli: " + line.device() +
                                         ": in use by another program.\n"))
        << second.err();
    EXPECT_TRUE(fs::is_empty(dir / "second"));
    ASSERT_TRUE(line.send({model::stream(frames)}));
    EXPECT_EQ(first.wait(), 0) << first.err();
    test::expectCaptured(base(), frames);
}

TEST(SerialUsage, SerialOptionsAreCheckedBeforeAnythingIsOpened) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string error;
    } rows[] = {
        {{"--serial", "/dev/ttyUSB0", "--baud", "1234"},
         "--baud 1234: not a speed this system's serial lines take (1200, 9600, 19200, 38400, "
         "57600, 115200, ...)"},
        {{"--serial", "/dev/ttyUSB0", "--baud", "0"},
         "--baud 0: not a speed this system's serial lines take (1200, 9600, 19200, 38400, "
         "57600, 115200, ...)"},
        {{"--serial", "/dev/ttyUSB0", "--baud", "fast"},
         "--baud fast: not a speed this system's serial lines take (1200, 9600, 19200, 38400, "
         "57600, 115200, ...)"},
        {{"--connect", "h", "--baud", "9600"}, "--baud goes with --serial"},
        {{"--agw", "h", "--rtscts"}, "--rtscts goes with --serial"},
        {{"--tnc-init", "KISS ON\\r", "--connect", "h"}, "--tnc-init goes with --serial"},
        {{"--agw", "h", "--rtscts", "--baud", "9600"}, "--rtscts goes with --serial"},
        {{"--serial", "/dev/ttyUSB0", "--tnc-init", "\\q"},
         "--tnc-init: position 1: \\q is not an escape; the escapes are \\r, \\n, \\xNN and \\\\"},
        {{"--serial", "/dev/ttyUSB0", "--agw", "h"},
         "one source at a time: --connect, --agw or --serial"},
        {{"--serial"}, "--serial needs a value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        const test::CliResult r = test::runCli(row.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with("kisshex-cli: " + row.error +
                                      "\nUsage: kisshex-cli --connect HOST[:PORT] | --agw"))
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
} // namespace kisshex
