// The status page's board from the station's events, as the session tells them: the counters
// and words it takes from the session, each frame's state at each server in the window's words,
// what it keeps and for how long, the passes and the frames per minute at their edges, the
// version a page polls with, and frames read back from their .csv. Its answers are parsed
// back as JSON (nlohmann's reader) and compared field by field with what is expected here.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models.h"
#include "status_board.h"
#include "test_support.h"
#include "version.h"

namespace kisshex::test {
namespace {

using json = nlohmann::json;
using station::Fate;
using station::FileSet;
using station::LinkState;
using submit::PostResult;

constexpr Millis kMinute = 60000, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr Millis kJan3 = 1798934400000; // 2027-01-03T00:00:00Z

// Times as the page writes them, from the tests' own calendar.
std::string isoSecond(Millis t) {
    return model::isoTime(t).substr(0, 19) + "Z";
}
std::string isoMinuteOf(Millis t) {
    return model::isoTime(t).substr(0, 16) + "Z";
}
// The window's time column: "2027-01-03 16:01:02.123".
std::string timeColumn(Millis t) {
    std::string iso = model::isoTime(t);
    iso[10] = ' ';
    iso.pop_back();
    return iso;
}

const std::string kSecretUrl = "https://user:secret@db.example.org/api/telemetry/";
const std::string kShownUrl = "https://db.example.org/api/telemetry/";
const std::string kOtherUrl = "http://127.0.0.1:9/t";

station::StationSettings twoServers() {
    station::StationSettings s;
    s.address = "127.0.0.1:8001";
    s.servers = {{kSecretUrl, true}, {"http://disabled.example/", false}, {kOtherUrl, true}};
    s.callsign = "DL1ABC-7";
    s.latitude = "49.73145";
    s.longitude = "8.95564";
    s.noradId = "43880";
    return s;
}

// A frame from the satellite DP0ABC-2 to CQ, numbered.
std::string satelliteFrame(int n) {
    return model::ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, "frame " + std::to_string(n));
}

PostResult answered(int status, std::string body = "") {
    PostResult r;
    r.status = status;
    r.bodyStart = std::move(body);
    return r;
}

PostResult notReached() {
    PostResult r;
    r.transport = PostResult::Transport::NotReached;
    r.error = "Connection refused";
    return r;
}

// A frame log as the capture writes it, and where each of its rows begins.
struct Log {
    std::string path;
    std::vector<std::uint64_t> offsets;
    std::string text = std::string(kFrameLogHeader) + "\r\n";

    explicit Log(std::string p) : path(std::move(p)) {}

    void add(const std::string& plain, Millis at, int port = 0) {
        offsets.push_back(text.size());
        text +=
            model::isoTime(at) +
            model::csvRowAfterTime({static_cast<std::uint8_t>(port << 4), model::escape(plain)}) +
            "\r\n";
    }
    void write() const { writeFile(path, text); }
};

class Board : public ::testing::Test {
protected:
    Millis now = kJan3 + 16 * kHour;
    web::SessionState state;
    int asked = 0; // how often the board read the session's counters
    station::StationSettings settings = twoServers();
    std::unique_ptr<web::StatusBoard> board = make(settings);
    TempDir dir;

    std::unique_ptr<web::StatusBoard> make(const station::StationSettings& s) {
        auto b = std::make_unique<web::StatusBoard>(s, [this] { return now; });
        b->setState([this] {
            ++asked;
            return state;
        });
        return b;
    }

    FileSet files(const std::string& name, std::int64_t firstRow) const {
        return {dir / (name + ".KSS"), dir / (name + ".HEX"), dir / (name + ".csv"), firstRow};
    }

    void record(web::StatusBoard& b, std::int64_t row, const std::string& plain, Millis at,
                std::optional<std::string> norad = "43880", std::uint64_t offset = 0,
                int port = 0) {
        const std::string escaped = model::escape(plain);
        const LiveFrame frame{static_cast<std::uint8_t>(port << 4), escaped};
        b.frameRecorded({frame, plain, row, at, std::move(norad), offset});
    }
    void record(std::int64_t row, const std::string& plain, Millis at,
                std::optional<std::string> norad = "43880", std::uint64_t offset = 0) {
        record(*board, row, plain, at, std::move(norad), offset);
    }

    void mark(std::int64_t row, std::size_t server, Fate fate,
              std::optional<PostResult> result = std::nullopt, int seconds = 0,
              std::string error = "") {
        const std::string file = "pass.csv", timestamp = "2027-01-03T16:00:00.000Z";
        submit::SubmitFrame frame;
        frame.where = "line " + std::to_string(row + 2);
        const submit::FrameRef ref{file, frame, timestamp};
        const std::string& url = server == 0 ? kSecretUrl : kOtherUrl;
        board->frameAtServer(
            {server, url, row, ref, fate, result ? &*result : nullptr, seconds, nullptr, error});
    }

    json status(web::StatusBoard& b) {
        const std::optional<std::string> text = b.statusJson();
        EXPECT_TRUE(text);
        return json::parse(text.value_or("{}"));
    }
    json status() { return status(*board); }

    std::optional<json> frame(std::int64_t n, std::string* why = nullptr) {
        std::string reason;
        const std::optional<std::string> text = board->frameJson(n, reason);
        if (why)
            *why = reason;
        if (!text)
            return std::nullopt;
        return json::parse(*text);
    }

    static std::vector<std::pair<std::string, int>> minutes(const json& list) {
        std::vector<std::pair<std::string, int>> out;
        for (const json& m : list)
            out.emplace_back(m.at("minute").get<std::string>(), m.at("frames").get<int>());
        return out;
    }
};

// ---- what the session counts, in the window's words

TEST_F(Board, TheCountersAndTheLinkAreTheSessionsAndAskedOnlyOnceItRecords) {
    // Before the first set of files the session's forwarder may still be in the making.
    state.capture.frames = 99;
    json s = status();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(s.at("frames"), 0);
    EXPECT_EQ(s.at("link"), "not started");
    EXPECT_EQ(s.at("clock_synchronised"), nullptr);

    board->filesStarted(files("pass", 0), false);
    state.capture = {};
    state.capture.frames = 57;
    state.capture.kssFrames = 60;
    state.capture.bytes = 12345;
    state.capture.reconnections = 2;
    state.capture.sets = 3;
    s = status();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(s.at("frames"), 57);
    EXPECT_EQ(s.at("counters"), json::parse(R"({"frames": 57, "kss_frames": 60, "bytes": 12345,
                              "reconnections": 2, "sets": 3})"));
    EXPECT_EQ(s.at("program"), "kisshex " + std::string(kVersion));
    EXPECT_EQ(s.at("now"), "2027-01-03T16:00:00Z");
    EXPECT_EQ(s.at("started"), "2027-01-03T16:00:00Z");

    struct Case {
        const char* name;
        LinkState link;
        std::string words;
        bool up;
        json synchronised;
        std::string clock;
    } cases[] = {
        {"connected, the clock set",
         {LinkState::Kind::Connected, "connected", "127.0.0.1:8001",
          station::ClockSync::Synchronised},
         "connected",
         true,
         true,
         ""},
        {"a serial line open, the clock not set",
         {LinkState::Kind::Connected, "open", "/dev/ttyUSB0", station::ClockSync::NotSynchronised},
         "open",
         true,
         false,
         "system clock not synchronised"},
        {"lost, the clock unknown",
         {LinkState::Kind::Lost, "lost: reset by peer, again in 2 s", "tnc:8001",
          station::ClockSync::Unknown},
         "lost: reset by peer, again in 2 s",
         false,
         nullptr,
         ""},
        {"connecting",
         {LinkState::Kind::Connecting, "connecting to tnc:8001", "tnc:8001",
          station::ClockSync::Synchronised},
         "connecting to tnc:8001",
         false,
         true,
         ""},
    };
    for (const Case& c : cases) {
        state.link = c.link;
        s = status();
        EXPECT_EQ(s.at("link"), c.words) << c.name;
        EXPECT_EQ(s.at("link_up"), c.up) << c.name;
        EXPECT_EQ(s.at("clock_synchronised"), c.synchronised) << c.name;
        EXPECT_EQ(s.at("clock"), c.clock) << c.name;
    }
}

// Each server's counts as the session has them, a 4xx told apart from the other failures, and
// whether it answered its latest request as the board heard it; its URL never with its user's
// name or password. The position is the 4-character square only.
TEST_F(Board, EachServersCountsAndLatestAnswerAndNothingSecret) {
    board->filesStarted(files("pass", 0), false);
    board->setSourceName("127.0.0.1 port 8001");
    station::ServerCounts first;
    first.counts.sent = 50;
    first.counts.alreadySent = 3;
    first.counts.unknown = 1;
    first.counts.failed = 2;
    first.counts.noNoradId = 4;
    first.waiting = 7;
    state.servers = {first};
    json s = status();
    ASSERT_EQ(s.at("servers").size(), 2u);
    const json none = json::parse(R"({"url": "http://127.0.0.1:9/t", "sent": 0, "waiting": 0,
        "failed": 0, "unknown": 0, "refused": 0, "already_sent": 0, "not_sent": 0, "left": 0,
        "answering": null, "last_answer": ""})");
    EXPECT_EQ(s.at("servers")[1], none) << "forwarding not begun: every server with nothing";
    EXPECT_EQ(s.at("servers")[0].at("answering"), nullptr);
    EXPECT_EQ(s.at("source"), "127.0.0.1 port 8001");

    for (int row = 0; row < 3; ++row)
        record(row, satelliteFrame(row), now);
    mark(0, 0, Fate::Refused, answered(400, "{\"noradID\": [\"Unknown\"]}"));
    mark(1, 0, Fate::Refused, answered(302)); // a failure, not the server's refusal
    mark(2, 1, Fate::Retrying, notReached(), 4);
    s = status();
    EXPECT_EQ(s.at("servers")[0],
              json::parse(R"({"url": "https://db.example.org/api/telemetry/", "sent": 50,
                  "waiting": 7, "failed": 1, "unknown": 1, "refused": 1, "already_sent": 3,
                  "not_sent": 4, "left": 0, "answering": true, "last_answer": "refused 302"})"));
    EXPECT_EQ(s.at("servers")[1].at("answering"), false);
    EXPECT_EQ(s.at("servers")[1].at("last_answer"), "retry in 4 s (no connection)");
    mark(2, 1, Fate::Sent, answered(201));
    s = status();
    EXPECT_EQ(s.at("servers")[1].at("answering"), true);
    EXPECT_EQ(s.at("servers")[1].at("last_answer"), "sent 201");

    // 49.73145 N, 8.95564 E: field J (160-180 E) N (40-50 N), square 4 (8-10 E) 9 (49-50 N).
    EXPECT_EQ(s.at("grid"), "JN49");
    std::string why;
    const std::string shown =
        s.dump() + board->metricsText() + board->frameJson(1, why).value_or("");
    for (const char* secret : {"secret", "user:", "49.73", "8.955"})
        EXPECT_EQ(shown.find(secret), std::string::npos) << secret;

    struct Grid {
        const char* locator;
        const char* latitude;
        const char* longitude;
        const char* grid;
    } grids[] = {{"jo31le", "", "", "JO31"},
                 {"JO31", "", "", "JO31"},
                 {"", "-33.86", "151.21", "QF56"},
                 {"", "", "", ""}};
    for (const Grid& g : grids) {
        station::StationSettings other;
        other.locator = g.locator;
        other.latitude = g.latitude;
        other.longitude = g.longitude;
        EXPECT_EQ(status(*make(other)).at("grid"), g.grid) << g.locator << g.latitude;
    }
}

// ---- the frames

// A frame's state at a server as the window's cell shows it, from the events that came for it;
// a state without an attempt keeps the latest answer for the frame's details.
TEST_F(Board, EachFramesStateAtEachServerInTheWindowsWords) {
    struct Event {
        Fate fate;
        std::optional<PostResult> result;
        int seconds;
    };
    PostResult certificate;
    certificate.transport = PostResult::Transport::Unsendable;
    certificate.error = "SSL certificate problem";
    PostResult silence;
    silence.transport = PostResult::Transport::Unknown;
    silence.error = "Timeout was reached";
    struct Case {
        const char* name;
        std::string plain;
        std::optional<std::string> norad;
        std::vector<Event> events;
        std::string words;
        std::string answer;
    } cases[] = {
        {"none yet", satelliteFrame(1), "43880", {}, "waiting", ""},
        {"sent",
         satelliteFrame(1),
         "43880",
         {{Fate::Sent, answered(201, "ok"), 0}},
         "sent 201",
         "HTTP 201: ok"},
        {"a retry after a 503, then sent",
         satelliteFrame(1),
         "43880",
         {{Fate::Retrying, answered(503), 4}, {Fate::Sent, answered(201), 0}},
         "sent 201",
         "HTTP 201"},
        {"waiting on a server down",
         satelliteFrame(1),
         "43880",
         {{Fate::RetryingLater, notReached(), 8}},
         "retrying every 8 s (no connection)",
         "Connection refused"},
        {"set aside",
         satelliteFrame(1),
         "43880",
         {{Fate::SetAside, answered(503), 300}},
         "set aside, retrying every 5 min (503)",
         "HTTP 503"},
        {"left at the end, the answer before kept",
         satelliteFrame(1),
         "43880",
         {{Fate::Retrying, answered(503, "busy"), 2}, {Fate::Left, std::nullopt, 0}},
         "left",
         "HTTP 503: busy"},
        {"refused",
         satelliteFrame(1),
         "43880",
         {{Fate::Refused, answered(400, "bad"), 0}},
         "refused 400",
         "HTTP 400: bad"},
        {"a certificate refused",
         satelliteFrame(1),
         "43880",
         {{Fate::Refused, certificate, 0}},
         "certificate refused",
         "SSL certificate problem"},
        {"no answer",
         satelliteFrame(1),
         "43880",
         {{Fate::Unknown, silence, 0}},
         "unknown: no answer",
         "Timeout was reached"},
        {"in the ledger",
         satelliteFrame(1),
         "43880",
         {{Fate::AlreadySent, std::nullopt, 0}},
         "already sent",
         ""},
        {"no NORAD ID",
         satelliteFrame(1),
         std::nullopt,
         {{Fate::NoNoradId, std::nullopt, 0}},
         "not sent: no NORAD ID",
         ""},
        {"empty: nothing is ever told of it", "", std::nullopt, {}, "not sent: empty", ""},
    };
    for (const Case& c : cases) {
        Log log{dir / "pass.csv"};
        log.add(c.plain, now);
        log.write();
        board = make(settings);
        board->filesStarted(files("pass", 0), false);
        record(0, c.plain, now, c.norad, log.offsets[0]);
        for (const Event& e : c.events)
            mark(0, 0, e.fate, e.result, e.seconds);
        const json s = status();
        ASSERT_EQ(s.at("recent").size(), 1u) << c.name;
        EXPECT_EQ(s.at("recent")[0].at("servers"),
                  (json{{kShownUrl, c.words},
                        {kOtherUrl, c.plain.empty() ? "not sent: empty" : "waiting"}}))
            << c.name;
        const std::optional<json> f = frame(1);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->at("servers").at(kShownUrl), (json{{"state", c.words}, {"answer", c.answer}}))
            << c.name;
    }
}

// The columns of the window's table: the number from 1, the UTC time with milliseconds, the
// port, the addresses when the frame has valid ones, the NORAD ID, the length, the first bytes.
TEST_F(Board, TheLast200FramesNewestLastWithTheWindowsColumns) {
    board->filesStarted(files("STATION_20270103_160000", 0), false);
    for (int row = 0; row < 250; ++row)
        record(row, satelliteFrame(row), now + row * 1001);
    const std::string notAx25 = model::bytes({0xC0, 0xDB, 0x01});
    record(*board, 250, notAx25, now + 251000, std::nullopt, 0, 3);
    const json recent = status().at("recent");
    ASSERT_EQ(recent.size(), 200u);
    for (std::size_t i = 0; i < recent.size(); ++i)
        EXPECT_EQ(recent[i].at("n"), 52 + static_cast<int>(i));
    const std::string plain = satelliteFrame(249);
    const json expected = {
        {"n", 250},
        {"time", timeColumn(now + 249 * 1001)},
        {"port", 0},
        {"norad", "43880"},
        {"source", "DP0ABC-2"},
        {"destination", "CQ"},
        {"length", plain.size()},
        {"head", model::groups(plain.substr(0, 8)).substr(0, 23) + " ..."},
        {"pass", "STATION_20270103_160000"},
        {"servers", {{kShownUrl, "waiting"}, {kOtherUrl, "waiting"}}},
    };
    EXPECT_EQ(recent[198], expected);
    const json odd = recent[199];
    EXPECT_EQ(odd.at("source"), "");
    EXPECT_EQ(odd.at("destination"), "");
    EXPECT_EQ(odd.at("norad"), nullptr);
    EXPECT_EQ(odd.at("port"), 3);
    EXPECT_EQ(odd.at("head"), "C0 DB 01") << "three bytes: all of them, no \"...\"";
}

// A server's thread reads a row as soon as it is written: its mark may come before the frame
// is told here, and is shown once it is, in the order the marks came.
TEST_F(Board, AMarkThatComesBeforeItsFrameWaitsForIt) {
    board->filesStarted(files("pass", 0), false);
    record(0, satelliteFrame(0), now);
    mark(1, 0, Fate::Retrying, answered(503), 1);
    mark(1, 0, Fate::Sent, answered(201));
    mark(2, 1, Fate::Refused, answered(400));
    EXPECT_EQ(status().at("recent").size(), 1u);
    record(1, satelliteFrame(1), now);
    record(2, satelliteFrame(2), now);
    const json s = status();
    EXPECT_EQ(s.at("recent")[1].at("servers").at(kShownUrl), "sent 201");
    EXPECT_EQ(s.at("recent")[2].at("servers").at(kOtherUrl), "refused 400");
    EXPECT_EQ(s.at("passes")[0].at("servers").at(kShownUrl),
              json::parse(R"({"sent": 1, "refused": 0, "left": 2})"));
}

// ---- the passes and the frames per minute

TEST_F(Board, APassesMinutesAtTheirEdges) {
    const Millis at1600 = kJan3 + 16 * kHour;
    struct Case {
        const char* name;
        std::vector<Millis> frames;
        std::vector<std::pair<std::string, int>> minutes;
    } cases[] = {
        {"the last millisecond of a minute and the first of the next",
         {at1600 + 59999, at1600 + 60000},
         {{"2027-01-03T16:00Z", 1}, {"2027-01-03T16:01Z", 1}}},
        {"minutes without frames between",
         {at1600 + 10000, at1600 + 3 * kMinute + 10000, at1600 + 3 * kMinute + 20000},
         {{"2027-01-03T16:00Z", 1},
          {"2027-01-03T16:01Z", 0},
          {"2027-01-03T16:02Z", 0},
          {"2027-01-03T16:03Z", 2}}},
        {"across 00:00 UTC",
         {kJan3 + kDay - 1, kJan3 + kDay},
         {{"2027-01-03T23:59Z", 1}, {"2027-01-04T00:00Z", 1}}},
    };
    for (const Case& c : cases) {
        board = make(settings);
        board->filesStarted(files("pass", 0), false);
        for (std::size_t i = 0; i < c.frames.size(); ++i)
            record(static_cast<std::int64_t>(i), satelliteFrame(0), c.frames[i]);
        const json pass = status().at("passes")[0];
        EXPECT_EQ(minutes(pass.at("per_minute")), c.minutes) << c.name;
        EXPECT_EQ(pass.at("start"), isoSecond(c.frames.front())) << c.name;
        EXPECT_EQ(pass.at("end"), isoSecond(c.frames.back())) << c.name;
        EXPECT_EQ(pass.at("frames"), c.frames.size()) << c.name;
    }
}

// A split: the set that ended is closed, the next open with its own frames and minutes; a set
// without a frame starts when it was made and has no end yet.
TEST_F(Board, ASplitEndsOnePassAndStartsTheNext) {
    const Millis at = kJan3 + 23 * kHour + 59 * kMinute + 30000;
    now = at - 5000;
    board->filesStarted(files("first", 0), false);
    json passes = status().at("passes");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].at("start"), isoSecond(now));
    EXPECT_EQ(passes[0].at("end"), nullptr);
    EXPECT_EQ(passes[0].at("open"), true);
    EXPECT_EQ(passes[0].at("per_minute"), json::array());

    record(0, satelliteFrame(0), at);
    record(1, satelliteFrame(1), kJan3 + kDay - 1);
    board->filesEnded(files("first", 0), 2);
    board->filesStarted(files("second", 2), true);
    record(2, satelliteFrame(2), kJan3 + kDay);
    mark(0, 0, Fate::Sent, answered(201));
    mark(2, 0, Fate::Refused, answered(400));
    now = kJan3 + kDay + 30000;
    const json s = status();
    passes = s.at("passes");
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_EQ(passes[0].at("name"), "first");
    EXPECT_EQ(passes[0].at("open"), false);
    EXPECT_EQ(passes[0].at("frames"), 2);
    EXPECT_EQ(minutes(passes[0].at("per_minute")),
              (std::vector<std::pair<std::string, int>>{{"2027-01-03T23:59Z", 2}}));
    EXPECT_EQ(passes[0].at("servers").at(kShownUrl),
              json::parse(R"({"sent": 1, "refused": 0, "left": 1})"));
    EXPECT_EQ(passes[1].at("name"), "second");
    EXPECT_EQ(passes[1].at("open"), true);
    EXPECT_EQ(passes[1].at("start"), "2027-01-04T00:00:00Z");
    EXPECT_EQ(minutes(passes[1].at("per_minute")),
              (std::vector<std::pair<std::string, int>>{{"2027-01-04T00:00Z", 1}}));
    EXPECT_EQ(passes[1].at("servers").at(kShownUrl),
              json::parse(R"({"sent": 0, "refused": 1, "left": 0})"));
    EXPECT_EQ(s.at("recent")[2].at("pass"), "second");
    // The day's minutes hold both sides of 00:00.
    const auto day = minutes(s.at("last_24h"));
    EXPECT_EQ(day[1438], (std::pair<std::string, int>{"2027-01-03T23:59Z", 2}));
    EXPECT_EQ(day[1439], (std::pair<std::string, int>{"2027-01-04T00:00Z", 1}));
}

// A capture without --split-after is one set however long it runs: its last 24 h of minutes.
TEST_F(Board, APassLongerThanADayShowsItsLast24Hours) {
    board->filesStarted(files("long", 0), false);
    const Millis start = kJan3 + 6 * kHour + 30000;
    for (int hour = 0; hour <= 30; ++hour)
        record(hour, satelliteFrame(hour), start + hour * kHour);
    const Millis end = start + 30 * kHour;
    const json pass = status().at("passes")[0];
    EXPECT_EQ(pass.at("start"), isoSecond(start));
    EXPECT_EQ(pass.at("end"), isoSecond(end));
    const auto shown = minutes(pass.at("per_minute"));
    ASSERT_EQ(shown.size(), 1440u);
    const Millis startMinute = start - 30000, endMinute = end - 30000;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Millis minute = endMinute - (1439 - static_cast<Millis>(i)) * kMinute;
        // A frame in each minute a whole number of hours after the start's.
        const bool frameThen = (minute - startMinute) % kHour == 0;
        ASSERT_EQ(shown[i], std::make_pair(isoMinuteOf(minute), frameThen ? 1 : 0)) << i;
    }
}

TEST_F(Board, TheLast24HoursEndNow) {
    now = kJan3 + 16 * kHour + 20000;
    board->filesStarted(files("pass", 0), false);
    const Millis thisMinute = kJan3 + 16 * kHour;
    const Millis frames[] = {thisMinute - 1440 * kMinute + 59999, // just outside
                             thisMinute - 1439 * kMinute,         // the first minute shown
                             thisMinute + 19999, thisMinute + 19999,
                             thisMinute + kMinute}; // ahead of the clock: not yet shown
    for (std::size_t i = 0; i < std::size(frames); ++i)
        record(static_cast<std::int64_t>(i), satelliteFrame(0), frames[i]);
    const auto day = minutes(status().at("last_24h"));
    ASSERT_EQ(day.size(), 1440u);
    for (std::size_t i = 0; i < day.size(); ++i) {
        const Millis minute = thisMinute - (1439 - static_cast<Millis>(i)) * kMinute;
        const int expected = i == 0 ? 1 : i == 1439 ? 2 : 0;
        ASSERT_EQ(day[i], std::make_pair(isoMinuteOf(minute), expected)) << i;
    }
}

// ---- the version a page polls with

TEST_F(Board, TheVersionMovesWithEachChangeAndOnlyThen) {
    board->filesStarted(files("pass", 0), false);
    auto version = [&] { return status().at("version").get<std::uint64_t>(); };
    std::uint64_t v = version();
    EXPECT_FALSE(board->statusJson(v)) << "nothing changed: a 304";
    now += 20000; // the same minute
    EXPECT_FALSE(board->statusJson(v));
    EXPECT_TRUE(board->statusJson(v - 1)) << "an older version is answered";
    EXPECT_TRUE(board->statusJson(v + 1000)) << "a version of another run is answered";

    struct Case {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a frame", [&] { record(0, satelliteFrame(0), now); }},
        {"its state at a server", [&] { mark(0, 0, Fate::Sent, answered(201)); }},
        {"a read done", [&] { board->readDone(); }},
        {"the link", [&] { board->sourceLost("tnc", "reset"); }},
        {"a note (the clock)", [&] { board->note("the system clock is synchronised now"); }},
        {"the session's counters alone", [&] { state.capture.bytes += 10; }},
        {"a server's waiting frames",
         [&] {
             state.servers = {station::ServerCounts{{}, 3}};
         }},
        {"the next minute: the last 24 h move on", [&] { now += kMinute; }},
        {"a split", [&] { board->filesStarted(files("next", 1), true); }},
    };
    for (const Case& c : cases) {
        c.change();
        const std::optional<std::string> text = board->statusJson(v);
        ASSERT_TRUE(text) << c.name;
        const std::uint64_t next = json::parse(*text).at("version").get<std::uint64_t>();
        EXPECT_GT(next, v) << c.name;
        v = next;
        EXPECT_FALSE(board->statusJson(v)) << c.name << ": then nothing more";
    }
}

// ---- frames read back

// The frame's whole bytes from its .csv row, the fields it is sent with (the position left
// out), its state and answer at each server while it is among the recent ones; an older one
// by its row, read past the kept row places; one beyond what is kept or recorded is not known.
TEST_F(Board, AFrameIsReadBackFromItsCsv) {
    Log log{dir / "pass.csv"};
    const Millis first = kJan3 + 16 * kHour + 123;
    const int count = 3000;
    for (int row = 0; row < count; ++row)
        log.add(satelliteFrame(row), first + row * 250, row % 4);
    log.write();
    board->filesStarted(files("pass", 0), false);
    for (int row = 0; row < count; ++row)
        record(*board, row, satelliteFrame(row), first + row * 250, "43880",
               log.offsets[static_cast<std::size_t>(row)], row % 4);
    mark(count - 1, 0, Fate::Sent, answered(201, "{\"id\": 7}"));

    for (int n : {count, 1, 2, 1024, 1025, 1500, 2049, count - 200}) {
        const std::optional<json> f = frame(n);
        ASSERT_TRUE(f) << n;
        const int row = n - 1;
        const std::string plain = satelliteFrame(row);
        const Millis at = first + row * 250;
        std::string hex = model::groups(plain);
        hex.pop_back();
        EXPECT_EQ(f->at("n"), n);
        EXPECT_EQ(f->at("time"), timeColumn(at)) << n;
        EXPECT_EQ(f->at("port"), row % 4) << n;
        EXPECT_EQ(f->at("hex"), hex) << n;
        EXPECT_EQ(f->at("source"), "DP0ABC-2");
        EXPECT_EQ(f->at("destination"), "CQ");
        EXPECT_EQ(f->at("norad"), "43880");
        EXPECT_EQ(f->at("length"), plain.size());
        EXPECT_EQ(f->at("pass"), "pass");
        const json fields = {{"noradID", "43880"},
                             {"source", "DL1ABC-7"},
                             {"timestamp", model::isoTime(at)},
                             {"frame", model::hex(plain)},
                             {"locator", "longLat"},
                             {"version", std::string(kVersion)},
                             {"tncPort", std::to_string(row % 4)}};
        EXPECT_EQ(f->at("fields"), fields) << n;
        if (n > count - 200) {
            EXPECT_EQ(f->at("servers").size(), 2u) << n;
        } else {
            EXPECT_EQ(f->at("servers"), json::object()) << n << ": states are kept for the recent";
        }
    }
    EXPECT_EQ(frame(count)->at("servers").at(kShownUrl),
              (json{{"state", "sent 201"}, {"answer", "HTTP 201: {\"id\": 7}"}}));

    std::string why;
    for (std::int64_t n : {std::int64_t{0}, std::int64_t{count + 1}, std::int64_t{-5}}) {
        EXPECT_FALSE(frame(n, &why)) << n;
        EXPECT_EQ(why, "frame " + std::to_string(n) + " is not known");
    }
    std::filesystem::remove(log.path);
    EXPECT_FALSE(frame(5, &why));
    EXPECT_EQ(why.rfind("frame 5 cannot be read back from pass.csv: ", 0), 0u) << why;
}

// At most 100 passes; a frame of a pass no longer kept, and no longer among the recent ones,
// is not known; one of a kept pass is read back from that pass's own .csv.
TEST_F(Board, AtMost100PassesAreKept) {
    for (int set = 0; set < 105; ++set) {
        const std::string name = "set" + std::to_string(set);
        Log log{dir / (name + ".csv")};
        for (int i = 0; i < 2; ++i)
            log.add(satelliteFrame(2 * set + i), now + set * kMinute + i);
        log.write();
        if (set > 0)
            board->filesEnded(files("set" + std::to_string(set - 1), 2 * (set - 1)), 2);
        board->filesStarted(files(name, 2 * set), set > 0);
        for (int i = 0; i < 2; ++i)
            record(2 * set + i, satelliteFrame(2 * set + i), now + set * kMinute + i, "43880",
                   log.offsets[static_cast<std::size_t>(i)]);
    }
    const json s = status();
    const json passes = s.at("passes");
    ASSERT_EQ(passes.size(), 100u);
    EXPECT_EQ(passes.front().at("name"), "set5");
    EXPECT_EQ(passes.back().at("name"), "set104");
    EXPECT_EQ(passes.back().at("open"), true);
    EXPECT_EQ(passes[98].at("open"), false);
    EXPECT_EQ(s.at("recent").front().at("n"), 11) << "the 200 recent: sets 5 to 104";
    std::string why;
    EXPECT_FALSE(frame(10, &why)) << "set4's second frame";
    EXPECT_EQ(why, "frame 10 is not known");
    const std::optional<json> kept = frame(12);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at("pass"), "set5");
    EXPECT_EQ(kept->at("time"), timeColumn(now + 5 * kMinute + 1));
}

// Whatever bytes a file name or a server's answer holds, the answers are JSON a browser reads.
TEST_F(Board, AnyBytesMakeValidJson) {
    const std::string name = "pass\xFF\"\\\x01";
    Log log{dir / (name + ".csv")};
    log.add(satelliteFrame(0), now);
    log.write();
    board->filesStarted(files(name, 0), false);
    board->setSourceName("tnc\xC3");
    record(0, satelliteFrame(0), now, "43880", log.offsets[0]);
    mark(0, 0, Fate::Refused, answered(400, "\"bad\"\n\x1b[31m\xFE"));
    const json s = status();
    EXPECT_EQ(s.at("passes")[0].at("name"), "pass\xEF\xBF\xBD\"\\\x01");
    EXPECT_EQ(s.at("source"), "tnc\xEF\xBF\xBD");
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(frame(1)->at("servers").at(kShownUrl).at("answer").get<std::string>().find('\x1b'),
              std::string::npos);
}

// /metrics: a line per counter, a server's answering and the clock only once known. The whole
// is parsed by Prometheus' own parser in the command line's test.
TEST_F(Board, MetricsLeaveOutWhatIsNotKnown) {
    board->filesStarted(files("pass", 0), false);
    state.link = {LinkState::Kind::Connected, "connected", "tnc", station::ClockSync::Unknown};
    state.capture.frames = 5;
    auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream text(board->metricsText());
        for (std::string line; std::getline(text, line);) {
            if (!line.starts_with("#"))
                out.push_back(line);
        }
        return out;
    };
    auto has = [&](const std::string& prefix) {
        for (const std::string& line : lines()) {
            if (line.starts_with(prefix))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(has("kisshex_frames_total 5"));
    EXPECT_TRUE(has("kisshex_link_up 1"));
    EXPECT_FALSE(has("kisshex_clock_synchronised"));
    EXPECT_FALSE(has("kisshex_server_answering"));
    EXPECT_TRUE(
        has("kisshex_server_frames_total{server=\"" + kShownUrl + "\",state=\"refused\"} 0"));
    state.link.clock = station::ClockSync::NotSynchronised;
    record(0, satelliteFrame(0), now);
    mark(0, 1, Fate::Retrying, notReached(), 1);
    EXPECT_TRUE(has("kisshex_clock_synchronised 0"));
    EXPECT_TRUE(has("kisshex_server_answering{server=\"" + kOtherUrl + "\"} 0"));
    EXPECT_FALSE(has("kisshex_server_answering{server=\"" + kShownUrl + "\"}"));
    EXPECT_TRUE(has("kisshex_start_time_seconds 1798992000.000"));
}

} // namespace
} // namespace kisshex::test
