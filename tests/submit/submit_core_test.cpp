// The submission's parts without a network: times, coordinates, the frames of each kind of
// input, the ledger, and the retry rules driven through a run with a scripted poster.

#include <atomic>
#include <chrono>
#include <set>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#endif

#include "frame_log.h"
#include "frame_sources.h"
#include "io_error.h"
#include "ledger.h"
#include "ledger_file.h"
#include "models.h"
#include "retry.h"
#include "shown_text.h"
#include "sids.h"
#include "submission.h"
#include "test_support.h"

namespace kisshex::submit {
namespace {

using model::bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// ---- times

TEST(IsoTime, FormatsAsTheCalendarSays) {
    const Millis cases[] = {0,
                            1,
                            999,
                            86399999,
                            951782400000,
                            951868799999,
                            1683099536077,
                            1797441781123,
                            kLastMillis,
                            4102444800000};
    for (Millis t : cases)
        EXPECT_EQ(formatIsoMillis(t), model::isoTime(t)) << t;
    // Every day of four years, leap day included, at an odd time of day.
    for (Millis day = 19000; day < 19000 + 4 * 366; ++day) {
        const Millis t = day * 86400000 + 45296789;
        ASSERT_EQ(formatIsoMillis(t), model::isoTime(t)) << t;
        ASSERT_EQ(parseIsoUtc(model::isoTime(t)), t) << t;
    }
}

TEST(IsoTime, ReadsUtcTimesOnly) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Millis> expected;
    };
    const Case cases[] = {
        {"milliseconds", "2023-05-03T07:38:56.077Z", 1683099536077},
        {"no fraction", "2023-05-03T07:38:56Z", 1683099536000},
        {"one decimal", "2023-05-03T07:38:56.5Z", 1683099536500},
        {"digits past ms dropped", "2023-05-03T07:38:56.0779999Z", 1683099536077},
        {"zero offset", "2023-05-03T07:38:56.077+00:00", 1683099536077},
        {"leap day", "2024-02-29T00:00:00Z", 1709164800000},
        {"last", "9999-12-31T23:59:59.999Z", kLastMillis},
        {"no leap day", "2023-02-29T00:00:00Z", std::nullopt},
        {"other offset", "2023-05-03T07:38:56+01:00", std::nullopt},
        {"no zone", "2023-05-03T07:38:56", std::nullopt},
        {"space for T", "2023-05-03 07:38:56Z", std::nullopt},
        {"empty fraction", "2023-05-03T07:38:56.Z", std::nullopt},
        {"hour 24", "2023-05-03T24:00:00Z", std::nullopt},
        {"leap second", "2016-12-31T23:59:60Z", std::nullopt},
        {"before 1970", "1969-12-31T23:59:59Z", std::nullopt},
        {"month 13", "2023-13-01T00:00:00Z", std::nullopt},
        {"trailing", "2023-05-03T07:38:56Zx", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIsoUtc(c.text), c.expected) << c.name;
}

// ---- station fields

TEST(Sids, CoordinatesKeepTheirDigits) {
    struct Case {
        const char* text;
        Axis axis;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"49.73145", Axis::Latitude, "49.73145N"},
        {"-33.5", Axis::Latitude, "33.5S"},
        {"+8.95564", Axis::Longitude, "8.95564E"},
        {"-8.95564", Axis::Longitude, "8.95564W"},
        {"8.95564E", Axis::Longitude, "8.95564E"},
        {"8.95564w", Axis::Longitude, "8.95564W"},
        {"49.731450", Axis::Latitude, "49.731450N"},
        {"-0.0", Axis::Latitude, "0.0N"},
        {"90", Axis::Latitude, "90N"},
        {"-180.000000", Axis::Longitude, "180.000000W"},
        {"90.000001", Axis::Latitude, std::nullopt},
        {"180.5", Axis::Longitude, std::nullopt},
        {"1.1234567", Axis::Latitude, std::nullopt},
        {"49.7E", Axis::Latitude, std::nullopt},
        {"8.9N", Axis::Longitude, std::nullopt},
        {"-8.9W", Axis::Longitude, std::nullopt},
        {".5", Axis::Latitude, std::nullopt},
        {"5.", Axis::Latitude, std::nullopt},
        {"1e1", Axis::Latitude, std::nullopt},
        {"", Axis::Latitude, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sidsCoordinate(c.text, c.axis), c.expected) << c.text;
}

TEST(Sids, NoradIds) {
    EXPECT_EQ(noradIdOf("43880"), "43880");
    EXPECT_EQ(noradIdOf("07530"), "7530");
    EXPECT_EQ(noradIdOf("0"), std::nullopt);
    EXPECT_EQ(noradIdOf("-1"), std::nullopt);
    EXPECT_EQ(noradIdOf("12a"), std::nullopt);
    EXPECT_EQ(noradIdOf("1234567890"), std::nullopt);
}

// ---- inputs

// Every frame of a file to submit, and what it held outside frames.
struct ReadBack {
    std::vector<SubmitFrame> frames;
    OutsideFrames outside;
};

ReadBack readBack(const std::string& path, std::optional<Millis> time = std::nullopt) {
    ReadBack r;
    r.outside = FileFrames(path, time).read([&](const SubmitFrame& f) {
        r.frames.push_back(f);
        return true;
    });
    return r;
}

std::vector<SubmitFrame> loadFrames(const std::string& path, InputKind kind,
                                    std::optional<Millis> time) {
    EXPECT_EQ(inputKindOf(path), kind);
    return readBack(path, time).frames;
}

class FrameSources : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& content) {
        writeFile(dir / name, content);
        return dir / name;
    }
    // The message a refused file gives, or "" when it was read.
    std::string refusal(const std::string& name, const std::string& content,
                        std::optional<Millis> time = std::nullopt) {
        try {
            loadFrames(file(name, content), inputKindOf(name), time);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    TempDir dir;
};

const std::string kHeader = "time_utc,kiss_port,kiss_command,bytes,hex\n";

TEST_F(FrameSources, FrameLogRowsOfCommandZero) {
    const std::string path =
        file("pass.csv", kHeader + "2026-12-16T17:23:01.123Z,0,0,3,C0DB05\r\n"
                                   "2026-12-16T17:23:01.200Z,0,9,8,0000019B28A3C4B3\n"
                                   "2026-12-16T17:23:02.000Z,1,0,1,ff\n"
                                   "2026-12-16T17:23:03.000Z,0,0,0,\n");
    const auto frames = loadFrames(path, InputKind::FrameLog, std::nullopt);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].plain, bytes({0xC0, 0xDB, 0x05}));
    EXPECT_EQ(frames[0].received, *parseIsoUtc("2026-12-16T17:23:01.123Z"));
    EXPECT_EQ(frames[0].where, "line 2");
    EXPECT_EQ(frames[1].plain, bytes({0xFF}));
    EXPECT_EQ(frames[1].where, "line 4");
    EXPECT_EQ(frames[2].plain, "");
}

TEST_F(FrameSources, FrameLogRefusalsNameTheLine) {
    const std::string row = "2026-12-16T17:23:01.123Z,0,0,2,ABCD\n";
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"no header", row,
         "line 1: the header time_utc,kiss_port,kiss_command,bytes,hex is missing"},
        {"bytes not hex's", kHeader + row + "2026-12-16T17:23:01.123Z,0,0,3,ABCD\n",
         "line 3: bytes does not match hex (2 bytes in hex)"},
        {"odd hex", kHeader + "2026-12-16T17:23:01.123Z,0,0,1,ABC\n",
         "line 2: hex is not hexadecimal bytes"},
        {"bad time", kHeader + "2026-12-16 17:23:01,0,0,2,ABCD\n",
         "line 2: time_utc is not an ISO 8601 UTC time"},
        {"six fields", kHeader + "2026-12-16T17:23:01.123Z,0,0,2,ABCD,x\n",
         "line 2: not a row of time_utc,kiss_port,kiss_command,bytes,hex"},
        {"blank line", kHeader + row + "\n" + row,
         "line 3: not a row of time_utc,kiss_port,kiss_command,bytes,hex"},
        {"port 16", kHeader + "2026-12-16T17:23:01.123Z,16,0,2,ABCD\n",
         "line 2: kiss_port and kiss_command must be numbers from 0 to 15"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal("log.csv", c.content), c.message) << c.name;
}

// A capture creates its frame log empty and appends a row per frame: a timer's --submit meets it
// at any point. What is not a whole line yet has not been written, not damaged.
TEST_F(FrameSources, AFrameLogBeingWrittenHoldsTheFramesOfItsWholeLines) {
    const std::string row = "2026-12-16T17:23:01.123Z,0,0,2,ABCD\n";
    struct Case {
        const char* name;
        std::string content;
        std::size_t frames;
    };
    const Case cases[] = {
        {"no bytes yet", "", 0},
        {"the header being written", kHeader.substr(0, 12), 0},
        {"the header without its end", kHeader.substr(0, kHeader.size() - 1), 0},
        {"the header alone", kHeader, 0},
        {"a row being written", kHeader + row + row.substr(0, 20), 1},
        {"a row without its end", kHeader + row + row.substr(0, row.size() - 1), 1},
        {"CR LF, the last without LF",
         kHeader + "2026-12-16T17:23:01.123Z,0,0,2,ABCD\r\n" +
             "2026-12-16T17:23:01.124Z,0,0,2,ABCD\r",
         1},
    };
    for (const Case& c : cases) {
        const std::string path = file("log.csv", c.content);
        std::vector<SubmitFrame> frames;
        EXPECT_NO_THROW(frames = loadFrames(path, InputKind::FrameLog, std::nullopt)) << c.name;
        EXPECT_EQ(frames.size(), c.frames) << c.name;
    }
}

TEST_F(FrameSources, CaptureTimestampFramesGiveTheTimes) {
    // The timestamp's bytes include C0 and DB, stored escaped.
    const std::uint64_t t1 = 0x0000018700C0DBCDull, t2 = 1797441781123ull;
    const std::string a = bytes({0x82, 0xA0, 0xC0, 0x05}), b = bytes({0xDB}), c = "c";
    const std::string capture = model::timestampFrame(t1) + model::kissFrame(0x00, a) +
                                model::kissFrame(0x00, b) + model::kissFrame(0x06, "x") +
                                model::timestampFrame(t2) + model::kissFrame(0x10, c);
    ASSERT_NE(capture.find("\xDB\xDC\xDB\xDD"), std::string::npos);
    const auto frames = loadFrames(file("pass.kss", capture), InputKind::Capture, std::nullopt);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].plain, a);
    EXPECT_EQ(formatIsoMillis(frames[0].received), model::isoTime(t1));
    EXPECT_EQ(frames[0].where, "frame 2");
    EXPECT_EQ(frames[1].plain, b);
    EXPECT_EQ(frames[1].received, static_cast<Millis>(t1));
    EXPECT_EQ(frames[2].plain, c);
    EXPECT_EQ(formatIsoMillis(frames[2].received), model::isoTime(t2));
    EXPECT_EQ(frames[2].where, "frame 6");
}

TEST_F(FrameSources, TheTimestampOfTheExample) {
    const std::string capture =
        bytes({0xC0, 0x09, 0x00, 0x00, 0x01, 0x87, 0xE0, 0x8C, 0xCA, 0xCD, 0xC0}) +
        model::kissFrame(0x00, "x");
    const auto frames = loadFrames(file("a.kss", capture), InputKind::Capture, std::nullopt);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(formatIsoMillis(frames[0].received), "2023-05-03T07:38:56.077Z");
}

// A capture is read as a KISS receiver reads it; what the .HEX conversion would make of the
// same bytes does not matter here.
TEST_F(FrameSources, FragmentsOfACaptureAreNotFrames) {
    const Millis time = 1797441781123;
    const std::string stamp = model::timestampFrame(1683099536077);
    struct Case {
        const char* name;
        std::string capture;
    };
    const Case cases[] = {
        {"starts inside a frame", bytes({0x20, 0x41, 0x42, 0x43}) + model::kissFrame(0, "x")},
        {"FENDs in a row", bytes({0xC0, 0xC0, 0x00, 0x41, 0x42, 0xC0})},
        {"many FENDs between frames",
         bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0xC0, 0x10, 0x42, 0xC0, 0xC0})},
        {"frames sharing FENDs", bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0})},
        {"ends inside a frame", model::kissFrame(0, "x") + bytes({0xC0, 0x00, 0x41})},
        {"ends after a type byte", model::kissFrame(0, "x") + bytes({0xC0, 0x00})},
        {"stray bytes, then a stamp",
         bytes({0xDB, 0xDC, 0x05}) + stamp + model::kissFrame(0, bytes({0xC0, 0xDB}))},
        {"only stray bytes", "abc"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        const model::Framing expected = model::receiverFraming(c.capture);
        const ReadBack read = readBack(file("pass.kss", c.capture), time);
        std::vector<model::Reception> got;
        for (const SubmitFrame& f : read.frames)
            got.push_back({f.received, f.plain, f.port.value_or(-1)});
        EXPECT_EQ(got, model::receptions(expected, time)) << c.name;
        EXPECT_EQ(read.outside.strayBytes, expected.strayBytes) << c.name;
        EXPECT_EQ(read.outside.unfinished, expected.unfinished) << c.name;
    }
    // The two examples, spelled out.
    auto plainOf = [&](const std::string& capture) {
        std::vector<std::string> plain;
        for (const SubmitFrame& f : readBack(file("x.kss", capture), time).frames)
            plain.push_back(f.plain);
        return plain;
    };
    EXPECT_EQ(plainOf(bytes({0x20, 0x41, 0x42, 0x43, 0xC0, 0x00, 0x44, 0xC0})),
              std::vector<std::string>{"D"});
    EXPECT_EQ(plainOf(bytes({0xC0, 0xC0, 0x00, 0x41, 0x42, 0xC0})), std::vector<std::string>{"AB"});
}

TEST_F(FrameSources, CaptureRefusals) {
    const Millis time = 1797441781123;
    EXPECT_EQ(refusal("a.kss", model::kissFrame(0, "x") + model::kissFrame(0, "y")),
              "it holds no timestamp frames; give the reception time with --time");
    EXPECT_EQ(refusal("b.kss", model::kissFrame(0, "x") + model::timestampFrame(5) +
                                   model::kissFrame(0, "y")),
              "frame 1: a data frame before the first timestamp frame; give its time with --time");
    EXPECT_EQ(refusal("c.kss", model::timestampFrame(5) + model::kissFrame(9, "1234567") +
                                   model::kissFrame(0, "y")),
              "frame 2: a timestamp frame of 7 bytes; it must hold 8");
    // With --time the frames before the first timestamp frame take it.
    const auto frames =
        loadFrames(file("e.kss", model::kissFrame(0, "x") + model::timestampFrame(5) +
                                     model::kissFrame(0, "y")),
                   InputKind::Capture, time);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].received, time);
    EXPECT_EQ(frames[1].received, 5);
}

TEST_F(FrameSources, HexAndTextNeedTheTime) {
    const Millis time = 1797441781123;
    EXPECT_EQ(refusal("a.HEX", "41 42 \r\n"), "it holds no reception times; give them with --time");
    EXPECT_EQ(refusal("a.txt", "::\n41\n"), "it holds no reception times; give them with --time");

    auto hex = loadFrames(file("b.HEX", "41 C0 \r\n\r\nDB \r\n"), InputKind::HexFile, time);
    ASSERT_EQ(hex.size(), 3u);
    EXPECT_EQ(hex[0].plain, bytes({0x41, 0xC0}));
    EXPECT_EQ(hex[1].plain, "");
    EXPECT_EQ(hex[2].plain, bytes({0xDB}));
    EXPECT_EQ(hex[2].where, "line 3");
    EXPECT_EQ(hex[2].received, time);
    EXPECT_EQ(refusal("c.hex", "41 \r\n41 42\r\n", time),
              "line 2: not a .HEX line (two uppercase hexadecimal digits and a space a byte)");
    EXPECT_EQ(refusal("d.hex", "4a \r\n", time),
              "line 1: not a .HEX line (two uppercase hexadecimal digits and a space a byte)");

    auto txt =
        loadFrames(file("e.txt", "head\n:: one\n0a ff\nx\n::\nC0\n"), InputKind::TextDump, time);
    ASSERT_EQ(txt.size(), 2u);
    EXPECT_EQ(txt[0].plain, bytes({0x0A, 0xFF}));
    EXPECT_EQ(txt[0].where, "line 3");
    EXPECT_EQ(txt[1].plain, bytes({0xC0}));
    EXPECT_EQ(txt[1].where, "line 6");
    EXPECT_EQ(refusal("f.txt", "::\n0a ff\n::\n0aff\n", time),
              "line 4: the data line is not hexadecimal bytes separated by single spaces");
}

// ---- the ledger

const std::string kLedgerHeader = "url,norad_id,timestamp,frame,sent_utc,http_status\n";

Ledger openLedger(const std::string& path, Ledger::Mode mode = Ledger::Mode::Append) {
    return Ledger(
        path, mode, [] {}, [] { return true; });
}

TEST(LedgerTest, RecordsAndFindsFrames) {
    TempDir dir;
    const std::string path = dir / "data/kisshex/submitted.csv";
    const LedgerKey key{"https://x.example/a,b", "43880", "2026-12-16T17:23:01.123Z", "C0DB05"};
    {
        Ledger ledger = openLedger(path);
        EXPECT_FALSE(ledger.contains(key));
        ledger.record(key, 1797441782000, 201);
        EXPECT_TRUE(ledger.contains(key));
    }
    EXPECT_EQ(readFile(path), kLedgerHeader + "\"https://x.example/a,b\",43880,2026-12-16T17:23:"
                                              "01.123Z,C0DB05,2026-12-16T17:23:02.000Z,201\n");
    Ledger again = openLedger(path);
    EXPECT_TRUE(again.contains(key));
    EXPECT_TRUE(again.problems().empty());
    // Another server, satellite, time or frame is another reception.
    for (auto part :
         {&LedgerKey::url, &LedgerKey::noradId, &LedgerKey::timestamp, &LedgerKey::hex}) {
        LedgerKey other = key;
        other.*part += "0";
        EXPECT_FALSE(again.contains(other)) << other.*part;
    }
}

TEST(LedgerTest, DamagedLinesAreReportedAndIgnored) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const std::string good = "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,201";
    const std::string middle = "http://a/,1,2026-12-16T17:23:01.124Z,AB,2026-12-16T17:23:0";
    const std::string cut = "http://a/,1,2026-12-16T17:23:01.125Z,CD,2026-12-16T17:23:02.000Z,20";
    writeFile(path, kLedgerHeader + good + "\n" + middle + "\n" + cut);
    const LedgerKey cutKey{"http://a/", "1", "2026-12-16T17:23:01.125Z", "CD"};
    {
        Ledger dry = openLedger(path, Ledger::Mode::Read);
        EXPECT_EQ(dry.size(), 1u);
        EXPECT_FALSE(dry.contains(cutKey));
        ASSERT_EQ(dry.problems().size(), 2u);
        EXPECT_EQ(dry.problems()[0],
                  "line 3 is damaged and ignored; the frame it recorded may be sent again");
        EXPECT_EQ(dry.problems()[1], "line 4 was cut short (a run was stopped while writing it?) "
                                     "and is ignored; the frame it recorded may be sent again");
    }
    EXPECT_EQ(readFile(path), kLedgerHeader + good + "\n" + middle + "\n" + cut); // untouched
    {
        Ledger ledger = openLedger(path);
        ledger.record(cutKey, 1797441782000, 202);
    }
    EXPECT_EQ(readFile(path), kLedgerHeader + good + "\n" + middle + "\n" +
                                  "http://a/,1,2026-12-16T17:23:01.125Z,CD,"
                                  "2026-12-16T17:23:02.000Z,202\n");
}

TEST(LedgerTest, AWholeLastLineWithoutItsEndIsKept) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const std::string good = "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,201";
    writeFile(path, kLedgerHeader + good);
    {
        Ledger ledger = openLedger(path);
        EXPECT_TRUE(ledger.problems().empty());
        ledger.record({"http://a/", "1", "2026-12-16T17:23:01.123Z", "CD"}, 1797441782000, 201);
    }
    EXPECT_EQ(readFile(path), kLedgerHeader + good + "\n" +
                                  "http://a/,1,2026-12-16T17:23:01.123Z,CD,"
                                  "2026-12-16T17:23:02.000Z,201\n");
}

TEST(LedgerTest, OtherFilesAreNotTakenForALedger) {
    TempDir dir;
    writeFile(dir / "pass.csv", "time_utc,kiss_port,kiss_command,bytes,hex\n");
    EXPECT_THROW(openLedger(dir / "pass.csv"), LedgerError);
    EXPECT_EQ(readFile(dir / "pass.csv"), "time_utc,kiss_port,kiss_command,bytes,hex\n");
    // A header cut short is a new ledger.
    writeFile(dir / "cut.csv", "url,norad_id,time");
    openLedger(dir / "cut.csv");
    EXPECT_EQ(readFile(dir / "cut.csv"), kLedgerHeader);
    // A dry run creates nothing.
    Ledger dry = openLedger(dir / "none/submitted.csv", Ledger::Mode::Read);
    EXPECT_EQ(dry.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

// Two runs at once (two captures forwarding, a --submit from a timer) each read what the
// other appended before they check a frame.
TEST(LedgerTest, RunsAtOnceSeeEachOthersLines) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const LedgerKey one{"http://a/", "1", "2026-12-16T17:23:01.123Z", "AB"};
    const LedgerKey two{"http://a/", "1", "2026-12-16T17:23:01.124Z", "CD"};
    Ledger first = openLedger(path);
    Ledger second = openLedger(path);
    first.record(one, 1797441782000, 201);
    EXPECT_TRUE(second.contains(one));
    second.record(two, 1797441782001, 201);
    EXPECT_TRUE(first.contains(two));
    EXPECT_EQ(readFile(path),
              kLedgerHeader +
                  "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,201\n"
                  "http://a/,1,2026-12-16T17:23:01.124Z,CD,2026-12-16T17:23:02.001Z,201\n");
    // A dry run sees them too.
    Ledger dry = openLedger(path, Ledger::Mode::Read);
    const LedgerKey three{"http://a/", "1", "2026-12-16T17:23:01.125Z", "EF"};
    first.record(three, 1797441782002, 201);
    EXPECT_TRUE(dry.contains(three));
}

// A run reading the lines holds their lock shared; a line is appended only under the lock
// held alone, so a reader never meets half a line.
TEST(LedgerTest, AnAppendWaitsForARunReadingTheLines) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    Ledger ledger = openLedger(path);
    FileHandle reader = openLedgerFile(path, false, false);
    ASSERT_TRUE(lockLedgerLines(
        reader, false, [] {}, [] { return true; }));
    std::atomic<bool> recorded = false;
    std::thread run([&] {
        ledger.record({"http://a/", "1", "2026-12-16T17:23:01.123Z", "AB"}, 1797441782000, 201);
        recorded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(recorded);
    EXPECT_EQ(readFile(path), kLedgerHeader);
    unlockLedgerLines(reader);
    run.join();
    EXPECT_TRUE(recorded);
    EXPECT_EQ(readFile(path),
              kLedgerHeader +
                  "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,201\n");
}

// A server's turn keeps other runs from checking and sending to that server, and only that one.
TEST(LedgerTest, AServersTurnIsOneRunsAtATime) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    Ledger first = openLedger(path);
    Ledger second = openLedger(path);
    auto turn = first.turn(
        "http://a/api", [] {}, [] { return true; });
    ASSERT_TRUE(turn);
    bool waited = false;
    // Another server's turn is free; the same server in another spelling is not.
    EXPECT_TRUE(second.turn(
        "http://b/api", [&] { waited = true; }, [] { return true; }));
    EXPECT_FALSE(waited);
    int asked = 0;
    EXPECT_FALSE(second.turn(
        "HTTP://user:pw@A/api", [&] { waited = true; }, [&] { return ++asked < 5; }));
    EXPECT_TRUE(waited);
    std::atomic<bool> taken = false;
    std::thread other([&] {
        auto t = second.turn(
            "http://a/api", [] {}, [] { return true; });
        taken = t.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    turn.reset();
    other.join();
    EXPECT_TRUE(taken);
}

// Runs of an earlier version on the same ledger lock a server's slot where this one does, so
// that the two take turns: 846862 is where they lock SatNOGS DB's.
TEST(LedgerTest, AServersTurnIsTheSlotEarlierVersionsLock) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    Ledger ledger = openLedger(path);
    FileHandle earlier = openLedgerFile(path, true, false);
    ASSERT_TRUE(lockLedgerSlot(
        earlier, 846862, [] {}, [] { return true; }));
    int asked = 0;
    EXPECT_FALSE(ledger.turn(
        "https://db.satnogs.org/api/telemetry/", [] {}, [&] { return ++asked < 3; }));
    EXPECT_TRUE(ledger.turn(
        "https://db.example.org/api/telemetry/", [] {}, [] { return false; }));
    unlockLedgerSlot(earlier, 846862);
    EXPECT_TRUE(ledger.turn(
        "https://db.satnogs.org/api/telemetry/", [] {}, [] { return false; }));
}

TEST(LedgerTest, SchemeAndHostInAnyCaseAreOneServer) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    Ledger ledger = openLedger(path);
    ledger.record({"HTTPS://DB.Example.org/api/Telemetry/", "1", "2026-12-16T17:23:01.123Z", "AB"},
                  1797441782000, 201);
    Ledger again = openLedger(path, Ledger::Mode::Read);
    for (Ledger* l : {&ledger, &again}) {
        EXPECT_TRUE(l->contains(
            {"https://db.example.org/api/Telemetry/", "1", "2026-12-16T17:23:01.123Z", "AB"}));
        // The path is the server's own.
        EXPECT_FALSE(l->contains(
            {"https://db.example.org/api/telemetry/", "1", "2026-12-16T17:23:01.123Z", "AB"}));
    }
}

// What a run learns lets go once the frames that could meet it again are past; what was there at
// the opening stays.
TEST(LedgerTest, KeysLearnedWhileRunningAreLetGoBehindTheFrames) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const LedgerKey old{"http://a/", "1", "2026-12-16T17:00:00.000Z", "AB"};
    const LedgerKey mine{"http://a/", "1", "2026-12-16T17:23:01.123Z", "CD"};
    const LedgerKey otherServer{"http://b/", "1", "2026-12-16T17:23:01.123Z", "CD"};
    { openLedger(path).record(old, 1797441782000, 201); }
    Ledger ledger = openLedger(path);
    ledger.record(mine, 1797441782000, 201);
    ledger.record(otherServer, 1797441782000, 201);
    const Millis mineAt = *parseIsoUtc(mine.timestamp);
    ledger.forgetBefore("http://a/", mineAt);
    EXPECT_TRUE(ledger.contains(mine));
    ledger.forgetBefore("http://a/", mineAt + 1);
    EXPECT_FALSE(ledger.contains(mine));
    EXPECT_TRUE(ledger.contains(otherServer));
    EXPECT_TRUE(ledger.contains(old));
}

// A ledger opened for some servers keeps their lines only.
TEST(LedgerTest, ARunKeepsItsServersLinesOnly) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const LedgerKey a{"http://a/", "1", "2026-12-16T17:23:01.123Z", "AB"};
    const LedgerKey b{"http://b/", "1", "2026-12-16T17:23:01.123Z", "AB"};
    {
        Ledger all = openLedger(path);
        all.record(a, 1797441782000, 201);
        all.record(b, 1797441782000, 201);
    }
    Ledger onlyA(
        path, Ledger::Mode::Read, [] {}, [] { return true; }, {"HTTP://A/"});
    EXPECT_EQ(onlyA.size(), 1u);
    EXPECT_TRUE(onlyA.contains(a));
}

#ifndef _WIN32
// An older kisshex holds the file locked for its whole run: a run waits for it to end.
TEST(LedgerTest, ARunOfAnOlderVersionIsWaitedFor) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    writeFile(path, kLedgerHeader);
    FileHandle older(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(older.get(), LOCK_EX), 0);
    std::atomic<bool> waited = false, opened = false;
    std::thread run([&] {
        Ledger ledger(
            path, Ledger::Mode::Append, [&] { waited = true; }, [] { return true; });
        opened = true;
    });
    while (!waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(opened);
    older = FileHandle();
    run.join();
    EXPECT_TRUE(opened);
}
#endif

TEST(LedgerTest, ALedgerWithCrLfLinesIsRead) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const std::string crLfHeader = kLedgerHeader.substr(0, kLedgerHeader.size() - 1) + "\r\n";
    const std::string good = "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,201";
    writeFile(path, crLfHeader + good + "\r\n");
    const LedgerKey key{"http://a/", "1", "2026-12-16T17:23:01.123Z", "AB"};
    const LedgerKey next{"http://a/", "1", "2026-12-16T17:23:01.123Z", "CD"};
    {
        Ledger ledger = openLedger(path);
        EXPECT_TRUE(ledger.problems().empty());
        EXPECT_TRUE(ledger.contains(key));
        ledger.record(next, 1797441782000, 201);
    }
    EXPECT_EQ(readFile(path), crLfHeader + good + "\r\n" +
                                  "http://a/,1,2026-12-16T17:23:01.123Z,CD,"
                                  "2026-12-16T17:23:02.000Z,201\n");
    Ledger again = openLedger(path, Ledger::Mode::Read);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_TRUE(again.problems().empty());
}

// What a server refused is kept in a file of its own beside the ledger, shared by runs as the
// ledger is; the ledger itself stays as every version reads it.
TEST(LedgerTest, RefusalsAreKeptBesideTheLedger) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const LedgerKey key{"http://a/", "1", "2026-12-16T17:23:01.123Z", "AB"};
    const std::string line = "http://a/,1,2026-12-16T17:23:01.123Z,AB,2026-12-16T17:23:02.000Z,400";
    {
        Ledger first = openLedger(path);
        Ledger second = openLedger(path);
        EXPECT_FALSE(second.refused(key));
        first.recordRefusal(key, 1797441782000, 400);
        EXPECT_TRUE(first.refused(key));
        EXPECT_TRUE(second.refused(key));
        EXPECT_FALSE(second.contains(key));
        EXPECT_FALSE(second.refused({"http://b/", "1", "2026-12-16T17:23:01.123Z", "AB"}));
    }
    EXPECT_EQ(readFile(path), kLedgerHeader);
    EXPECT_EQ(readFile(dir / "ledger.refused.csv"), kLedgerHeader + line + "\n");
    Ledger again = openLedger(path, Ledger::Mode::Read);
    EXPECT_TRUE(again.refused(key));
    EXPECT_FALSE(again.contains(key));
    EXPECT_TRUE(again.problems().empty());

    // A line that says the server took the frame is no refusal, nor a refusal a sending.
    writeFile(dir / "mixed.csv", kLedgerHeader + line + "\n");
    writeFile(dir / "mixed.refused.csv", kLedgerHeader + line.substr(0, line.size() - 3) + "201\n");
    Ledger mixed = openLedger(dir / "mixed.csv", Ledger::Mode::Read);
    EXPECT_FALSE(mixed.contains(key));
    EXPECT_FALSE(mixed.refused(key));
    EXPECT_EQ(mixed.problems(),
              (std::vector<std::string>{
                  "line 2 is damaged and ignored; the frame it recorded may be sent again",
                  dir / "mixed.refused.csv: line 2 is damaged and ignored; the frame it recorded "
                        "may be sent again"}));
}

TEST(LedgerTest, TheRefusalsFileIsNamedAfterTheLedger) {
    EXPECT_EQ(Ledger::refusalsPathOf("/var/lib/kisshex/submitted.csv"),
              "/var/lib/kisshex/submitted.refused.csv");
    EXPECT_EQ(Ledger::refusalsPathOf("ledger"), "ledger.refused");
    EXPECT_EQ(Ledger::refusalsPathOf(".csv"), ".csv.refused");
}

TEST(LedgerTest, CredentialsInTheUrlAreNoPartOfTheLedger) {
    TempDir dir;
    const std::string path = dir / "ledger.csv";
    const LedgerKey key{"https://station:s3cret@x.example/a", "43880", "2026-12-16T17:23:01.123Z",
                        "C0DB05"};
    {
        Ledger ledger = openLedger(path);
        ledger.record(key, 1797441782000, 201);
    }
    EXPECT_EQ(readFile(path), kLedgerHeader + "https://x.example/a,43880,2026-12-16T17:23:"
                                              "01.123Z,C0DB05,2026-12-16T17:23:02.000Z,201\n");
#ifndef _WIN32 // Windows keeps it to its owner with an access list, not a mode
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // A line of an earlier version, with the password, is read with the same key.
    writeFile(path, kLedgerHeader + "https://station:old@x.example/a,43880,2026-12-16T17:23:"
                                    "01.123Z,C0DB05,2026-12-16T17:23:02.000Z,201\n");
    Ledger ledger = openLedger(path, Ledger::Mode::Read);
    for (const char* url : {"https://x.example/a", "https://station:s3cret@x.example/a",
                            "https://token@x.example/a"}) {
        LedgerKey same = key;
        same.url = url;
        EXPECT_TRUE(ledger.contains(same)) << url;
    }
    LedgerKey other = key;
    other.url = "https://x.example/b@c";
    EXPECT_FALSE(ledger.contains(other));
}

TEST(ShownText, UrlsWithoutTheirCredentials) {
    struct Case {
        const char* name;
        const char* url;
        const char* withoutUserInfo;
        const char* forMessages;
    };
    const Case cases[] = {
        {"none", "https://x.example/a", "https://x.example/a", "https://x.example/a"},
        {"user and password", "https://u:p@x.example/a", "https://x.example/a",
         "https://u:***@x.example/a"},
        {"upper-case scheme", "HTTP://u:p@x.example:8080/a", "HTTP://x.example:8080/a",
         "HTTP://u:***@x.example:8080/a"},
        {"no path", "https://u:p@x.example", "https://x.example", "https://u:***@x.example"},
        {"user only, maybe a token", "https://t0ken@x.example/", "https://x.example/",
         "https://***@x.example/"},
        {"empty user", "https://:p@x.example/", "https://x.example/", "https://:***@x.example/"},
        {"colon in the password", "https://u:p:q@x.example/", "https://x.example/",
         "https://u:***@x.example/"},
        {"@ in the password", "https://u:p@q@x.example/", "https://x.example/",
         "https://u:***@x.example/"},
        {"@ in the path", "https://x.example/a@b", "https://x.example/a@b",
         "https://x.example/a@b"},
        {"@ in the query", "https://x.example?a@b", "https://x.example?a@b",
         "https://x.example?a@b"},
        {"@ in the fragment", "https://x.example#a@b", "https://x.example#a@b",
         "https://x.example#a@b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(urlWithoutUserInfo(c.url), c.withoutUserInfo) << c.name;
        EXPECT_EQ(urlForMessages(c.url), c.forMessages) << c.name;
    }
}

TEST(ShownText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "Unknown NORAD ID"},
        {"empty", ""},
        {"backslash", "a\\b\\x41"},
        {"line ends and tab", "a\r\nb\tc\n"},
        {"NUL", bytes({'a', 0x00, 'b'})},
        {"escape sequence", "\x1B]0;title\x07\x1B[31mred"},
        {"DEL", "a\x7F"},
        {"raw C1 controls", bytes({0x80, 0x85, 0x9B, '3', '1', 'm', 0x9F})},
        {"C1 in UTF-8", bytes({0xC2, 0x80, 0xC2, 0x9B, 0xC2, 0x9F})},
        {"after C1: NBSP", bytes({0xC2, 0xA0})},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1"},
        {"overlong slash", bytes({0xC0, 0xAF})},
        {"overlong NUL", bytes({0xC0, 0x80})},
        {"overlong three bytes", bytes({0xE0, 0x80, 0xAF})},
        {"surrogate", bytes({0xED, 0xA0, 0x80})},
        {"past U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80})},
        {"last code point", bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80})},
        {"cut at the end", bytes({'a', 0xE2, 0x82})},
        {"cut by ASCII", bytes({0xE2, 'a', 0x82})},
        {"lone continuation", bytes({0xBF, 'a'})},
        {"FF and FE", bytes({0xFF, 0xFE})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapedText(c.text), model::shownText(c.text)) << c.name;
    // Every one and two bytes, and every three-byte lead with two continuations.
    for (int a = 0; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
            const std::string text = b < 0 ? bytes({a}) : bytes({a, b});
            ASSERT_EQ(escapedText(text), model::shownText(text)) << a << " " << b;
        }
    }
    for (int lead = 0xE0; lead < 0x100; ++lead) {
        for (int b = 0x80; b < 0xC0; ++b) {
            const std::string text = bytes({lead, b, 0x80, 0xBF});
            ASSERT_EQ(escapedText(text), model::shownText(text)) << lead << " " << b;
        }
    }
    // What reaches the terminal holds no control byte at all.
    for (const Case& c : cases) {
        for (unsigned char ch : escapedText(c.text))
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << c.name;
    }
}

// ---- retries, through a run with a poster that answers from a script

PostResult answered(int status) {
    PostResult r;
    r.status = status;
    return r;
}

PostResult transport(PostResult::Transport t) {
    PostResult r;
    r.transport = t;
    r.error = "no answer";
    return r;
}

TEST(Retries, AnAnswerIsDescribedWithItsTextEscaped) {
    PostResult moved = answered(302);
    moved.location = "http://a/\x1B]0;x\x07";
    EXPECT_EQ(describe(moved), "HTTP 302 to http://a/\\x1B]0;x\\x07");
    PostResult refused = answered(400);
    refused.bodyStart = "bad\x9B"
                        "2J";
    EXPECT_EQ(describe(refused), "HTTP 400: bad\\x9B2J");
}

struct ScriptedPoster : Poster {
    std::vector<PostResult> script; // the last one repeats
    std::vector<std::string> bodies;
    PostResult post(const std::string&, const std::string& body) override {
        bodies.push_back(body);
        return script[std::min(bodies.size(), script.size()) - 1];
    }
};

struct EventLog : SubmitReport {
    std::vector<std::string> events;
    void wouldSend(const FrameRef& f, const std::string&, const Fields&) override {
        events.push_back("would " + f.frame.where);
    }
    void alreadySent(const FrameRef& f) override { events.push_back("skip " + f.frame.where); }
    void repeated(const FrameRef& f) override { events.push_back("repeat " + f.frame.where); }
    void empty(const FrameRef& f) override { events.push_back("empty " + f.frame.where); }
    void sent(const FrameRef& f, const PostResult& r) override {
        events.push_back("sent " + f.frame.where + " " + std::to_string(r.status));
    }
    void retrying(const FrameRef&, const PostResult&, int s) override {
        events.push_back("wait " + std::to_string(s));
    }
    void unknown(const FrameRef& f, const PostResult&) override {
        events.push_back("unknown " + f.frame.where);
    }
    void failed(const FrameRef& f, const PostResult&, bool stopped) override {
        events.push_back((stopped ? "stopped " : "failed ") + f.frame.where);
    }
    void unrecorded(const FrameRef& f, const PostResult&, const std::string&) override {
        events.push_back("unrecorded " + f.frame.where);
    }
    void changed(const std::string& file, long notSent, const std::string& why) override {
        events.push_back("changed " + file + " " + std::to_string(notSent) + " " + why);
    }
};

// Frames from memory; `then`, when given, is what the reads after the first one find.
struct MemoryFrames : FrameSource {
    explicit MemoryFrames(std::vector<SubmitFrame> frames) : frames(std::move(frames)) {}
    std::vector<SubmitFrame> frames;
    std::optional<std::vector<SubmitFrame>> then;
    std::function<void(std::size_t)> onRead; // told each frame's index as it is read
    int reads = 0;
    OutsideFrames read(const FrameSink& onFrame) override {
        const auto& now = (reads++ > 0 && then) ? *then : frames;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (onRead)
                onRead(i);
            if (!onFrame(now[i]))
                break;
        }
        return {};
    }
};

using Inputs = std::vector<std::pair<std::string, std::vector<SubmitFrame>>>;

SubmitCounts submitFrames(const Inputs& inputs, const SubmitSettings& settings, Poster& poster,
                          Ledger& ledger, SubmitReport& report, const SubmitHooks& hooks) {
    Submission submission;
    for (const auto& [name, frames] : inputs)
        submission.check(name, std::make_unique<MemoryFrames>(frames));
    return submission.send(settings, poster, ledger, report, hooks);
}

struct RunCase {
    const char* name;
    std::vector<PostResult> script;
    std::size_t posts;
    std::vector<std::string> events;
    int refusal = 0; // the status kept as a refusal, or none
};

TEST(Retries, WhatEachOutcomeLeadsTo) {
    using T = PostResult::Transport;
    const RunCase cases[] = {
        {"accepted", {answered(201)}, 1, {"sent f 201"}},
        {"500 then 201", {answered(500), answered(201)}, 2, {"wait 1", "sent f 201"}},
        {"503 to the end", {answered(503)}, 4, {"wait 1", "wait 2", "wait 4", "failed f"}},
        {"not reached, then 200",
         {transport(T::NotReached), transport(T::NotReached), answered(200)},
         3,
         {"wait 1", "wait 2", "sent f 200"}},
        {"unknown is not retried", {transport(T::Unknown)}, 1, {"unknown f"}},
        {"certificate refused", {transport(T::Unsendable)}, 1, {"failed f"}},
        {"429 is final", {answered(429)}, 1, {"failed f"}, 429},
        {"400 is final", {answered(400)}, 1, {"failed f"}, 400},
        {"302 is final", {answered(302)}, 1, {"failed f"}},
    };
    for (const RunCase& c : cases) {
        TempDir dir;
        Ledger ledger = openLedger(dir / "ledger.csv");
        ScriptedPoster poster;
        poster.script = c.script;
        EventLog log;
        std::vector<int> waits;
        SubmitSettings settings{"http://a/", {"1", "N0CALL", "1N", "2E", {}}, false, {}};
        const Inputs inputs{{"in", {{5, "x", "f", std::nullopt}}}};
        const SubmitCounts counts =
            submitFrames(inputs, settings, poster, ledger, log,
                         {[] { return false; }, [&](int s) { return waits.push_back(s), true; },
                          [] { return Millis{7}; }});
        EXPECT_EQ(poster.bodies.size(), c.posts) << c.name;
        EXPECT_EQ(log.events, c.events) << c.name;
        for (const std::string& body : poster.bodies)
            EXPECT_EQ(body, poster.bodies[0]) << c.name;
        EXPECT_EQ(counts.sent, c.events.back().starts_with("sent") ? 1 : 0) << c.name;
        EXPECT_EQ(ledger.size(), counts.sent) << c.name;
        // Only a 4xx is the server's word on the frame itself.
        std::string refusals = kLedgerHeader;
        if (c.refusal)
            refusals += "http://a/,1,1970-01-01T00:00:00.005Z,78,1970-01-01T00:00:00.007Z," +
                        std::to_string(c.refusal) + "\n";
        EXPECT_EQ(readFile(dir / "ledger.refused.csv"), refusals) << c.name;
    }
}

TEST(Retries, AStopDuringAWaitEndsTheRun) {
    TempDir dir;
    Ledger ledger = openLedger(dir / "ledger.csv");
    ScriptedPoster poster;
    poster.script = {answered(500)};
    EventLog log;
    bool stop = false;
    const Inputs inputs{{"in", {{5, "x", "f", std::nullopt}, {5, "y", "g", std::nullopt}}}};
    const SubmitCounts counts = submitFrames(
        inputs, {"http://a/", {"1", "N0CALL", "1N", "2E", {}}, false, {}}, poster, ledger, log,
        {[&] { return stop; }, [&](int) { return stop = true, false; }, [] { return Millis{7}; }});
    EXPECT_EQ(poster.bodies.size(), 1u);
    EXPECT_EQ(log.events, (std::vector<std::string>{"wait 1", "stopped f"}));
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.notTried, 1);
}

TEST(Retries, EachReceptionGoesOutOncePerRun) {
    TempDir dir;
    Ledger ledger = openLedger(dir / "ledger.csv");
    ScriptedPoster poster;
    poster.script = {transport(PostResult::Transport::Unknown), answered(201)};
    EventLog log;
    // The same bytes at the same time twice (unknown, then not again), at another time (sent),
    // and an empty frame.
    const Inputs inputs{{"in",
                         {{5, "x", "a", std::nullopt},
                          {5, "x", "b", std::nullopt},
                          {6, "x", "c", std::nullopt},
                          {6, "", "d", std::nullopt}}},
                        {"again", {{6, "x", "e", std::nullopt}}}};
    const SubmitCounts counts = submitFrames(
        inputs, {"http://a/", {"1", "N0CALL", "1N", "2E", {}}, false, {}}, poster, ledger, log,
        {[] { return false; }, [](int) { return true; }, [] { return Millis{7}; }});
    EXPECT_EQ(log.events, (std::vector<std::string>{"unknown a", "repeat b", "sent c 201",
                                                    "empty d", "skip e"}));
    EXPECT_EQ(poster.bodies.size(), 2u);
    EXPECT_EQ(counts.unknown, 2);
    EXPECT_EQ(counts.sent, 1);
    EXPECT_EQ(counts.alreadySent, 1);
    EXPECT_EQ(counts.empty, 1);
}

// ---- frames read as they are sent, in two passes

const SubmitSettings kDryRun{"http://a/", {"1", "N0CALL", "1N", "2E", {}}, true};
const SubmitHooks kNoStop{[] { return false; }, [](int) { return true; }, [] { return Millis{7}; }};

std::vector<SubmitFrame> numberedFrames(int n, int from = 0) {
    std::vector<SubmitFrame> frames;
    for (int i = from; i < from + n; ++i)
        frames.push_back(
            {1797441781000 + i, "frame " + std::to_string(i), std::to_string(i), std::nullopt});
    return frames;
}

TEST(TwoPasses, SendingStartsBeforeAnInputIsReadThrough) {
    TempDir dir;
    Ledger ledger = openLedger(dir / "ledger.csv", Ledger::Mode::Read);
    ScriptedPoster poster;
    auto source = std::make_unique<MemoryFrames>(numberedFrames(20000));
    std::size_t lastRead = 0;
    source->onRead = [&](std::size_t i) { lastRead = i; };
    struct Watching : EventLog {
        std::function<void()> onFirst;
        void wouldSend(const FrameRef& f, const std::string& url, const Fields& fields) override {
            if (events.empty())
                onFirst();
            EventLog::wouldSend(f, url, fields);
        }
    } log;
    std::size_t readAtFirst = 0;
    log.onFirst = [&] { readAtFirst = lastRead; };
    Submission submission;
    submission.check("in", std::move(source));
    const SubmitCounts counts = submission.send(kDryRun, poster, ledger, log, kNoStop);
    EXPECT_EQ(counts.sent, 20000);
    EXPECT_LT(readAtFirst, 5000u); // a group of frames, not the input
}

TEST(TwoPasses, AFileChangedAfterItsCheckSendsNothingItNoLongerHolds) {
    const std::vector<SubmitFrame> frames = numberedFrames(5000);
    auto changedAt = [&](std::size_t i) {
        auto f = frames;
        f[i].plain += "!";
        return f;
    };
    struct Case {
        const char* name;
        std::vector<SubmitFrame> then;
        long sent;
        std::string changed; // the last event, when the file is found changed
    };
    const Case cases[] = {
        {"the same", frames, 5000, ""},
        {"a frame changed in the second group", changedAt(4500), 4096, "changed in 904 "},
        {"a frame changed in the first group", changedAt(3), 0, "changed in 5000 "},
        {"cut short", numberedFrames(4500), 4096, "changed in 904 "},
        {"cut inside the first group", numberedFrames(100), 0, "changed in 5000 "},
        {"frames added since", numberedFrames(6000), 5000, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Ledger ledger = openLedger(dir / "ledger.csv", Ledger::Mode::Read);
        ScriptedPoster poster;
        EventLog log;
        auto source = std::make_unique<MemoryFrames>(frames);
        source->then = c.then;
        Submission submission;
        submission.check("in", std::move(source));
        submission.check("next", std::make_unique<MemoryFrames>(numberedFrames(10, 9000)));
        const SubmitCounts counts = submission.send(kDryRun, poster, ledger, log, kNoStop);
        EXPECT_EQ(counts.sent, c.sent + 10) << c.name; // the next file is sent all the same
        EXPECT_EQ(counts.changedNotSent, c.changed.empty() ? 0 : 5000 - c.sent) << c.name;
        const auto changed = std::find_if(log.events.begin(), log.events.end(),
                                          [](auto& e) { return e.starts_with("changed"); });
        EXPECT_EQ(changed == log.events.end() ? "" : *changed, c.changed) << c.name;
        EXPECT_EQ(log.events.back(), "would 9009") << c.name;
    }
}

TEST(TwoPasses, AReadErrorAfterTheCheckIsAChange) {
    struct Failing : MemoryFrames {
        using MemoryFrames::MemoryFrames;
        OutsideFrames read(const FrameSink& onFrame) override {
            if (reads++ == 0)
                return MemoryFrames::read(onFrame);
            onFrame(frames[0]);
            throw InputError("line 2: hex is not hexadecimal bytes");
        }
    };
    TempDir dir;
    Ledger ledger = openLedger(dir / "ledger.csv", Ledger::Mode::Read);
    ScriptedPoster poster;
    EventLog log;
    Submission submission;
    submission.check("in", std::make_unique<Failing>(numberedFrames(3)));
    const SubmitCounts counts = submission.send(kDryRun, poster, ledger, log, kNoStop);
    EXPECT_EQ(log.events,
              std::vector<std::string>{"changed in 3 line 2: hex is not hexadecimal bytes."});
    EXPECT_EQ(counts.sent, 0);
    EXPECT_EQ(counts.changedNotSent, 3);
}

// A capture that records nothing removes its frame log at its end, maybe between a run's check
// and its send: with no frames when checked, it has nothing to send, and is no change.
TEST(TwoPasses, AnInputWithoutFramesGoneAfterItsCheckIsNoChange) {
    struct Vanishing : MemoryFrames {
        using MemoryFrames::MemoryFrames;
        OutsideFrames read(const FrameSink& onFrame) override {
            if (reads++ == 0)
                return MemoryFrames::read(onFrame);
            throw IoError(kFileNotFound, "in: " + ioMessage(kFileNotFound));
        }
    };
    TempDir dir;
    Ledger ledger = openLedger(dir / "ledger.csv", Ledger::Mode::Read);
    ScriptedPoster poster;
    EventLog log;
    Submission submission;
    submission.check("in", std::make_unique<Vanishing>(std::vector<SubmitFrame>{}));
    submission.check("next", std::make_unique<MemoryFrames>(numberedFrames(2)));
    const SubmitCounts counts = submission.send(kDryRun, poster, ledger, log, kNoStop);
    EXPECT_EQ(log.events, (std::vector<std::string>{"would 0", "would 1"}));
    EXPECT_EQ(counts.changedNotSent, 0);
}

// Whether the filter finds few keys that may repeat or takes every key for one, the frames met
// before are exactly those a set of all frames finds.
TEST(TwoPasses, RepeatsAreFoundExactlyWhateverTheFilterSays) {
    std::vector<SubmitFrame> frames = numberedFrames(30000);
    for (std::size_t i = 0; i < 30000; i += 7)
        frames.push_back(frames[i * 13 % 30000]);
    frames.push_back(frames[5]);
    frames.push_back(frames[5]);
    for (unsigned bits : {6u, 12u, 27u}) {
        RepeatFinder finder(bits);
        for (const SubmitFrame& f : frames)
            finder.note(RepeatFinder::keyOf(f.received, f.plain));
        finder.endCheck();
        std::set<std::pair<Millis, std::string>> met;
        long mismatches = 0;
        for (const SubmitFrame& f : frames) {
            const auto key = RepeatFinder::keyOf(f.received, f.plain);
            const bool metBefore = !met.insert({f.received, f.plain}).second;
            mismatches += metBefore != (finder.outcome(key) != RepeatFinder::Outcome::NotMet);
            finder.setOutcome(key, RepeatFinder::Outcome::Sent);
        }
        EXPECT_EQ(mismatches, 0) << bits << " bits";
    }
}

} // namespace
} // namespace kisshex::submit
