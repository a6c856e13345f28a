// The station's parts that run without a TNC or a server: AX.25 addresses and the NORAD rules
// they feed, the options every front end reads, the settings' checks, the settings file, the
// frame table a window shows and the words of each frame's fate.

#include <atomic>
#include <iostream>
#include <set>
#include <thread>
#include <variant>

#include "ax25_address.h"
#include "frame_log.h"
#include "frame_table.h"
#include "models.h"
#include "norad_rules.h"
#include "settings_file.h"
#include "station_options.h"
#include "station_settings.h"
#include "station_view.h"
#include "test_support.h"

namespace kisshex::station {
namespace {

using model::ax25UiFrame;
using test::TempDir;

// ---- AX.25 addresses

TEST(Ax25Addresses, ReadsAWholeFieldAndNothingElse) {
    const std::string viaTwo = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 7}, {"WIDE1", 1}, {"WIDE2", 2}});
    std::vector<std::pair<std::string, int>> ten = {{"CQ", 0}, {"DP0ABC", 15}};
    for (int i = 0; i < 8; ++i)
        ten.push_back({"DIGI" + std::to_string(i), 0});
    std::vector<std::pair<std::string, int>> eleven = ten;
    eleven.push_back({"DIGI8", 0});
    std::string lowBitInCall = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}});
    lowBitInCall[8] = static_cast<char>(lowBitInCall[8] | 1);
    // Bytes past ASCII shift down to a lower-case letter and to DEL.
    std::string shiftedLower = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}});
    shiftedLower[9] = static_cast<char>(0xC2);
    std::string shiftedDel = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}});
    shiftedDel[7] = static_cast<char>(0xFE);
    // The SSID byte's other bits (command/response, reserved) are not the SSID's.
    std::string otherBits = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}});
    otherBits[6] = static_cast<char>(0x80 | (3 << 1));
    otherBits[13] = static_cast<char>(0x00 | (5 << 1) | 1);
    std::string noEnd = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 0}});
    noEnd[13] = static_cast<char>(noEnd[13] & ~1);

    struct Case {
        const char* name;
        std::string frame;
        std::optional<std::pair<std::string, std::string>> expected; // destination, source
    };
    const Case cases[] = {
        {"UI frame", ax25UiFrame({{"CQ", 0}, {"DL1ABC", 7}}), {{"CQ", "DL1ABC-7"}}},
        {"SSID 0 unwritten", ax25UiFrame({{"APRS", 0}, {"DP0ABC", 0}}), {{"APRS", "DP0ABC"}}},
        {"destination SSID", ax25UiFrame({{"BEACON", 1}, {"K1A", 15}}), {{"BEACON-1", "K1A-15"}}},
        {"digipeaters", viaTwo, {{"CQ", "DL1ABC-7"}}},
        {"SSID byte's other bits", otherBits, {{"CQ-3", "DL1ABC-5"}}},
        {"ten addresses", ax25UiFrame(ten), {{"CQ", "DP0ABC-15"}}},
        {"eleven addresses", ax25UiFrame(eleven), std::nullopt},
        {"addresses only",
         ax25UiFrame({{"CQ", 0}, {"DL1ABC", 7}}).substr(0, 14),
         {{"CQ", "DL1ABC-7"}}},
        {"one address", ax25UiFrame({{"DL1ABC", 0}}), std::nullopt},
        {"field cut short", ax25UiFrame({{"CQ", 0}, {"DL1ABC", 7}}).substr(0, 13), std::nullopt},
        {"no end bit", noEnd.substr(0, 14), std::nullopt},
        {"lower case", ax25UiFrame({{"CQ", 0}, {"dl1abc", 0}}), std::nullopt},
        {"space inside", ax25UiFrame({{"CQ", 0}, {"DL 1AB", 0}}), std::nullopt},
        {"all spaces", ax25UiFrame({{"CQ", 0}, {"", 0}}), std::nullopt},
        {"punctuation", ax25UiFrame({{"CQ", 0}, {"DL1A/B", 0}}), std::nullopt},
        {"low bit in a call byte", lowBitInCall, std::nullopt},
        {"shifted to lower case", shiftedLower, std::nullopt},
        {"shifted to DEL", shiftedDel, std::nullopt},
        {"two bytes", "\x82\xA0", std::nullopt},
        {"text", "hello world, this is no AX.25 frame", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = submit::ax25Addresses(c.frame);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->destination, c.expected->first) << c.name;
            EXPECT_EQ(got->source, c.expected->second) << c.name;
        }
    }
}

// ---- NORAD rules

TEST(NoradRules, ParsesTheTwoFormsAndNamesWhatIsWrong) {
    const std::string form = "--norad-rule takes CALLSIGN=NORAD or port:P=NORAD (DP0ABC=43880, "
                             "DP0ABC-2=43880, port:1=43880)";
    struct Case {
        const char* text;
        const char* asGiven; // the rule as written back; nullptr: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"DP0ABC=43880", "DP0ABC=43880", ""},
        {"dp0abc-2=43880", "DP0ABC-2=43880", ""},
        {"DP0ABC-15=7", "DP0ABC-15=7", ""},
        {"K1A=00042", "K1A=42", ""},
        {"port:1=43880", "port:1=43880", ""},
        {"PORT:0=1", "port:0=1", ""},
        {"port:15=1", "port:15=1", ""},
        {"port:16=1", nullptr, "--norad-rule: a KISS port is 0 to 15"},
        {"port:=1", nullptr, form},
        {"port:x=1", nullptr, form},
        {"port:100=1", nullptr, form},
        {"DP0ABC", nullptr, form},
        {"=43880", nullptr, form},
        {"DP0ABC=", nullptr, form},
        {"DP0ABC=abc", nullptr, form},
        {"DP0ABC=0", nullptr, form},
        {"DP0ABC-0=1", nullptr, form},
        {"DP0ABC-16=1", nullptr, form},
        {"DP0ABC-=1", nullptr, form},
        {"DP0ABCD=1", nullptr, form},
        {"DP0/AB=1", nullptr, form},
    };
    for (const Case& c : cases) {
        const auto got = submit::parseNoradRule(c.text);
        if (c.asGiven) {
            ASSERT_TRUE(std::holds_alternative<submit::NoradRule>(got)) << c.text;
            EXPECT_EQ(submit::noradRuleText(std::get<submit::NoradRule>(got)), c.asGiven) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.text;
            EXPECT_EQ(std::get<std::string>(got), c.error) << c.text;
        }
    }
}

std::vector<submit::NoradRule> rules(std::initializer_list<const char*> texts) {
    std::vector<submit::NoradRule> out;
    for (const char* text : texts)
        out.push_back(std::get<submit::NoradRule>(submit::parseNoradRule(text)));
    return out;
}

TEST(NoradRules, TheFirstRuleThatMatchesWinsThenTheOneForAll) {
    const auto byCall = rules({"DP0ABC-2=100", "DP0ABC=200", "port:3=300"});
    const auto portFirst = rules({"port:3=300", "DP0ABC=200"});
    const std::string from2 = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}});
    const std::string from5 = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 5}});
    const std::string from0 = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 0}});
    const std::string toIt = ax25UiFrame({{"DP0ABC", 0}, {"DL1XYZ", 0}});
    const std::string other = ax25UiFrame({{"CQ", 0}, {"DP0AB", 0}});
    const std::string notAx25 = "\x01\x02 telemetry";
    struct Case {
        const char* name;
        const std::vector<submit::NoradRule>& rules;
        std::string single;
        std::string frame;
        std::optional<int> port;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"call with its SSID", byCall, "", from2, 0, "100"},
        {"call without SSID matches any", byCall, "", from5, 0, "200"},
        {"SSID 0", byCall, "", from0, 0, "200"},
        {"a call's prefix is another call", byCall, "", other, 0, std::nullopt},
        {"destination is not the source", byCall, "", toIt, 0, std::nullopt},
        {"port rule", byCall, "", other, 3, "300"},
        {"earlier call rule before port", byCall, "", from2, 3, "100"},
        {"earlier port rule before call", portFirst, "", from2, 3, "300"},
        {"port rule for no AX.25", byCall, "", notAx25, 3, "300"},
        {"the one for all", byCall, "999", other, 1, "999"},
        {"no AX.25, port unknown", byCall, "999", notAx25, std::nullopt, "999"},
        {"no AX.25, nothing for all", byCall, "", notAx25, 1, std::nullopt},
        {"port unknown matches no port rule", portFirst, "", other, std::nullopt, std::nullopt},
        {"no rules", {}, "42", from2, 0, "42"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(submit::noradIdFor(c.rules, c.single, c.frame, c.port), c.expected) << c.name;
}

// ---- the options every front end reads

struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        words.insert(words.begin(), "kisshex");
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

TEST(StationOptions, FillTheSettingsAsGetoptLongReadsThem) {
    StationSettings s;
    bool printFrames = false;
    std::string limit;
    const std::vector<FrontEndOption> own = {
        {"print-frames", false,
         [&](const char*) {
             printFrames = true;
             return std::optional<std::string>();
         }},
        {"frames", true, [&](const char* value) -> std::optional<std::string> {
             if (std::string(value) == "0")
                 return "--frames takes a number above 0";
             limit = value;
             return std::nullopt;
         }}};
    Args args({"--conn=127.0.0.1:9000",
               "-o",
               "out dir",
               "--name",
               "pass1",
               "--forward",
               "http://a.example/api/",
               "--forward=https://b.example:8443/",
               "--lat",
               "49.7",
               "--longitude",
               "-8.95564",
               "--callsign",
               "DL0ABC",
               "--norad",
               "0043880",
               "--norad-rule",
               "dp0abc-2=100",
               "--norad-rule=port:1=200",
               "--grid",
               "--dry-run",
               "--timeout",
               "2.5",
               "--ledger",
               "l.csv",
               "--print",
               "--http",
               "[::1]:8080",
               "--frames",
               "7"});
    const OptionsRead read = readStationOptions(args.argc(), args.argv.data(), s, own, true);
    ASSERT_FALSE(read.usageError) << *read.usageError;
    EXPECT_EQ(read.sources, 1);
    StationSettings expected;
    expected.source = SourceKind::KissTcp;
    expected.address = "127.0.0.1:9000";
    expected.folder = "out dir";
    expected.name = "pass1";
    expected.servers = {{"http://a.example/api/", true}, {"https://b.example:8443/", true}};
    expected.latitude = "49.7";
    expected.longitude = "-8.95564";
    expected.callsign = "DL0ABC";
    expected.noradId = "0043880";
    expected.noradRules = rules({"DP0ABC-2=100", "port:1=200"});
    expected.grid = true;
    expected.dryRun = true;
    expected.timeout = std::chrono::milliseconds(2500);
    expected.ledger = "l.csv";
    expected.http = "[::1]:8080";
    EXPECT_EQ(s, expected);
    EXPECT_TRUE(printFrames);
    EXPECT_EQ(limit, "7");
}

TEST(StationOptions, SerialAndAgwTakeTheirOwn) {
    StationSettings s;
    Args serial(
        {"--serial", "/dev/ttyUSB0", "--baud", "19200", "--rtscts", "--tnc-init", "KISS ON\\r"});
    ASSERT_FALSE(readStationOptions(serial.argc(), serial.argv.data(), s, {}, true).usageError);
    EXPECT_EQ(s.source, SourceKind::Serial);
    EXPECT_EQ(s.serial.device, "/dev/ttyUSB0");
    EXPECT_EQ(s.serial.baud, 19200u);
    EXPECT_TRUE(s.serial.rtscts);
    EXPECT_EQ(s.tncInit, "KISS ON\\r");

    StationSettings a;
    Args agw({"--agw", "[::1]:8010"});
    ASSERT_FALSE(readStationOptions(agw.argc(), agw.argv.data(), a, {}, true).usageError);
    EXPECT_EQ(a.source, SourceKind::Agw);
    EXPECT_EQ(a.address, "[::1]:8010");
}

const std::string kHttpTakes = "takes PORT (1 to 65535, this machine only) or HOST:PORT, an IPv6 "
                               "address in brackets ([::1]:8080)";

TEST(StationOptions, RefuseWhatCannotRunWithTheOptionNamed) {
    const std::vector<std::string> station = {"--norad", "1",         "--callsign",
                                              "X",       "--locator", "JO31"};
    auto with = [&](std::vector<std::string> words) {
        words.insert(words.end(), station.begin(), station.end());
        return words;
    };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool sourceNeeded;
        std::string error;
    };
    const Case cases[] = {
        {"two sources",
         {"--connect", "h", "--agw", "h"},
         true,
         "one source at a time: --connect, --agw or --serial"},
        {"no source", {"-o", "d"}, true, "one source is needed: --connect, --agw or --serial"},
        {"serial's option with TCP",
         {"--rtscts", "--connect", "h"},
         true,
         "--rtscts goes with --serial"},
        {"bad speed",
         {"--serial", "/dev/x", "--baud", "12"},
         true,
         "--baud 12: not a speed this system's serial lines take (1200, 9600, 19200, 38400, "
         "57600, 115200, ...)"},
        {"missing value", {"--connect"}, true, "--connect needs a value"},
        {"a file", {"--connect", "h", "x.kss"}, true, "--connect takes no FILE"},
        {"a file in a window", {"x.kss"}, false, "no FILE with --station"},
        {"unknown", {"--agw", "h", "--bogus"}, true, "unknown option --bogus with --agw"},
        {"unknown in a window", {"--bogus"}, false, "unknown option --bogus"},
        {"station without a server",
         {"--connect", "h", "--norad", "1"},
         true,
         "--norad goes with --forward"},
        {"server without a station",
         {"--connect", "h", "--forward", "http://s/"},
         true,
         "--forward needs --norad, --callsign, --latitude and --longitude (or --locator)"},
        {"half a position",
         {"--connect", "h", "--forward", "http://s/", "--norad", "1", "--callsign", "X",
          "--latitude", "1"},
         true,
         "--forward needs --longitude"},
        {"position twice",
         with({"--connect", "h", "--forward", "http://s/", "--latitude", "1", "--longitude", "2"}),
         true, "give --locator or --latitude and --longitude, not both"},
        {"not http", with({"--connect", "h", "--forward", "ftp://s/"}), true,
         "--forward takes an http:// or https:// URL"},
        {"a server twice",
         with({"--connect", "h", "--forward", "http://u:p@S/a", "--forward", "HTTP://s/a"}), true,
         "--forward HTTP://s/a given twice (as http://u:***@S/a)"},
        {"bad NORAD rule", with({"--connect", "h", "--forward", "http://s/", "--norad-rule", "x"}),
         true,
         "--norad-rule takes CALLSIGN=NORAD or port:P=NORAD (DP0ABC=43880, DP0ABC-2=43880, "
         "port:1=43880)"},
        {"no timeout", with({"--connect", "h", "--forward", "http://s/", "--timeout", "0"}), true,
         "--timeout takes seconds (more than 0, at most 86400)"},
        {"bad name",
         {"--connect", "h", "--name", ""},
         true,
         "--name takes a file name without " +
             std::string(kPathSeparator == '/' ? "'/'" : "'\\', ':' or '/'")},
        // The page goes with no server: only its address is checked.
        {"a status page's port 0", {"--connect", "h", "--http", "0"}, true, "--http " + kHttpTakes},
        {"a status page's port past 65535",
         {"--connect", "h", "--http", "65536"},
         true,
         "--http " + kHttpTakes},
        {"a status page's host without a port",
         {"--connect", "h", "--http", "localhost"},
         true,
         "--http " + kHttpTakes},
        {"a status page's IPv6 address without brackets",
         {"--connect", "h", "--http", "::1:8080"},
         true,
         "--http " + kHttpTakes},
        {"front end's refusal",
         {"--connect", "h", "--frames", "0"},
         true,
         "--frames takes a number above 0"},
    };
    const std::vector<FrontEndOption> own = {
        {"frames", true, [](const char* value) -> std::optional<std::string> {
             if (std::string(value) == "0")
                 return "--frames takes a number above 0";
             return std::nullopt;
         }}};
    for (const Case& c : cases) {
        StationSettings s;
        Args args(c.words);
        const OptionsRead read =
            readStationOptions(args.argc(), args.argv.data(), s, own, c.sourceNeeded);
        ASSERT_TRUE(read.usageError) << c.name;
        EXPECT_EQ(*read.usageError, c.error) << c.name;
    }
}

// The page listens where --http says: a port alone on this machine only.
TEST(StationOptions, AStatusPagesPortAloneIsThisMachinesOnly) {
    struct Case {
        const char* typed;
        const char* host;
        const char* port;
    } cases[] = {{"8080", "127.0.0.1", "8080"},   {"08080", "127.0.0.1", "8080"},
                 {"65535", "127.0.0.1", "65535"}, {"0.0.0.0:80", "0.0.0.0", "80"},
                 {"[::]:8080", "::", "8080"},     {"station.local:1", "station.local", "1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(httpProblem(c.typed), std::nullopt) << c.typed;
        const HostPort at = httpAddress(c.typed);
        EXPECT_EQ(at.host, c.host) << c.typed;
        EXPECT_EQ(at.port, c.port) << c.typed;
    }
}

TEST(StationOptions, AWindowTakesNoSourceOrASource) {
    StationSettings s;
    Args none({"--callsign", "DL0ABC", "--locator", "JO31le"});
    const OptionsRead read = readStationOptions(none.argc(), none.argv.data(), s, {}, false);
    EXPECT_FALSE(read.usageError);
    EXPECT_EQ(read.sources, 0);
    EXPECT_EQ(s.callsign, "DL0ABC");
    EXPECT_EQ(s.locator, "JO31le");

    Args one({"--serial", "COM3"});
    EXPECT_FALSE(readStationOptions(one.argc(), one.argv.data(), s, {}, false).usageError);
    EXPECT_EQ(s.source, SourceKind::Serial);
    EXPECT_EQ(s.callsign, "DL0ABC"); // what no option changes is kept
}

// ---- the settings' checks

StationSettings forwardingStation(const std::string& folder) {
    StationSettings s;
    s.address = "127.0.0.1:8001";
    s.folder = folder;
    s.servers = {{"http://127.0.0.1:9/api/telemetry/", true}};
    s.callsign = "DL0ABC";
    s.locator = "JO31le";
    s.noradId = "43880";
    return s;
}

TEST(SettingsProblems, EachForTheFieldItBelongsTo) {
    TempDir dir;
    using Field = SettingProblem::Field;
    EXPECT_EQ(settingsProblems(forwardingStation(dir.path())), std::vector<SettingProblem>{});
    struct Case {
        const char* name;
        std::function<void(StationSettings&)> change;
        std::vector<Field> fields; // of the problems, in order
    };
    const Case cases[] = {
        {"no address", [](StationSettings& s) { s.address = ""; }, {Field::Address}},
        {"bad port", [](StationSettings& s) { s.address = "h:99999"; }, {Field::Address}},
        {"no device",
         [](StationSettings& s) {
             s.source = SourceKind::Serial;
             s.address = "";
         },
         {Field::Device}},
        {"bad speed",
         [](StationSettings& s) {
             s.source = SourceKind::Serial;
             s.serial.device = "/dev/x";
             s.serial.baud = 12;
         },
         {Field::Baud}},
        {"bad init",
         [](StationSettings& s) {
             s.source = SourceKind::Serial;
             s.serial.device = "/dev/x";
             s.tncInit = "\\q";
         },
         {Field::TncInit}},
        {"init of no serial line is not checked",
         [](StationSettings& s) { s.tncInit = "\\q"; },
         {}},
        {"bad name", [](StationSettings& s) { s.name = "a/b"; }, {Field::Name}},
        {"no folder", [&](StationSettings& s) { s.folder = dir / "missing"; }, {Field::Folder}},
        {"bad URL",
         [](StationSettings& s) {
             s.servers.push_back({"ftp://x/", true});
         },
         {Field::Servers}},
        {"a disabled bad URL",
         [](StationSettings& s) {
             s.servers.push_back({"x", false});
         },
         {Field::Servers}},
        {"a server twice",
         [](StationSettings& s) {
             s.servers.push_back({"HTTP://127.0.0.1:9/api/telemetry/", true});
         },
         {Field::Servers}},
        {"no NORAD ID", [](StationSettings& s) { s.noradId = ""; }, {Field::Norad}},
        {"rules stand for the NORAD ID",
         [](StationSettings& s) {
             s.noradId = "";
             s.noradRules = rules({"DP0ABC=1"});
         },
         {}},
        {"bad NORAD ID", [](StationSettings& s) { s.noradId = "x"; }, {Field::Norad}},
        {"no call sign", [](StationSettings& s) { s.callsign = ""; }, {Field::Callsign}},
        {"bad locator", [](StationSettings& s) { s.locator = "ZZ99"; }, {Field::Locator}},
        {"no position", [](StationSettings& s) { s.locator = ""; }, {Field::Locator}},
        {"position twice", [](StationSettings& s) { s.latitude = "1"; }, {Field::Locator}},
        {"latitude without longitude",
         [](StationSettings& s) {
             s.locator = "";
             s.latitude = "49.7";
         },
         {Field::Longitude}},
        {"bad latitude",
         [](StationSettings& s) {
             s.locator = "";
             s.latitude = "91";
             s.longitude = "8";
         },
         {Field::Latitude}},
        {"the station is not asked without a server enabled",
         [](StationSettings& s) {
             s.servers[0].enabled = false;
             s.callsign = "";
             s.noradId = "";
         },
         {}},
    };
    for (const Case& c : cases) {
        StationSettings s = forwardingStation(dir.path());
        c.change(s);
        std::vector<Field> fields;
        for (const SettingProblem& p : settingsProblems(s)) {
            fields.push_back(p.field);
            EXPECT_FALSE(p.message.empty()) << c.name;
        }
        EXPECT_EQ(fields, c.fields) << c.name;
    }
}

TEST(SettingsProblems, AStationMessageSaysWhatForwardingNeeds) {
    TempDir dir;
    StationSettings s = forwardingStation(dir.path());
    s.callsign = "";
    s.noradId = "";
    const auto problems = settingsProblems(s);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].message, "forwarding needs --norad, --callsign");
    s = forwardingStation(dir.path());
    s.latitude = "1";
    EXPECT_EQ(settingsProblems(s).at(0).message,
              "give --locator or --latitude and --longitude, not both");
}

TEST(Timeout, SecondsAsTypedAndBack) {
    struct Case {
        const char* text;
        std::optional<long long> ms;
    };
    const Case cases[] = {
        {"10", 10000}, {"0.5", 500},   {"2.25", 2250},    {"0.001", 1},  {"86400", 86400000},
        {"0", {}},     {"0.0001", {}}, {"86400.001", {}}, {"1.", {}},    {".5", {}},
        {"-1", {}},    {"1e3", {}},    {"", {}},          {"100000", {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(!timeoutProblem(c.text), c.ms.has_value()) << c.text;
        if (c.ms) {
            EXPECT_EQ(millisecondsOf(c.text).count(), *c.ms) << c.text;
            EXPECT_EQ(millisecondsOf(secondsText(millisecondsOf(c.text))).count(), *c.ms) << c.text;
        }
    }
    EXPECT_EQ(secondsText(std::chrono::milliseconds(2500)), "2.5");
    EXPECT_EQ(secondsText(std::chrono::milliseconds(10000)), "10");
    EXPECT_EQ(secondsText(std::chrono::milliseconds(1)), "0.001");
}

// ---- the settings file

// Every field away from its default, with what a file format gives a meaning.
StationSettings unusualSettings() {
    StationSettings s;
    s.source = SourceKind::Serial;
    s.address = "[::1]:8010";
    s.serial.device = "/dev/serial/by-id/usb-TNC, rev 2";
    s.serial.baud = 38400;
    s.serial.rtscts = true;
    s.tncInit = "\\r\\rKISS ON\\r RESTART\\r\\x1b";
    s.folder = " C:\\Passes;#1 = \"best\" ";
    s.name = "@pass";
    s.servers = {{"https://u:p@db.example/api/telemetry/?a=1&b=2", true},
                 {"http://127.0.0.1:8080/", false}};
    s.callsign = "DL0ABC / Ümlaut";
    s.latitude = "49.73145N";
    s.longitude = "-8.95564";
    s.grid = true;
    s.noradId = "43880";
    s.noradRules = rules({"DP0ABC-2=100", "port:3=300"});
    s.dryRun = true;
    s.ledger = "\\\\server\\share\\ledger.csv";
    s.timeout = std::chrono::milliseconds(2500);
    s.http = "[::1]:8080";
    return s;
}

TEST(SettingsFile, EveryFieldComesBackAsWritten) {
    for (const StationSettings& s : {StationSettings{}, unusualSettings()}) {
        std::string error;
        const auto keys = ini::parse(ini::text(keysOf(s)), error);
        ASSERT_TRUE(keys) << error;
        EXPECT_EQ(*keys, keysOf(s));
        std::vector<std::string> problems;
        EXPECT_EQ(settingsOf(*keys, problems), s);
        EXPECT_EQ(problems, std::vector<std::string>{});
    }
}

TEST(SettingsFile, ValuesTheFormatGivesAMeaningComeBack) {
    const std::string values[] = {"",
                                  "plain",
                                  " leading",
                                  "trailing ",
                                  "  ",
                                  "a,b",
                                  "a;b",
                                  "a=b",
                                  "#hash",
                                  "say \"hi\"",
                                  "\"",
                                  "back\\slash\\",
                                  "C:\\x41",
                                  "tab\there\r\nnew line",
                                  std::string("\x01") + "A",
                                  std::string("\x1b") + "f9",
                                  "@at",
                                  "@@two",
                                  "caf\xC3\xA9 \xE2\x82\xAC"};
    for (const std::string& value : values) {
        std::string error;
        const auto keys = ini::parse(ini::text({{"group/key", value}, {"other", "x"}}), error);
        ASSERT_TRUE(keys) << error;
        EXPECT_EQ(keys->at("group/key"), value) << ini::text({{"group/key", value}});
        EXPECT_EQ(keys->at("other"), "x");
    }
}

TEST(SettingsFile, ReadsWhatAnotherWriterMayWrite) {
    std::string error;
    const auto keys = ini::parse("; a comment\r\n"
                                 "[General]\r\n"
                                 "top = level \r\n"
                                 "\r\n"
                                 "  [servers]\n"
                                 "1\\url=\"http://a/\" ; the first\n"
                                 "size=1\n"
                                 "[station]\n"
                                 "callsign=\"  spaced  \"\n"
                                 "octal=\\101\\0102\n"
                                 "controls=\\a\\b\\f\\v\n",
                                 error);
    ASSERT_TRUE(keys) << error;
    const SettingsKeys expected = {{"top", "level"},        {"servers/1/url", "http://a/"},
                                   {"servers/size", "1"},   {"station/callsign", "  spaced  "},
                                   {"station/octal", "AB"}, {"station/controls", "\a\b\f\v"}};
    EXPECT_EQ(*keys, expected);
}

TEST(SettingsFile, NoINIIsRefusedWithItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {{"[source\nkind=agw\n", "line 1 is not INI: a section without ]"},
                          {"[source]\nkind=agw\njust words\n", "line 3 is not INI: no key=value"},
                          {"\x7F"
                           "ELF\x02\x01",
                           "line 1 is not INI: no key=value"}};
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ini::parse(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SettingsFile, AValueNotTheKeysIsReportedAndItsDefaultTaken) {
    const SettingsKeys keys = {{"source/kind", "tcp"},
                               {"source/address", "h:1"},
                               {"source/baud", "12"},
                               {"source/rtscts", "yes"},
                               {"station/norad-rules", "DP0ABC=1  nonsense port:2=3"},
                               {"station/timeout", "0"},
                               {"servers/size", "3"},
                               {"servers/1/url", "http://a/"},
                               {"servers/1/enabled", "false"},
                               {"servers/3/url", "http://c/"},
                               {"page/http", "0.0.0.0:99999"}};
    std::vector<std::string> problems;
    const StationSettings s = settingsOf(keys, problems);
    const StationSettings defaults;
    EXPECT_EQ(s.source, defaults.source);
    EXPECT_EQ(s.address, "h:1");
    EXPECT_EQ(s.serial.baud, defaults.serial.baud);
    EXPECT_EQ(s.serial.rtscts, defaults.serial.rtscts);
    EXPECT_EQ(s.noradRules, rules({"DP0ABC=1", "port:2=3"}));
    EXPECT_EQ(s.timeout, defaults.timeout);
    EXPECT_EQ(s.http, defaults.http);
    const std::vector<ServerEntry> servers = {{"http://a/", false}, {"http://c/", true}};
    EXPECT_EQ(s.servers, servers);
    const std::vector<std::string> expected = {
        "source/kind: \"tcp\" is not kiss-tcp, agw or serial",
        "source/baud: \"12\" is no serial line's speed",
        "source/rtscts: \"yes\" is not true or false",
        "station/norad-rules: \"nonsense\" is no rule",
        "station/timeout: \"0\" is no timeout",
        "page/http: \"0.0.0.0:99999\" is no PORT or HOST:PORT for the status page"};
    EXPECT_EQ(problems, expected);

    problems.clear();
    EXPECT_TRUE(settingsOf({{"servers/size", "-1"}}, problems).servers.empty());
    EXPECT_EQ(problems, std::vector<std::string>{"servers/size: \"-1\" is no number of servers"});
}

// The files in the settings file's folder: nothing of a writer's is left beside it.
std::set<std::string> filesBeside(const std::string& path) {
    std::set<std::string> files;
    for (const auto& entry : test::fs::directory_iterator(test::pathOf(path).parent_path()))
        files.insert(test::utf8Of(entry.path().filename()));
    return files;
}

// Editors on Windows may begin the file with a UTF-8 byte-order mark.
TEST(SettingsFile, AByteOrderMarkIsNoPartOfTheFirstKey) {
    for (const char* first : {"[source]\n", "kind=agw\n[source]\n", "; a comment\n[source]\n"}) {
        const std::string text = std::string(first) + "kind=agw\naddress=h:8000\n";
        std::string error;
        const auto plain = ini::parse(text, error);
        const auto marked = ini::parse("\xEF\xBB\xBF" + text, error);
        ASSERT_TRUE(plain && marked) << error;
        EXPECT_EQ(*marked, *plain) << first;
    }
    TempDir dir;
    test::writeFile(dir / "station.ini", "\xEF\xBB\xBF[source]\r\nkind=agw\r\n");
    std::vector<std::string> problems;
    EXPECT_EQ(readSettingsFile(dir / "station.ini", problems).source, SourceKind::Agw);
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// Two windows (or a window and a service) that write at once: the file is always one writer's
// whole, and the one whose settings are not there is told so; the one told, writing again,
// replaces what is there.
TEST(SettingsFile, TwoWritersAtOnceLeaveOneWholeFileAndTheOtherIsTold) {
    TempDir dir;
    const std::string path = dir / "station.ini";
    StationSettings a = unusualSettings(), b;
    b.callsign = "DL2XYZ";
    b.servers = {{"http://b.example/", true}};
    const std::string textA = ini::text(keysOf(a)), textB = ini::text(keysOf(b));
    int lostByA = 0, lostByB = 0;
    for (int round = 0; round < 200; ++round) {
        writeSettingsFile(path, StationSettings{});
        std::vector<std::string> unused;
        SettingsSeen seenA, seenB;
        readSettingsFile(path, unused, &seenA);
        seenB = seenA;
        std::atomic<int> ready{0};
        bool wroteA = false, wroteB = false;
        auto writer = [&](const StationSettings& s, SettingsSeen& seen, bool& wrote) {
            ++ready;
            while (ready < 2) {
            }
            wrote = writeSettingsFile(path, s, seen);
        };
        std::thread first(writer, std::cref(a), std::ref(seenA), std::ref(wroteA));
        std::thread second(writer, std::cref(b), std::ref(seenB), std::ref(wroteB));
        first.join();
        second.join();
        const std::string now = test::readFile(path);
        ASSERT_TRUE(now == textA || now == textB) << round << "\n" << now;
        ASSERT_NE(wroteA, wroteB) << round;
        EXPECT_EQ(now, wroteA ? textA : textB) << round;
        // The one told has seen what is there: its next write goes in.
        SettingsSeen& loser = wroteA ? seenB : seenA;
        EXPECT_EQ(loser, now) << round;
        (wroteA ? lostByB : lostByA) += 1;
    }
    EXPECT_EQ(filesBeside(path), (std::set<std::string>{"station.ini", "station.ini.lock"}));
    SettingsSeen stale;
    EXPECT_FALSE(writeSettingsFile(path, a, stale)); // no file was seen: one is there now
    EXPECT_TRUE(writeSettingsFile(path, a, stale));
    EXPECT_EQ(test::readFile(path), textA);
    EXPECT_EQ(settingsChangedText(path),
              path + ": another window or a service changed it since this window read it; "
                     "this change is not saved (the next one replaces what is there)");
    std::cout << "lost by the first " << lostByA << ", by the second " << lostByB << "\n";
}

TEST(SettingsFile, WrittenWholeAndReadBackOrTheDefaultsWithWhy) {
    TempDir dir;
    const std::string path =
        dir / "config" + kPathSeparator + "kisshex" + kPathSeparator + "station.ini";
    std::vector<std::string> problems;
    EXPECT_EQ(readSettingsFile(path, problems), StationSettings{});
    EXPECT_EQ(problems, std::vector<std::string>{}); // no file yet: no problem

    writeSettingsFile(path, unusualSettings());
    EXPECT_EQ(readSettingsFile(path, problems), unusualSettings());
    EXPECT_EQ(problems, std::vector<std::string>{});
    writeSettingsFile(path, StationSettings{});
    EXPECT_EQ(readSettingsFile(path, problems), StationSettings{});
    EXPECT_EQ(filesBeside(path), (std::set<std::string>{"station.ini", "station.ini.lock"}));

    test::writeFile(path, "[source\n");
    EXPECT_EQ(readSettingsFile(path, problems), StationSettings{});
    EXPECT_EQ(problems,
              std::vector<std::string>{
                  path + ": line 1 is not INI: a section without ]; the defaults are taken"});

    problems.clear();
    test::writeFile(path, "[station]\ngrid=maybe\ncallsign=DL0ABC\n");
    const StationSettings partly = readSettingsFile(path, problems);
    EXPECT_EQ(partly.callsign, "DL0ABC");
    EXPECT_EQ(problems, std::vector<std::string>{
                            path + ": station/grid: \"maybe\" is not true or false; its default "
                                   "is taken"});

    problems.clear();
    EXPECT_EQ(readSettingsFile(dir.path(), problems), StationSettings{}); // a folder
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].starts_with(dir.path() + ": ")) << problems[0];
    EXPECT_TRUE(problems[0].ends_with(" The defaults are taken.")) << problems[0];
}

// ---- the frame table

// A frame log as the capture writes it, and where each row begins.
struct Log {
    std::string path;
    std::vector<std::uint64_t> offsets;
};

Log writeLog(const TempDir& dir, const std::vector<model::TypedFrame>& frames, Millis first) {
    std::string text = std::string(kFrameLogHeader) + "\r\n";
    Log log{dir / "pass.csv", {}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        log.offsets.push_back(text.size());
        text += model::isoTime(first + static_cast<Millis>(i) * 1001) +
                model::csvRowAfterTime(frames[i]) + "\r\n";
    }
    test::writeFile(log.path, text);
    return log;
}

FrameRowEvent rowEvent(std::int64_t row, const model::TypedFrame& f, Millis received,
                       std::optional<std::string> noradId, std::uint64_t offset) {
    // As StationEvents makes it from a recorded frame.
    StationEvents events;
    const std::string plain = model::unescape(f.escaped);
    const LiveFrame frame{f.type, f.escaped};
    events.frameRecorded({frame, plain, row, received, std::move(noradId), offset});
    StationBatch batch = events.take();
    return batch.frames.at(0);
}

ServerMarkEvent mark(std::int64_t row, std::size_t server, Fate fate, int status = 0,
                     int seconds = 0) {
    ServerMarkEvent m{row, server, fate, std::nullopt, seconds, ""};
    if (status != 0) {
        m.result.emplace();
        m.result->status = status;
        m.result->bodyStart = "status " + std::to_string(status) + "\n";
    }
    return m;
}

TEST(FrameTable, RowsShowWhatTheFrameSays) {
    TempDir dir;
    const std::string long1 = ax25UiFrame({{"CQ", 0}, {"DL1ABC", 7}}, "telemetry");
    const std::vector<model::TypedFrame> frames = {
        {0x00, model::escape(long1)},
        {0x30, model::escape(model::bytes({0xC0, 0xDB, 0x01}))},
        {0x10, ""},
    };
    const Millis first = 1797441781123; // 2026-12-16T17:23:01.123Z
    const Log log = writeLog(dir, frames, first);
    FrameTable table({"http://u:p@a.example/api/", "http://b.example/"});
    StationBatch batch;
    batch.frames = {rowEvent(0, frames[0], first, "43880", log.offsets[0]),
                    rowEvent(1, frames[1], first + 1001, std::nullopt, log.offsets[1]),
                    rowEvent(1, frames[1], first + 1001, std::nullopt, log.offsets[1]),
                    rowEvent(2, frames[2], first + 2002, "7", log.offsets[2])};
    table.apply(batch);
    ASSERT_EQ(table.size(), 3u); // the row told twice is one row
    ASSERT_EQ(table.columns(), 10u);
    const std::vector<std::string> titles = {"#",
                                             "Time (UTC)",
                                             "Port",
                                             "Source",
                                             "Destination",
                                             "NORAD",
                                             "Bytes",
                                             "First bytes",
                                             "http://u:***@a.example/api/",
                                             "http://b.example/"};
    for (std::size_t c = 0; c < titles.size(); ++c)
        EXPECT_EQ(table.title(c), titles[c]);
    const std::vector<std::vector<std::string>> cells = {
        {"1", "2026-12-16 17:23:01.123", "0", "DL1ABC-7", "CQ", "43880",
         std::to_string(long1.size()), model::groups(long1.substr(0, 8)).substr(0, 23) + " ...",
         "waiting", "waiting"},
        {"2", "2026-12-16 17:23:02.124", "3", "", "", "none", "3", "C0 DB 01", "waiting",
         "waiting"},
        {"3", "2026-12-16 17:23:03.125", "1", "", "", "7", "0", "", "not sent: empty",
         "not sent: empty"},
    };
    for (std::size_t r = 0; r < cells.size(); ++r) {
        for (std::size_t c = 0; c < cells[r].size(); ++c)
            EXPECT_EQ(table.cell(r, c), cells[r][c]) << r << "," << c;
    }
    EXPECT_EQ(table.cell(3, 0), "");
}

TEST(FrameTable, MarksShowEachServersStateAndWhatIsLeftAtTheEnd) {
    FrameTable table({"http://a/", "http://b/"});
    StationBatch frames;
    for (int i = 0; i < 4; ++i)
        frames.frames.push_back(rowEvent(i, {0x00, "x"}, 0, "1", 0));
    table.apply(frames);
    StationBatch marks;
    marks.marks = {mark(0, 0, Fate::Sent, 201),    mark(0, 1, Fate::Retrying, 503, 4),
                   mark(1, 0, Fate::Refused, 400), mark(1, 1, Fate::SetAside, 503, 300),
                   mark(2, 0, Fate::AlreadySent),  mark(2, 1, Fate::RetryingLater, 503, 8),
                   mark(3, 0, Fate::Refused, 404), mark(9, 0, Fate::Sent, 201),
                   mark(0, 5, Fate::Sent, 201)};
    table.apply(marks);
    const std::vector<std::vector<std::string>> before = {
        {"sent 201", "retry in 4 s (503)"},
        {"refused 400", "set aside, retrying every 5 min (503)"},
        {"already sent", "retrying every 8 s (503)"},
        {"refused 404", "waiting"}};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t s = 0; s < 2; ++s)
            EXPECT_EQ(table.cell(r, 8 + s), before[r][s]) << r << "," << s;
    EXPECT_EQ(table.refusedAt(0), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(table.refusedAt(1), std::vector<std::int64_t>{});

    table.forwardingEnded();
    const std::vector<std::vector<std::string>> after = {{"sent 201", "left"},
                                                         {"refused 400", "left"},
                                                         {"already sent", "left"},
                                                         {"refused 404", "left"}};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t s = 0; s < 2; ++s)
            EXPECT_EQ(table.cell(r, 8 + s), after[r][s]) << r << "," << s;
}

// A server's thread reads a row as soon as the capture has written it, and its mark may come
// in a batch before the frame's row does: it is kept until the row comes, then shown, and a
// later mark still wins. An empty frame, which nothing sends, says so to the end.
TEST(FrameTable, MarksBeforeTheirRowsAreKeptAndAnEmptyFrameIsSentNowhere) {
    FrameTable table({"http://a/", "http://b/"});
    StationBatch early;
    early.marks = {mark(0, 0, Fate::NoNoradId), mark(1, 0, Fate::Retrying, 503, 1),
                   mark(1, 1, Fate::Sent, 201), mark(3, 1, Fate::Sent, 201)};
    table.apply(early);
    EXPECT_EQ(table.size(), 0u);
    StationBatch rows;
    TempDir dir;
    const Log log = writeLog(dir, {{0x00, "x"}, {0x00, "y"}, {0x00, ""}}, 0);
    rows.sets = {log.path};
    rows.frames = {rowEvent(0, {0x00, "x"}, 0, std::nullopt, log.offsets[0]),
                   rowEvent(1, {0x00, "y"}, 0, "1", log.offsets[1]),
                   rowEvent(2, {0x00, ""}, 2002, std::nullopt, log.offsets[2])};
    rows.marks = {mark(1, 0, Fate::Sent, 202)};
    table.apply(rows);
    const std::vector<std::vector<std::string>> cells = {{"not sent: no NORAD ID", "waiting"},
                                                         {"sent 202", "sent 201"},
                                                         {"not sent: empty", "not sent: empty"}};
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t s = 0; s < 2; ++s)
            EXPECT_EQ(table.cell(r, 8 + s), cells[r][s]) << r << "," << s;
    // The fourth row's mark waits for it still.
    StationBatch fourth;
    fourth.frames = {rowEvent(3, {0x00, "z"}, 0, "1", 0)};
    table.apply(fourth);
    EXPECT_EQ(table.cell(3, 8), "waiting");
    EXPECT_EQ(table.cell(3, 9), "sent 201");
    table.forwardingEnded();
    EXPECT_EQ(table.cell(0, 9), "left");
    EXPECT_EQ(table.cell(2, 8), "not sent: empty");
    const std::string details = table.details(2, submit::Station());
    EXPECT_NE(details.find("Not sent: an empty frame has nothing for a server to take\n"),
              std::string::npos)
        << details;
    EXPECT_NE(details.find("  http://a/: not sent: empty\n"), std::string::npos) << details;
}

// A state says why a frame waits or failed when no answer came: the attempt's transport goes
// from the forwarder's event through the queue into the cell.
TEST(FrameTable, AStateWithoutAnAnswerSaysWhy) {
    using T = submit::PostResult::Transport;
    struct Case {
        Fate fate;
        T transport;
        int seconds;
        const char* cell;
    };
    const Case cases[] = {
        {Fate::Retrying, T::NotReached, 1, "retry in 1 s (no connection)"},
        {Fate::RetryingLater, T::NotReached, 8, "retrying every 8 s (no connection)"},
        {Fate::Refused, T::Unsendable, 0, "certificate refused"},
        {Fate::Unknown, T::Unknown, 0, "unknown: no answer"}};
    FrameTable table({"http://a/"});
    StationEvents events;
    const std::string plain = "x";
    const LiveFrame frame{0x00, plain};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        events.frameRecorded({frame, plain, static_cast<std::int64_t>(i), 0, "1", 0});
    const std::string file = "pass.csv", time = "2026-12-16T17:23:01.123Z";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        submit::PostResult result;
        result.transport = cases[i].transport;
        result.error = "what the client said";
        const submit::SubmitFrame f{0, plain, "line " + std::to_string(i + 2), 0};
        const submit::FrameRef ref{file, f, time};
        events.frameAtServer({0,
                              "http://a/",
                              static_cast<std::int64_t>(i),
                              ref,
                              cases[i].fate,
                              &result,
                              cases[i].seconds,
                              nullptr,
                              {}});
    }
    table.apply(events.take());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(table.cell(i, 8), cases[i].cell) << i;
}

TEST(FrameTable, DetailsReadTheWholeFrameBackAndKeepTheLatestAnswers) {
    TempDir dir;
    std::string info;
    for (int i = 0; i < 40; ++i)
        info += static_cast<char>(0xB0 + i); // escapes in the .csv's hex are none, in KISS some
    const std::string plain = ax25UiFrame({{"CQ", 0}, {"DP0ABC", 2}}, info);
    const std::vector<model::TypedFrame> frames = {{0x00, model::escape(plain)},
                                                   {0x00, model::escape("\xC0\xC0")}};
    const Millis first = 1797441781123;
    const Log log = writeLog(dir, frames, first);
    FrameTable table({"http://a/"});
    StationBatch batch;
    batch.frames = {rowEvent(0, frames[0], first, "43880", log.offsets[0]),
                    rowEvent(1, frames[1], first + 1001, std::nullopt, log.offsets[1])};
    batch.sets = {log.path};
    batch.marks = {mark(0, 0, Fate::Sent, 201)};
    table.apply(batch);

    submit::Station station;
    station.callsign = "DL0ABC";
    station.latitude = "49.73145N";
    station.longitude = "8.95564E";
    station.noradId = "43880";
    const std::string details = table.details(0, station);
    std::string hexLines;
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        std::string line = model::groups(plain.substr(at, 16));
        line.pop_back();
        hexLines += line + "\n";
    }
    EXPECT_TRUE(details.starts_with("Frame 1, " + log.path + " line 2, received " +
                                    model::isoTime(first) + ", KISS port 0, " +
                                    std::to_string(plain.size()) + " bytes\n" + hexLines))
        << details;
    EXPECT_NE(details.find("  noradID=43880\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  source=DL0ABC\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  frame=" + model::hex(plain) + "\n"), std::string::npos) << details;
    EXPECT_NE(details.find("  http://a/: sent 201; HTTP 201"), std::string::npos) << details;

    const std::string second = table.details(1, station);
    EXPECT_NE(second.find("C0 C0\n"), std::string::npos) << second;
    EXPECT_NE(second.find("Not sent: no NORAD ID"), std::string::npos) << second;
    EXPECT_NE(second.find("  http://a/: waiting\n"), std::string::npos) << second;

    // Rows of a later set of files are read back from its .csv, their lines counted in it.
    TempDir later;
    const Log next = writeLog(later, {{0x00, model::escape("\x01\x02")}}, first + 5000);
    StationBatch split;
    split.sets = {next.path};
    split.frames = {
        rowEvent(2, {0x00, model::escape("\x01\x02")}, first + 5000, "43880", next.offsets[0])};
    split.frames[0].set = 1;
    table.apply(split);
    EXPECT_EQ(table.setOf(2), 1u);
    EXPECT_EQ(table.firstRowOf(1), 2u);
    const std::string third = table.details(2, station);
    EXPECT_TRUE(third.starts_with("Frame 3, " + next.path + " line 2, received " +
                                  model::isoTime(first + 5000)))
        << third;
    EXPECT_NE(third.find("\n01 02\n"), std::string::npos) << third;

    // A .csv gone since: said so, the row kept.
    FrameTable gone({"http://a/"});
    StationBatch goneBatch;
    goneBatch.sets = {dir / "gone.csv"};
    goneBatch.frames = {rowEvent(0, frames[0], first, "43880", log.offsets[0])};
    gone.apply(goneBatch);
    const std::string lost = gone.details(0, station);
    EXPECT_NE(lost.find("(its row cannot be read back: "), std::string::npos) << lost;
}

TEST(FrameTable, AnswersAreKeptForTheLatestFramesOnly) {
    TempDir dir;
    test::writeFile(dir / "x.csv", std::string(kFrameLogHeader) + "\r\n" + model::isoTime(0) +
                                       model::csvRowAfterTime({0x00, "x"}) + "\r\n");
    const std::uint64_t offset = kFrameLogHeader.size() + 2;
    const std::size_t n = FrameTable::kAnswersKept + 1;
    FrameTable table({"http://a/"});
    StationBatch batch;
    batch.sets = {dir / "x.csv"};
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = static_cast<std::int64_t>(i);
        batch.frames.push_back(rowEvent(row, {0x00, "x"}, 0, "1", offset));
        batch.marks.push_back(mark(row, 0, Fate::Sent, 201));
    }
    table.apply(batch);
    // Every row keeps its state; only the latest keep the server's answer.
    EXPECT_EQ(table.cell(0, 8), "sent 201");
    EXPECT_EQ(table.cell(n - 1, 8), "sent 201");
    const submit::Station station;
    EXPECT_EQ(table.details(0, station).find("; HTTP 201"), std::string::npos);
    EXPECT_NE(table.details(1, station).find("; HTTP 201"), std::string::npos);
}

// ---- the words of a frame's fate

TEST(FateWords, AsACellShowsThem) {
    auto answered = [](int status) {
        submit::PostResult r;
        r.status = status;
        return r;
    };
    auto transport = [](submit::PostResult::Transport t) {
        submit::PostResult r;
        r.transport = t;
        return r;
    };
    const submit::PostResult r201 = answered(201), r503 = answered(503), r400 = answered(400),
                             r302 = answered(302),
                             refused = transport(submit::PostResult::Transport::NotReached),
                             cut = transport(submit::PostResult::Transport::Unknown),
                             cert = transport(submit::PostResult::Transport::Unsendable);
    struct Case {
        Fate fate;
        const submit::PostResult* result;
        int seconds;
        const char* words;
    };
    const Case cases[] = {
        {Fate::Waiting, nullptr, 0, "waiting"},
        {Fate::WouldSend, nullptr, 0, "would send"},
        {Fate::Sent, &r201, 0, "sent 201"},
        {Fate::AlreadySent, nullptr, 0, "already sent"},
        {Fate::Retrying, &r503, 4, "retry in 4 s (503)"},
        {Fate::Retrying, &refused, 1, "retry in 1 s (no connection)"},
        {Fate::RetryingLater, &r503, 8, "retrying every 8 s (503)"},
        {Fate::RetryingLater, &refused, 120, "retrying every 2 min (no connection)"},
        {Fate::SetAside, &r503, 300, "set aside, retrying every 5 min (503)"},
        {Fate::Left, nullptr, 0, "left"},
        {Fate::Unknown, &cut, 0, "unknown: no answer"},
        {Fate::Refused, &r400, 0, "refused 400"},
        {Fate::Refused, &r302, 0, "refused 302"},
        {Fate::Refused, &cert, 0, "certificate refused"},
        {Fate::Unrecorded, &r201, 0, "sent 201, not in the ledger"},
        {Fate::NoNoradId, nullptr, 0, "not sent: no NORAD ID"},
        {Fate::Empty, nullptr, 0, "not sent: empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fateWords(c.fate, c.result, c.seconds), c.words) << c.words;
}

TEST(FateWords, RowOfALineName) {
    EXPECT_EQ(rowOf("line 2"), 0);
    EXPECT_EQ(rowOf("line 10001"), 9999);
}

} // namespace
} // namespace kisshex::station
