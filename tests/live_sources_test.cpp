// kisshex-cli's live sources other than a plain KISS TCP server: an AGW server scripted to do
// what Dire Wolf will not do on demand, a KISS server that sends a decoder's timestamp frame
// before each data frame, and a serial line (a pseudo-terminal pair made by socat). Every
// capture is checked against the models and the invariant.

#include <poll.h>

#include "kiss_server.h"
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

const std::string kRawOn = model::agwHeader(0, 'k', 0);
const std::string kVersion = model::agwHeader(0, 'R', 0);

// What an AGW server saw of each connection's requests, read before it answered them.
struct Requests {
    std::mutex mutex;
    std::vector<std::string> perConnection;
};

// Reads the client's first two requests (72 bytes, within 5 s) and answers the version request.
Step agwHandshake(Requests& requests) {
    return test::runOn([&requests](int fd) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (got.size() < 2 * kRawOn.size() && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, 2 * kRawOn.size() - got.size(), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(requests.mutex);
            requests.perConnection.push_back(got);
        }
        const std::string answer = model::agwFrame(0, 'R', bytes({2, 0, 0, 0, 6, 0, 0, 0}));
        [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
}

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
        if (!test::enterOwnNetwork())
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
    std::string ignored; // the summary's "ignored:" counts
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
        cases.push_back(
            {"headers split at every position",
             {steps},
             frames,
             "other kinds 0, raw frames without data 0, raw frames from ports above "
             "15 0, unfinished frames 0; connections dropped at a length over 1 MiB 0"});
    }
    cases.push_back(
        {"several frames and other kinds in one segment",
         {{test::sendBytes(model::agwRaw(0, ax25(1)) + model::agwFrame(0, 'X', "no") +
                           model::agwFrame(0, 'G', "") + model::agwRaw(15, ax25(2)) +
                           model::agwRaw(16, ax25(3)) + model::agwRaw(0, "") +
                           model::agwRaw(1, ax25(4)))}},
         {{0x00, model::escape(ax25(1))},
          {0xF0, model::escape(ax25(2))},
          {0x10, model::escape(ax25(4))}},
         "other kinds 2, raw frames without data 1, raw frames from ports above 15 1, unfinished "
         "frames 0; connections dropped at a length over 1 MiB 0"});
    cases.push_back(
        {"a length over the bound drops the connection",
         {{test::sendBytes(model::agwRaw(0, ax25(1)) +
                           model::agwHeader(0, 'K', kLiveFrameBound + 1) + "lost place"),
           test::pause(3000)},
          {test::sendBytes(model::agwRaw(0, ax25(2)))}},
         {{0x00, model::escape(ax25(1))}, {0x00, model::escape(ax25(2))}},
         "other kinds 0, raw frames without data 0, raw frames from ports above 15 0, unfinished "
         "frames 0; connections dropped at a length over 1 MiB 1",
         "a frame's data length over 1 MiB: the stream has lost its place"});
    {
        const std::string f = model::agwRaw(0, ax25(9));
        cases.push_back(
            {"connections cut inside a header and inside data",
             {{test::sendBytes(model::agwRaw(0, ax25(1)) + f.substr(0, 20)),
               test::closeConnection()},
              {test::sendBytes(model::agwRaw(0, ax25(2)) + f.substr(0, 40)),
               test::closeConnection()},
              {test::sendBytes(model::agwRaw(0, ax25(3)))}},
             {{0x00, model::escape(ax25(1))},
              {0x00, model::escape(ax25(2))},
              {0x00, model::escape(ax25(3))}},
             "other kinds 0, raw frames without data 0, raw frames from ports above 15 0, "
             "unfinished frames 2; connections dropped at a length over 1 MiB 0",
             "closed by the server"});
    }
    return cases;
}

TEST_F(LiveSources, AgwRecordsTheRawFramesWhateverTheServerDoes) {
    for (const AgwCase& c : agwCases()) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::create_directory(d / "out");
        Requests requests;
        Script script;
        for (const auto& steps : c.connections) {
            script.push_back({agwHandshake(requests)});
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
        err += "kisshex-cli: frames " + std::to_string(c.frames.size()) + ", bytes received " +
               std::to_string(bytesSent(script) +
                              c.connections.size() * (36 + 8)) + // the version answers
               ", reconnections " +
               std::to_string(c.connections.size() - 1) + "\n" +
               "kisshex-cli: ignored: AGW frames of " + c.ignored + "\n";
        EXPECT_EQ(cli.err(), err);
        EXPECT_EQ(requests.perConnection,
                  std::vector<std::string>(c.connections.size(), kRawOn + kVersion))
            << "'k' then 'R', once on each connection";
        EXPECT_EQ(server.received(), "") << "nothing more was asked";
        test::expectCaptured(d / "out/cap", c.frames);
    }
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
    CliProcess cli({"--connect", server.address(), "-o", dir / "out", "--name", "cap", "--frames",
                    std::to_string(times.size())},
                   dir.path());
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_NE(cli.err().find("frames 3, bytes received " +
                             std::to_string(model::stream(all).size()) +
                             ", reconnections 0, other frames (.KSS only) 3\n"),
              std::string::npos)
        << cli.err();
    test::expectCaptured(base(), all);
    const std::vector<test::CsvRow> rows = test::expectCaptureAgrees(base());
    ASSERT_EQ(rows.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(rows[i].time, model::isoTime(static_cast<std::int64_t>(times[i]))) << i;
}

} // namespace
} // namespace kisshex
