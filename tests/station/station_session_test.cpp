// A station session as a window runs it: on a thread of its own against a scripted TNC and the
// submission's test server, what it tells queued and taken in batches into the frame table,
// then what is left sent with the frames a server refused passed over, or not.

#include <atomic>
#include <cstdlib>
#include <sys/timex.h>
#include <thread>

#include "frame_table.h"
#include "kiss_server.h"
#include "left_sender.h"
#include "models.h"
#include "station_session.h"
#include "window_words.h"
#include "test_server.h"
#include "test_support.h"

namespace kisshex::station {
namespace {

using model::ax25UiFrame;
using test::KissServer;
using test::TempDir;

constexpr auto kWait = std::chrono::seconds(20);

// Takes what the session told into the table until `done` or the wait is over.
template <typename Done>
bool takeUntil(StationEvents& events, FrameTable& table, std::vector<std::string>& notes,
               Done done) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        StationBatch batch = events.take();
        table.apply(batch);
        notes.insert(notes.end(), batch.notes.begin(), batch.notes.end());
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

class StationRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
};

TEST_F(StationRunTest, FramesAndTheirFatesReachTheTableAndWhatIsLeftIsSentAfter) {
    TempDir dir;
    // One satellite the server knows (100), one it does not (200), one frame no rule names.
    const std::string known = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "known");
    const std::string unnamed = ax25UiFrame({{"CQ", 0}, {"DL1XYZ", 0}}, "\xC0\xDB unnamed");
    const std::string unknown = ax25UiFrame({{"CQ", 0}, {"DP0ZZZ", 0}}, "unknown");
    KissServer tnc({{test::sendBytes(model::kissEncode({known, unnamed, unknown}))}});
    test::TestServer server(dir.path(), test::answering("norad", "100"));

    StationSettings settings;
    settings.address = tnc.address();
    settings.folder = dir.path();
    settings.name = "pass";
    settings.servers = {{server.url(), true}};
    settings.callsign = "DL0ABC";
    settings.locator = "JO31le";
    settings.noradRules = {std::get<submit::NoradRule>(submit::parseNoradRule("DP0ABC=100")),
                           std::get<submit::NoradRule>(submit::parseNoradRule("DP0ZZZ=200"))};
    settings.ledger = dir / "ledger.csv";
    settings.timeout = std::chrono::seconds(5);
    ASSERT_EQ(settingsProblems(settings), std::vector<SettingProblem>{});

    StationEvents events;
    FrameTable table(serverUrls(settings));
    std::vector<std::string> notes;
    std::string csvPath;
    {
        StationRun run(settings, events);
        const bool settled = takeUntil(events, table, notes, [&] {
            return table.size() == 3 && table.fate(0, 0) == Fate::Sent &&
                   table.fate(1, 0) == Fate::NoNoradId && table.fate(2, 0) == Fate::Refused;
        });
        ASSERT_TRUE(settled) << joined(notes);
        EXPECT_EQ(run.session().link().kind, LinkState::Kind::Connected);
        csvPath = run.session().csvPath();
        run.stop();
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (!run.ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(run.ended());
        EXPECT_TRUE(run.started());
        EXPECT_EQ(run.failure(), "");
        const CaptureCounts counts = run.session().captureCounts();
        EXPECT_EQ(counts.frames, 3u);
        const std::vector<ServerCounts> servers = run.session().serverCounts();
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].counts.sent, 1);
        EXPECT_EQ(servers[0].counts.failed, 1);
        EXPECT_EQ(servers[0].counts.noNoradId, 1);
    }
    takeUntil(events, table, notes, [] { return true; });
    table.forwardingEnded();
    EXPECT_EQ(csvPath, dir / "pass.csv");
    const std::vector<std::vector<std::string>> cells = {
        {"DP0ABC-2", "CQ", "100", "sent 201"},
        {"DL1XYZ", "CQ", "none", "not sent: no NORAD ID"},
        {"DP0ZZZ", "CQ", "200", "refused 400"},
    };
    for (std::size_t r = 0; r < cells.size(); ++r) {
        EXPECT_EQ(table.cell(r, 3), cells[r][0]);
        EXPECT_EQ(table.cell(r, 4), cells[r][1]);
        EXPECT_EQ(table.cell(r, 5), cells[r][2]);
        EXPECT_EQ(table.cell(r, 8), cells[r][3]) << r;
    }
    // The row read back from the .csv is the frame's whole bytes.
    std::string hexLines;
    for (std::size_t at = 0; at < unnamed.size(); at += 16) {
        std::string line = model::groups(unnamed.substr(at, 16));
        line.pop_back();
        hexLines += line + "\n";
    }
    const std::string details = table.details(1, stationOf(settings));
    EXPECT_NE(details.find(hexLines), std::string::npos) << details;
    EXPECT_NE(table.details(2, stationOf(settings)).find("HTTP 400"), std::string::npos);
    EXPECT_EQ(table.refusedAt(0), std::vector<std::int64_t>{2});
    EXPECT_EQ(server.requests().size(), 2u);

    // What is left without the refused frame: nothing new goes.
    auto sendLeft = [&](const StationSettings& s, std::vector<bool> refusedToo) {
        LeftSender sender(s, csvPath, std::move(refusedToo), events);
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (!sender.ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(sender.ended());
        EXPECT_EQ(sender.failure(), "");
        const auto progress = sender.progress();
        EXPECT_EQ(progress.done, progress.total);
        return sender.counts();
    };
    auto counts = sendLeft(settings, {false});
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].alreadySent, 1);
    EXPECT_EQ(counts[0].noNoradId, 1);
    EXPECT_EQ(counts[0].passedOver, 1);
    EXPECT_EQ(counts[0].sent + counts[0].failed, 0);
    EXPECT_EQ(server.requests().size(), 2u);

    // With a NORAD ID for every frame no rule names, and the refused one asked for again.
    StationSettings withId = settings;
    withId.noradId = "100";
    counts = sendLeft(withId, {true});
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].alreadySent, 1);
    EXPECT_EQ(counts[0].sent, 1);
    EXPECT_EQ(counts[0].failed, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].at("form.noradID"), "100");
    EXPECT_EQ(requests[2].at("form.frame"), model::hex(unnamed));
    EXPECT_EQ(requests[3].at("form.noradID"), "200");
}

// What is left, sent to one server that refuses a frame, then to it and a second: the refusal,
// kept in the ledger's refusals, passes that frame over for the first only, and the second,
// which had not taken it, gets it.
TEST_F(StationRunTest, WhatIsLeftPassesOverARefusalAtItsOwnServerOnly) {
    TempDir dir;
    std::filesystem::create_directory(dir / "a");
    std::filesystem::create_directory(dir / "b");
    test::TestServer first(dir / "a", test::answering("201,400,201"));
    test::TestServer second(dir / "b", test::answering("201"));
    const std::vector<std::string> frames = {ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "one"),
                                             ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "two"),
                                             ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "three")};
    std::string csv = std::string(kFrameLogHeader) + "\r\n";
    for (std::size_t i = 0; i < frames.size(); ++i)
        csv += model::isoTime(1797441781000 + static_cast<Millis>(i)) +
               model::csvRowAfterTime({0x00, model::escape(frames[i])}) + "\r\n";
    test::writeFile(dir / "pass.csv", csv);
    StationSettings settings;
    settings.servers = {{first.url(), true}, {second.url(), false}};
    settings.callsign = "DL0ABC";
    settings.locator = "JO31le";
    settings.noradId = "100";
    settings.ledger = dir / "ledger.csv";
    StationEvents events;
    auto sendLeft = [&](const StationSettings& s) {
        LeftSender sender(s, dir / "pass.csv", {false, false}, events);
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (!sender.ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(sender.ended());
        EXPECT_EQ(sender.failure(), "");
        return sender.counts();
    };
    auto counts = sendLeft(settings);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].sent, 2);
    EXPECT_EQ(counts[0].failed, 1);

    settings.servers[1].enabled = true;
    counts = sendLeft(settings);
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0].sent + counts[0].failed, 0);
    EXPECT_EQ(counts[0].alreadySent, 2);
    EXPECT_EQ(counts[0].passedOver, 1);
    EXPECT_EQ(counts[1].sent, 3);
    EXPECT_EQ(counts[1].passedOver, 0);
    auto sentTo = [](const test::TestServer& server) {
        std::vector<std::string> hex;
        for (const test::Request& r : server.requests())
            hex.push_back(r.at("form.frame"));
        return hex;
    };
    EXPECT_EQ(sentTo(first), (std::vector<std::string>{model::hex(frames[0]),
                                                       model::hex(frames[1]),
                                                       model::hex(frames[2])}));
    EXPECT_EQ(sentTo(second),
              (std::vector<std::string>{model::hex(frames[0]), model::hex(frames[1]),
                                        model::hex(frames[2])}));
}

// A clock the test sets.
struct SetClock : ClockState {
    std::atomic<ClockSync> state{ClockSync::Unknown};
    ClockSync sync() override { return state; }
};

// A clock not synchronised is said once at the start and stays on the link until it is set,
// which is said too; the counts keep that it was. Recording goes on all the while.
TEST_F(StationRunTest, AClockNotSynchronisedIsSaidAtTheStartAndWhenItIsSet) {
    const std::string notSet = "the system clock is not synchronised (no time source has set it "
                               "yet): the frames are recorded with its time, which may be wrong, "
                               "until it is";
    const std::string set = "the system clock is synchronised now";
    const std::string frame = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "x");
    struct Case {
        const char* name;
        ClockSync first, then;
        std::vector<std::string> said;
        bool counted;
    };
    const Case cases[] = {
        {"set later", ClockSync::NotSynchronised, ClockSync::Synchronised, {notSet, set}, true},
        {"set all along", ClockSync::Synchronised, ClockSync::Synchronised, {}, false},
        {"lost later", ClockSync::Synchronised, ClockSync::NotSynchronised, {notSet}, true},
        {"the system does not tell", ClockSync::Unknown, ClockSync::Unknown, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KissServer tnc({{test::sendBytes(model::kissEncode({frame}))}});
        StationSettings settings;
        settings.address = tnc.address();
        settings.folder = dir.path();
        StationEvents events;
        FrameTable table({});
        std::vector<std::string> notes;
        auto clock = std::make_unique<SetClock>();
        SetClock& setClock = *clock;
        setClock.state = c.first;
        StationRun run(settings, events, std::move(clock));
        ASSERT_TRUE(takeUntil(events, table, notes, [&] { return table.size() == 1; }));
        const bool unset = c.first == ClockSync::NotSynchronised;
        EXPECT_EQ(linkText(run.session().link()),
                  unset ? "connected; system clock not synchronised" : "connected");
        setClock.state = c.then;
        // The loop looks at the clock every few seconds, frames or none.
        const auto until = std::chrono::steady_clock::now() + kBeatEvery * 2 + kWait / 4;
        while (run.session().link().clock != c.then && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(run.session().link().clock, c.then);
        run.stop();
        ASSERT_TRUE(takeUntil(events, table, notes, [&] { return run.ended(); }));
        std::vector<std::string> said;
        for (const std::string& note : notes)
            if (note.find("system clock") != std::string::npos)
                said.push_back(note);
        EXPECT_EQ(said, c.said) << joined(notes);
        EXPECT_EQ(run.session().captureCounts().clockNotSynchronised, c.counted);
        EXPECT_EQ(run.session().captureCounts().frames, 1u);
    }
}

// The system's own answer on this machine, against what timedatectl shows: not synchronised
// while the kernel's bound on the clock's error is at its 16 s limit.
TEST(SystemClock, SaysWhatTheKernelSays) {
    timex t{};
    ASSERT_NE(::adjtimex(&t), -1);
    const ClockSync expected =
        t.maxerror >= 16000000 ? ClockSync::NotSynchronised : ClockSync::Synchronised;
    EXPECT_EQ(systemClockState()->sync(), expected) << "maxerror " << t.maxerror;
}

TEST_F(StationRunTest, ASessionThatCannotStartSaysWhy) {
    TempDir dir;
    StationSettings settings;
    settings.address = "127.0.0.1:9";
    settings.folder = dir / "missing";
    StationEvents events;
    StationRun run(settings, events);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!run.ended() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(run.ended());
    EXPECT_FALSE(run.started());
    EXPECT_NE(run.failure().find(dir / "missing"), std::string::npos) << run.failure();
}

TEST_F(StationRunTest, StopsWhileTheTncCannotBeReached) {
    TempDir dir;
    // A port nothing listens on: the session keeps trying until it is stopped.
    int port = 0;
    {
        KissServer gone({});
        port = gone.port();
    }
    StationSettings settings;
    settings.address = "127.0.0.1:" + std::to_string(port);
    settings.folder = dir.path();
    StationEvents events;
    FrameTable table({});
    std::vector<std::string> notes;
    StationRun run(settings, events);
    // Before it, maybe, what the session says of this machine's clock.
    ASSERT_TRUE(takeUntil(events, table, notes, [&] {
        return std::any_of(notes.begin(), notes.end(),
                           [](const std::string& n) { return !test::withoutClockWords(n).empty(); });
    }));
    std::erase_if(notes, [](const std::string& n) { return test::withoutClockWords(n).empty(); });
    EXPECT_TRUE(notes[0].starts_with("cannot reach the TNC: ")) << notes[0];
    const auto stopAt = std::chrono::steady_clock::now();
    run.stop();
    while (!run.ended() && std::chrono::steady_clock::now() < stopAt + kWait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(run.ended());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(2));
    EXPECT_EQ(run.failure(), "");
    // No frame: no files left.
    EXPECT_TRUE(test::fs::is_empty(test::pathOf(dir.path())));
}

} // namespace
} // namespace kisshex::station
