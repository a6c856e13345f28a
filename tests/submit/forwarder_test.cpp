// The forwarder against a frame log being appended to, as a live capture appends to it, and
// posters of the test's own that answer as a script says: the order, each frame once, retries,
// final refusals, unknown outcomes left for --submit, and memory with a server down.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "forwarder.h"
#include "models.h"
#include "submission.h"
#include "test_support.h"

namespace kisshex::submit {
namespace {

using model::bytes;
using test::readFile;
using test::TempDir;
using namespace std::chrono_literals;

struct Reception {
    std::string plain;
    std::int64_t ms;
};

std::string row(const Reception& f, int command = 0) {
    return model::isoTime(f.ms) + ",0," + std::to_string(command) + "," +
           std::to_string(f.plain.size()) + "," + model::hex(f.plain) + "\n";
}

// A form field of a body as sent.
std::string formField(const std::string& body, const std::string& name) {
    const std::size_t at = ("&" + body).find("&" + name + "=");
    if (at == std::string::npos)
        return "";
    std::string value;
    for (std::size_t i = at + name.size() + 1; i < body.size() && body[i] != '&'; ++i) {
        if (body[i] == '%') {
            value += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            value += body[i] == '+' ? ' ' : body[i];
        }
    }
    return value;
}

// Answers each request as `answer` says for the frame and the how-manieth try of it, and keeps
// every request.
class ScriptedServer {
public:
    using Answer = std::function<PostResult(const std::string& frameHex, int attempt)>;
    explicit ScriptedServer(Answer answer = {}) : answer_(std::move(answer)) {}

    PostResult post(const std::string& body) {
        const std::string hex = formField(body, "frame");
        int attempt;
        {
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
            times_.push_back(std::chrono::steady_clock::now());
            attempt = tries_[hex]++;
        }
        return answer_ ? answer_(hex, attempt) : answered(201);
    }
    // When each request came.
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    // The frames of the requests, in order, as hex.
    std::vector<std::string> frames() const {
        std::vector<std::string> out;
        for (const std::string& body : bodies())
            out.push_back(formField(body, "frame"));
        return out;
    }
    static PostResult answered(int status) {
        PostResult r;
        r.status = status;
        return r;
    }
    static PostResult notReached() {
        PostResult r;
        r.transport = PostResult::Transport::NotReached;
        r.error = "Couldn't connect to server";
        return r;
    }
    static PostResult unknown() {
        PostResult r;
        r.transport = PostResult::Transport::Unknown;
        r.error = "Operation timed out";
        return r;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::map<std::string, int> tries_;
};

class ScriptedPoster : public Poster {
public:
    explicit ScriptedPoster(ScriptedServer& server) : server_(server) {}
    PostResult post(const std::string&, const std::string& body) override {
        return server_.post(body);
    }

private:
    ScriptedServer& server_;
};

// Keeps what the forwarder said, one line per event.
class Recorder : public ForwardReport {
public:
    void waitingForLedger(const std::string&) override { add("waiting for the ledger"); }
    void ledgerUnusable(const std::string&, const std::string& e) override { add("ledger: " + e); }
    void ledgerProblem(const std::string&, const std::string& p) override { add("ledger: " + p); }
    void wouldSend(const std::string& url, const FrameRef& f, const Fields&) override {
        add(url + " would send " + f.frame.where);
    }
    void sent(const std::string& url, const FrameRef& f, const PostResult&) override {
        add(url + " sent " + f.frame.where);
    }
    void retrying(const std::string& url, const FrameRef& f, const PostResult&, int seconds,
                  bool later) override {
        add(url + (later ? " later " : " retry ") + f.frame.where + " in " +
            std::to_string(seconds) + " s");
    }
    void setAside(const std::string& url, const FrameRef& f, const PostResult&,
                  int seconds) override {
        add(url + " aside " + f.frame.where + " every " + std::to_string(seconds) + " s");
    }
    void leftFor(const std::string& url, const FrameRef& f, const PostResult&) override {
        add(url + " left " + f.frame.where);
    }
    void unknown(const std::string& url, const FrameRef& f, const PostResult&) override {
        add(url + " unknown " + f.frame.where);
    }
    void failed(const std::string& url, const FrameRef& f, const PostResult& r) override {
        add(url + " failed " + f.frame.where + ": " + describe(r));
    }
    void unrecorded(const std::string& url, const FrameRef& f, const PostResult&,
                    const std::string&) override {
        add(url + " unrecorded " + f.frame.where);
    }
    void badRow(const std::string& url, const std::string& e) override {
        add(url + " bad row: " + e);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::string kUrlA = "http://a.example/api/telemetry/";
const std::string kUrlB = "http://b.example/api/telemetry/";

// Frames with FEND and FESC in them, and one of each kind that is not sent.
std::vector<Reception> someFrames(int n, std::int64_t from = 1797441781123) {
    std::vector<Reception> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back({bytes({0x82, 0xC0, 0xDB, i & 0xFF, (i >> 8) & 0xFF}), from + i * 7});
    return frames;
}

class ForwarderTest : public ::testing::Test {
protected:
    ForwarderTest() {
        csv_.open(csvPath(), std::ios::binary);
        append(std::string(kFrameLogHeader) + "\n");
    }

    std::string csvPath() const { return dir / "pass.csv"; }
    std::string ledgerPath() const { return dir / "ledger.csv"; }

    ForwardSettings settings(std::vector<std::string> urls, bool dryRun = false) const {
        ForwardSettings s;
        s.urls = std::move(urls);
        s.station = {"43880", "DL1ABC-7", "49.73145N", "8.95564W", {}};
        s.dryRun = dryRun;
        s.csvPath = csvPath();
        s.ledgerPath = ledgerPath();
        s.timeout = 2s;
        s.waitUnit = 1ms;
        return s;
    }

    // A forwarder whose URLs go to `servers` in order.
    std::unique_ptr<Forwarder> forwarder(ForwardSettings s, std::vector<ScriptedServer*> servers) {
        auto next = std::make_shared<std::size_t>(0);
        auto f = std::make_unique<Forwarder>(
            std::move(s),
            [servers, next](std::function<bool()>) {
                return std::make_unique<ScriptedPoster>(*servers[(*next)++]);
            },
            report);
        f->start();
        return f;
    }

    void append(const std::string& text) {
        csv_ << text;
        csv_.flush();
    }

    // Appends the rows of `frames` in pieces that cut rows anywhere, saying so after each.
    void appendRows(Forwarder& f, const std::vector<Reception>& frames) {
        std::string text;
        for (const Reception& r : frames)
            text += row(r);
        for (std::size_t at = 0; at < text.size(); at += 37) {
            const std::string piece = text.substr(at, 37);
            append(piece);
            rows_ += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
            f.rowsAppended(rows_);
        }
    }

    // Waits until `server` has had `n` requests, for a while at most.
    static void waitForRequests(const ScriptedServer& server, std::size_t n) {
        for (int i = 0; i < 2000 && server.bodies().size() < n; ++i)
            std::this_thread::sleep_for(10ms);
    }

    static std::vector<std::string> hexes(const std::vector<Reception>& frames) {
        std::vector<std::string> out;
        for (const Reception& f : frames)
            out.push_back(model::hex(f.plain));
        return out;
    }

    // The ledger's lines without their sending time and status.
    std::vector<std::string> ledgerKeys() const {
        std::vector<std::string> keys;
        std::istringstream in(readFile(ledgerPath()));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line))
            keys.push_back(line.substr(0, line.rfind(',', line.rfind(',') - 1)));
        return keys;
    }
    static std::string keyOf(const std::string& url, const Reception& f) {
        return url + ",43880," + model::isoTime(f.ms) + "," + model::hex(f.plain);
    }

    TempDir dir;
    std::ofstream csv_;
    std::uint64_t rows_ = 0; // whole rows appended, as the capture counts them
    Recorder report;
};

TEST_F(ForwarderTest, EveryDataFrameGoesOnceInOrderWithItsTime) {
    ScriptedServer server;
    auto f = forwarder(settings({kUrlA}), {&server});
    const auto frames = someFrames(40);
    appendRows(*f, {frames.begin(), frames.begin() + 20});
    // Rows that are no data frames: a timestamp, a TNC command, an empty frame.
    append(row({bytes({0, 0, 1, 0x9B, 0x28, 0xA3, 0xC4, 0xB3}), 1797441781000}, 9) +
           row({bytes({5}), 1797441781001}, 6) + row({"", 1797441781002}));
    f->rowsAppended();
    appendRows(*f, {frames.begin() + 20, frames.end()});
    // A row being written when the capture stops is no frame yet.
    append(row(frames[0]).substr(0, 20));
    const auto counts = f->stop();
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].sent, 40);
    EXPECT_EQ(counts[0].left, 0);
    EXPECT_EQ(server.frames(), hexes(frames));
    const auto bodies = server.bodies();
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(formField(bodies[i], "timestamp"), model::isoTime(frames[i].ms)) << i;
    std::vector<std::string> expected;
    for (const Reception& r : frames)
        expected.push_back(keyOf(kUrlA, r));
    EXPECT_EQ(ledgerKeys(), expected);

    // Forwarded again (the same .csv): everything is in the ledger already.
    ScriptedServer again;
    auto second = forwarder(settings({kUrlA}), {&again});
    second->rowsAppended();
    const auto counts2 = second->stop();
    EXPECT_EQ(counts2[0].alreadySent, 40);
    EXPECT_TRUE(again.bodies().empty());
}

// A server that takes nothing for a while: the oldest frame is tried 1, 2 and 4 units apart,
// then every 8, with the next frame tried once after each of those later tries; when the server
// is back the frames go in order, each once.
TEST_F(ForwarderTest, AServerDownGetsTheOldestFrameOnTheScheduleThenAllInOrder) {
    const auto frames = someFrames(5);
    const std::vector<std::string> hex = hexes(frames);
    std::atomic<int> requests{0};
    // Down for the first seven requests, refusing the connection and then with a 503.
    ScriptedServer server([&](const std::string&, int) {
        const int n = requests++;
        if (n < 7)
            return n < 2 ? ScriptedServer::notReached() : ScriptedServer::answered(503);
        return ScriptedServer::answered(201);
    });
    auto s = settings({kUrlA});
    s.waitUnit = 20ms;
    auto f = forwarder(s, {&server});
    appendRows(*f, frames);
    waitForRequests(server, 12);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 5);
    EXPECT_EQ(counts[0].failed + counts[0].unknown + counts[0].left + counts[0].retrying, 0);
    // 4 quick tries of the first, then the second once after each later try of the first.
    EXPECT_EQ(server.frames(),
              (std::vector<std::string>{hex[0], hex[0], hex[0], hex[0], hex[1], hex[0], hex[1],
                                        hex[0], hex[1], hex[2], hex[3], hex[4]}));
    const auto lines = report.lines();
    const std::vector<std::string> waits(lines.begin(), lines.begin() + 4);
    EXPECT_EQ(waits, (std::vector<std::string>{
                         kUrlA + " retry line 2 in 1 s", kUrlA + " retry line 2 in 2 s",
                         kUrlA + " retry line 2 in 4 s", kUrlA + " later line 2 in 8 s"}));
    // Said once when the quick tries are over, not at every later one.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.find(" later ") != std::string::npos; }),
        1);
    // The waits themselves, at least as long as the schedule says (a busy machine makes them
    // longer, never shorter): 1, 2 and 4 units between the quick tries, 8 before each later one.
    const auto t = server.times();
    const std::vector<std::pair<std::size_t, int>> gaps = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {7, 8}};
    for (const auto& [request, units] : gaps)
        EXPECT_GE(t[request] - t[request - 1], units * s.waitUnit - 2ms)
            << "before request " << request;
    EXPECT_EQ(ledgerKeys().size(), 5u);
}

// A frame the server chokes on (a 503 again and again while it takes every other frame) holds
// nothing up: once the next frame is taken it is set aside, tried again every 300 units while
// the rest flow in order, and sent when the server takes it.
TEST_F(ForwarderTest, AFrameTheServerChokesOnIsSetAsideWhileTheRestFlow) {
    const auto frames = someFrames(8);
    const std::vector<std::string> hex = hexes(frames);
    std::atomic<bool> takesIt{false};
    ScriptedServer server([&](const std::string& h, int) {
        if (h == hex[1] && !takesIt)
            return ScriptedServer::answered(503);
        return ScriptedServer::answered(201);
    });
    auto f = forwarder(settings({kUrlA}), {&server});
    appendRows(*f, frames);
    // The others go on while it waits.
    waitForRequests(server, 4 + 1 + 6);
    for (int i = 0; i < 500 && f->counts()[0].sent < 7; ++i)
        std::this_thread::sleep_for(10ms);
    const auto during = f->counts()[0];
    EXPECT_EQ(during.sent, 7);
    EXPECT_EQ(during.retrying, 1);
    EXPECT_TRUE(during.answering);
    std::vector<std::string> taken;
    for (const auto& body : server.bodies()) {
        const std::string h = formField(body, "frame");
        if (h != hex[1])
            taken.push_back(h);
    }
    EXPECT_EQ(taken,
              (std::vector<std::string>{hex[0], hex[2], hex[3], hex[4], hex[5], hex[6], hex[7]}));
    const auto lines = report.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kUrlA + " aside line 3 every 300 s"),
              lines.end());
    // Tried again now and then (twice refused again); once the server takes it, it is sent.
    auto triesOf = [&] {
        const auto sent = server.frames();
        return std::count(sent.begin(), sent.end(), hex[1]);
    };
    for (int i = 0; i < 500 && triesOf() < 7; ++i)
        std::this_thread::sleep_for(10ms);
    takesIt = true;
    for (int i = 0; i < 500 && f->counts()[0].sent < 8; ++i)
        std::this_thread::sleep_for(10ms);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 8);
    EXPECT_EQ(counts[0].retrying + counts[0].left + counts[0].failed, 0);
    EXPECT_EQ(ledgerKeys().size(), 8u);
    // Its quick tries (4), its try once the next went (1), then one every 300 units, not 8.
    const auto bodies = server.bodies();
    const auto times = server.times();
    std::vector<std::chrono::steady_clock::time_point> tries;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (formField(bodies[i], "frame") == hex[1])
            tries.push_back(times[i]);
    }
    ASSERT_EQ(tries.size(), 8u);
    for (std::size_t i = 5; i < tries.size(); ++i)
        EXPECT_GE(tries[i] - tries[i - 1], kAsideWaitUnits * 1ms - 2ms) << "try " << i;
}

// The frame after one the server chokes on is the one that tells whether the server is up: when
// the server refuses it (400), it is posted once and failed once, and the first is set aside.
TEST_F(ForwarderTest, TheFrameThatShowsTheServerUpIsPostedOnce) {
    const auto frames = someFrames(4);
    const std::vector<std::string> hex = hexes(frames);
    ScriptedServer server([&](const std::string& h, int) {
        if (h == hex[1])
            return ScriptedServer::answered(503);
        return ScriptedServer::answered(h == hex[2] ? 400 : 201);
    });
    auto f = forwarder(settings({kUrlA}), {&server});
    appendRows(*f, frames);
    for (int i = 0; i < 500 && f->counts()[0].sent < 2; ++i)
        std::this_thread::sleep_for(10ms);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 2);
    EXPECT_EQ(counts[0].failed, 1);
    EXPECT_EQ(counts[0].left, 1); // the one set aside
    const auto tried = server.frames();
    EXPECT_EQ(std::count(tried.begin(), tried.end(), hex[2]), 1);
    EXPECT_EQ(std::count(tried.begin(), tried.end(), hex[3]), 1);
    const auto lines = report.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUrlA + " failed line 4: HTTP 400"), 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), kUrlA + " aside line 3 every 300 s"),
              lines.end());
}

// The end keeps the schedule within its grace: a server that answers 503 twice at the stop, then
// takes frames, gets them all; a frame still set aside is left for --submit.
TEST_F(ForwarderTest, TheEndTriesWhatWaitsOnTheScheduleWithinTheGrace) {
    const auto frames = someFrames(11);
    const std::vector<std::string> hex = hexes(frames);
    std::atomic<bool> atEnd{false};
    std::atomic<int> refusedAtEnd{0};
    ScriptedServer server([&](const std::string& h, int) {
        if (h == hex[1])
            return ScriptedServer::answered(503); // chokes on this one for good
        if (atEnd && refusedAtEnd < 2) {
            ++refusedAtEnd;
            return ScriptedServer::answered(503);
        }
        return ScriptedServer::answered(atEnd ? 201 : 503);
    });
    auto s = settings({kUrlA});
    s.timeout = 20s;
    s.waitUnit = 50ms;
    auto f = forwarder(s, {&server});
    appendRows(*f, {frames[0], frames[1], frames[2]});
    // The second set aside once the first and the third are taken.
    atEnd = true;
    refusedAtEnd = 2;
    for (int i = 0; i < 500 && f->counts()[0].retrying < 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(f->counts()[0].retrying, 1);
    ASSERT_EQ(f->counts()[0].sent, 2);
    // The server refuses for a while; the rest come and the capture stops.
    refusedAtEnd = 0;
    appendRows(*f, {frames.begin() + 3, frames.end()});
    const std::size_t before = server.bodies().size();
    f->beginStop();
    const auto t0 = std::chrono::steady_clock::now();
    const auto counts = f->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s); // every frame decided: no deadline
    EXPECT_EQ(counts[0].sent, 10);
    EXPECT_EQ(counts[0].left, 1); // the one set aside
    EXPECT_EQ(counts[0].retrying + counts[0].failed + counts[0].unknown, 0);
    const auto tried = server.frames();
    EXPECT_EQ(
        std::vector<std::string>(tried.begin() + static_cast<std::ptrdiff_t>(before), tried.end()),
        (std::vector<std::string>{hex[3], hex[3], hex[3], hex[4], hex[5], hex[6], hex[7], hex[8],
                                  hex[9], hex[10]}));
    // Spaced as ever: 1, then 2 units.
    const auto t = server.times();
    EXPECT_GE(t[before + 1] - t[before], 1 * s.waitUnit - 2ms);
    EXPECT_GE(t[before + 2] - t[before + 1], 2 * s.waitUnit - 2ms);
}

// A server down through the end: its oldest frame is tried on the schedule, not hammered, until
// the deadline, and the rest are left.
TEST_F(ForwarderTest, AServerDownThroughTheEndIsTriedOnTheScheduleUntilTheDeadline) {
    const auto frames = someFrames(4);
    const std::string first = model::hex(frames[0].plain);
    ScriptedServer down([](const std::string&, int) { return ScriptedServer::notReached(); });
    auto s = settings({kUrlA});
    s.timeout = 1200ms;
    s.waitUnit = 100ms;
    auto f = forwarder(s, {&down});
    appendRows(*f, frames);
    waitForRequests(down, 1);
    const auto t0 = std::chrono::steady_clock::now();
    f->beginStop();
    const auto counts = f->stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1100ms); // the whole grace
    EXPECT_LT(took, 5s);
    EXPECT_EQ(counts[0].left, 4);
    EXPECT_EQ(counts[0].sent + counts[0].unknown + counts[0].failed, 0);
    // 1, 2 and 4 units apart, then the next frame once; the next try, 8 units on, is past it.
    const auto tried = down.frames();
    EXPECT_EQ(tried,
              (std::vector<std::string>{first, first, first, first, model::hex(frames[1].plain)}));
    const auto t = down.times();
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_GE(t[i] - t[i - 1], kRetryWaitSeconds[i - 1] * s.waitUnit - 2ms) << i;
}

// The end waits the whole timeout for a server that answers: with a timeout of 3 s and answers
// taking 100 ms, 12 frames all go. (A 32-bit product of milliseconds once cut the 3 s to no time.)
TEST_F(ForwarderTest, TheEndWaitsTheWholeTimeoutForAServerThatAnswers) {
    const auto frames = someFrames(12);
    ScriptedServer server([](const std::string&, int) {
        std::this_thread::sleep_for(100ms);
        return ScriptedServer::answered(201);
    });
    auto s = settings({kUrlA});
    s.timeout = 3s;
    auto f = forwarder(s, {&server});
    appendRows(*f, frames);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 12);
    EXPECT_EQ(counts[0].unknown + counts[0].left, 0);
}

// Cut short by the user (a second Ctrl+C): a request the system is slow to give up is not waited
// for; it counts as unknown and the rest as left.
TEST_F(ForwarderTest, StopNowDoesNotWaitForARequestTheSystemIsSlowToGiveUp) {
    const auto frames = someFrames(4);
    std::atomic<bool> inRequest{false}, answered{false};
    ScriptedServer server([&](const std::string&, int) {
        inRequest = true;
        std::this_thread::sleep_for(1500ms); // deaf to `abandon`
        answered = true;
        return ScriptedServer::answered(201);
    });
    auto s = settings({kUrlA});
    s.timeout = 60s;
    auto f = forwarder(s, {&server});
    appendRows(*f, frames);
    for (int i = 0; i < 500 && !inRequest; ++i)
        std::this_thread::sleep_for(10ms);
    f->beginStop();
    const auto counts = f->stopNow(100ms);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(f->ended());
    EXPECT_EQ(counts[0].unknown, 1);
    EXPECT_EQ(counts[0].left, 3);
    EXPECT_EQ(counts[0].sent, 0);
}

// Two captures forwarding to one server with one ledger (each its own forwarder and ledger, as
// two processes have), and frames that both hear: each goes to the server once.
TEST_F(ForwarderTest, TwoForwardersOnOneLedgerSendEachFrameOnce) {
    const auto frames = someFrames(60);
    ScriptedServer server([](const std::string&, int) {
        std::this_thread::sleep_for(1ms);
        return ScriptedServer::answered(201);
    });
    auto first = forwarder(settings({kUrlA}), {&server});
    auto second = forwarder(settings({kUrlA}), {&server});
    appendRows(*first, frames);
    second->rowsAppended();
    const auto a = first->stop();
    const auto b = second->stop();
    EXPECT_EQ(a[0].sent + b[0].sent, 60);
    EXPECT_EQ(a[0].alreadySent + b[0].alreadySent, 60);
    auto sentFrames = server.frames();
    std::sort(sentFrames.begin(), sentFrames.end());
    auto expected = hexes(frames);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sentFrames, expected);
    EXPECT_EQ(ledgerKeys().size(), 60u);
}

TEST_F(ForwarderTest, A4xxIsFinalAndAnUnknownIsLeftForSubmit) {
    const auto frames = someFrames(5);
    const std::string refused = model::hex(frames[1].plain), lost = model::hex(frames[3].plain);
    ScriptedServer server([&](const std::string& hex, int) {
        if (hex == refused)
            return ScriptedServer::answered(400);
        if (hex == lost)
            return ScriptedServer::unknown();
        return ScriptedServer::answered(201);
    });
    auto f = forwarder(settings({kUrlA}), {&server});
    appendRows(*f, frames);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 3);
    EXPECT_EQ(counts[0].failed, 1);
    EXPECT_EQ(counts[0].unknown, 1);
    EXPECT_EQ(server.frames(), hexes(frames)); // each tried once
    const auto lines = report.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kUrlA + " failed line 3: HTTP 400"),
              lines.end());
    EXPECT_EQ(ledgerKeys(),
              (std::vector<std::string>{keyOf(kUrlA, frames[0]), keyOf(kUrlA, frames[2]),
                                        keyOf(kUrlA, frames[4])}));

    // --submit of the same .csv to the same server, with the same ledger, finds the frames
    // forwarded under the same keys, and the refusal kept beside them: it sends the unknown one
    // only, and the refused one when asked to.
    ScriptedServer later;
    ScriptedPoster poster(later);
    Ledger ledger(
        ledgerPath(), Ledger::Mode::Append, [] {}, [] { return true; });
    Submission submission;
    submission.check(csvPath(), std::make_unique<FileFrames>(csvPath(), std::nullopt));
    struct Quiet : SubmitReport {
        void wouldSend(const FrameRef&, const std::string&, const Fields&) override {}
        void alreadySent(const FrameRef&) override {}
        void repeated(const FrameRef&) override {}
        void empty(const FrameRef&) override {}
        void sent(const FrameRef&, const PostResult&) override {}
        void retrying(const FrameRef&, const PostResult&, int) override {}
        void unknown(const FrameRef&, const PostResult&) override {}
        void failed(const FrameRef&, const PostResult&, bool) override {}
        void unrecorded(const FrameRef&, const PostResult&, const std::string&) override {}
        void changed(const std::string&, long, const std::string&) override {}
    } quiet;
    auto submit = [&](bool retryRefused) {
        return submission.send(
            {kUrlA, {"43880", "DL1ABC-7", "49.73145N", "8.95564W", {}}, false, retryRefused},
            poster, ledger, quiet, {[] { return false; }, [](int) { return true; }, nowMillis});
    };
    SubmitCounts sc = submit(false);
    EXPECT_EQ(sc.sent, 1);
    EXPECT_EQ(sc.alreadySent, 3);
    EXPECT_EQ(sc.passedOver, 1);
    EXPECT_EQ(later.frames(), (std::vector<std::string>{lost}));
    sc = submit(true);
    EXPECT_EQ(sc.sent, 1);
    EXPECT_EQ(sc.alreadySent, 4);
    EXPECT_EQ(sc.passedOver, 0);
    EXPECT_EQ(later.frames(), (std::vector<std::string>{lost, refused}));
    EXPECT_EQ(later.bodies()[1], server.bodies()[1]); // the very same request
}

// The frames wait in the .csv, not in memory: with the server down, only the oldest frame is
// tried, however many rows come in, and they are all left at the end.
TEST_F(ForwarderTest, AServerDownCostsNoMemory) {
    ScriptedServer down([](const std::string&, int) { return ScriptedServer::notReached(); });
    auto settingsDown = settings({kUrlA});
    settingsDown.timeout = 50ms;
    auto f = forwarder(settingsDown, {&down});
    const auto first = someFrames(1);
    appendRows(*f, first);
    waitForRequests(down, 5);
    const std::size_t heldBefore = f->heldBytes();
    const int rows = 60000; // about 5 MB of rows
    const auto more = someFrames(rows, 1797441790000);
    for (std::size_t at = 0; at < more.size(); at += 100) {
        std::string text;
        for (std::size_t i = at; i < at + 100; ++i)
            text += row(more[i]);
        append(text);
        f->rowsAppended();
    }
    waitForRequests(down, 8);
    EXPECT_LE(f->heldBytes(), std::max<std::size_t>(heldBefore, 256 * 1024));
    const auto counts = f->stop();
    // The oldest, and the next once after each of its later tries.
    const auto tried = down.frames();
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()),
              (std::set<std::string>{model::hex(first[0].plain), model::hex(more[0].plain)}));
    EXPECT_EQ(counts[0].left, rows + 1);
    EXPECT_EQ(counts[0].sent, 0);
    EXPECT_EQ(ledgerKeys().size(), 0u);
}

// Each server has its own thread: one that is down holds nothing up at the other, and each gets
// every frame once.
TEST_F(ForwarderTest, EachServerGetsEveryFrameOnItsOwn) {
    const auto frames = someFrames(30);
    std::atomic<bool> up{false};
    ScriptedServer a([&](const std::string&, int) {
        return up ? ScriptedServer::answered(201) : ScriptedServer::answered(503);
    });
    ScriptedServer b;
    auto f = forwarder(settings({kUrlA, kUrlB}), {&a, &b});
    appendRows(*f, frames);
    waitForRequests(b, frames.size());
    EXPECT_EQ(b.frames(), hexes(frames));
    up = true;
    for (int i = 0; i < 2000 && ledgerKeys().size() < 2 * frames.size(); ++i)
        std::this_thread::sleep_for(10ms);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 30);
    EXPECT_EQ(counts[1].sent, 30);
    const auto keys = ledgerKeys();
    for (const Reception& r : frames) {
        EXPECT_EQ(std::count(keys.begin(), keys.end(), keyOf(kUrlA, r)), 1);
        EXPECT_EQ(std::count(keys.begin(), keys.end(), keyOf(kUrlB, r)), 1);
    }
}

TEST_F(ForwarderTest, ADryRunShowsEachFrameAndWritesNothing) {
    const auto frames = someFrames(3);
    auto f = forwarder(settings({kUrlA}, true), {});
    appendRows(*f, frames);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 3);
    EXPECT_EQ(report.lines(),
              (std::vector<std::string>{kUrlA + " would send line 2", kUrlA + " would send line 3",
                                        kUrlA + " would send line 4"}));
    EXPECT_FALSE(std::filesystem::exists(ledgerPath()));
}

// A capture stopped at once removes its empty files, maybe before a server's thread has run:
// the forwarder has its .csv from the start, so it finds nothing to send, which is no error.
TEST_F(ForwarderTest, ACsvRemovedRightAfterTheStartIsNoError) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ScriptedServer server;
        csv_.close();
        auto f = forwarder(settings({kUrlA, kUrlB}), {&server, &server});
        std::filesystem::remove(csvPath());
        const auto counts = f->stop();
        EXPECT_EQ(report.lines(), std::vector<std::string>{});
        for (const ForwardCounts& c : counts)
            EXPECT_EQ(c.sent + c.left + c.failed + c.unknown, 0);
        csv_.open(csvPath(), std::ios::binary);
        append(std::string(kFrameLogHeader) + "\n");
    }
}

// A capture that splits goes on in new files: each server takes every row of the files before
// (rows written after it last looked included), then the next file's, each frame once.
TEST_F(ForwarderTest, FollowsTheCaptureIntoItsNextFiles) {
    ScriptedServer server;
    auto f = forwarder(settings({kUrlA}), {&server});
    const auto frames = someFrames(8);
    appendRows(*f, {frames.begin(), frames.begin() + 3});
    waitForRequests(server, 3);
    // Two more rows in the first file, closed, and the next file begun before anyone is told.
    append(row(frames[3]) + row(frames[4]));
    csv_.close();
    const std::string next = dir / "pass2.csv";
    std::string text = std::string(kFrameLogHeader) + "\n";
    for (std::size_t i = 5; i < 8; ++i)
        text += row(frames[i]);
    test::writeFile(next, text);
    f->nextFile(next);
    f->rowsAppended(8);
    waitForRequests(server, 8);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 8);
    EXPECT_EQ(counts[0].left + counts[0].failed, 0);
    EXPECT_EQ(server.frames(), hexes(frames));
    const auto lines = report.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kUrlA + " sent line 4"), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUrlA + " sent line 2"), 2) << "one a file";
    EXPECT_EQ(ledgerKeys().size(), 8u);
    csv_.open(csvPath(), std::ios::binary | std::ios::app);
}

// A server that never answers: the stop gives up the request under way (its fate unknown) and
// leaves the rest.
TEST_F(ForwarderTest, TheStopGivesUpARequestThatHangs) {
    const auto frames = someFrames(4);
    std::atomic<bool> waiting{false};
    struct Hanging : Poster {
        std::function<bool()> abandon;
        std::atomic<bool>* waiting;
        PostResult post(const std::string&, const std::string&) override {
            *waiting = true;
            while (!abandon())
                std::this_thread::sleep_for(1ms);
            return ScriptedServer::unknown();
        }
    };
    auto s = settings({kUrlA});
    s.timeout = 100ms;
    Forwarder f(
        s,
        [&](std::function<bool()> abandon) {
            auto p = std::make_unique<Hanging>();
            p->abandon = std::move(abandon);
            p->waiting = &waiting;
            return p;
        },
        report);
    f.start();
    appendRows(f, frames);
    for (int i = 0; i < 2000 && !waiting; ++i)
        std::this_thread::sleep_for(10ms);
    const auto counts = f.stop();
    EXPECT_EQ(counts[0].unknown, 1);
    EXPECT_EQ(counts[0].left, 3);
}

} // namespace
} // namespace kisshex::submit
