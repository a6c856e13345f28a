// kisshex-cli --submit against a telemetry server of the tests' own (test_server.py) on
// 127.0.0.1: what the server saw, the ledger after each run, standard output and error and the
// exit status. The proxy variables are cleared and HOME points into a temporary folder, so no
// run reaches anything but the test server, nor the real home. The same tests run against
// kisshex-cli.exe under wine (submit_cli_tests_windows), but for those of what only Linux has;
// where the two systems' HTTP clients word a failure differently, each one's words are checked.

#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli_runner.h"
#include "kiss_server.h"
#include "live_support.h"
#include "models.h"
#include "test_server.h"
#include "test_support.h"

extern char** environ;

namespace kisshex {
namespace {

using model::bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;
using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// trust_certificate.exe of the Windows build, for the HTTPS tests under wine.
#ifdef KISSHEX_TRUST_CERTIFICATE
constexpr const char* kTrustCertificate = KISSHEX_TRUST_CERTIFICATE;
#else
constexpr const char* kTrustCertificate = "";
#endif

bool onWindows() {
    return test::cliUnderTest().windows;
}

// How the system's HTTP client (libcurl, WinHTTP) words a failure.
std::string refusedConnectionText() {
    return onWindows() ? "could not connect to the server (WinHTTP error 12029)"
                       : "Couldn't connect to server";
}
std::string timedOutText() {
    return onWindows() ? "no answer in time (WinHTTP error "
                       : "Operation timed out after "; // curl may say 499 ms for 0.5 s
}
std::string untrustedText() {
    return onWindows() ? "the server's certificate was refused (WinHTTP error "
                       : "SSL certificate problem: self-signed certificate\n";
}

std::int64_t wallMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Starts `args[0]` (looked up in PATH) with the environment `env`, standard output and error
// to files.
test::Running start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& outPath, const std::string& errPath) {
    test::CliOptions options;
    options.environment = env;
    options.stdoutPath = outPath;
    options.stderrPath = errPath;
    return test::startProgram(args[0], {args.begin() + 1, args.end()}, options);
}

// Waits for the child at most `limit`; a child still running then is killed and the wait fails.
int finish(const test::Running& child, std::chrono::seconds limit) {
    const test::CliResult r = test::finishProgram(child, static_cast<int>(limit.count()));
    if (r.status == -1)
        ADD_FAILURE() << "a process did not end in time";
    return r.status;
}

using test::answering;
using test::cleanEnvironment;
using test::Request;
using test::ServerOptions;
using test::TestServer;

struct CliRun {
    int status = -1;
    std::string out, err;
};

// A reception the tests send, and the request and ledger line it must give.
struct Reception {
    std::string bytes;
    std::int64_t ms;
};

// The waits between a frame's quick tries.
constexpr double kRetryGapSeconds[] = {1, 2, 4};

const std::string kForm = "noradID,source,timestamp,frame,locator,longitude,latitude,version";
const std::string kLedgerHeader = "url,norad_id,timestamp,frame,sent_utc,http_status\n";

class SubmitCli : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(home()); }
    void TearDown() override {
        if (winePrefix.empty())
            return;
        // The prefix's wineserver, and whatever still runs in it, end with the test.
        test::Running server =
            start({"wineserver", "-k"}, cleanEnvironment(home(), {"WINEPREFIX=" + winePrefix}),
                  dir / "wineserver.out", dir / "wineserver.err");
        finish(server, 30s);
    }

    // Under wine, the runs that follow use a new prefix of this test's own: what the test puts
    // in its certificate store touches no other test.
    void useOwnWinePrefix() {
        winePrefix = dir / "wineprefix";
        const std::string launcher = test::cliUnderTest().launcher.at(0);
        test::Running made = start({launcher, winePrefix}, cleanEnvironment(home(), {}),
                                   dir / "wineboot.out", dir / "wineboot.err");
        ASSERT_EQ(finish(made, 180s), 0) << readFile(dir / "wineboot.err");
        // The first program in a new prefix takes seconds to start; later ones do not.
        std::vector<std::string> version = test::cliCommandLine(winePrefix);
        version.push_back("--version");
        ASSERT_EQ(run(version, {}, 120s).status, 0);
    }
    // Trusts `cert` in the test's own prefix's store of authorities (the current user's Root).
    void trustInOwnWinePrefix(const std::string& cert) const {
        const std::string launcher = test::cliUnderTest().launcher.at(0);
        test::Running trust =
            start({launcher, winePrefix, kTrustCertificate, cert}, cleanEnvironment(home(), {}),
                  dir / "trust.out", dir / "trust.err");
        ASSERT_EQ(finish(trust, 60s), 0) << readFile(dir / "trust.err");
        // The next program may start a wineserver of its own: the store must be on disk by then.
        test::Running saved =
            start({"wineserver", "-w"}, cleanEnvironment(home(), {"WINEPREFIX=" + winePrefix}),
                  dir / "wineserver.out", dir / "wineserver.err");
        ASSERT_EQ(finish(saved, 60s), 0) << readFile(dir / "wineserver.err");
    }

    std::string home() const { return dir / "home"; }
    std::string certificate() const { return dir / "cert.pem"; }
    std::string privateKey() const { return dir / "key.pem"; }

    // A certificate for 127.0.0.1 and localhost (wine's WinHTTP matches names, not addresses)
    // that no system authority vouches for. RSA: wine 8 refuses an ECDSA signature whose r or s
    // is shorter than the curve (one certificate in about 130), trusted or not.
    void makeCertificate() const {
        test::Running openssl =
            start({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                   privateKey(), "-out", certificate(), "-days", "2", "-subj", "/CN=kisshex test",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                  cleanEnvironment(home(), {}), dir / "openssl.out", dir / "openssl.err");
        ASSERT_EQ(finish(openssl, 30s), 0) << readFile(dir / "openssl.err");
    }
    std::string ledger() const { return dir / "ledger.csv"; }

    std::vector<std::string> command(const std::string& url, const std::vector<std::string>& more,
                                     bool withLedger = true) const {
        std::vector<std::string> args = test::cliCommandLine(winePrefix);
        args.insert(args.end(), {"--submit", url, "--norad", "43880", "--callsign", "DL1ABC-7",
                                 "--latitude", "49.73145", "--longitude", "-8.95564"});
        if (withLedger)
            args.insert(args.end(), {"--ledger", ledger()});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    test::Running startCli(const std::vector<std::string>& args,
                           const std::vector<std::string>& env = {},
                           const std::string& tag = "") const {
        return start(args, cleanEnvironment(home(), env), dir / ("out" + tag), dir / ("err" + tag));
    }

    CliRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               std::chrono::seconds limit = 40s) const {
        const test::Running child = startCli(args, env);
        CliRun r;
        r.status = finish(child, limit);
        r.out = readFile(child.outPath);
        r.err = readFile(child.errPath);
        return r;
    }

    std::string frameLog(const std::vector<Reception>& frames) const {
        std::string csv = "time_utc,kiss_port,kiss_command,bytes,hex\n";
        for (const Reception& f : frames)
            csv += model::isoTime(f.ms) + ",0,0," + std::to_string(f.bytes.size()) + "," +
                   model::hex(f.bytes) + "\n";
        return csv;
    }

    // Every field of a request against what the reception must give.
    // `port`: the KISS port of the frame where the input tells it (a frame log, a capture).
    static void expectRequest(const Request& r, const Reception& f, const std::string& label,
                              std::optional<int> port = 0) {
        SCOPED_TRACE(label);
        EXPECT_EQ(r.at("method"), "POST");
        EXPECT_EQ(r.at("target"), "/api/telemetry/");
        EXPECT_EQ(r.at("header.content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.count("header.expect"), 0u);
        EXPECT_EQ(r.at("form"), kForm + (port ? ",tncPort" : ""));
        if (port) {
            EXPECT_EQ(r.at("form.tncPort"), std::to_string(*port));
        }
        EXPECT_EQ(r.at("form.noradID"), "43880");
        EXPECT_EQ(r.at("form.source"), "DL1ABC-7");
        EXPECT_EQ(r.at("form.timestamp"), model::isoTime(f.ms));
        EXPECT_EQ(r.at("form.frame"), model::hex(f.bytes));
        EXPECT_EQ(r.at("form.locator"), "longLat");
        EXPECT_EQ(r.at("form.longitude"), "8.95564W");
        EXPECT_EQ(r.at("form.latitude"), "49.73145N");
        EXPECT_EQ(r.at("form.version"), "v0.3b");
    }

    // The ledger holds a line for each reception, in order, sent between `from` and `to`.
    void expectLedger(const std::string& url, const std::vector<Reception>& frames,
                      std::int64_t from, std::int64_t to, const std::string& status = "201") {
        std::istringstream in(readFile(ledger()));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line + "\n", kLedgerHeader);
        const std::regex row(
            "([^,]*),43880,([^,]*),([0-9A-F]*),(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):"
            "(\\d\\d):(\\d\\d)\\.(\\d{3})Z,(\\d{3})");
        for (const Reception& f : frames) {
            ASSERT_TRUE(std::getline(in, line)) << "a ledger line is missing";
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, row)) << line;
            EXPECT_EQ(m[1], url);
            EXPECT_EQ(m[2], model::isoTime(f.ms));
            EXPECT_EQ(m[3], model::hex(f.bytes));
            std::tm tm{};
            tm.tm_year = std::stoi(m[4]) - 1900;
            tm.tm_mon = std::stoi(m[5]) - 1;
            tm.tm_mday = std::stoi(m[6]);
            tm.tm_hour = std::stoi(m[7]);
            tm.tm_min = std::stoi(m[8]);
            tm.tm_sec = std::stoi(m[9]);
            const std::int64_t sent = std::int64_t{::timegm(&tm)} * 1000 + std::stoi(m[10]);
            EXPECT_GE(sent, from);
            EXPECT_LE(sent, to);
            EXPECT_EQ(m[11], status);
        }
        EXPECT_FALSE(std::getline(in, line)) << "an extra ledger line: " << line;
        EXPECT_TRUE(readFile(ledger()).ends_with('\n'));
    }

    TempDir dir;
    std::string winePrefix; // under wine, a prefix of the test's own instead of the build's
};

const std::vector<Reception> kThree = {
    {bytes({0x82, 0xA0, 0xC0, 0xDB, 0x00, 0xFF}), 1797441781123},
    {std::string(95, 'x'), 1797441782004},
    {bytes({0x01}), 1797441783999},
};

TEST_F(SubmitCli, SendsEachFrameOnceWithEveryField) {
    TestServer server(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog(kThree) +
                                    // not frames: a timestamp row and a TNC command
                                    model::isoTime(1797441784000) + ",0,9,8,0000019B28A3C4B3\n" +
                                    model::isoTime(1797441785000) + ",1,6,1,05\n");
    const std::int64_t before = wallMillis();
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    const std::int64_t after = wallMillis();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        expectRequest(requests[i], kThree[i], "frame " + std::to_string(i));
    expectLedger(server.url(), kThree, before, after);
    const std::string file = dir / "pass.csv";
    EXPECT_EQ(r.out, "sent: " + file + " line 2 (" + model::isoTime(kThree[0].ms) +
                         "): HTTP 201\n" + "sent: " + file + " line 3 (" +
                         model::isoTime(kThree[1].ms) + "): HTTP 201\n" + "sent: " + file +
                         " line 4 (" + model::isoTime(kThree[2].ms) + "): HTTP 201\n");
    EXPECT_EQ(r.err, "kisshex-cli: 3 sent, 0 skipped as already sent, 0 unknown, 0 failed\n");

    // The same command again sends nothing and leaves the ledger as it was; it counts what it
    // skipped, and names each with -v.
    const std::string ledgerBefore = readFile(ledger());
    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(readFile(ledger()), ledgerBefore);
    EXPECT_EQ(r.err, "kisshex-cli: 0 sent, 3 skipped as already sent, 0 unknown, 0 failed\n");
    EXPECT_EQ(r.out, "");
    r = run(command(server.url(), {"-v", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kisshex-cli: 0 sent, 3 skipped as already sent, 0 unknown, 0 failed\n");
    EXPECT_EQ(r.out, "already sent, skipped: " + file + " line 2 (" + model::isoTime(kThree[0].ms) +
                         ")\nalready sent, skipped: " + file + " line 3 (" +
                         model::isoTime(kThree[1].ms) + ")\nalready sent, skipped: " + file +
                         " line 4 (" + model::isoTime(kThree[2].ms) + ")\n");

    // The same frame at another time is another reception; given twice, it goes once.
    writeFile(dir / "later.csv", frameLog({{kThree[0].bytes, kThree[0].ms + 1}}));
    r = run(command(server.url(), {dir / "later.csv", dir / "later.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 4u);
    expectRequest(server.requests()[3], {kThree[0].bytes, kThree[0].ms + 1}, "later");
    EXPECT_EQ(r.err, "kisshex-cli: 1 sent, 1 skipped as already sent, 0 unknown, 0 failed\n");
}

// A capture that begins inside a frame, has FENDs in a row and ends inside a frame: only whole
// frames reach the server, as a KISS receiver would take them.
TEST_F(SubmitCli, ACaptureStartingInsideAFrameSendsNoFragment) {
    TestServer server(dir / "", answering("201"));
    const std::int64_t t = 1797441781123;
    const std::string capture = bytes({0x20, 0x41, 0x42, 0x43}) + model::timestampFrame(t) +
                                bytes({0xC0, 0xC0, 0x00, 0x41, 0x42, 0xC0, 0xC0}) +
                                model::kissFrame(0x10, bytes({0xC0, 0x01})) +
                                bytes({0xC0, 0x00, 0x44});
    writeFile(dir / "pass.kss", capture);
    CliRun r = run(command(server.url(), {dir / "pass.kss"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<model::Reception> expected =
        model::receptions(model::receiverFraming(capture), 0);
    ASSERT_EQ(expected.size(), 2u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expectRequest(requests[i], {expected[i].plain, expected[i].ms}, std::to_string(i),
                      expected[i].port);
    EXPECT_EQ(r.err, test::submittedSummary("", 2, 0, 0, 0,
                                            {"4 bytes before the first FEND not sent",
                                             "1 unfinished frames not sent"}));
}

TEST_F(SubmitCli, DryRunSendsAndWritesNothing) {
    TestServer server(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog(kThree));
    CliRun r = run(command(server.url(), {"--dry-run", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(ledger()));
    std::string expected;
    for (std::size_t i = 0; i < 3; ++i) {
        expected += "POST " + server.url() + " (" + (dir / "pass.csv") + " line " +
                    std::to_string(i + 2) + ")\n  noradID=43880\n  source=DL1ABC-7\n" +
                    "  timestamp=" + model::isoTime(kThree[i].ms) +
                    "\n  frame=" + model::hex(kThree[i].bytes) +
                    "\n  locator=longLat\n  longitude=8.95564W\n  latitude=49.73145N\n"
                    "  version=v0.3b\n  tncPort=0\n";
    }
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "kisshex-cli: dry run: 3 to send, 0 skipped as already sent\n");

    // After the first frame went, the dry run names it as skipped.
    writeFile(dir / "first.csv", frameLog({kThree[0]}));
    ASSERT_EQ(run(command(server.url(), {dir / "first.csv"})).status, 0);
    const std::string ledgerBefore = readFile(ledger());
    r = run(command(server.url(), {"--dry-run", "--verbose", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(readFile(ledger()), ledgerBefore);
    EXPECT_TRUE(r.out.starts_with("already sent, skipped: " + (dir / "pass.csv") + " line 2 (" +
                                  model::isoTime(kThree[0].ms) + ")\nPOST "))
        << r.out;
    EXPECT_EQ(r.err, "kisshex-cli: dry run: 2 to send, 1 skipped as already sent\n");
}

TEST_F(SubmitCli, CaptureTimestampFramesGiveTheTimes) {
    TestServer server(dir / "", answering("201"));
    // Timestamps whose bytes hold C0 and DB, stored as DB DC and DB DD.
    const std::uint64_t t1 = 0x0000019BC0DB2A05ull, t2 = 0x0000019BC0DBDBC0ull;
    const std::vector<Reception> frames = {
        {bytes({0x82, 0xC0, 0x41}), static_cast<std::int64_t>(t1)},
        {bytes({0xDB, 0xDC}), static_cast<std::int64_t>(t1)},
        {bytes({0x42}), static_cast<std::int64_t>(t2)},
    };
    const std::string capture = model::timestampFrame(t1) +
                                model::kissFrame(0x00, frames[0].bytes) +
                                model::kissFrame(0x00, frames[1].bytes) +
                                model::timestampFrame(t2) + model::kissFrame(0x00, frames[2].bytes);
    ASSERT_NE(capture.find("\xDB\xDC\xDB\xDD"), std::string::npos);
    writeFile(dir / "pass.kss", capture);
    const std::int64_t before = wallMillis();
    CliRun r = run(command(server.url(), {dir / "pass.kss"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        expectRequest(requests[i], frames[i], "frame " + std::to_string(i));
    expectLedger(server.url(), frames, before, wallMillis());
}

TEST_F(SubmitCli, FilesWithoutTimesNeedTime) {
    TestServer server(dir / "", answering("201"));
    const std::vector<Reception> frames = {{bytes({0x41, 0xC0}), 1797441781123},
                                           {bytes({0xDB}), 1797441781123}};
    writeFile(dir / "a.kss",
              model::kissFrame(0, frames[0].bytes) + model::kissFrame(0, frames[1].bytes));
    writeFile(dir / "a.HEX", "41 C0 \r\n");
    writeFile(dir / "a.txt", "::\ndb\n");
    writeFile(dir / "good.csv", frameLog({kThree[2]}));
    CliRun r =
        run(command(server.url(), {dir / "a.kss", dir / "a.HEX", dir / "good.csv", dir / "a.txt"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: " + (dir / "a.kss") +
                         ": it holds no timestamp frames; give the reception time with --time.\n" +
                         "kisshex-cli: " + (dir / "a.HEX") +
                         ": it holds no reception times; give them with --time.\n" +
                         "kisshex-cli: " + (dir / "a.txt") +
                         ": it holds no reception times; give them with --time.\n" +
                         "kisshex-cli: 1 sent, 0 skipped as already sent, 0 unknown, 0 failed\n");
    // The refused files send nothing; the good one is sent.
    ASSERT_EQ(server.requests().size(), 1u);
    expectRequest(server.requests()[0], kThree[2], "good");
    std::filesystem::remove(ledger());

    // With --time every frame takes it; the .HEX line and the .txt line are the capture's
    // frames again, so they are already sent.
    const std::int64_t before = wallMillis();
    r = run(command(server.url(), {"--time", model::isoTime(frames[0].ms), dir / "a.kss",
                                   dir / "a.HEX", dir / "a.txt"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    expectRequest(requests[1], frames[0], "first");
    expectRequest(requests[2], frames[1], "second");
    expectLedger(server.url(), frames, before, wallMillis());
    EXPECT_EQ(r.err, "kisshex-cli: 2 sent, 2 skipped as already sent, 0 unknown, 0 failed\n");
}

TEST_F(SubmitCli, A500IsTriedAgain) {
    TestServer server(dir / "", answering("500,201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const auto began = Clock::now();
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_GE(Clock::now() - began, 1s);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("body"), requests[1].at("body"));
    expectRequest(requests[1], kThree[0], "retry");
    const std::string ref = (dir / "pass.csv") + " line 2 (" + model::isoTime(kThree[0].ms) + ")";
    EXPECT_EQ(r.err, "kisshex-cli: " + ref + ": HTTP 500: status 500; trying again in 1 s\n" +
                         "kisshex-cli: 1 sent, 0 skipped as already sent, 0 unknown, 0 failed\n");
    expectLedger(server.url(), {kThree[0]}, 0, wallMillis());
}

TEST_F(SubmitCli, Four5xxAnswersFailTheFrame) {
    TestServer server(dir / "", answering("503,503,503,503,201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const auto began = Clock::now();
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_GE(Clock::now() - began, 7s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(server.requests().size(), 4u);
    const std::string ref = (dir / "pass.csv") + " line 2 (" + model::isoTime(kThree[0].ms) + ")";
    EXPECT_EQ(r.err, "kisshex-cli: " + ref + ": HTTP 503: status 503; trying again in 1 s\n" +
                         "kisshex-cli: " + ref + ": HTTP 503: status 503; trying again in 2 s\n" +
                         "kisshex-cli: " + ref + ": HTTP 503: status 503; trying again in 4 s\n" +
                         "kisshex-cli: " + ref + ": failed: HTTP 503: status 503\n" +
                         "kisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 1 failed\n");
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);
    // The server's trouble, not a word on the frame: the next run sends it.
    EXPECT_EQ(readFile(dir / "ledger.refused.csv"), kLedgerHeader);
    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 5u);
    expectLedger(server.url(), {kThree[0]}, 0, wallMillis());
}

// A frame a server refused (4xx) is kept as refused beside the ledger: later runs, other
// processes, pass over it for that server and count it, until asked to send it again.
TEST_F(SubmitCli, ARefusalIsRememberedUntilRetryRefused) {
    TestServer server(dir / "", answering("201,400,201"));
    writeFile(dir / "pass.csv", frameLog(kThree));
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(server.requests().size(), 3u);
    const std::string second =
        (dir / "pass.csv") + " line 3 (" + model::isoTime(kThree[1].ms) + ")";

    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, model::summaryLines("", {"0 sent", "2 skipped as already sent", "0 unknown",
                                              "0 failed",
                                              "1 refused before, passed over (--retry-refused "
                                              "sends them)"}));
    r = run(command(server.url(), {"--dry-run", "-v", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("refused before, passed over: " + second + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("POST "), std::string::npos) << r.out;

    r = run(command(server.url(), {"--retry-refused", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].at("body"), requests[1].at("body"));
    EXPECT_EQ(r.out, "sent: " + second + ": HTTP 201\n");
    expectLedger(server.url(), {kThree[0], kThree[2], kThree[1]}, 0, wallMillis());
}

TEST_F(SubmitCli, ARefusedConnectionIsTriedAgain) {
    // A port that was free a moment ago: nothing listens on it.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/telemetry/";
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const auto began = Clock::now();
    CliRun r = run(command(url, {dir / "pass.csv"}));
    EXPECT_GE(Clock::now() - began, 7s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_NE(r.err.find(refusedConnectionText() + "; trying again in 4 s\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("kisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 1 "
                                "failed\n"));
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);
}

TEST_F(SubmitCli, AnUnknownNoradIdIsRefusedForGood) {
    TestServer server(dir / "", answering("norad", "43880"));
    writeFile(dir / "pass.csv", frameLog({kThree[0], kThree[1]}));
    std::vector<std::string> args = command(server.url(), {dir / "pass.csv"});
    *(std::find(args.begin(), args.end(), "--norad") + 1) = "99999";
    CliRun r = run(args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(server.requests().size(), 2u); // no retry, and the run goes on
    EXPECT_EQ(server.requests()[0].at("form.noradID"), "99999");
    const std::string file = dir / "pass.csv";
    EXPECT_EQ(r.err, "kisshex-cli: " + file + " line 2 (" + model::isoTime(kThree[0].ms) +
                         "): failed: HTTP 400: {\"noradID\": [\"Unknown NORAD ID\"]}\n" +
                         "kisshex-cli: " + file + " line 3 (" + model::isoTime(kThree[1].ms) +
                         "): failed: HTTP 400: {\"noradID\": [\"Unknown NORAD ID\"]}\n" +
                         "kisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 2 failed\n");
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);

    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 4u);
    expectLedger(server.url(), {kThree[0], kThree[1]}, 0, wallMillis());
}

TEST_F(SubmitCli, NoAnswerInTimeIsUnknownAndSentByALaterRun) {
    TestServer silent(dir / "", answering("silent"));
    writeFile(dir / "pass.csv", frameLog({kThree[0], kThree[1]}));
    const auto began = Clock::now();
    CliRun r = run(command(silent.url(), {"--timeout", "0.5", dir / "pass.csv"}));
    EXPECT_LT(Clock::now() - began, 6s); // retries would take 7 s a frame
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(silent.requests().size(), 2u); // each once: never twice in a run
    EXPECT_NE(r.err.find("line 2 (" + model::isoTime(kThree[0].ms) +
                         "): outcome unknown: " + timedOutText()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("; not in the ledger, so a later run sends it again\n"),
              std::string::npos);
    EXPECT_TRUE(r.err.ends_with("kisshex-cli: 0 sent, 0 skipped as already sent, 2 unknown, 0 "
                                "failed\n"))
        << r.err;
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);

    // At least once: the next run, to a server that answers, sends them.
    TempDir other;
    TestServer server(other.path(), answering("201"));
    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 2u);
}

// The same on a connection kept open from the frame before, as real servers keep them: the
// request went, so its fate is unknown, and it is not sent again in the run.
TEST_F(SubmitCli, NoAnswerOnAReusedConnectionIsUnknownAndNotSentAgain) {
    TestServer server(dir / "", answering("201,silent"));
    writeFile(dir / "pass.csv", frameLog({kThree[0], kThree[1], kThree[2]}));
    const CliRun r = run(command(server.url(), {"--timeout", "0.5", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << r.err; // each once
    EXPECT_EQ(requests[1].at("client_port"), requests[0].at("client_port")) << "not reused";
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].at("form.timestamp"), model::isoTime(kThree[i].ms)) << i;
    EXPECT_EQ(r.err.find("trying again"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 3 (" + model::isoTime(kThree[1].ms) +
                         "): outcome unknown: " + timedOutText()),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("kisshex-cli: 1 sent, 0 skipped as already sent, 2 unknown, 0 "
                                "failed\n"))
        << r.err;
    expectLedger(server.url(), {kThree[0]}, 0, wallMillis());
}

TEST_F(SubmitCli, AConnectionClosedMidAnswerIsUnknown) {
    TestServer server(dir / "", answering("cut"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_NE(r.err.find("): outcome unknown: "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("kisshex-cli: 0 sent, 0 skipped as already sent, 1 unknown, 0 "
                                "failed\n"))
        << r.err;
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);
}

TEST_F(SubmitCli, ARedirectIsNotFollowed) {
    TestServer server(dir / "", answering("302", "", "http://127.0.0.1:1/elsewhere"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(r.err, "kisshex-cli: " + (dir / "pass.csv") + " line 2 (" +
                         model::isoTime(kThree[0].ms) +
                         "): failed: HTTP 302 to http://127.0.0.1:1/elsewhere\n" +
                         "kisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 1 failed\n");
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);
}

TEST_F(SubmitCli, HttpsChecksTheCertificate) {
    const std::string cert = certificate(), key = privateKey();
    ASSERT_NO_FATAL_FAILURE(makeCertificate());
    TestServer server(dir / "", answering("201", "", "", "0", cert, key));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const std::string url = "https://" + std::string(onWindows() ? "localhost" : "127.0.0.1") +
                            ":" + std::to_string(server.port()) + "/api/telemetry/";

    // Windows trusts the authorities of its certificate store: this test's own prefix's.
    if (onWindows()) {
        ASSERT_NO_FATAL_FAILURE(useOwnWinePrefix());
    }

    const auto began = Clock::now();
    CliRun r = run(command(url, {dir / "pass.csv"}));
    EXPECT_LT(Clock::now() - began, 5s); // refused for good: retries would take 7 s
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(r.err.find("): failed: " + untrustedText()), std::string::npos) << r.err;
    EXPECT_EQ(readFile(ledger()), kLedgerHeader);

    if (onWindows()) {
        ASSERT_NO_FATAL_FAILURE(trustInOwnWinePrefix(cert));
        r = run(command(url, {dir / "pass.csv"}));
    } else {
        r = run(command(url, {"--cacert", cert, dir / "pass.csv"}));
    }
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    expectRequest(server.requests()[0], kThree[0], "https");
    expectLedger(url, {kThree[0]}, 0, wallMillis());

    if (onWindows()) {
        // WinHTTP has no sound point to check a chain against a file: a usage error, nothing
        // sent.
        r = run(command(url, {"--cacert", cert, dir / "pass.csv"}));
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.starts_with(
            "kisshex-cli: --cacert is not available on Windows; add the authority to the Windows "
            "certificate store instead (certutil -user -addstore Root FILE)\nUsage: "))
            << r.err;
        EXPECT_EQ(server.requests().size(), 1u);
        return;
    }

    r = run(command(url, {"--cacert", dir / "none.pem", dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: --cacert " + (dir / "none.pem") + ": File not found.\n");
}

TEST_F(SubmitCli, ProxiesComeFromTheEnvironment) {
    if (onWindows())
        GTEST_SKIP() << "Windows takes its proxies from the system's settings, not the environment";
    TestServer proxy(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const std::string url = "http://telemetry.invalid/api/telemetry/";
    CliRun r = run(command(url, {dir / "pass.csv"}),
                   {"http_proxy=http://127.0.0.1:" + std::to_string(proxy.port())});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].at("target"), url);
    EXPECT_EQ(proxy.requests()[0].at("form.frame"), model::hex(kThree[0].bytes));
}

TEST_F(SubmitCli, AServersTextIsShownWithItsControlsEscaped) {
    // Sequences that would retitle the terminal, recolour it or move the cursor: in C0 (ESC),
    // as a raw C1 byte (CSI 9B), as C1 in UTF-8 (C2 9B), with bytes that are not UTF-8.
    const std::string hostile = model::bytes({0x1B}) + "]0;owned" + model::bytes({0x07}) +
                                model::bytes({0x9B}) + "31m" + model::bytes({0xC2, 0x9B}) + "2J" +
                                model::bytes({0x7F, 0xFF, 0xC3}) + "caf\xC3\xA9";
    auto escaped = [](const std::string& bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
        return out;
    };
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const std::string ref = (dir / "pass.csv") + " line 2 (" + model::isoTime(kThree[0].ms) + ")";
    {
        TestServer server(dir / "", answering("302", "", escaped("http://a/" + hostile)));
        CliRun r = run(command(server.url(), {dir / "pass.csv"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kisshex-cli: " + ref + ": failed: HTTP 302 to " +
                             model::shownText("http://a/" + hostile) + "\n" +
                             "kisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 1 "
                             "failed\n");
    }
    TempDir other;
    ServerOptions options = answering("400");
    options.body = escaped("bad\r\n\tframe: " + hostile + "\\" + model::bytes({0x00}) + "\n");
    TestServer server(other.path(), options);
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kisshex-cli: " + ref + ": failed: HTTP 400: " +
                  model::shownText("bad\r\n\tframe: " + hostile + "\\" + model::bytes({0x00})) +
                  "\nkisshex-cli: 0 sent, 0 skipped as already sent, 0 unknown, 1 failed\n");
    EXPECT_EQ(r.err.find('\x1B'), std::string::npos);
}

TEST_F(SubmitCli, CredentialsInTheUrlStayOutOfTheLedgerAndTheMessages) {
    TestServer server(dir / "", answering("201"));
    const std::string plain = server.url();
    const std::string withPassword = "http://station:s3cret@" + plain.substr(7);
    writeFile(dir / "pass.csv", frameLog({kThree[0], kThree[1]}));
    writeFile(dir / "first.csv", frameLog({kThree[0]}));

    CliRun r = run(command(withPassword, {"--dry-run", dir / "first.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("POST http://station:***@" + plain.substr(7) + " (")) << r.out;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);

    r = run(command(withPassword, {dir / "first.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].at("header.authorization"), "Basic c3RhdGlvbjpzM2NyZXQ=");
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
    expectLedger(plain, {kThree[0]}, 0, wallMillis());
    if (!onWindows()) { // Windows' access lists are not file modes
        struct stat st {};
        ASSERT_EQ(::stat(ledger().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    // Another password, or none, is the same server: nothing goes twice.
    r = run(command("http://station:changed@" + plain.substr(7), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kisshex-cli: 1 sent, 1 skipped as already sent, 0 unknown, 0 failed\n");
    r = run(command(plain, {dir / "pass.csv"}));
    EXPECT_EQ(r.err, "kisshex-cli: 0 sent, 2 skipped as already sent, 0 unknown, 0 failed\n");
    EXPECT_EQ(server.requests().size(), 2u);

    // A ledger line that an earlier version wrote with the password in it counts as well.
    writeFile(ledger(), kLedgerHeader + withPassword + ",43880," + model::isoTime(kThree[0].ms) +
                            "," + model::hex(kThree[0].bytes) + ",2026-12-16T17:23:05.000Z,201\n");
    r = run(command("http://other@" + plain.substr(7), {"--dry-run", dir / "first.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kisshex-cli: dry run: 0 to send, 1 skipped as already sent\n");
}

TEST_F(SubmitCli, ALedgerOrCacertThatIsNotAFileIsRefusedAtOnce) {
    TestServer server(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    // Each system's devices; no --cacert on Windows.
    const std::vector<Case> cases =
        onWindows()
            ? std::vector<Case>{
                  {"device", {"--ledger", "NUL"}, "NUL: File access denied."},
                  {"serial port, dry run", {"--ledger", "COM1", "--dry-run"},
                   "COM1: File access denied."},
                  {"folder", {"--ledger", dir / ""}, (dir / "") + ": File access denied."},
              }
            : std::vector<Case>{
                  {"endless device", {"--ledger", "/dev/zero"}, "/dev/zero: File access denied."},
                  {"fifo", {"--ledger", fifo}, fifo + ": File access denied."},
                  {"fifo, dry run", {"--ledger", fifo, "--dry-run"}, fifo + ": File access denied."},
                  {"folder", {"--ledger", dir / ""}, (dir / "") + ": File access denied."},
                  {"fifo as cacert", {"--cacert", fifo}, "--cacert " + fifo + ": File access denied."},
                  {"device as cacert", {"--cacert", "/dev/zero"},
                   "--cacert /dev/zero: File access denied."},
              };
    for (const Case& c : cases) {
        std::vector<std::string> args = command(server.url(), {}, false);
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir / "pass.csv");
        const auto began = Clock::now();
        CliRun r = run(args, {}, 10s);
        EXPECT_LT(Clock::now() - began, 5s) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "kisshex-cli: " + c.message + "\n") << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SubmitCli, AnAcceptanceWithItsBodyCutShortIsRecordedAsSent) {
    TestServer server(dir / "", answering("cutbody"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sent: " + (dir / "pass.csv") + " line 2 (" + model::isoTime(kThree[0].ms) +
                         "): HTTP 201\n");
    EXPECT_EQ(r.err, "kisshex-cli: 1 sent, 0 skipped as already sent, 0 unknown, 0 failed\n");
    expectLedger(server.url(), {kThree[0]}, 0, wallMillis());

    r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SubmitCli, CacertAlsoVouchesForAnHttpsProxy) {
    if (onWindows())
        GTEST_SKIP() << "no --cacert on Windows";
    ASSERT_NO_FATAL_FAILURE(makeCertificate());
    TestServer proxy(dir / "", answering("201", "", "", "0", certificate(), privateKey()));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    const std::string url = "http://telemetry.invalid/api/telemetry/";
    const std::string viaProxy = "http_proxy=https://127.0.0.1:" + std::to_string(proxy.port());
    CliRun r = run(command(url, {"--cacert", certificate(), dir / "pass.csv"}), {viaProxy});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].at("target"), url);
    EXPECT_EQ(proxy.requests()[0].at("form.frame"), model::hex(kThree[0].bytes));
}

TEST_F(SubmitCli, TheLedgerLivesUnderXdgDataHomeOrHome) {
    TestServer server(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    if (onWindows()) {
        // %LOCALAPPDATA%, which wine sets to the prefix's own: a prefix of the test's own.
        ASSERT_NO_FATAL_FAILURE(useOwnWinePrefix());
        const std::vector<std::string> args = command(server.url(), {dir / "pass.csv"}, false);
        CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(server.requests().size(), 1u);
        int ledgers = 0;
        for (const auto& user : std::filesystem::directory_iterator(
                 std::filesystem::path(winePrefix) / "drive_c/users")) {
            const auto path = user.path() / "AppData/Local/kisshex/submitted.csv";
            if (std::filesystem::exists(path)) {
                ++ledgers;
                EXPECT_TRUE(readFile(path).starts_with(kLedgerHeader));
            }
        }
        EXPECT_EQ(ledgers, 1);
        return;
    }
    std::vector<std::string> args = command(server.url(), {dir / "pass.csv"}, false);
    CliRun r = run(args, {"XDG_DATA_HOME=" + (dir / "data")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(dir / "data/kisshex/submitted.csv").starts_with(kLedgerHeader));
    r = run(args, {"XDG_DATA_HOME=" + (dir / "data")});
    EXPECT_EQ(server.requests().size(), 1u);

    r = run(args); // HOME is the test's
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(home() + "/.local/share/kisshex/submitted.csv"));
}

TEST_F(SubmitCli, ADamagedLastLedgerLineIsReportedAndItsFrameSentAgain) {
    TestServer server(dir / "", answering("201"));
    writeFile(dir / "pass.csv", frameLog({kThree[0], kThree[1]}));
    const std::string first = server.url() + ",43880," + model::isoTime(kThree[0].ms) + "," +
                              model::hex(kThree[0].bytes) + ",2026-12-16T17:23:05.000Z,201\n";
    const std::string cut = server.url() + ",43880," + model::isoTime(kThree[1].ms) + "," +
                            model::hex(kThree[1].bytes) + ",2026-12-16T17:2";
    writeFile(ledger(), kLedgerHeader + first + cut);
    CliRun r = run(command(server.url(), {dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kisshex-cli: " + ledger() +
                         ": line 3 was cut short (a run was stopped while writing it?) and is "
                         "ignored; the frame it recorded may be sent again\n"
                         "kisshex-cli: 1 sent, 1 skipped as already sent, 0 unknown, 0 failed\n");
    ASSERT_EQ(server.requests().size(), 1u);
    expectRequest(server.requests()[0], kThree[1], "sent again");
    const std::string ledgerText = readFile(ledger());
    EXPECT_TRUE(ledgerText.starts_with(kLedgerHeader + first)) << ledgerText;
    EXPECT_EQ(std::count(ledgerText.begin(), ledgerText.end(), '\n'), 3);
}

TEST_F(SubmitCli, CtrlCStopsAfterTheFrameInFlight) {
    TestServer server(dir / "", answering("201", "", "", "0.3"));
    std::vector<Reception> frames;
    for (int i = 0; i < 20; ++i)
        frames.push_back({std::string(1, static_cast<char>(i)), 1797441781000 + i});
    writeFile(dir / "pass.csv", frameLog(frames));
    const test::Running child = startCli(command(server.url(), {dir / "pass.csv"}));
    const auto deadline = Clock::now() + 20s;
    while (server.requests().size() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ::kill(child.pid, SIGINT); // while the second frame waits for its answer
    EXPECT_EQ(finish(child, 20s), 1);
    const std::size_t seen = server.requests().size();
    EXPECT_GE(seen, 2u);
    EXPECT_LT(seen, 20u);
    // The frame in flight was answered and recorded; the ledger holds whole lines only.
    expectLedger(server.url(), std::vector<Reception>(frames.begin(), frames.begin() + seen), 0,
                 wallMillis());
    EXPECT_TRUE(readFile(child.errPath)
                    .ends_with(test::submittedSummary(
                        "", static_cast<long>(seen), 0, 0, 0,
                        {std::to_string(20 - seen) + " not tried (stopped)"})))
        << readFile(child.errPath);
}

TEST_F(SubmitCli, TwoRunsAtOnceNeverBothSendAFrame) {
    TestServer server(dir / "", answering("201", "", "", "0.02"));
    std::vector<Reception> frames;
    for (int i = 0; i < 30; ++i)
        frames.push_back({std::string(1, static_cast<char>(i)), 1797441781000 + i});
    writeFile(dir / "pass.csv", frameLog(frames));
    // Started together, and one started while the other is surely sending.
    const test::Running a = startCli(command(server.url(), {dir / "pass.csv"}), {}, "a");
    const test::Running b = startCli(command(server.url(), {dir / "pass.csv"}), {}, "b");
    const auto deadline = Clock::now() + 20s;
    while (server.requests().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const test::Running c = startCli(command(server.url(), {dir / "pass.csv"}), {}, "c");
    // They share the ledger: between them every frame is sent once, and the rest skipped.
    long sentByAll = 0;
    for (const test::Running* run : {&a, &b, &c}) {
        EXPECT_EQ(finish(*run, 40s), 0) << readFile(run->errPath);
        const std::string err = readFile(run->errPath);
        const std::size_t at = err.rfind("kisshex-cli: ");
        long sent = -1, skipped = -1;
        ASSERT_EQ(std::sscanf(err.c_str() + at,
                              "kisshex-cli: %ld sent, %ld skipped as already sent, 0 unknown, "
                              "0 failed\n",
                              &sent, &skipped),
                  2)
            << err;
        EXPECT_EQ(sent + skipped, 30) << err;
        sentByAll += sent;
    }
    EXPECT_EQ(sentByAll, 30);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), frames.size());
    std::set<std::string> sent;
    for (const Request& r : requests)
        sent.insert(r.at("form.frame"));
    EXPECT_EQ(sent.size(), frames.size());
    expectLedger(server.url(), frames, 0, wallMillis());
}

// Several servers: the frames are checked once and go to each, each with its own ledger lines
// and its own summary.
TEST_F(SubmitCli, EachServerGetsEveryFrameOnce) {
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    TestServer a(dir / "a/", answering("201"));
    TestServer b(dir / "b/", answering("201"));
    writeFile(dir / "pass.csv", frameLog(kThree));
    std::vector<std::string> args = command(a.url(), {"--submit", b.url(), dir / "pass.csv"});
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const TestServer* server : {&a, &b}) {
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            expectRequest(requests[i], kThree[i], server->url() + " " + std::to_string(i));
    }
    EXPECT_EQ(r.err, test::submittedSummary(a.url() + ": ", 3, 0, 0, 0) +
                         test::submittedSummary(b.url() + ": ", 3, 0, 0, 0));
    std::string ledgerLines = readFile(ledger());
    for (const TestServer* server : {&a, &b}) {
        for (const Reception& f : kThree)
            EXPECT_NE(ledgerLines.find(server->url() + ",43880," + model::isoTime(f.ms) + "," +
                                       model::hex(f.bytes) + ","),
                      std::string::npos)
                << server->url();
    }
    EXPECT_EQ(std::count(ledgerLines.begin(), ledgerLines.end(), '\n'), 7);

    // The second server alone again: nothing new. With a third, only it gets the frames.
    std::filesystem::create_directory(dir / "c");
    TestServer c(dir / "c/", answering("201"));
    r = run(command(b.url(), {"--submit", c.url(), dir / "pass.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(b.requests().size(), 3u);
    EXPECT_EQ(c.requests().size(), 3u);
    EXPECT_EQ(r.err, test::submittedSummary(b.url() + ": ", 0, 3, 0, 0) +
                         test::submittedSummary(c.url() + ": ", 3, 0, 0, 0));
}

// The position sent for --locator and --grid, against places whose squares are known: both
// hemispheres, both sides of the 180th meridian, the north pole's edge.
TEST_F(SubmitCli, NoradRulesPickEachFramesIdAndAFrameWithoutOneWaitsForALaterRun) {
    TestServer server(dir / "", answering("201"));
    // Two satellites by call sign, one by KISS port, and a frame no rule names.
    struct Row {
        std::string bytes;
        int port;
        std::optional<std::string> noradId; // by the rules alone
    };
    const std::vector<Row> rows = {
        {model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}), 0, "100"},
        {model::ax25UiFrame({{"CQ", 0}, {"DP0XYZ", 11}}), 0, "200"},
        {model::ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}}), 1, std::nullopt},
        {bytes({0x01, 0x02, 0x03}), 2, "300"},
    };
    std::string csv = "time_utc,kiss_port,kiss_command,bytes,hex\n";
    for (std::size_t i = 0; i < rows.size(); ++i)
        csv += model::isoTime(1797441781000 + static_cast<std::int64_t>(i)) + "," +
               std::to_string(rows[i].port) + ",0," + std::to_string(rows[i].bytes.size()) + "," +
               model::hex(rows[i].bytes) + "\n";
    writeFile(dir / "pass.csv", csv);
    auto args = [&](std::vector<std::string> more) {
        std::vector<std::string> a = test::cliCommandLine(winePrefix);
        a.insert(a.end(), {"--submit", server.url(), "--norad-rule", "DP0ABC-2=100", "--norad-rule",
                           "dp0xyz=200", "--norad-rule", "port:2=300", "--callsign", "DL1ABC-7",
                           "--locator", "JO31", "--ledger", ledger()});
        a.insert(a.end(), more.begin(), more.end());
        a.push_back(dir / "pass.csv");
        return a;
    };
    // A frame no rule names is another station's: not sent, and no failure.
    CliRun r = run(args({}));
    EXPECT_EQ(r.status, 0) << r.err;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << r.err;
    std::size_t next = 0;
    for (const Row& row : rows) {
        if (!row.noradId)
            continue;
        EXPECT_EQ(requests[next].at("form.noradID"), *row.noradId);
        EXPECT_EQ(requests[next].at("form.frame"), model::hex(row.bytes));
        EXPECT_EQ(requests[next].at("form.tncPort"), std::to_string(row.port));
        ++next;
    }
    EXPECT_EQ(r.err, model::summaryLines("", {"3 sent", "0 skipped as already sent", "0 unknown",
                                              "0 failed", "1 without a NORAD ID not sent"}));
    // Each run meets it again: it is named with -v only.
    r = run(args({"-v"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string file = dir / "pass.csv";
    EXPECT_EQ(r.err,
              "kisshex-cli: " + file + " line 4 (" + model::isoTime(1797441781002) +
                  "): not sent: no NORAD ID (no --norad-rule matches it, and no --norad)\n" +
                  model::summaryLines("", {"0 sent", "3 skipped as already sent", "0 unknown",
                                           "0 failed", "1 without a NORAD ID not sent"}));

    // A later run that gives an ID for every frame no rule names sends that frame alone.
    r = run(args({"--norad", "43880"}));
    EXPECT_EQ(r.status, 0) << r.err;
    requests = server.requests();
    ASSERT_EQ(requests.size(), 4u) << r.err;
    EXPECT_EQ(requests[3].at("form.noradID"), "43880");
    EXPECT_EQ(requests[3].at("form.frame"), model::hex(rows[2].bytes));
    EXPECT_EQ(requests[3].at("form.tncPort"), "1");
}

TEST_F(SubmitCli, LocatorAndGridSendTheCentreOfTheSquare) {
    struct Case {
        const char* name;
        std::vector<std::string> position;
        const char* latitude;
        const char* longitude;
    };
    const Case cases[] = {
        {"locator of 6", {"--locator", "JO31le"}, "51.1875N", "6.958333E"},
        {"locator in other cases", {"--locator", "jo31LE"}, "51.1875N", "6.958333E"},
        {"locator of 4", {"--locator", "JO31"}, "51.5N", "7.0E"},
        {"locator of 8", {"--locator", "JO31le34"}, "51.185417N", "6.945833E"},
        {"locator south and east", {"--locator", "QF56od"}, "33.854167S", "151.208333E"},
        {"locator east of 180", {"--locator", "AH46de"}, "13.8125S", "171.708333W"},
        {"locator of 8 coarsened", {"--locator", "JO31le34", "--grid"}, "51.1875N", "6.958333E"},
        {"locator of 4 stays", {"--locator", "JO31", "--grid"}, "51.5N", "7.0E"},
        {"Duesseldorf coarsened",
         {"--latitude", "51.2277", "--longitude", "6.7735", "--grid"},
         "51.229167N",
         "6.791667E"},
        {"Sydney coarsened",
         {"--latitude", "-33.8688", "--longitude", "151.2093", "--grid"},
         "33.854167S",
         "151.208333E"},
        {"Fiji, west of 180",
         {"--latitude", "17.5S", "--longitude", "179.99E", "--grid"},
         "17.479167S",
         "179.958333E"},
        {"Samoa, east of 180",
         {"--latitude", "-13.8", "--longitude", "-171.75", "--grid"},
         "13.8125S",
         "171.708333W"},
        {"the north pole",
         {"--latitude", "90", "--longitude", "0", "--grid"},
         "89.979167N",
         "0.041667E"},
        {"180 east",
         {"--latitude", "0", "--longitude", "180", "--grid"},
         "0.020833N",
         "179.958333E"},
    };
    writeFile(dir / "pass.csv", frameLog({kThree[0]}));
    for (const Case& c : cases) {
        std::vector<std::string> args = test::cliCommandLine();
        args.insert(args.end(), {"--submit", "http://127.0.0.1:1/api/", "--norad", "43880",
                                 "--callsign", "DL1ABC-7", "--dry-run", "--ledger", ledger()});
        args.insert(args.end(), c.position.begin(), c.position.end());
        args.push_back(dir / "pass.csv");
        const CliRun r = run(args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find("\n  locator=longLat\n  longitude=" + std::string(c.longitude) +
                             "\n  latitude=" + c.latitude + "\n"),
                  std::string::npos)
            << c.name << ": " << r.out;
    }
}

// ---------------------------------------------------------------------------------------------
// --forward: a live capture from a scripted KISS server, its frames sent as they arrive.

class ForwardCli : public SubmitCli {
protected:
    // The live capture's command with --forward to each URL and the station of command().
    std::vector<std::string> forwardCommand(const test::KissServer& kiss,
                                            const std::vector<std::string>& urls,
                                            const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = test::cliCommandLine();
        args.insert(args.end(), {"--connect", kiss.address(), "-o", dir.path(), "--name", "cap"});
        for (const std::string& url : urls)
            args.insert(args.end(), {"--forward", url});
        args.insert(args.end(), {"--norad", "43880", "--callsign", "DL1ABC-7", "--latitude",
                                 "49.73145", "--longitude", "-8.95564", "--ledger", ledger()});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // A frame as the .csv holds it and as a request carries it.
    struct Sent {
        std::string time, hex;
        bool operator==(const Sent&) const = default;
        friend void PrintTo(const Sent& s, std::ostream* os) { *os << s.time << " " << s.hex; }
    };
    // The data frames of the capture's .csv with their times.
    std::vector<Sent> csvFrames() const { return csvFramesOf(dir / "cap.csv"); }
    static std::vector<Sent> csvFramesOf(const std::string& path) {
        std::vector<Sent> out;
        std::istringstream in(readFile(path));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::istringstream fields(line);
            for (std::string x; std::getline(fields, x, ',');)
                f.push_back(x);
            if (f.size() == 5 && f[2] == "0" && f[3] != "0")
                out.push_back({f[0], f[4]});
        }
        return out;
    }
    // The requests a server accepted, in order.
    static std::vector<Sent> accepted(const TestServer& server) {
        std::vector<Sent> out;
        for (const Request& r : server.requests()) {
            if (r.at("answer") == "201")
                out.push_back({r.at("form.timestamp"), r.at("form.frame")});
        }
        return out;
    }
    std::size_t csvLines() const {
        const std::string text =
            std::filesystem::exists(dir / "cap.csv") ? readFile(dir / "cap.csv") : "";
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

// Data frames with FEND and FESC in them, among frames that are not sent: a TNC command and an
// empty data frame.
std::vector<model::TypedFrame> kissFrames(int n) {
    std::vector<model::TypedFrame> frames;
    for (int i = 0; i < n; ++i) {
        frames.push_back({0x00, model::escape(bytes({0x82, 0xC0, 0xDB, i}))});
        if (i == 2)
            frames.push_back({0x06, "x"});
        if (i == 4)
            frames.push_back({0x10, ""});
    }
    return frames;
}

TEST_F(ForwardCli, EachServerGetsEveryFrameOnceInOrderWithItsCsvTime) {
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    TestServer a(dir / "a/", answering("201"));
    TestServer b(dir / "b/", answering("201"));
    test::Script script = {
        test::pieces({model::stream(kissFrames(4)), model::stream(kissFrames(10))}, 300)};
    test::KissServer kiss(script);
    const test::Running cli =
        // --frames counts data frames, the empty ones too: 4 + 11.
        startCli(forwardCommand(kiss, {a.url(), b.url()}, {"--frames", "15"}));
    EXPECT_EQ(finish(cli, 60s), 0) << readFile(cli.errPath);
    const std::vector<Sent> frames = csvFrames();
    ASSERT_EQ(frames.size(), 14u);
    EXPECT_EQ(accepted(a), frames);
    EXPECT_EQ(accepted(b), frames);
    EXPECT_EQ(a.requests().size(), 14u);
    const std::string err = readFile(cli.errPath);
    EXPECT_NE(err.find(test::forwardedSummary(a.url(), 14, 0, 0, 0, 0)), std::string::npos) << err;
    // A line for each frame a server took, in the order it took them: the journal of a service.
    for (const TestServer* server : {&a, &b}) {
        const std::string head = "kisshex-cli: forward to " + server->url() + ": " +
                                 test::shownPath(dir / "cap.csv") + " line ";
        std::vector<std::string> times;
        std::istringstream lines(err);
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with('\r'))
                line.pop_back();
            const auto open = line.find(" ("), close = line.find("): sent: HTTP 201");
            if (line.starts_with(head) && open != std::string::npos && close != std::string::npos &&
                line.ends_with("): sent: HTTP 201"))
                times.push_back(line.substr(open + 2, close - open - 2));
        }
        std::vector<std::string> expected;
        for (const Sent& f : frames)
            expected.push_back(f.time);
        EXPECT_EQ(times, expected) << err;
    }

    // --submit of the capture finds every frame in the ledger under the key --forward used.
    const CliRun r = run(command(a.url(), {"--submit", b.url(), dir / "cap.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(a.requests().size(), 14u);
    EXPECT_EQ(b.requests().size(), 14u);
    for (const TestServer* server : {&a, &b})
        EXPECT_NE(r.err.find(test::submittedSummary(server->url() + ": ", 0, 14, 0, 0,
                                                    {"1 empty not sent"})),
                  std::string::npos)
            << r.err;
}

// The server answers 503 for ten seconds in the middle of the pass: the frames wait and then
// go, each once, in order.
TEST_F(ForwardCli, AServerDownForTenSecondsStillGetsEveryFrameOnce) {
    ServerOptions o = answering("201");
    o.outage = "3,10";
    TestServer server(dir / "", o);
    std::vector<test::Step> steps;
    for (int i = 0; i < 16; ++i) {
        steps.push_back(test::sendBytes(model::stream({{0x00, model::escape(bytes({0x41, i}))}})));
        steps.push_back(test::pause(500));
    }
    test::KissServer kiss({steps});
    const test::Running cli = startCli(forwardCommand(kiss, {server.url()}));
    EXPECT_TRUE(waitFor([&] { return accepted(server).size() >= 16; }, 60s));
    ::kill(cli.pid, SIGINT); // Ctrl+C, which wine hands a Windows program too
    EXPECT_EQ(finish(cli, 30s), 0) << readFile(cli.errPath);
    const std::vector<Sent> frames = csvFrames();
    ASSERT_EQ(frames.size(), 16u);
    EXPECT_EQ(accepted(server), frames);
    const std::string err = readFile(cli.errPath);
    EXPECT_NE(err.find("HTTP 503: status 503; trying again in 1 s\n"), std::string::npos) << err;
    EXPECT_NE(err.find(test::forwardedSummary(server.url(), 16, 0, 0, 0, 0)), std::string::npos)
        << err;
}

// Killed in the middle, with a request under way: a later --submit of the .csv sends exactly
// the frames the server had not accepted.
TEST_F(ForwardCli, AfterAKillSubmitSendsExactlyTheFramesNotAccepted) {
    // The sixth request is never answered; every later one is.
    TestServer server(dir / "", answering("201,201,201,201,201,silent,201"));
    test::KissServer kiss({{test::sendBytes(model::stream(kissFrames(12)))}});
    const test::Running cli = startCli(forwardCommand(kiss, {server.url()}, {"--timeout", "60"}));
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 6; }, 30s));
    // The header and the 13 data frames: the TNC command goes to the .KSS only.
    ASSERT_TRUE(waitFor([&] { return csvLines() >= 14; }, 30s));
    ::kill(cli.pid, SIGKILL);
    finish(cli, 10s);
    const std::vector<Sent> frames = csvFrames();
    ASSERT_EQ(frames.size(), 12u);
    const std::vector<Sent> first(frames.begin(), frames.begin() + 5);
    EXPECT_EQ(accepted(server), first);

    const CliRun r = run(command(server.url(), {dir / "cap.csv"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto all = accepted(server);
    EXPECT_EQ(std::vector<Sent>(all.begin() + 5, all.end()),
              std::vector<Sent>(frames.begin() + 5, frames.end()));
    EXPECT_NE(r.err.find("7 sent, 5 skipped as already sent"), std::string::npos) << r.err;
    const std::string ledgerText = readFile(ledger());
    for (const Sent& f : frames) {
        const std::string key = server.url() + ",43880," + f.time + "," + f.hex + ",";
        EXPECT_NE(ledgerText.find(key), std::string::npos) << key;
        EXPECT_EQ(ledgerText.find(key), ledgerText.rfind(key)) << key;
    }
}

// With the default timeout of 10 s, the end waits for a server that answers in half a second:
// every frame goes, none is given up as unknown. (A 32-bit product of the milliseconds once made
// the 10 s 1.4 s on Windows, and 20 s or more no wait at all.)
TEST_F(ForwardCli, TheEndWaitsTheWholeTimeoutForAServerThatAnswers) {
    TestServer server(dir / "", answering("201", "", "", "0.5"));
    test::KissServer kiss({{test::sendBytes(model::stream(kissFrames(12)))}});
    const test::Running cli = startCli(forwardCommand(kiss, {server.url()}));
    // The header and 13 data frames, one of them empty.
    ASSERT_TRUE(waitFor([&] { return csvLines() >= 14; }, 30s));
    ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 30s));
    ::kill(cli.pid, SIGINT);
    EXPECT_EQ(finish(cli, 60s), 0) << readFile(cli.errPath);
    EXPECT_EQ(accepted(server), csvFrames());
    const std::string err = readFile(cli.errPath);
    EXPECT_NE(err.find("frames still to send to " + server.url() +
                       ",\n    up to 10 s; Ctrl+C again to stop now\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(test::forwardedSummary(server.url(), 12, 0, 0, 0, 0)), std::string::npos)
        << err;
}

// On a connection kept open from the frame before: a request without an answer in time went,
// so it is unknown and not sent again; one cut off by a second stop is unknown too, not left.
TEST_F(ForwardCli, ARequestWithoutAnAnswerOnAReusedConnectionIsUnknown) {
    for (const bool cutByStop : {false, true}) {
        SCOPED_TRACE(cutByStop ? "cut off by a second stop" : "no answer in time");
        TempDir d;
        std::filesystem::create_directory(d / "srv");
        TestServer server(d / "srv/", answering("201,silent"));
        test::KissServer kiss({{test::sendBytes(model::stream(kissFrames(3)))}});
        std::vector<std::string> args = forwardCommand(
            kiss, {server.url()}, {"--timeout", cutByStop ? "40" : "0.5", "--ledger", d / "l.csv"});
        args[std::find(args.begin(), args.end(), "-o") - args.begin() + 1] = d.path();
        const test::Running cli = startCli(args);
        if (cutByStop) {
            ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 2; }, 30s));
            ::kill(cli.pid, SIGINT);
            ASSERT_TRUE(waitFor(
                [&] {
                    return readFile(cli.errPath).find("again to stop now") != std::string::npos;
                },
                20s))
                << readFile(cli.errPath);
        } else {
            ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 3; }, 30s));
            std::this_thread::sleep_for(1500ms); // long past the timeout of the last
        }
        ::kill(cli.pid, SIGINT);
        EXPECT_EQ(finish(cli, 30s), 1) << readFile(cli.errPath);
        const std::string err = readFile(cli.errPath);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), cutByStop ? 2u : 3u) << err;
        EXPECT_EQ(requests[1].at("client_port"), requests[0].at("client_port")) << "not reused";
        EXPECT_EQ(err.find("trying again"), std::string::npos) << err;
        EXPECT_NE(err.find(cutByStop ? test::forwardedSummary(server.url(), 1, 0, 1, 0, 1)
                                     : test::forwardedSummary(server.url(), 1, 0, 2, 0, 0)),
                  std::string::npos)
            << err;
    }
}

// A second request to stop ends the wait for the servers at once: the request under way is given
// up (its outcome unknown), the rest left for --submit, the capture's files whole.
TEST_F(ForwardCli, ASecondStopEndsTheWaitAtOnce) {
    for (int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(second));
        if (second == SIGTERM && onWindows())
            continue; // Windows has no SIGTERM
        TempDir d;
        std::filesystem::create_directory(d / "srv");
        TestServer server(d / "srv/", answering("silent"));
        test::KissServer kiss({{test::sendBytes(model::stream(kissFrames(3)))}});
        std::vector<std::string> args = forwardCommand(kiss, {server.url()}, {"--timeout", "40"});
        args[std::find(args.begin(), args.end(), "-o") - args.begin() + 1] = d.path();
        const test::Running cli = startCli(args);
        ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 30s));
        ::kill(cli.pid, SIGINT);
        ASSERT_TRUE(waitFor(
            [&] { return readFile(cli.errPath).find("again to stop now") != std::string::npos; },
            20s))
            << readFile(cli.errPath);
        const auto stopped = Clock::now();
        ::kill(cli.pid, second);
        EXPECT_EQ(finish(cli, 30s), 1) << readFile(cli.errPath);
        EXPECT_LT(Clock::now() - stopped, 10s) << "far from the 40 s of --timeout";
        const std::string err = readFile(cli.errPath);
        EXPECT_NE(err.find(model::summaryLines("forwarding: ",
                                               {"3 frames still to send to " + server.url(),
                                                "up to 40 s; Ctrl+C again to stop now"})),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(test::forwardedSummary(server.url(), 0, 0, 1, 0, 2)), std::string::npos)
            << err;
        EXPECT_NE(readFile(cli.outPath).find("HEX file saved:"), std::string::npos);
        const std::string hex = readFile(d / "cap.HEX");
        EXPECT_EQ(std::count(hex.begin(), hex.end(), '\n'), 3);
    }
}

// The end keeps the schedule within its grace (--timeout): a server that answers 503 twice at
// the stop gets every frame then; one that keeps answering 503 has its oldest frame tried 1, 2
// and 4 s apart, not again and again, until the grace is over.
TEST_F(ForwardCli, TheEndKeepsTheScheduleWithinItsGrace) {
    for (const bool backSoon : {true, false}) {
        SCOPED_TRACE(backSoon ? "503 twice" : "503 throughout");
        TempDir d;
        std::filesystem::create_directory(d / "srv");
        TestServer server(d / "srv/", answering(backSoon ? "503,503,201" : "503"));
        const int frames = backSoon ? 11 : 3;
        test::KissServer kiss({{test::sendBytes(model::stream(kissFrames(frames)))}});
        std::vector<std::string> args =
            forwardCommand(kiss, {server.url()}, {"--timeout", "6", "--ledger", d / "l.csv"});
        args[std::find(args.begin(), args.end(), "-o") - args.begin() + 1] = d.path();
        const test::Running cli = startCli(args);
        ASSERT_TRUE(waitFor([&] { return !server.requests().empty(); }, 30s));
        const auto stopped = Clock::now();
        ::kill(cli.pid, SIGINT);
        EXPECT_EQ(finish(cli, 60s), backSoon ? 0 : 1) << readFile(cli.errPath);
        const auto took = Clock::now() - stopped;
        const std::string err = readFile(cli.errPath);
        const auto requests = server.requests();
        if (backSoon) {
            EXPECT_EQ(requests.size(), 13u) << err;
            // The empty frame is none to send.
            EXPECT_NE(err.find(model::summaryLines("forwarding: ",
                                                   {"11 frames still to send to " + server.url(),
                                                    "up to 6 s; Ctrl+C again to stop now"})),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find(test::forwardedSummary(server.url(), 11, 0, 0, 0, 0)),
                      std::string::npos)
                << err;
            continue;
        }
        EXPECT_GE(took, 5s) << "the grace of 6 s";
        EXPECT_LT(took, 15s);
        EXPECT_NE(err.find(test::forwardedSummary(server.url(), 0, 0, 0, 0, 3)), std::string::npos)
            << err;
        // The first frame at 0, 1, 3 and 7 s: four tries in the 6 s after the first.
        std::vector<double> firstTries;
        for (const Request& r : requests) {
            if (r.at("form.timestamp") == requests[0].at("form.timestamp"))
                firstTries.push_back(std::stod(r.at("time")));
        }
        ASSERT_GE(firstTries.size(), 3u) << err;
        EXPECT_LE(firstTries.size(), 4u) << err;
        for (std::size_t i = 1; i < firstTries.size(); ++i)
            EXPECT_GE(firstTries[i] - firstTries[i - 1], kRetryGapSeconds[i - 1] - 0.05) << i;
    }
}

// A station that hears satellites it does not forward (no rule names them) ends its pass with
// exit 0; those frames are counted, and only they are not sent.
TEST_F(ForwardCli, FramesNoRuleNamesAreNoFailure) {
    TestServer server(dir / "", answering("201"));
    std::vector<model::TypedFrame> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({static_cast<std::uint8_t>(i % 2 ? 0x10 : 0x00),
                          model::escape(bytes({0x82, 0xC0, i}))});
    test::KissServer kiss({{test::sendBytes(model::stream(frames))}});
    std::vector<std::string> args = forwardCommand(kiss, {server.url()});
    args.erase(std::find(args.begin(), args.end(), "--norad"),
               std::find(args.begin(), args.end(), "--norad") + 2);
    args.insert(args.end(), {"--norad-rule", "port:1=43880"});
    const test::Running cli = startCli(args);
    ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 3; }, 30s));
    ASSERT_TRUE(waitFor([&] { return csvLines() >= 7; }, 30s));
    ::kill(cli.pid, SIGINT);
    EXPECT_EQ(finish(cli, 30s), 0) << readFile(cli.errPath);
    const std::string err = readFile(cli.errPath);
    EXPECT_NE(err.find(model::summaryLines(
                  "forwarded to " + server.url() + ": ",
                  {"3 sent", "0 skipped as already sent", "0 unknown", "0 failed", "0 left",
                   "3 without a NORAD ID"})),
              std::string::npos)
        << err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Request& r : requests)
        EXPECT_EQ(r.at("form.tncPort"), "1");
}

// A capture that splits after a second without a frame: two sets of files, named by their
// first frame's time after the name given, each as the models say; every frame forwarded once
// across the switch, the link kept.
TEST_F(ForwardCli, SplitsAfterASilenceAndForwardsAcrossTheSwitch) {
    TestServer server(dir / "", answering("201"));
    const auto first = kissFrames(3);
    std::vector<model::TypedFrame> second;
    for (int i = 10; i < 13; ++i)
        second.push_back({0x00, model::escape(bytes({0x82, 0xC0, i}))});
    test::KissServer kiss({{test::sendBytes(model::stream(first)), test::pause(2500),
                            test::sendBytes(model::stream(second))}});
    const test::Running cli =
        startCli(forwardCommand(kiss, {server.url()}, {"--split-after", "1s"}));
    ASSERT_TRUE(waitFor([&] { return accepted(server).size() >= 6; }, 30s))
        << readFile(cli.errPath);
    ::kill(cli.pid, SIGINT);
    EXPECT_EQ(finish(cli, 30s), 0) << readFile(cli.errPath);
    const std::string err = readFile(cli.errPath), out = readFile(cli.outPath);
    std::vector<std::string> sets;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".csv") && name.starts_with("cap"))
            sets.push_back(name.substr(0, name.size() - 4));
    }
    std::sort(sets.begin(), sets.end());
    ASSERT_EQ(sets.size(), 2u) << err;
    EXPECT_EQ(sets[0], "cap");
    EXPECT_TRUE(std::regex_match(sets[1], std::regex(R"(cap_\d{4}-\d\d-\d\d_\d{6})"))) << sets[1];
    test::expectCaptured(dir / "cap", first);
    test::expectCaptured(dir / sets[1], second);
    // The status line of each set as it is closed, as a conversion of it would print.
    for (const std::string& set : sets) {
        const std::string path = std::regex_replace(test::shownPath(dir / set),
                                                    std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
        EXPECT_TRUE(std::regex_search(out, std::regex("HEX file saved: +" + path +
                                                      "\\.HEX +3 lines\r?\n")))
            << out;
    }
    EXPECT_NE(err.find("new files after 1s without a frame or at 00:00 UTC: "), std::string::npos)
        << err;
    EXPECT_EQ(err.find("reconnected"), std::string::npos) << err;
    std::vector<Sent> all = csvFrames();
    for (const Sent& s : csvFramesOf(dir / (sets[1] + ".csv")))
        all.push_back(s);
    EXPECT_EQ(accepted(server), all);
    EXPECT_NE(err.find(test::forwardedSummary(server.url(), 6, 0, 0, 0, 0)), std::string::npos)
        << err;
}

// A capture that forwards and gets no frame leaves no files (on Windows the .csv once stayed,
// held open by the forwarder), so the next capture of the name starts; a --submit from a timer
// meanwhile finds no frames yet, which is no error.
TEST_F(ForwardCli, ACaptureWithoutFramesLeavesNoFilesAndATimerFindsNothingYet) {
    TestServer server(dir / "", answering("201"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        test::KissServer kiss(test::Script{{}});
        const test::Running cli = startCli(forwardCommand(kiss, {server.url()}));
        // Its files are made before it has tried the TNC: stopped then, it never connected.
        ASSERT_TRUE(waitFor(
            [&] {
                return std::filesystem::exists(dir / "cap.csv") &&
                       readFile(cli.errPath).find("connected to ") != std::string::npos;
            },
            30s));
        const CliRun timer =
            run == 0 ? this->run(command(server.url(), {dir / "cap.csv"})) : CliRun{0, "", ""};
        EXPECT_EQ(timer.status, 0) << timer.err;
        ::kill(cli.pid, SIGINT);
        EXPECT_EQ(finish(cli, 30s), 0) << readFile(cli.errPath);
        EXPECT_NE(readFile(cli.errPath).find(", no files written\n"), std::string::npos);
        for (const char* ext : {".KSS", ".HEX", ".csv"})
            EXPECT_FALSE(std::filesystem::exists(dir / ("cap" + std::string(ext)))) << ext;
    }
    EXPECT_TRUE(server.requests().empty());
}

// Two captures (a VHF and a UHF receiver) forward to one server with one ledger while a --submit
// from a timer sends their logs too: all of them run at once, and each frame reaches the server
// once.
TEST_F(ForwardCli, TwoCapturesAndATimerShareOneLedger) {
    TestServer server(dir / "", answering("201", "", "", "0.05"));
    auto steps = [](int from) {
        std::vector<test::Step> s;
        for (int i = 0; i < 12; ++i) {
            s.push_back(test::sendBytes(
                model::stream({{0x00, model::escape(bytes({0x41, from + i, 0xC0}))}})));
            s.push_back(test::pause(150));
        }
        return s;
    };
    test::KissServer vhf({steps(0)}), uhf({steps(100)});
    std::vector<std::string> first = forwardCommand(vhf, {server.url()});
    std::vector<std::string> second = forwardCommand(uhf, {server.url()});
    second[std::find(second.begin(), second.end(), "--name") - second.begin() + 1] = "cap2";
    const test::Running a = startCli(first, {}, "a");
    const test::Running b = startCli(second, {}, "b");
    ASSERT_TRUE(waitFor([&] { return csvLines() >= 5; }, 30s));
    const CliRun timer = run(command(server.url(), {dir / "cap.csv", dir / "cap2.csv"}));
    EXPECT_EQ(timer.status, 0) << timer.err;
    // Both forward while both run.
    ASSERT_TRUE(waitFor([&] { return accepted(server).size() >= 24; }, 40s))
        << accepted(server).size() << readFile(dir / "erra") << readFile(dir / "errb");
    ::kill(a.pid, SIGINT);
    ::kill(b.pid, SIGINT);
    EXPECT_EQ(finish(a, 30s), 0) << readFile(a.errPath);
    EXPECT_EQ(finish(b, 30s), 0) << readFile(b.errPath);
    std::multiset<std::string> sent;
    for (const Sent& s : accepted(server))
        sent.insert(s.time + " " + s.hex);
    std::multiset<std::string> expected;
    for (const Sent& s : csvFrames())
        expected.insert(s.time + " " + s.hex);
    std::istringstream in(readFile(dir / "cap2.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        line.pop_back(); // CR
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, ',');)
            f.push_back(x);
        expected.insert(f[0] + " " + f[4]);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(server.requests().size(), 24u);
}

TEST_F(ForwardCli, UsageErrors) {
    test::KissServer kiss(test::Script{{}});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {"station without --forward",
         {"--connect", kiss.address(), "--norad", "1"},
         "--norad goes with --forward"},
        {"--forward without the station",
         {"--connect", kiss.address(), "--forward", "http://127.0.0.1:1/"},
         "--forward needs --norad, --callsign, --latitude and --longitude (or --locator)"},
        {"--forward ftp",
         {"--connect", kiss.address(), "--forward", "ftp://x/"},
         "--forward takes an http:// or https:// URL"},
        {"--forward without a host",
         {"--connect", kiss.address(), "--forward", "http://"},
         "--forward http://: the URL names no server"},
        {"--forward without a host, with a path",
         {"--conn", kiss.address(), "--forward", "https:///api/telemetry/"},
         "--forward https:///api/telemetry/: the URL names no server"},
        {"one server in two spellings",
         {"--connect", kiss.address(), "--forward", "http://h.example/t", "--forward",
          "HTTP://H.Example/t"},
         "--forward HTTP://H.Example/t given twice (as http://h.example/t)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = test::cliCommandLine();
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(
            r.err.starts_with("kisshex-cli: " + c.message + "\nUsage: kisshex-cli --connect"))
            << c.name << ": " << r.err;
    }
}

// The way kisshex-cli runs is chosen by its option, abbreviated as getopt_long takes any other.
TEST_F(SubmitCli, TheWayCanBeAbbreviatedAsAnyOption) {
    writeFile(dir / "pass.csv", frameLog(kThree));
    std::vector<std::string> args =
        command("http://127.0.0.1:1/api/telemetry/", {"--dry-run", dir / "pass.csv"});
    *std::find(args.begin(), args.end(), "--submit") = "--subm";
    const CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "kisshex-cli: dry run: 3 to send, 0 skipped as already sent\n");
}

TEST_F(SubmitCli, UsageErrors) {
    const std::string url = "http://127.0.0.1:1/api/";
    const std::vector<std::string> station = {"--norad",    "1", "--callsign",  "N0CALL",
                                              "--latitude", "1", "--longitude", "2"};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"--submit", url};
        args.insert(args.end(), station.begin(), station.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {"no file", with({}), "no input file"},
        {"ftp", {"--submit", "ftp://x/", "f"}, "--submit takes an http:// or https:// URL"},
        {"missing station",
         {"--submit", url, "--norad", "1", "f"},
         "--submit needs --callsign, --latitude and --longitude (or --locator)"},
        {"latitude alone",
         {"--submit", url, "--norad", "1", "--callsign", "N0CALL", "--latitude", "1", "f"},
         "--submit needs --longitude"},
        {"locator and coordinates", with({"--locator", "JO31le", "f"}),
         "give --locator or --latitude and --longitude, not both"},
        {"locator of 5",
         {"--submit", url, "--locator", "JO31l", "f"},
         "--locator takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, JO31le34)"},
        {"locator past R",
         {"--submit", url, "--locator", "JS31", "f"},
         "--locator takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, JO31le34)"},
        {"one server twice", with({"--submit", "http://user:pw@127.0.0.1:1/api/", "f"}),
         "--submit http://user:***@127.0.0.1:1/api/ given twice"},
        {"bad norad", with({"--norad", "x1", "f"}),
         "--norad takes a NORAD catalogue number (digits)"},
        {"latitude 91", with({"--latitude", "91", "f"}),
         "--latitude takes degrees from -90 to 90 with up to 6 decimals, or the form 49.73145N"},
        {"bad time", with({"--time", "yesterday", "f"}),
         "--time takes an ISO 8601 UTC time such as 2026-12-16T17:23:01.123Z"},
        {"zero timeout", with({"--timeout", "0", "f"}),
         "--timeout takes seconds (more than 0, at most 86400)"},
        {"timeout past a day", with({"--timeout", "86400.001", "f"}),
         "--timeout takes seconds (more than 0, at most 86400)"},
        {"timeout past any long", with({"--timeout", "99999999999999999999", "f"}),
         "--timeout takes seconds (more than 0, at most 86400)"},
        {"batch option", with({"-o", "dir", "f"}), "unknown option with --submit: -o"},
        {"no value", with({"f", "--ledger"}), "--ledger needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = test::cliCommandLine();
        args.insert(args.end(), c.args.begin(), c.args.end());
        CliRun r = run(args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_TRUE(
            r.err.starts_with("kisshex-cli: " + c.message + "\nUsage: kisshex-cli --submit"))
            << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(home() + "/.local"));

    std::vector<std::string> helpArgs = test::cliCommandLine();
    helpArgs.insert(helpArgs.end(), {"--submit", "--help"});
    CliRun help = run(helpArgs);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with("Usage: kisshex-cli --submit URL [--submit URL]... [--norad ID]"))
        << help.out;
    EXPECT_NE(
        help.out.find("  --timeout SECONDS   the longest wait for one request, at most 86400\n"
                      "                      (default 10)\n"),
        std::string::npos)
        << help.out;
}

} // namespace
} // namespace kisshex
