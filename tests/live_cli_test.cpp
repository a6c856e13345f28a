// kisshex-cli --connect against a scripted KISS TCP server: the framing whatever the server's
// habits, connections lost and found, the ways it stops, what it refuses before it starts, and
// faults while it records. Every test runs its server and kisshex-cli in a network namespace of
// its own, and every capture is checked against the models and the invariant.

#include <sys/mount.h>

#include "kiss_server.h"
#include "live_files.h"
#include "live_support.h"
#include "net_namespace.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::bytes;
using Frame = model::TypedFrame;
using test::CliProcess;
using test::KissServer;
using test::readFile;
using test::Script;
using test::Step;
using test::TempDir;
using test::writeFile;

// A lone FEND as a string, so that scripts can open a frame they never close, or put FENDs where
// framed() would not.
const std::string kC0 = bytes({0xC0});

// One frame as the server sends it. The data must be escaped already, for it goes out as given:
// framed(0x00, "A") is the four bytes C0 00 41 C0.
std::string framed(std::uint8_t type, const std::string& escaped) {
    return model::stream({{type, escaped}});
}

// What the summary must give as bytes received: the send steps of every connection in the script,
// with pauses and closes adding nothing. In the case closed in a frame this is 4 + 1 + 1 + 4 on
// the first connection and 4 + 4 on the second, 18 together.
std::uint64_t bytesSent(const Script& script) {
    std::uint64_t n = 0;
    for (const auto& steps : script)
        for (const Step& s : steps)
            n += s.kind == Step::Kind::Send ? s.bytes.size() : 0;
    return n;
}

// The status line on standard output after a capture that kept its files. The .HEX holds one line
// for each data frame, so callers pass that count and leave out frames of other types.
std::string savedLine(const std::string& hexPath, std::size_t lines) {
    return "HEX file saved:     " + hexPath + "       " + std::to_string(lines) + " lines\n";
}

// The two closing parts of standard error, first what was received and then what was dropped.
// Tests compare them whole, so a count that should be zero is checked as well. Inside this
// function the parameter bytes hides model::bytes.
std::string summary(std::size_t frames, std::uint64_t bytes, int reconnections,
                    std::uint64_t unfinished, std::uint64_t oversized, std::uint64_t stray,
                    std::size_t otherFrames = 0) {
    return test::receivedSummary(frames, bytes, static_cast<std::uint64_t>(reconnections),
                                 otherFrames) +
           test::droppedSummary(unfinished, oversized, stray);
}

class LiveCli : public ::testing::Test {
protected:
    // The namespace must be entered before a test makes a server or starts the program: sockets
    // belong to the namespace they are made in, and a child process inherits its parent's. A skip
    // here also keeps the test body from running.
    void SetUp() override {
        if (!test::enterTestNetwork())
            GTEST_SKIP() << "no network namespace of our own here (needs root)";
        // The program runs in one folder and records into another, so a test can tell a file
        // dropped in the working directory from one put where -o said.
        fs::create_directory(dir / "run");
        fs::create_directory(dir / "out");
    }

    // Without a name this is the folder itself, with a slash at its end.
    std::string out(const std::string& name = "") const { return dir / ("out/" + name); }
    std::string base() const { return out("cap"); }
    // These arguments set no limit, so a test has to add --frames or end the program with a
    // signal; otherwise the capture runs on.
    std::vector<std::string> captureArgs(const KissServer& server) const {
        return {"--connect", server.address(), "-o", test::shownPath(out()), "--name", "cap"};
    }
    std::vector<std::string> filesIn(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order. Sorted by bytes, capitals come first, which is
        // why the expected lists read .HEX, .KSS, .csv.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// What the server sends, and what lands in the files

struct ServerCase {
    const char* name;
    // One list of steps for each connection, in the order the connections are made; a second list
    // is played only once the client has come back.
    Script script{};
    // Every frame the .KSS must hold, in order and still escaped, those that are not data
    // included.
    std::vector<Frame> frames{};
    // Frames begun and not closed by a FEND before the connection or the capture ended.
    std::uint64_t unfinished = 0;
    // Frames dropped whole because their data went past kLiveFrameBound.
    std::uint64_t oversized = 0;
    // Bytes that came before the first FEND of a connection.
    std::uint64_t stray = 0;
    // The test writes one pair of lost and reconnected lines when this is not zero, so a case can
    // hold 0 or 1 here but not more.
    int reconnections = 0;
    std::string lost{}; // the reason given for a lost connection
    // Stops after this long instead of after the frames, for scripts that end in the middle of
    // a frame or never send.
    std::string seconds = "";
};

// The cases fill ServerCase by position: name, script, frames, unfinished, oversized, stray,
// reconnections, lost, seconds. A new field in the middle of the struct would shift the values
// after it.
std::vector<ServerCase> serverCases() {
    std::vector<ServerCase> cases;

    // Every split position of one frame whose data holds both escapes, so each escape is cut
    // between its two bytes once, and the closing FEND comes on its own once.
    {
        // Eight bytes of data, so the whole frame is 11 bytes: C0 00 41 42 DB DC 43 DB DD 44 C0.
        // The loop cuts it at 1 to 10 and so sends it ten times; cut 5 parts the first escape, cut
        // 8 the second, and cut 10 leaves the closing FEND alone.
        const std::string escaped = "AB" + bytes({0xDB, 0xDC}) + "C" + bytes({0xDB, 0xDD}) + "D";
        const std::string s = framed(0x00, escaped);
        ServerCase c{"frames split across segments at every position"};
        // All the cuts share one connection, so framing state left wrong by one of them would also
        // spoil the frames that follow.
        c.script.emplace_back();
        for (std::size_t at = 1; at < s.size(); ++at) {
            auto steps = test::pieces({s.substr(0, at), s.substr(at)}, 3);
            c.script[0].insert(c.script[0].end(), steps.begin(), steps.end());
            c.frames.push_back({0x00, escaped});
        }
        cases.push_back(c);
    }
    {
        ServerCase c{"many frames in one segment"};
        for (int i = 0; i < 300; ++i) {
            // Lengths run from 0 to 96 letters and each frame ends in a byte that needs escaping,
            // C0 for odd i and DB for even. At i = 98 that is one letter, 'u', then DB: two plain
            // bytes that escape to three.
            std::string plain(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
            plain += static_cast<char>(i % 2 ? 0xC0 : 0xDB);
            c.frames.push_back({0x00, model::escape(plain)});
        }
        c.script = {{test::sendBytes(model::stream(c.frames))}};
        cases.push_back(c);
    }
    // The greeting is 2 + 9 + 2 = 13 bytes, all of them before the first FEND, so they are counted
    // as stray and do not spoil the frame behind them.
    cases.push_back({"bytes outside frames",
                     {{test::sendBytes("\r\nTNC ready\r\n" + framed(0x00, "A"))}},
                     {{0x00, "A"}},
                     0,
                     0,
                     13});
    // "part" is one unfinished frame. The new connection must start framing afresh: "late" may not
    // be joined to "part", and since no FEND has come on that connection yet, its 4 bytes are
    // stray.
    cases.push_back({"a connection closed in a frame, then restored",
                     {{test::sendBytes(framed(0x00, "A") + kC0 + bytes({0x00}) + "part"),
                       test::pause(50), test::closeConnection()},
                      {test::sendBytes("late" + framed(0x00, "B"))}},
                     {{0x00, "A"}, {0x00, "B"}},
                     1,
                     0,
                     4,
                     1,
                     "closed by the server"});
    // A reset may throw away bytes still on their way, so the pause gives the client time to take
    // them first; the unfinished frame and the byte count depend on their arrival.
    cases.push_back({"a connection reset in a frame, then restored",
                     {{test::sendBytes(framed(0x00, "A") + kC0 + bytes({0x00}) + "part"),
                       test::pause(50), test::resetConnection()},
                      {test::sendBytes(framed(0x00, "B"))}},
                     {{0x00, "A"}, {0x00, "B"}},
                     1,
                     0,
                     0,
                     1,
                     "Connection reset by peer"});
    // One connection with no steps in it. With no frame to count the case needs a time limit, for
    // --frames 0 is a usage error.
    cases.push_back({"a server that never sends", {{}}, {}, 0, 0, 0, 0, "", "1"});
    // The FEND that closes "A" also opens the next frame, so 00 and the 9 bytes after it are an
    // unfinished frame and not stray bytes. 4 + 1 + 9 = 14 bytes are received.
    cases.push_back({"a frame that never ends",
                     {{test::sendBytes(framed(0x00, "A") + bytes({0x00}) + "and so on")}},
                     {{0x00, "A"}},
                     1,
                     0,
                     0,
                     0,
                     "",
                     "1.5"});
    {
        // The bound is on the data without its type byte: exactly kLiveFrameBound bytes are kept,
        // one more drops the frame.
        const std::string atBound(kLiveFrameBound, 'y');
        const std::string past(kLiveFrameBound + 1, 'x');
        // The long frame opens with the FEND that closes "A" and ends at the FEND that opens the
        // next one. The frames after it show that an oversized frame costs nothing but itself.
        cases.push_back({"frames of 1 MiB and past it",
                         {{test::sendBytes(framed(0x00, "A") + bytes({0x00}) + past +
                                           framed(0x00, atBound) + framed(0x00, "B"))}},
                         {{0x00, "A"}, {0x00, atBound}, {0x00, "B"}},
                         0,
                         1});
    }
    // Four FENDs for three frames: each inner one closes a frame and opens the next, and is not
    // needed twice.
    cases.push_back({"frames sharing their FENDs",
                     {{test::sendBytes(kC0 + bytes({0x00}) + "A" + kC0 + bytes({0x00}) + "B" + kC0 +
                                       bytes({0x10}) + "C" + kC0)}},
                     {{0x00, "A"}, {0x00, "B"}, {0x10, "C"}}});
    // FENDs with nothing between them make no frame, and they count neither as stray bytes nor as
    // an unfinished frame, though they are in the 12 bytes received.
    cases.push_back(
        {"doubled FENDs",
         {{test::sendBytes(kC0 + framed(0x00, "A") + kC0 + kC0 + framed(0x00, "B") + kC0)}},
         {{0x00, "A"}, {0x00, "B"}}});
    // A type byte of DB is not the start of an escape, and a type byte without data is still a
    // frame. The last frame has to be a data frame, for --frames counts those and the capture
    // could otherwise stop before the end of the list.
    cases.push_back(
        {"type bytes other than 00, the .KSS keeping the frames that are not data",
         {{test::sendBytes(framed(0x10, "port 1") + framed(0x09, bytes({0x00, 0x01, 0x02})) +
                           framed(0x05, "") + framed(0xDB, "y") + framed(0xF0, "x"))}},
         {{0x10, "port 1"},
          {0x09, bytes({0x00, 0x01, 0x02})},
          {0x05, ""},
          {0xDB, "y"},
          {0xF0, "x"}}});
    // DB before 42, and DB before the closing FEND, are no valid escapes. The capture records the
    // bytes as they came, and each frame is cut right after its DB, where a decoder would be
    // waiting for the second half.
    cases.push_back({"escapes the KSS command drops",
                     {{test::pieces({kC0 + bytes({0x00, 0x41, 0xDB}), bytes({0x42, 0x43, 0xC0}),
                                     kC0 + bytes({0x00, 0x44, 0xDB}), kC0},
                                    3)}},
                     {{0x00, bytes({0x41, 0xDB, 0x42, 0x43})}, {0x00, bytes({0x44, 0xDB})}}});
    return cases;
}

// Each case gets a folder and a server of its own, then exit status, both outputs, the bytes sent
// back to the server and the files are compared whole. The server listens before the program
// starts, so no refused attempt can get into the expected standard error.
TEST_F(LiveCli, RecordsWhatTheServerSends) {
    for (const ServerCase& c : serverCases()) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::create_directory(d / "out");
        KissServer server(c.script);
        std::vector<std::string> args = {"--connect", server.address(), "-o", "out", "--name",
                                         "cap",       "--print-frames"};
        // --frames and the saved line count data frames, while printing and the .KSS take in the
        // other types too. That is why the two counts are kept apart below.
        const std::size_t dataFrames = test::dataFrames(c.frames).size();
        if (c.seconds.empty())
            args.insert(args.end(), {"--frames", std::to_string(dataFrames)});
        else
            args.insert(args.end(), {"--seconds", c.seconds});
        CliProcess cli(args, d.path());
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        server.stop();

        // One line of hex groups for each frame of any type, in the order of arrival, and the
        // saved line last.
        std::string printed;
        for (const Frame& f : c.frames)
            printed += model::groups(f.escaped) + "\n";
        // A capture without frames keeps no files, so it has no saved line to print either.
        if (!c.frames.empty())
            printed += savedLine(test::shownPath(d / "out/cap.HEX"), dataFrames);
        EXPECT_EQ(cli.out(), printed);

        std::string err =
            "kisshex-cli: connected to 127.0.0.1 port " + std::to_string(server.port()) + "\n";
        // Wine 8 tells a program of a reset as of an orderly close.
        const std::string lost = test::underWine() && c.lost == "Connection reset by peer"
                                     ? "closed by the server"
                                     : c.lost;
        if (c.reconnections) {
            err += "kisshex-cli: connection to 127.0.0.1 port " + std::to_string(server.port()) +
                   " lost: " + lost + "; trying again every 2 s\n";
            err += "kisshex-cli: reconnected to 127.0.0.1 port " + std::to_string(server.port()) +
                   "\n";
        }
        // Bytes are counted as received whatever becomes of them, so stray, unfinished and
        // oversized ones are all in the total.
        err += summary(dataFrames, bytesSent(c.script), c.reconnections, c.unfinished, c.oversized,
                       c.stray, c.frames.size() - dataFrames);
        EXPECT_EQ(cli.err(), err);
        EXPECT_EQ(server.received(), "") << "a capture sends nothing";
        test::expectCaptured(d / "out/cap", c.frames);
        if (!c.frames.empty())
            EXPECT_EQ(filesIn(d / "out"),
                      (std::vector<std::string>{"cap.HEX", "cap.KSS", "cap.csv"}));
        else
            EXPECT_TRUE(fs::is_empty(d / "out"));
    }
}

// ---------------------------------------------------------------------------------------------
// Stopping

// Ctrl+C, SIGTERM, and SIGHUP (the terminal or the ssh session closed) stop a capture with its
// files whole and the summary; without a frame, nothing is left behind.
TEST_F(LiveCli, StopsOnSigintSigtermAndSighup) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        if (sig != SIGINT && test::underWine())
            continue; // Windows has no SIGTERM or SIGHUP; wine ends the program at once
        TempDir d;
        const std::vector<Frame> frames = {{0x00, "one"}, {0x00, "two"}};
        // The three bytes after the two frames open a third that has no end. They are the 3 added
        // to the byte count and the one unfinished frame in the summary below.
        KissServer server({{test::sendBytes(model::stream(frames) + kC0 + bytes({0x00}) + "x")}});
        // Limits as far off as they may be: the signal comes first.
        CliProcess cli({"--connect", server.address(), "--name", "cap", "--seconds", "31536000",
                        "--frames", "1000000000"},
                       d.path());
        // The .csv starts with a heading, so three lines mean both frames are recorded. A signal
        // sent earlier could stop the capture with fewer frames.
        ASSERT_TRUE(test::waitForLines(d / "cap.csv", 3));
        // Taken before the signal, so that a row stamped when the files were closed, and not when
        // its frame arrived, would come out later than this and fail.
        const auto before = test::utcMillisNow();
        cli.kill(sig);
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        EXPECT_EQ(cli.out(), savedLine(test::shownPath(d / "cap.HEX"), 2));
        EXPECT_TRUE(cli.err().ends_with(summary(2, model::stream(frames).size() + 3, 0, 1, 0, 0)))
            << cli.err();
        test::expectCaptured(d / "cap", frames);
        for (const test::CsvRow& row : test::expectCaptureAgrees(d / "cap"))
            EXPECT_LE(row.time, before) << "the time a frame arrived";

        TempDir quiet;
        KissServer silent(test::Script{{}});
        CliProcess idle({"--connect", silent.address(), "--name", "cap"}, quiet.path());
        // Waiting for the connection matters for the exit status: a capture stopped before it ever
        // connected ends with 1, not 0.
        ASSERT_TRUE(idle.waitForErr("connected")) << idle.err();
        idle.kill(sig);
        EXPECT_EQ(idle.wait(), 0) << idle.err();
        EXPECT_TRUE(idle.err().ends_with(summary(0, 0, 0, 0, 0, 0))) << idle.err();
        EXPECT_TRUE(fs::is_empty(quiet.path())) << "a capture without frames leaves no files";
    }
}

// A capture without frames removes its files; one that cannot be removed is said, for it would
// refuse the next capture of the name.
TEST_F(LiveCli, AFileThatCannotBeRemovedIsSaid) {
    if (test::underWine())
        GTEST_SKIP() << "the folder swapped in below is the Linux file system's";
    KissServer silent(test::Script{{}});
    CliProcess cli({"--connect", silent.address(), "-o", out(), "--name", "cap"}, dir / "run");
    // The files are made before the program connects, so once it says so cap.csv is there to be
    // swapped.
    ASSERT_TRUE(cli.waitForErr("connected")) << cli.err();
    // Something else now has the name: a folder of someone's.
    fs::remove(out("cap.csv"));
    // The program still holds the old file open, but its name now leads to a folder, which cannot
    // be removed the way a file is.
    fs::create_directory(out("cap.csv"));
    cli.kill(SIGINT);
    EXPECT_EQ(cli.wait(), 1) << cli.err();
    EXPECT_NE(
        cli.err().find("kisshex-cli: " + out("cap.csv") +
                       ": File access denied; the capture recorded no frame, but the file could "
                       "not be removed.\n"),
        std::string::npos)
        << cli.err();
    // The other two files must be gone: failing to remove one does not keep the capture from
    // removing the rest.
    EXPECT_EQ(filesIn(out()), std::vector<std::string>{"cap.csv"});
}

// A scheduled capture tells "the TNC was down the whole pass" from "nothing was heard".
TEST_F(LiveCli, NeverReachingTheServerExitsWithOne) {
    // Nothing listens on port 9 in the test's own namespace. The line is expected once, however
    // many attempts are made before the stop.
    const std::string refused = "kisshex-cli: cannot connect to 127.0.0.1 port 9: 127.0.0.1: "
                                "Connection refused; trying again every 2 s\n";
    for (const char* stop : {"--seconds", "SIGTERM"}) {
        SCOPED_TRACE(stop);
        if (stop == std::string("SIGTERM") && test::underWine())
            continue; // Windows has no SIGTERM
        TempDir d;
        std::vector<std::string> args = {"--connect", "127.0.0.1:9", "--name", "cap"};
        // Long enough for a first try under an emulator too: a stop before it is no refusal.
        if (stop == std::string("--seconds"))
            args.insert(args.end(), {"--seconds", "2"});
        CliProcess cli(args, d.path());
        if (stop == std::string("SIGTERM")) {
            // Not its first line: a note of the clock may come before it has tried.
            ASSERT_TRUE(cli.waitForErr("cannot connect to "));
            cli.kill(SIGTERM);
        }
        // Stopping by limit or by signal is normally a success; what makes this 1 is that no
        // connection was ever made.
        EXPECT_EQ(cli.wait(10s), 1);
        EXPECT_EQ(cli.err(), refused + summary(0, 0, 0, 0, 0, 0) +
                                 "kisshex-cli: never connected to 127.0.0.1 port 9: nothing "
                                 "was recorded\n");
        EXPECT_EQ(cli.out(), "");
        EXPECT_TRUE(fs::is_empty(d.path()));
    }
}

// ---------------------------------------------------------------------------------------------
// Where it connects

TEST_F(LiveCli, PortAndNameHaveDefaults) {
    if (test::underWine())
        GTEST_SKIP()
            << "port 8001 is fixed: it needs the network namespace wine's sockets are not in";
    // The port the program must choose when none is given. It can be fixed here because no other
    // program shares the namespace.
    KissServer server({{test::sendBytes(framed(0x00, "A"))}}, "127.0.0.1", 8001);
    // The default name comes from the clock, which may tick while the program starts, so the name
    // is checked against a range. Comparing text is enough, since the fields have fixed widths and
    // the largest comes first: 2031-01-31_235959 sorts before 2031-02-01_000000.
    const std::string before = captureNameAt(std::time(nullptr));
    CliProcess cli({"--connect", "127.0.0.1", "--frames", "1"}, dir / "run");
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    const std::string after = captureNameAt(std::time(nullptr));
    const std::vector<std::string> names = filesIn(dir / "run");
    // The line after next reads names[0], so a wrong number of files has to end the test here.
    ASSERT_EQ(names.size(), 3u);
    // The first name in sorted order is the .HEX; without its four last characters it is the base
    // name.
    const std::string name = names[0].substr(0, names[0].size() - 4);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d{6})"))) << name;
    EXPECT_GE(name, before);
    EXPECT_LE(name, after);
    EXPECT_EQ(names, (std::vector<std::string>{name + ".HEX", name + ".KSS", name + ".csv"}));
    test::expectCaptured(dir / ("run/" + name), {{0x00, "A"}});
    EXPECT_EQ(cli.out(), savedLine(dir / ("run/" + name + ".HEX"), 1));
}

TEST_F(LiveCli, ConnectsToABracketedIpv6Address) {
    if (test::underWine())
        GTEST_SKIP()
            << "port 8001 is fixed: it needs the network namespace wine's sockets are not in";
    KissServer server({{test::sendBytes(framed(0x00, "six"))}}, "::1");
    // The brackets part the address from its port, since the address has colons of its own.
    EXPECT_EQ(server.address(), "[::1]:" + std::to_string(server.port()));
    CliProcess cli(captureArgs(server), dir / "run");
    ASSERT_TRUE(test::waitForLines(base() + ".csv", 2));
    cli.kill(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_TRUE(cli.err().starts_with("kisshex-cli: connected to ::1 port " +
                                      std::to_string(server.port()) + "\n"));
    test::expectCaptured(base(), {{0x00, "six"}});

    // Without a port, the address in brackets or not, and options in any order.
    for (const char* host : {"[::1]", "::1"}) {
        // No server is on the default port, so the refusal itself shows how the address was read:
        // a bare ::1 must be taken as a whole address, not as a host and a port split at its last
        // colon.
        CliProcess none({"--seconds", "0.2", "--connect", host, "-o", "../out", "--name", "none"},
                        dir / "run");
        EXPECT_EQ(none.wait(), 1);
        EXPECT_TRUE(none.err().starts_with(
            "kisshex-cli: cannot connect to ::1 port 8001: ::1: Connection refused;"))
            << none.err();
    }
    // The two captures named "none" never connected and must have left nothing beside the first
    // one's files.
    EXPECT_EQ(filesIn(out()), (std::vector<std::string>{"cap.HEX", "cap.KSS", "cap.csv"}));
}

// A name in a hosts file of the test's own mount namespace, with three addresses of which only
// the last answers.
TEST_F(LiveCli, TriesEveryAddressANameHas) {
    if (test::underWine())
        GTEST_SKIP() << "needs the test's own mount and network namespaces, which wine's "
                        "wineserver is not in";
    // Done once for the process, which then stays in this mount namespace. Without the private
    // remount a bind mount made here could spread back to the system's own /etc/hosts.
    static const bool privateMounts =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateMounts)
        GTEST_SKIP() << "cannot mount here";
    writeFile(dir / "hosts",
              "127.0.0.1 localhost\n::1 three.test\n127.0.0.1 three.test\n127.0.0.2 three.test\n");
    ASSERT_EQ(::mount((dir / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    // Made only after the mount has worked, and run however the test ends, so later tests in this
    // process see the usual hosts file again. The detach works even if something still has the
    // file open.
    struct Unmount {
        ~Unmount() { ::umount2("/etc/hosts", MNT_DETACH); }
    } unmount;

    KissServer server({{test::sendBytes(framed(0x00, "A"))}}, "127.0.0.2");
    CliProcess cli({"--connect", "three.test:" + std::to_string(server.port()), "-o", "../out",
                    "--name", "cap", "--frames", "1"},
                   dir / "run");
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    // The message names the address that answered, not the host name, and nothing may be said
    // before it of the two that refused.
    EXPECT_TRUE(cli.err().starts_with("kisshex-cli: connected to 127.0.0.2 port " +
                                      std::to_string(server.port()) + "\n"))
        << cli.err();
    test::expectCaptured(base(), {{0x00, "A"}});
}

TEST_F(LiveCli, RetriesEveryTwoSecondsUntilTheServerAnswers) {
    if (test::underWine())
        GTEST_SKIP()
            << "port 8100 is fixed: it needs the network namespace wine's sockets are not in";
    CliProcess cli(
        {"--connect", "127.0.0.1:8100", "-o", "../out", "--name", "cap", "--frames", "1"},
        dir / "run");
    // The attempts come at about 0 s and 2 s, so the server opened at 2.5 s is found by the third,
    // at about 4 s.
    std::this_thread::sleep_for(2500ms); // two refused attempts, reported once
    KissServer server({{test::sendBytes(framed(0x00, "A"))}}, "127.0.0.1", 8100);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    // The first connection is no reconnection, however many attempts went before it, so that count
    // stays 0; the 4 bytes are C0 00 41 C0.
    EXPECT_EQ(cli.err(), "kisshex-cli: cannot connect to 127.0.0.1 port 8100: 127.0.0.1: "
                         "Connection refused; trying again every 2 s\n"
                         "kisshex-cli: connected to 127.0.0.1 port 8100\n" +
                             summary(1, 4, 0, 0, 0, 0));
    test::expectCaptured(base(), {{0x00, "A"}});
}

// ---------------------------------------------------------------------------------------------
// What it refuses before it starts

TEST_F(LiveCli, RefusesToStartWithAClearMessage) {
    if (test::underWine())
        GTEST_SKIP() << "the messages name POSIX paths and folder modes";
    // A server that would answer, so that the check of accepted() below means something: several
    // rows give its real address and must still not reach it.
    KissServer server({{test::sendBytes(framed(0x00, "A"))}});
    const std::string port = std::to_string(server.port());
    writeFile(dir / "plain", "x");
    writeFile(out("taken.HEX"), "an earlier pass");
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string err; // standard error, or its start where it ends in the system's words
        // When false, err is only the start of the message, and the rest just has to stay on one
        // line.
        bool exact = true;
    };
    const std::vector<Row> rows = {
        {"a name that does not resolve",
         {"--connect", "no-such-host.invalid"},
         "kisshex-cli: cannot resolve no-such-host.invalid: ",
         false},
        {"port 0",
         {"--connect", "127.0.0.1:0"},
         "kisshex-cli: bad port \"0\" in 127.0.0.1:0 (a number from 1 to 65535)\n"},
        {"a port too high",
         {"--connect", "127.0.0.1:65536"},
         "kisshex-cli: bad port \"65536\" in 127.0.0.1:65536 (a number from 1 to 65535)\n"},
        {"a port that is no number",
         {"--connect", "127.0.0.1:80x"},
         "kisshex-cli: bad port \"80x\" in 127.0.0.1:80x (a number from 1 to 65535)\n"},
        {"an empty port",
         {"--connect", "localhost:"},
         "kisshex-cli: bad port \"\" in localhost: (a number from 1 to 65535)\n"},
        {"no host", {"--connect", ":" + port}, "kisshex-cli: no host in :" + port + "\n"},
        {"an unclosed bracket",
         {"--connect", "[::1:" + port},
         "kisshex-cli: no ']' after the IPv6 address in [::1:" + port + "\n"},
        {"a bracket inside the host",
         {"--connect", "::1]:" + port},
         "kisshex-cli: unexpected '[' or ']' in ::1]:" + port + "\n"},
        {"text after the bracket",
         {"--connect", "[::1]" + port},
         "kisshex-cli: unexpected text after ']' in [::1]" + port + "\n"},
        {"a folder that is not there",
         {"--connect", server.address(), "-o", "missing"},
         "kisshex-cli: " + (dir / "run/missing") + ": File not found.\n"},
        {"a folder that is a file",
         {"--connect", server.address(), "-o", "../plain"},
         "kisshex-cli: " + (dir / "run/../plain") + ": Invalid filename.\n"},
        {"a name already taken",
         {"--connect", server.address(), "-o", out(), "--name", "taken"},
         "kisshex-cli: " + out("taken.HEX") +
             ": Already exists; a live capture never overwrites a file.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CliProcess cli(r.args, dir / "run");
        EXPECT_EQ(cli.wait(), 1);
        // For the inexact row the first line break must be the last character, which rules out a
        // second line as well as a missing one.
        if (r.exact)
            EXPECT_EQ(cli.err(), r.err);
        else
            EXPECT_TRUE(cli.err().starts_with(r.err) &&
                        cli.err().find('\n') + 1 == cli.err().size())
                << cli.err();
        EXPECT_EQ(cli.out(), "");
        EXPECT_TRUE(fs::is_empty(dir / "run"));
        // The clash is on the .HEX, so this also shows that no taken.KSS or taken.csv is left
        // behind by the refused capture.
        EXPECT_EQ(filesIn(out()), std::vector<std::string>{"taken.HEX"});
    }
    EXPECT_EQ(readFile(out("taken.HEX")), "an earlier pass");
    EXPECT_EQ(server.accepted(), 0) << "nothing connects before the checks pass";

    // A mount that is read-only refuses writes even to root, as which these tests run; folder
    // modes would not. If it cannot be mounted, the rows above have been checked already.
    fs::create_directory(dir / "ro");
    test::ScratchFs ro(dir / "ro", 1 << 20);
    if (!ro.mounted() || !ro.makeReadOnly())
        GTEST_SKIP() << "cannot mount a file system here";
    CliProcess cli({"--connect", server.address(), "-o", dir / "ro"}, dir / "run");
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "kisshex-cli: " + (dir / "ro") + ": File access denied.\n");
    EXPECT_EQ(server.accepted(), 0);
}

// Two scheduled captures started in the same second get the same default name.
TEST_F(LiveCli, ASecondCaptureOfTheSameNameIsRefusedAtStart) {
    // The gate holds back the frame, so the first capture is still waiting, with its files open,
    // when the second starts.
    KissServer server({{test::gate(), test::sendBytes(framed(0x00, "first"))},
                       {test::sendBytes(framed(0x00, "second"))}});
    std::vector<std::string> args = captureArgs(server);
    args.insert(args.end(), {"--frames", "1"});
    CliProcess first(args, dir / "run");
    // A capture makes its files before it connects, so an accepted connection shows that the names
    // are taken. The time limit keeps a program that fails at start from hanging the test.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (server.accepted() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server.accepted(), 1);

    CliProcess second(args, dir / "run");
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.err(), "kisshex-cli: " + test::shownPath(base()) +
                                ".KSS: Already exists; a live capture never overwrites a file.\n");
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(server.accepted(), 1) << "the second capture never connects";

    // The first capture must go on as if nothing had happened: its files hold its own frame and
    // nothing from the second attempt.
    server.open();
    EXPECT_EQ(first.wait(), 0) << first.err();
    test::expectCaptured(base(), {{0x00, "first"}});
}

// Exit status 2 is for arguments that make no sense, 1 for a capture that could not be made. The
// number rows include values just past the limits (1000000001 frames, 31536000.5 seconds) and 2 to
// the 64th, which does not fit 64 bits and would wrap to 0 if read carelessly.
TEST_F(LiveCli, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> rows = {
        {"--connect"},
        {"--connect", "h", "capture.kss"},
        {"--connect", "h", "--kss"},
        {"--connect", "h", "--print-text"},
        {"--connect", "h", "--frames", "0"},
        {"--connect", "h", "--frames", "many"},
        {"--connect", "h", "--frames", "-1"},
        {"--connect", "h", "--seconds", "-1"},
        {"--connect", "h", "--seconds", "nan"},
        {"--connect", "h", "--seconds", "1s"},
        {"--connect", "h", "--seconds", "1e10"},
        {"--connect", "h", "--seconds", "31536000.5"},
        {"--connect", "h", "--frames", "1000000001"},
        {"--connect", "h", "--frames", "18446744073709551616"},
        {"--connect", "h", "--name", "a/b"},
        {"--connect", "h", "--name", ""},
        {"--connect", "h", "-o"},
    };
    for (const auto& args : rows) {
        SCOPED_TRACE(args.back());
        CliProcess cli(args, dir / "run");
        EXPECT_EQ(cli.wait(), 2);
        // The line break before "Usage" shows that a message saying what is wrong comes first.
        EXPECT_NE(cli.err().find("\nUsage: kisshex-cli --connect HOST[:PORT]"), std::string::npos)
            << cli.err();
        EXPECT_EQ(cli.out(), "");
    }
    EXPECT_TRUE(fs::is_empty(dir / "run"));

    // Help wins over a capture, goes to standard output and must name both limits. This also
    // covers the form with an equals sign.
    CliProcess help({"--connect=h", "--help"}, dir / "run");
    EXPECT_EQ(help.wait(), 0);
    EXPECT_TRUE(help.out().starts_with("Usage: kisshex-cli --connect HOST[:PORT]"));
    EXPECT_NE(help.out().find("at most 1000000000"), std::string::npos) << help.out();
    EXPECT_NE(help.out().find("at most 31536000"), std::string::npos) << help.out();
    CliProcess both({"--help"}, dir / "run");
    EXPECT_EQ(both.wait(), 0);
    EXPECT_NE(both.out().find("Usage: kisshex-cli --connect HOST[:PORT]"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Faults while it records

// Frames of several sizes with escapes, over and over.
std::vector<Frame> floodFrames() {
    std::vector<Frame> frames;
    // Fifty frames that all differ, from 14 plain bytes at i = 0 to 10 + 2 + 196 + 3 = 211 at i =
    // 49. C0 and DB near the end put two escapes in each, and the last byte, i, never needs one.
    for (int i = 0; i < 50; ++i) {
        std::string plain = "telemetry " + std::to_string(i) + std::string(i * 4, '.');
        plain += bytes({0xC0, 0xDB, i});
        // Every third frame has type 10 and the rest 00, so a capture that lost or changed type
        // bytes would not match.
        frames.push_back(
            {static_cast<std::uint8_t>(i % 3 == 0 ? 0x10 : 0x00), model::escape(plain)});
    }
    return frames;
}

// The frames a capture of floodFrames() holds, whole and in order.
void expectFloodFrames(const std::string& kss) {
    // The file is framed by the same rules as the live stream, so a frame cut at the end of the
    // file would show as unfinished. No frames at all would pass, so callers have to check the
    // count themselves.
    const model::Framing got = model::liveFraming({kss}, kLiveFrameBound);
    EXPECT_EQ(got.unfinished + got.oversized + got.strayBytes, 0u) << "whole frames only";
    const std::vector<Frame> cycle = floodFrames();
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        // The server repeats the same fifty, so frame 50 is compared with frame 0 of the cycle.
        // One lost frame would shift all those after it, hence the return at the first difference.
        if (got.frames[i] != cycle[i % cycle.size()]) {
            ADD_FAILURE() << "frame " << i << " is not the one sent";
            return;
        }
    }
}

// A pipe filled to the brim whose reader never reads, as a pager left open.
class StalledPipe {
public:
    // Filled without blocking, for a blocking write to the full pipe would hang the test itself.
    // Close-on-exec keeps the read end out of the program, so the test alone decides how long the
    // pipe has a reader.
    StalledPipe() {
        if (::pipe2(ends_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'f');
        for (ssize_t n; (n = ::write(ends_[1], block.data(), block.size())) > 0;)
            filled_ += static_cast<std::size_t>(n);
        while (::write(ends_[1], "f", 1) == 1) // the room left in the last page too
            ++filled_;
        ::fcntl(ends_[1], F_SETFL, 0); // the program gets it as a shell would give it
    }
    // The read end has to stay open as long as the program runs: without a reader its writes would
    // fail at once instead of stalling.
    ~StalledPipe() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    // A copy would close the same two descriptors a second time.
    StalledPipe(const StalledPipe&) = delete;
    StalledPipe& operator=(const StalledPipe&) = delete;

    // Lent to the program as its standard output; the pipe still owns it.
    int writeEnd() const { return ends_[1]; }
    /// What reached the pipe after the filler.
    std::string printed() {
        ::fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        // To be called once, after the program has ended: reading makes room for more writes, and
        // it takes the filler out as well. The read end does not block, because the write end is
        // still open here and a blocking read would wait for more instead of seeing the end.
        std::string all;
        char buf[65536];
        for (ssize_t n; (n = ::read(ends_[0], buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
        return all.size() >= filled_ ? all.substr(filled_) : "(less than the filler)";
    }

private:
    // The read end first, then the write end.
    int ends_[2] = {-1, -1};
    // Bytes of filler put in, which printed() cuts off again.
    std::size_t filled_ = 0;
};

TEST_F(LiveCli, AStalledStandardOutputHoldsUpNeitherRecordingNorStopping) {
    if (test::underWine())
        GTEST_SKIP() << "under wine a write to a full pipe holds up the program's other writes "
                        "and its end (seen with wine 8): untested on Windows";
    for (const char* stop : {"--seconds", "SIGINT", "SIGTERM"}) {
        SCOPED_TRACE(stop);
        if (stop == std::string("SIGTERM") && test::underWine())
            continue; // Windows has no SIGTERM
        TempDir d;
        // Declared before the server and the program, so it is destroyed after both and the reader
        // does not vanish while the program may still be writing.
        StalledPipe pipe;
        KissServer server({{test::flood(model::stream(floodFrames()))}});
        std::vector<std::string> args = {"--connect", server.address(), "--name", "cap",
                                         "--print-frames"};
        if (stop == std::string("--seconds"))
            args.insert(args.end(), {"--seconds", "1"});
        CliProcess cli(args, d.path(), pipe.writeEnd());
        if (stop != std::string("--seconds")) {
            // Two thousand lines in the .HEX while standard output takes nothing show that
            // recording does not wait for printing.
            ASSERT_TRUE(test::waitForLines(d / "cap.HEX", 2000)) << "recording goes on";
            cli.kill(stop == std::string("SIGINT") ? SIGINT : SIGTERM);
        }
        ASSERT_EQ(cli.wait(15s), 0) << cli.err();
        server.stop();

        const std::size_t frames = test::expectCaptureAgrees(d / "cap").size();
        expectFloodFrames(readFile(d / "cap.KSS"));
        EXPECT_GT(frames, 0u);
        // Kept in a variable because the matches point into the string they were found in.
        const std::string err = cli.err();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            err, m,
            std::regex("\nkisshex-cli: frames (\\d+), bytes received \\d+, reconnections 0\n"
                       "kisshex-cli: dropped: unfinished frames \\d+, frames over 1 MiB 0,\n"
                       "    bytes outside frames 0\n"
                       "kisshex-cli: standard output did not keep up: (\\d+) lines not printed,\n"
                       "    the files hold every frame\n$")))
            << err;
        EXPECT_EQ(std::stoul(m[1].str()), frames);
        // Every frame line and the status line either went out whole or is counted.
        const std::string printed = pipe.printed();
        // A line may be missing but not cut short: what came out is either nothing or ends at a
        // line's end.
        EXPECT_TRUE(printed.empty() || printed.ends_with("\n"));
        const auto linesOut =
            static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n'));
        EXPECT_EQ(linesOut + std::stoul(m[2].str()), frames + 1);
    }
}

// A folder removed with what it holds when it goes out of scope.
struct RemovedAtEnd {
    explicit RemovedAtEnd(std::string p) : path(std::move(p)) {}
    // A copy going out of scope would remove the folder while the original still stands for it.
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;
    std::string path;
    ~RemovedAtEnd() {
        // With an error code the removal does not throw, which a destructor must not do.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Under wine the small disk is the drive Q: that the wine fixture gives the prefix (a tmpfs of
// 256 KiB, linked as PREFIX.full): a tmpfs mounted in the test's own mount namespace is not seen
// by wine's wineserver, which opens the Windows program's files outside it, so the capture would
// go to the large disk under it for as long as the flood lasts.
TEST_F(LiveCli, AFullDiskStopsWithWholeFrames) {
    // These two optionals are declared before the server and the program, so the mount or the
    // folder goes away only after both are done with it.
    std::optional<test::ScratchFs> small;
    std::string folder = dir / "out", shownFolder = test::shownPath(folder);
    std::optional<RemovedAtEnd> onDrive; // the folder on Q:
    if (test::underWine()) {
        const std::string prefix = test::cliUnderTest().winePrefix;
        if (!fs::is_symlink(prefix + "/dosdevices/q:"))
            GTEST_SKIP() << "no drive Q: on a small tmpfs (the wine fixture makes one as root)";
        // The drive is shared by whatever runs under this prefix, so the process number keeps two
        // runs out of each other's folder.
        const std::string name = "live-full-" + std::to_string(::getpid());
        folder = prefix + ".full/" + name;
        ASSERT_TRUE(fs::create_directory(folder));
        onDrive.emplace(folder);
        // The same folder under two names: the test reads the files by the Linux path, while the
        // program is given the Windows one and uses it in its messages.
        shownFolder = "Q:\\" + name;
    } else {
        small.emplace(out(), 96 * 1024);
        if (!small->mounted())
            GTEST_SKIP() << "cannot mount a file system here";
    }
    const std::string base = folder + "/cap";
    const std::string shownBase = test::underWine() ? shownFolder + "\\cap" : test::shownPath(base);
    KissServer server({{test::flood(model::stream(floodFrames()))}});
    CliProcess cli({"--connect", server.address(), "-o", shownFolder, "--name", "cap"},
                   dir / "run");
    EXPECT_EQ(cli.wait(), 1);
    const std::string err = cli.err();
    std::smatch m;
    // Any of the three files may be the one that meets the full disk. The path goes into the
    // pattern with a backslash before each special character, so /tmp/a.b becomes /tmp/a\.b and a
    // dot matches only a dot.
    ASSERT_TRUE(std::regex_search(
        err, m,
        std::regex("^kisshex-cli: connected to 127\\.0\\.0\\.1 port \\d+\n"
                   "kisshex-cli: " +
                   std::regex_replace(shownBase, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   "\\.(KSS|HEX|csv): I/O error " + (test::underWine() ? "112" : "28") +
                   "\\.\n"
                   "kisshex-cli: frames (\\d+), bytes received \\d+, reconnections 0\n"
                   "kisshex-cli: dropped: unfinished frames 0, frames over 1 MiB 0,\n"
                   "    bytes outside frames 0\n$")))
        << err;
    EXPECT_EQ(cli.out(), "");
    // The first group is the extension of the file that failed, the second the number of frames.
    const std::size_t frames = std::stoul(m[2].str());
    EXPECT_GT(frames, 10u);
    // The summary and the files must agree to the frame: one that fitted into some of the files
    // but not all may neither be counted nor be left in any.
    EXPECT_EQ(test::expectCaptureAgrees(base).size(), frames);
    expectFloodFrames(readFile(base + ".KSS"));
}

TEST_F(LiveCli, AFolderRemovedStopsAtTheNextFrame) {
    if (test::underWine())
        GTEST_SKIP() << "a folder removed behind wine's back is never told to the Windows program";
    fs::create_directory(out("pass"));
    const std::vector<Frame> frames = {{0x00, "one"}, {0x00, "two"}, {0x00, "three"}};
    KissServer server({{test::sendBytes(model::stream(frames)), test::gate(),
                        test::sendBytes(framed(0x00, "four"))}});
    CliProcess cli({"--connect", server.address(), "-o", out("pass"), "--name", "cap"},
                   dir / "run");
    // A heading and three frames; the folder may not go before these are written.
    ASSERT_TRUE(test::waitForLines(out("pass/cap.csv"), 4));
    // What is in the removed files is read through descriptors taken before.
    test::FileHandleSet held({out("pass/cap.KSS"), out("pass/cap.HEX"), out("pass/cap.csv")});
    // Removed while the server waits at its gate, so "four" is sent only after the folder has gone
    // and is the frame at which the capture has to notice.
    fs::remove_all(out("pass"));
    server.open();
    EXPECT_EQ(cli.wait(), 1);
    // "four" was received but not recorded, so its 7 bytes are in the byte count while the frames
    // stay at 3.
    EXPECT_EQ(cli.err(), "kisshex-cli: connected to 127.0.0.1 port " +
                             std::to_string(server.port()) + "\n" + "kisshex-cli: " + out("pass") +
                             ": The folder was removed during the capture.\n" +
                             summary(3, model::stream(frames).size() + framed(0x00, "four").size(),
                                     0, 0, 0, 0));
    // The program must not make the folder again to save what it has.
    EXPECT_FALSE(fs::exists(out("pass")));
    // Data of a removed file lives on while a descriptor is open. The numbers follow the order
    // given to held: .KSS, .HEX, .csv.
    EXPECT_EQ(held.read(0), model::kssFile(frames));
    EXPECT_EQ(held.read(1), model::hexFile(frames));
    EXPECT_EQ(test::expectFilesAgree(held.read(0), held.read(1), held.read(2)).size(), 3u);
}

TEST_F(LiveCli, SigkillLeavesWholeFrames) {
    KissServer server({{test::flood(model::stream(floodFrames()))}});
    CliProcess cli(captureArgs(server), dir / "run");
    // Well into the flood, so the kill comes while frames are being written.
    ASSERT_TRUE(test::waitForLines(base() + ".HEX", 2000));
    cli.kill(SIGKILL);
    // SIGKILL cannot be caught, so there is no summary and no tidying up. What is checked next is
    // what the program had written by itself up to that moment.
    EXPECT_EQ(cli.wait(), 128 + SIGKILL);
    test::expectCaptureAgrees(base(), true);
    expectFloodFrames(readFile(base() + ".KSS"));
}

} // namespace
} // namespace kisshex
