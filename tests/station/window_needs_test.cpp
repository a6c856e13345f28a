// What a station window takes from the core besides the session, each against expectations
// written out here: the window's command line over the settings kept from the last run, a NORAD
// rule from the two cells of a grid row, the rows "Send what is left" passes over, and the
// words of the caption, the link, the status line and the stop question.

#include <gtest/gtest.h>

#include "settings_file.h"
#include "station_options.h"
#include "window_fields.h"
#include "window_words.h"

namespace kisshex::station {
namespace {

using submit::NoradRule;

NoradRule byCall(std::string call, std::string id) {
    return {NoradRule::By::Callsign, std::move(call), 0, std::move(id)};
}
NoradRule byPort(int port, std::string id) {
    return {NoradRule::By::Port, "", port, std::move(id)};
}

// Read as `kisshex --station ARGS` reads them.
OptionsRead readWindowOptions(std::vector<std::string> args, StationSettings& into) {
    args.insert(args.begin(), "kisshex");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    return readStationOptions(static_cast<int>(args.size()), argv.data(), into,
                              {{"station", false, none}, {"start", false, none}}, false);
}

StationSettings savedStation() {
    StationSettings s;
    s.source = SourceKind::KissTcp;
    s.address = "10.0.0.5:8101";
    s.serial = {"/dev/ttyUSB0", 9600, false};
    s.tncInit = "KISS ON\\r";
    s.folder = "/srv/passes";
    s.name = "saved";
    s.servers = {{"https://db.example.org/api/telemetry/", true},
                 {"http://127.0.0.1:9000/t/", false}};
    s.callsign = "DL0SAV";
    s.locator = "JO31le";
    s.noradId = "43880";
    s.noradRules = {byCall("DP0ABC", "43881")};
    s.timeout = std::chrono::milliseconds(20000);
    return s;
}

TEST(WindowCommandLine, OptionsGivenReplaceWhatWasSavedAndNothingElse) {
    const std::string url = "https://other.example.net/telemetry";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(StationSettings&)> change; // what the options change in the saved
    } cases[] = {
        {"nothing given", {"--station"}, [](StationSettings&) {}},
        {"AGW: the kind and the address, the serial line kept",
         {"--agw", "127.0.0.1:8000"},
         [](StationSettings& s) {
             s.source = SourceKind::Agw;
             s.address = "127.0.0.1:8000";
         }},
        {"a serial line with its speed, the address kept",
         {"--serial", "/dev/ttyS1", "--baud", "19200", "--rtscts"},
         [](StationSettings& s) {
             s.source = SourceKind::Serial;
             s.serial = {"/dev/ttyS1", 19200, true};
         }},
        {"only the TNC's init text",
         {"--tnc-init", "\\xC0\\xFF\\xC0"},
         [](StationSettings& s) { s.tncInit = "\\xC0\\xFF\\xC0"; }},
        {"the folder and the name",
         {"-o", "/tmp/x", "--name", "pass"},
         [](StationSettings& s) {
             s.folder = "/tmp/x";
             s.name = "pass";
         }},
        // As on kisshex-cli's command line, --forward takes the station's options with it.
        {"--forward gives the whole list",
         {"--forward", url, "--callsign", "N0CALL", "--norad", "1", "--locator", "JJ00"},
         [&](StationSettings& s) {
             s.servers = {{url, true}};
             s.callsign = "N0CALL";
             s.noradId = "1";
             s.noradRules = {};
             s.locator = "JJ00";
         }},
        {"a rule replaces the single ID as well",
         {"--norad-rule", "port:1=99"},
         [](StationSettings& s) {
             s.noradId = "";
             s.noradRules = {byPort(1, "99")};
         }},
        {"the single ID replaces the rules as well",
         {"--norad", "12345"},
         [](StationSettings& s) {
             s.noradId = "12345";
             s.noradRules = {};
         }},
        {"latitude and longitude drop the locator",
         {"--lat", "49.73145", "--longitude=-8.95564"},
         [](StationSettings& s) {
             s.latitude = "49.73145";
             s.longitude = "-8.95564";
             s.locator = "";
         }},
        {"the status page's address",
         {"--http", "8080"},
         [](StationSettings& s) { s.http = "8080"; }},
        {"the flags and the timeout",
         {"--grid", "--dry-run", "--timeout", "2.5", "--start"},
         [](StationSettings& s) {
             s.grid = true;
             s.dryRun = true;
             s.timeout = std::chrono::milliseconds(2500);
         }},
    };
    for (const Case& c : cases) {
        StationSettings options;
        const OptionsRead read = readWindowOptions(c.args, options);
        ASSERT_EQ(read.usageError, std::nullopt) << c.name;
        StationSettings expected = savedStation();
        c.change(expected);
        // Compared as the settings file's keys, which hold every field (but --cacert, not
        // given here).
        EXPECT_EQ(keysOf(optionsOverSaved(savedStation(), options, read.given)), keysOf(expected))
            << c.name;
    }
}

TEST(WindowCommandLine, TheOptionsReadAreListedByTheirFullNames) {
    StationSettings options;
    const OptionsRead read = readWindowOptions(
        {"--station", "--lat=1", "-o", "d", "--dry", "--connect", "h", "--start"}, options);
    ASSERT_EQ(read.usageError, std::nullopt);
    EXPECT_EQ(read.given, (std::vector<std::string>{"--station", "--latitude", "-o", "--dry-run",
                                                    "--connect", "--start"}));
}

TEST(WindowFields, TheAddressFollowsTheKindWhereItHadADefaultPort) {
    struct Case {
        const char* address;
        SourceKind to;
        const char* expected;
    } cases[] = {
        {"127.0.0.1:8001", SourceKind::Agw, "127.0.0.1:8000"},
        {"127.0.0.1:8000", SourceKind::KissTcp, "127.0.0.1:8001"},
        {"tnc.local:8001", SourceKind::KissTcp, "tnc.local:8001"},
        {"[::1]:8001", SourceKind::Agw, "[::1]:8000"},
        {"", SourceKind::Agw, "127.0.0.1:8000"},
        {"", SourceKind::KissTcp, "127.0.0.1:8001"},
        {"tnc.local:8101", SourceKind::Agw, "tnc.local:8101"},
        {"tnc.local", SourceKind::Agw, "tnc.local"},
        {"tnc.local:18001", SourceKind::Agw, "tnc.local:18001"},
        {"127.0.0.1:8001", SourceKind::Serial, "127.0.0.1:8001"},
        {"", SourceKind::Serial, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addressForKind(c.address, c.to), c.expected) << c.address;
}

TEST(RulesGrid, ARowsCellsMakeARuleOrSayWhatIsWrong) {
    const std::string wrong =
        "takes a call sign (DP0ABC, DP0ABC-2) or port:P (0 to 15), and a NORAD ID";
    struct Case {
        const char* name;
        const char *who, *id;
        std::optional<NoradRule> rule; // nothing: `wrong`
    } cases[] = {
        {"a call sign with its SSID, blanks around", " dp0abc-2 ", " 43880 ",
         byCall("DP0ABC-2", "43880")},
        {"a call sign without an SSID", "DP0ABC", "43881", byCall("DP0ABC", "43881")},
        {"a port, the ID's leading zeros dropped", "port:1", "007", byPort(1, "7")},
        {"the highest port", "PORT:15", "9", byPort(15, "9")},
        {"no call sign", "", "1", std::nullopt},
        {"no ID", "DP0ABC", "  ", std::nullopt},
        {"a port above 15", "port:16", "1", std::nullopt},
        {"an = in the first cell", "A=1", "2", std::nullopt},
        {"an = in the second cell", "DP0ABC", "1=2", std::nullopt},
        {"an ID of zeros", "DP0ABC", "000", std::nullopt},
        {"a call sign of seven letters", "DP0ABCD", "1", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = ruleOfCells(c.who, c.id);
        if (c.rule) {
            ASSERT_TRUE(std::holds_alternative<NoradRule>(got)) << c.name;
            const NoradRule& rule = std::get<NoradRule>(got);
            EXPECT_EQ(rule.by, c.rule->by) << c.name;
            EXPECT_EQ(rule.callsign, c.rule->callsign) << c.name;
            EXPECT_EQ(rule.port, c.rule->port) << c.name;
            EXPECT_EQ(rule.noradId, c.rule->noradId) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.name;
            EXPECT_EQ(std::get<std::string>(got), wrong) << c.name;
        }
    }
    EXPECT_EQ(cellsOf(byCall("DP0ABC-2", "43880")), (RuleCells{"DP0ABC-2", "43880"}));
    EXPECT_EQ(cellsOf(byPort(3, "7")), (RuleCells{"port:3", "7"}));
}

TEST(RulesGrid, TheSpeedsOfferedAreTheUsualOnes) {
    const std::vector<unsigned> bauds = offeredBauds();
    for (unsigned baud : {1200u, 9600u, 19200u, 38400u, 57600u, 115200u})
        EXPECT_NE(std::find(bauds.begin(), bauds.end(), baud), bauds.end()) << baud;
    EXPECT_TRUE(std::is_sorted(bauds.begin(), bauds.end()));
}

ServerCounts serverCounts(std::int64_t sent, std::int64_t waiting, std::int64_t failed,
                          std::int64_t unknown, bool answering) {
    ServerCounts c;
    c.counts.sent = sent;
    c.counts.failed = failed;
    c.counts.unknown = unknown;
    c.counts.answering = answering;
    c.waiting = waiting;
    return c;
}

TEST(StationWords, TheStatusLineCountsTheCaptureAndEachServer) {
    CaptureCounts capture;
    capture.frames = 12;
    capture.bytes = 3456;
    capture.reconnections = 1;
    const std::string head = "frames 12, bytes received 3456, reconnections 1";
    const std::vector<std::string> urls = {"https://user:secret@db.example.org/api/",
                                           "http://127.0.0.1:8080/t"};
    ServerCounts aside = serverCounts(3, 0, 0, 0, true);
    aside.counts.retrying = 2;
    aside.counts.left = 4;
    aside.counts.noNoradId = 5;
    aside.counts.alreadySent = 6;
    ServerCounts broken = serverCounts(1, 0, 0, 0, true);
    broken.counts.ledgerFailed = true;
    struct Case {
        const char* name;
        std::vector<ServerCounts> servers;
        bool dryRun;
        std::string text;
    } cases[] = {
        {"no servers", {}, false, head},
        {"one answering, one not asked yet",
         {serverCounts(10, 2, 1, 0, true), serverCounts(0, 12, 0, 0, true)},
         false,
         head + "  |  https://user:***@db.example.org/api/: 10 sent, 2 waiting, 1 failed, 0 "
                "unknown, answering  |  http://127.0.0.1:8080/t: 0 sent, 12 waiting, 0 failed, "
                "0 unknown"},
        {"one not answering",
         {serverCounts(0, 12, 0, 3, false)},
         false,
         head + "  |  https://user:***@db.example.org/api/: 0 sent, 12 waiting, 0 failed, 3 "
                "unknown, not answering"},
        {"one that refuses every frame still answers",
         {serverCounts(0, 0, 4, 0, true)},
         false,
         head + "  |  https://user:***@db.example.org/api/: 0 sent, 0 waiting, 4 failed, 0 "
                "unknown, answering"},
        {"what else became of frames",
         {aside},
         false,
         head + "  |  https://user:***@db.example.org/api/: 3 sent, 0 waiting, 0 failed, 0 "
                "unknown, 6 already sent, 2 set aside, 4 left, 5 without a NORAD ID, "
                "answering"},
        {"a ledger that failed",
         {broken},
         false,
         head + "  |  https://user:***@db.example.org/api/: 1 sent, 0 waiting, 0 failed, 0 "
                "unknown, the ledger failed: nothing more sent"},
        {"a dry run",
         {serverCounts(7, 1, 0, 0, true)},
         true,
         head + "  |  https://user:***@db.example.org/api/: 7 to send, 1 waiting"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(countersText(capture, c.servers, urls, c.dryRun), c.text) << c.name;
}

TEST(StationWords, CaptionAndLink) {
    EXPECT_EQ(stationCaption(""), "Kisshex Station");
    EXPECT_EQ(stationCaption("/srv/passes/pass-0412.csv"), "Kisshex Station - pass-0412");
    EXPECT_EQ(stationCaption("/srv/a.b/2026-12-16_17.23.01.csv"),
              "Kisshex Station - 2026-12-16_17.23.01");
    EXPECT_EQ(linkText({}), "not started");
    LinkState lost{LinkState::Kind::Lost, "lost: reset by peer, again in 2 s", "tnc:8001",
                   ClockSync::Synchronised};
    EXPECT_EQ(linkText(lost), "lost: reset by peer, again in 2 s");
    lost.clock = ClockSync::Unknown;
    EXPECT_EQ(linkText(lost), "lost: reset by peer, again in 2 s");
    lost.clock = ClockSync::NotSynchronised;
    EXPECT_EQ(linkText(lost), "lost: reset by peer, again in 2 s; system clock not synchronised");
}

// What `systemctl status` shows of the service: the link, the frames, each server.
TEST(StationWords, TheServiceStatusLine) {
    CaptureCounts capture;
    capture.frames = 57;
    const std::vector<std::string> one = {"https://user:pw@db.satnogs.org/api/telemetry/"};
    const std::vector<std::string> sameHost = {"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/b"};
    ServerCounts failing = serverCounts(50, 3, 2, 1, false);
    struct Case {
        const char* name;
        LinkState link;
        std::vector<ServerCounts> servers;
        std::vector<std::string> urls;
        bool dryRun;
        std::string text;
    };
    const Case cases[] = {
        {"connected",
         {LinkState::Kind::Connected, "connected", "127.0.0.1:8001", ClockSync::Synchronised},
         {serverCounts(57, 0, 0, 0, true)}, one, false,
         "connected to 127.0.0.1:8001; 57 frames; db.satnogs.org: 57 sent, 0 waiting"},
        {"a serial TNC, no server",
         {LinkState::Kind::Connected, "open", "/dev/ttyUSB0", ClockSync::Unknown}, {}, {}, false,
         "/dev/ttyUSB0 open; 57 frames"},
        {"the clock not set, trouble at the server",
         {LinkState::Kind::Connected, "connected", "tnc:8001", ClockSync::NotSynchronised},
         {failing}, one, false,
         "connected to tnc:8001; 57 frames; system clock not synchronised; db.satnogs.org: 50 "
         "sent, 3 waiting, 2 failed, 1 unknown, not answering"},
        {"lost",
         {LinkState::Kind::Lost, "lost: reset by peer, again in 2 s", "tnc:8001",
          ClockSync::Synchronised},
         {}, {}, false, "tnc:8001: lost: reset by peer, again in 2 s; 57 frames"},
        {"two servers on one host, a dry run",
         {LinkState::Kind::Connecting, "connecting to tnc:8001", "tnc:8001",
          ClockSync::Synchronised},
         {serverCounts(1, 0, 0, 0, true), serverCounts(2, 0, 0, 0, true)}, sameHost, true,
         "connecting to tnc:8001; 57 frames; http://127.0.0.1:8080/a: 1 to send, 0 waiting; "
         "http://127.0.0.1:8081/b: 2 to send, 0 waiting"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serviceStatusText(c.link, capture, c.servers, c.urls, c.dryRun), c.text)
            << c.name;
}

TEST(StationWords, TheStopQuestionAndTheCountFalling) {
    const std::vector<std::string> urls = {"http://a.example/t", "https://u:p@b.example/t"};
    EXPECT_EQ(stopQuestion({12, 0}, urls, "/srv/pass.csv", std::chrono::milliseconds(10000)),
              "12 frames still wait to be sent: 12 to http://a.example/t.\n\nWait for them (at "
              "most 10 s), or leave them in /srv/pass.csv to be sent later with \"Send what is "
              "left\" or kisshex-cli --submit? Nothing is lost either way.");
    EXPECT_EQ(waitingText({1, 3}, urls),
              "4 frames still to send: 1 to http://a.example/t, 3 to https://u:***@b.example/t");
    EXPECT_EQ(waitingText({1, 0}, urls), "1 frame still to send: 1 to http://a.example/t");
    EXPECT_EQ(waitingText({0, 0}, urls), "every frame is sent");
    EXPECT_EQ(framesWaiting({2, 5, 0}), 7);
}

TEST(StationWords, SendWhatIsLeftProgressAndSummary) {
    EXPECT_EQ(leftProgressText({12, 40}), "sending what is left: 12 of 40");
    submit::SubmitCounts first;
    first.sent = 3;
    first.alreadySent = 1;
    first.passedOver = 2;
    submit::SubmitCounts second;
    second.failed = 1;
    second.notTried = 4;
    second.noNoradId = 1;
    const std::vector<std::string> urls = {"http://a.example/t", "http://b.example/t"};
    EXPECT_EQ(leftSummary(urls, {first, second}, false),
              (std::vector<std::string>{
                  "sent what is left to http://a.example/t: 3 sent, 1 skipped as already sent, 0 "
                  "unknown, 0 failed, 2 refused before, passed over",
                  "sent what is left to http://b.example/t: 0 sent, 0 skipped as already sent, 0 "
                  "unknown, 1 failed, 1 without a NORAD ID not sent, 4 not tried (stopped)"}));
    // Only the servers that had their turn.
    EXPECT_EQ(leftSummary(urls, {first}, true),
              (std::vector<std::string>{"dry run, what is left to http://a.example/t: 3 to send, "
                                        "1 skipped as already sent, 2 refused before, passed "
                                        "over"}));
}

} // namespace
} // namespace kisshex::station
