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
            attempt = tries_[hex]++;
        }
        return answer_ ? answer_(hex, attempt) : answered(201);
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
    void retrying(const std::string& url, const FrameRef& f, const PostResult&, int,
                  bool later) override {
        add(url + (later ? " later " : " retry ") + f.frame.where);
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
        s.station = {"43880", "DL1ABC-7", "49.73145N", "8.95564W"};
        s.dryRun = dryRun;
        s.csvPath = csvPath();
        s.ledgerPath = ledgerPath();
        s.timeoutMs = 2000;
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
            append(text.substr(at, 37));
            f.rowsAppended();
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

TEST_F(ForwarderTest, RetriesKeepTheOrderAndSendEachFrameOnce) {
    const auto frames = someFrames(6);
    const std::string second = model::hex(frames[1].plain), fourth = model::hex(frames[3].plain);
    // The second frame: not reached, then 503 past the quick tries, then taken. The fourth: 500
    // once.
    ScriptedServer server([&](const std::string& hex, int attempt) {
        if (hex == second && attempt == 0)
            return ScriptedServer::notReached();
        if (hex == second && attempt < 6)
            return ScriptedServer::answered(503);
        if (hex == fourth && attempt == 0)
            return ScriptedServer::answered(500);
        return ScriptedServer::answered(201);
    });
    auto f = forwarder(settings({kUrlA}), {&server});
    appendRows(*f, frames);
    waitForRequests(server, 6 + 6);
    const auto counts = f->stop();
    EXPECT_EQ(counts[0].sent, 6);
    EXPECT_EQ(counts[0].failed + counts[0].unknown + counts[0].left, 0);
    const std::vector<std::string> expected = {model::hex(frames[0].plain),
                                               second,
                                               second,
                                               second,
                                               second,
                                               second,
                                               second,
                                               second,
                                               model::hex(frames[2].plain),
                                               fourth,
                                               fourth,
                                               model::hex(frames[4].plain),
                                               model::hex(frames[5].plain)};
    EXPECT_EQ(server.frames(), expected);
    const auto lines = report.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUrlA + " retry line 3"), 3);
    // Said once when the quick tries are over.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUrlA + " later line 3"), 1);
    EXPECT_EQ(ledgerKeys().size(), 6u);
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
    // forwarded under the same keys: it sends the refused one and the unknown one only.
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
    const SubmitCounts sc =
        submission.send({kUrlA, {"43880", "DL1ABC-7", "49.73145N", "8.95564W"}, false}, poster,
                        ledger, quiet, {[] { return false; }, [](int) { return true; }, nowMillis});
    EXPECT_EQ(sc.sent, 2);
    EXPECT_EQ(sc.alreadySent, 3);
    EXPECT_EQ(later.frames(), (std::vector<std::string>{refused, lost}));
    EXPECT_EQ(later.bodies()[0], server.bodies()[1]); // the very same request
}

// The frames wait in the .csv, not in memory: with the server down, only the oldest frame is
// tried, however many rows come in, and they are all left at the end.
TEST_F(ForwarderTest, AServerDownCostsNoMemory) {
    ScriptedServer down([](const std::string&, int) { return ScriptedServer::notReached(); });
    auto settingsDown = settings({kUrlA});
    settingsDown.timeoutMs = 50;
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
    const auto tried = down.frames();
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()),
              std::set<std::string>{model::hex(first[0].plain)});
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
    std::vector<std::string> aFrames;
    for (const std::string& hex : a.frames()) {
        if (aFrames.empty() || aFrames.back() != hex)
            aFrames.push_back(hex); // the tries of one frame
    }
    EXPECT_EQ(aFrames, hexes(frames));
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
    s.timeoutMs = 100;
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
