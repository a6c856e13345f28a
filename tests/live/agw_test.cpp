// The AGW protocol as a live capture's client speaks it: the requests it sends, the reading of
// the frames a server sends whatever pieces they come in, and the KISS frames recorded for them.
// Expected frames are written out in the table; the plain model in models.h, which the fuzz
// target trusts, is checked against the same table.

#include <gtest/gtest.h>

#include "agw.h"
#include "live_files.h"
#include "live_support.h"
#include "models.h"

namespace kisshex {
namespace {

using model::agwFrame;
using model::agwHeader;
using model::agwRaw;
using model::bytes;

// A UI frame as Dire Wolf hands it over (APRS from N0CALL, "Hello"), and one holding the KISS
// framing bytes in every arrangement that matters.
const std::string kUi = bytes({0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86, 0x82,
                               0x98, 0x98, 0x61, 0x03, 0xF0}) +
                        "Hello";
// The data contains pairs that look like finished escapes (DB DC, DB DD) and ends in a bare DB.
// AGW frames are delimited by length, so the reader has to hand these bytes over unchanged;
// escaping happens only when the KISS frame is made.
const std::string kFraming =
    kUi + bytes({0xC0, 0x41, 0xDB, 0x42, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0, 0xC0, 0xDB});

// The version answer as Dire Wolf gives it: major 2005, minor 127.
const std::string kVersion = agwFrame(0, 'R', bytes({0xD5, 0x07, 0, 0, 0x7F, 0, 0, 0}));

// ---------------------------------------------------------------------------------------------
// Reading

using Chunker = std::function<std::vector<std::string>(const std::string&)>;

std::vector<std::string> whole(const std::string& s) {
    return {s};
}

std::vector<std::string> byteAtATime(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s)
        out.emplace_back(1, c);
    return out;
}

// The cut is clamped to the stream's length because one position is applied to connections of
// different lengths. A position of 0, or one at or past the end, gives an empty piece, so the
// reader is also fed empty input.
Chunker splitAt(std::size_t at) {
    return [at](const std::string& s) {
        const std::size_t cut = std::min(at, s.size());
        return std::vector<std::string>{s.substr(0, cut), s.substr(cut)};
    };
}

// The reader fed each connection's stream in the pieces `chunk` makes of it; a broken
// connection is dropped as the source drops it.
model::AgwReading readAll(const std::vector<std::string>& connections, const Chunker& chunk,
                          std::size_t bound) {
    // One reader serves the whole list of connections, so its ignored counts add up across them,
    // while a half-read frame or a version answer must not carry over from one connection to the
    // next.
    AgwReader reader(bound);
    model::AgwReading out;
    for (const std::string& stream : connections) {
        for (const std::string& piece : chunk(stream)) {
            const AgwFeed result = reader.feed(piece, [&](const AgwRawFrame& f) {
                out.frames.push_back({f.port, std::string(f.ax25)});
                return true;
            });
            // The handler above always returns true, so Stopped would be a result nobody asked
            // for.
            EXPECT_NE(result, AgwFeed::Stopped);
            if (result == AgwFeed::Broken)
                break;
        }
        // This has to be read before connectionEnded(), since a version answer counts for its own
        // connection only: a stream with the answer followed by one without it must give {true,
        // false}.
        out.versionAnswered.push_back(reader.versionAnswered());
        reader.connectionEnded();
    }
    const AgwIgnored& ignored = reader.ignored();
    out.otherKinds = ignored.otherKinds;
    out.empty = ignored.empty;
    out.highPorts = ignored.highPorts;
    out.unfinished = ignored.unfinished;
    out.broken = ignored.broken;
    return out;
}

// Reports the first difference found, with the frames as hex groups. The frame counts are compared
// first, which keeps the indexing in the loop within both lists.
testing::AssertionResult sameReading(const model::AgwReading& got, const model::AgwReading& want) {
    auto failure = [] { return testing::AssertionFailure(); };
    if (got.frames.size() != want.frames.size())
        return failure() << got.frames.size() << " frames, not " << want.frames.size();
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        if (got.frames[i] != want.frames[i]) {
            return failure() << "frame " << i << ": port " << int(got.frames[i].port) << " "
                             << model::groups(got.frames[i].ax25) << ", not port "
                             << int(want.frames[i].port) << " "
                             << model::groups(want.frames[i].ax25);
        }
    }
    if (got.versionAnswered != want.versionAnswered)
        return failure() << "the version answers differ";
    if (got.otherKinds != want.otherKinds || got.empty != want.empty ||
        got.highPorts != want.highPorts || got.unfinished != want.unfinished ||
        got.broken != want.broken) {
        return failure() << "ignored (other kinds, empty, high ports, unfinished, broken): "
                         << got.otherKinds << " " << got.empty << " " << got.highPorts << " "
                         << got.unfinished << " " << got.broken << ", not " << want.otherKinds
                         << " " << want.empty << " " << want.highPorts << " " << want.unfinished
                         << " " << want.broken;
    }
    return testing::AssertionSuccess();
}

// One row of the reading table: the byte stream of each connection, the reading they should give
// together, and the largest data length the reader accepts.
struct ReadCase {
    const char* name;
    std::vector<std::string> connections;
    model::AgwReading expected; // versionAnswered left empty: no answer on any connection
    std::size_t bound = kLiveFrameBound;

    // Fills in the short form used by most rows: with two connections and versionAnswered left
    // empty, the result expects {false, false}. A row that names its answers must give one value
    // per connection.
    model::AgwReading want() const {
        model::AgwReading w = expected;
        if (w.versionAnswered.empty())
            w.versionAnswered.assign(connections.size(), false);
        return w;
    }
};

const std::vector<ReadCase>& readCases() {
    // Each ignored frame is counted once. A version answer is not among the other kinds, and an
    // empty raw frame on port 16 counts as a high port, not as empty, which gives 3 in that row.
    // After a break the rest of that connection is lost, as "B1" is, but the next connection is
    // read again. The bound holds for kinds that would be ignored too, and a length of 0x80000000
    // must count as too large, not as a negative number.
    static const std::vector<ReadCase> cases = {
        {"one raw frame", {agwRaw(0, kUi)}, {.frames = {{0, kUi}}}},
        {"several frames in one piece",
         {agwRaw(0, kUi) + agwRaw(1, kFraming) + agwRaw(2, "AB")},
         {.frames = {{0, kUi}, {1, kFraming}, {2, "AB"}}}},
        {"bytes C0 and DB in the AX.25 frame", {agwRaw(0, kFraming)}, {.frames = {{0, kFraming}}}},
        {"kinds other than K are ignored",
         {agwFrame(0, 'G', "1;Port1 first soundcard;") + agwFrame(0, 'X', bytes({1})) +
          agwRaw(0, kUi) + agwFrame(0, 'y', bytes({0, 0, 0, 0})) +
          agwFrame(0, 'U', " 1:Fm N0CALL To APRS <UI pid=F0 Len=5 >\rHello\r", 0xF0, "N0CALL",
                   "APRS") +
          agwFrame(0, 'k', "") + agwRaw(1, "AB")},
         {.frames = {{0, kUi}, {1, "AB"}}, .otherKinds = 5}},
        {"the version answer",
         {agwRaw(0, kUi) + kVersion + agwRaw(0, "AB")},
         {.frames = {{0, kUi}, {0, "AB"}}, .versionAnswered = {true}}},
        {"a version answer without data", {agwFrame(0, 'R', "")}, {.versionAnswered = {true}}},
        {"the version answer counts on its own connection only",
         {kVersion, agwRaw(0, "AB")},
         {.frames = {{0, "AB"}}, .versionAnswered = {true, false}}},
        {"calls and PID in a raw frame's header change nothing",
         {agwFrame(2, 'K', bytes({0}) + kUi, 0xF0, "N0CALL", "APRS")},
         {.frames = {{2, kUi}}}},
        {"the port comes from the header, not the TNC's byte",
         {agwRaw(3, kUi, 0x50)},
         {.frames = {{3, kUi}}}},
        {"a raw frame without an AX.25 byte is ignored",
         {agwFrame(0, 'K', "") + agwFrame(0, 'K', bytes({0})) + agwRaw(0, "A")},
         {.frames = {{0, "A"}}, .empty = 2}},
        {"ports 0 to 15 are recorded, higher ones ignored",
         {agwRaw(0, "a") + agwRaw(9, "b") + agwRaw(15, "c") + agwRaw(16, "d") + agwRaw(255, "e") +
          agwFrame(16, 'K', "")},
         {.frames = {{0, "a"}, {9, "b"}, {15, "c"}}, .highPorts = 3}},
        {"a connection cut inside a header",
         {agwRaw(0, kUi) + agwRaw(1, kUi).substr(0, 20), agwRaw(2, kUi)},
         {.frames = {{0, kUi}, {2, kUi}}, .unfinished = 1}},
        {"a connection cut right after a header",
         {agwRaw(0, kUi).substr(0, 36), agwRaw(1, "AB")},
         {.frames = {{1, "AB"}}, .unfinished = 1}},
        {"a connection cut inside data",
         {agwRaw(0, "AB") + agwRaw(1, kUi).substr(0, 41), agwRaw(2, "CD")},
         {.frames = {{0, "AB"}, {2, "CD"}}, .unfinished = 1}},
        {"a connection cut before the last byte of data",
         {agwRaw(1, kUi).substr(0, agwRaw(1, kUi).size() - 1)},
         {.unfinished = 1}},
        {"a connection cut inside a frame of another kind",
         {agwFrame(0, 'T', "hello").substr(0, 40)},
         {.unfinished = 1}},
        {"a version answer cut short is no answer", {kVersion.substr(0, 40)}, {.unfinished = 1}},
        {"a data length at the bound is read",
         {agwRaw(4, "123456789")},
         {.frames = {{4, "123456789"}}},
         10},
        {"a data length over the bound breaks the connection",
         {agwRaw(0, "A1") + agwRaw(0, "1234567890") + agwRaw(0, "B1"), agwRaw(1, "C1")},
         {.frames = {{0, "A1"}, {1, "C1"}}, .broken = 1},
         10},
        {"a data length over the bound in a frame of another kind",
         {agwHeader(0, 'T', 0xFFFFFFFF) + agwRaw(0, "A"), kVersion + agwRaw(0, "B")},
         {.frames = {{0, "B"}}, .versionAnswered = {false, true}, .broken = 1}},
        {"a data length of 2 GiB", {agwHeader(0, 'K', 0x80000000)}, {.broken = 1}},
    };
    return cases;
}

TEST(AgwReader, ReadsFramesWhateverPiecesTheyComeIn) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameReading(readAll(c.connections, whole, c.bound), c.want())) << "whole";
        EXPECT_TRUE(sameReading(readAll(c.connections, byteAtATime, c.bound), c.want()))
            << "a byte at a time";
        // Splitting at each position up to the longest stream puts the cut inside headers, between
        // header and data, and inside data in turn. Connections shorter than the position simply
        // arrive whole.
        std::size_t longest = 0;
        for (const std::string& s : c.connections)
            longest = std::max(longest, s.size());
        for (std::size_t at = 0; at <= longest; ++at) {
            EXPECT_TRUE(sameReading(readAll(c.connections, splitAt(at), c.bound), c.want()))
                << "split at " << at;
        }
    }
}

// Running the model over the same rows ties it to readings written out by hand; comparing it with
// the reader alone would miss a mistake the two have in common.
TEST(AgwModel, ReadsTheTableAsWrittenOut) {
    for (const ReadCase& c : readCases())
        EXPECT_TRUE(sameReading(model::agwReading(c.connections, c.bound), c.want())) << c.name;
}

TEST(AgwReader, TakesAFrameOfTheWholeBound) {
    const std::string big(kLiveFrameBound - 1, 'x'); // with the TNC's byte, the bound
    // The small frame behind the big one is found only if the reader ends the big one at exactly
    // the right byte.
    const std::string stream = agwRaw(5, big) + agwRaw(6, "AB");
    for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}, stream.size()}) {
        const auto chunk = [piece](const std::string& s) {
            std::vector<std::string> out;
            for (std::size_t at = 0; at < s.size(); at += piece)
                out.push_back(s.substr(at, piece));
            return out;
        };
        const model::AgwReading got = readAll({stream}, chunk, kLiveFrameBound);
        EXPECT_TRUE(sameReading(got, {.frames = {{5, big}, {6, "AB"}}, .versionAnswered = {false}}))
            << "pieces of " << piece;
    }
}

TEST(AgwReader, ReadsNothingMoreOnABrokenConnection) {
    AgwReader reader(10);
    int frames = 0;
    const auto count = [&](const AgwRawFrame&) {
        ++frames;
        return true;
    };
    // The header announces 11 bytes against a bound of 10, and no data follows, so the verdict
    // must come from the length field alone.
    EXPECT_EQ(reader.feed(agwHeader(0, 'K', 11), count), AgwFeed::Broken)
        << "broken at the header, before any data";
    // The broken state lasts until connectionEnded(): a valid frame and a version answer sent
    // meanwhile are both dropped, and each feed returns Broken again.
    EXPECT_EQ(reader.feed(agwRaw(0, "AB") + kVersion, count), AgwFeed::Broken);
    EXPECT_EQ(frames, 0);
    EXPECT_FALSE(reader.versionAnswered());
    reader.connectionEnded();
    EXPECT_EQ(reader.feed(agwRaw(0, "AB"), count), AgwFeed::Read);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(reader.ignored().broken, 1u);
    EXPECT_EQ(reader.ignored().unfinished, 0u) << "a broken connection is not also unfinished";
}

TEST(AgwReader, StopsWhenTheHandlerAsks) {
    const std::string stream = agwRaw(0, "A1") + agwRaw(1, "B1") + agwRaw(2, "C1");
    for (const auto& [name, pieces] : {std::pair{"one piece", whole(stream)},
                                       std::pair{"a byte at a time", byteAtATime(stream)}}) {
        AgwReader reader;
        std::vector<std::string> got;
        std::vector<AgwFeed> results;
        for (const std::string& piece : pieces) {
            // The handler returns false on its second frame, when `got` holds two entries. Frame
            // "C1" must then stay undelivered even when it sits in the same piece, and the frame
            // that caused the stop still counts as delivered.
            results.push_back(reader.feed(piece, [&](const AgwRawFrame& f) {
                got.emplace_back(f.ax25);
                return got.size() < 2;
            }));
            if (results.back() != AgwFeed::Read)
                break;
        }
        EXPECT_EQ(got, (std::vector<std::string>{"A1", "B1"})) << name;
        EXPECT_EQ(results.back(), AgwFeed::Stopped) << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Requests

TEST(AgwRequests, AreHeadersWithoutData) {
    struct Case {
        const char* name;
        std::string request;
        std::string expected;
    };
    const Case cases[] = {
        {"raw frames", agwRawFramesRequest(), agwHeader(0, 'k', 0)},
        {"version", agwVersionRequest(), agwHeader(0, 'R', 0)},
        {"another kind on a port", agwRequest('m', 2), agwHeader(2, 'm', 0)},
    };
    // Comparing the hex groups instead of the raw strings keeps the NUL bytes of a header readable
    // when a case fails.
    for (const Case& c : cases)
        EXPECT_EQ(model::groups(c.request), model::groups(c.expected)) << c.name;
}

// ---------------------------------------------------------------------------------------------
// The KISS frame recorded

TEST(KissFrameOfAgw, HasThePortAndTheEscapesOfAKissTnc) {
    // The type byte carries the port in its high four bits and 0 in the low ones, so port 1 gives
    // 10 and port 15 gives F0. Each data byte is escaped by itself: DB DC becomes DB DD for the DB
    // and then a plain DC, three bytes in all.
    struct Case {
        const char* name;
        std::uint8_t port;
        std::string ax25;
        std::uint8_t type;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain bytes", 0, "AB", 0x00, "AB"},
        {"C0", 1, bytes({0x41, 0xC0, 0x42}), 0x10, bytes({0x41, 0xDB, 0xDC, 0x42})},
        {"DB", 2, bytes({0xDB}), 0x20, bytes({0xDB, 0xDD})},
        {"DB DC as data", 3, bytes({0xDB, 0xDC}), 0x30, bytes({0xDB, 0xDD, 0xDC})},
        {"C0 C0 at the ends", 15, bytes({0xC0, 0x41, 0xC0, 0xC0}), 0xF0,
         bytes({0xDB, 0xDC, 0x41, 0xDB, 0xDC, 0xDB, 0xDC})},
    };
    // The caller's buffer is reused from one frame to the next, so kissFrameOf has to replace its
    // content. Text left in front of the first case would show up if it only appended.
    std::string escaped = "left over from an earlier frame";
    for (const Case& c : cases) {
        const LiveFrame f = kissFrameOf(AgwRawFrame{c.port, c.ax25}, escaped);
        EXPECT_EQ(f.type, c.type) << c.name;
        EXPECT_EQ(model::groups(f.escaped), model::groups(c.escaped)) << c.name;
    }
}

TEST(KissFrameOfAgw, EscapesEveryByteValueAsTheModel) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string escaped;
    // The counter is a std::uint8_t compared with <=, so this loop ends only while kAgwMaxPort is
    // below 255; at 255 the counter would wrap to 0.
    for (std::uint8_t port = 0; port <= kAgwMaxPort; ++port) {
        const LiveFrame f = kissFrameOf(AgwRawFrame{port, all}, escaped);
        const model::TypedFrame want = model::kissOfAgw({port, all});
        EXPECT_EQ(f.type, want.type);
        EXPECT_EQ(model::groups(f.escaped), model::groups(want.escaped)) << "port " << int(port);
    }
}

// The capture's promise for AGW: NAME.HEX holds the AX.25 frames, and the KSS command on
// NAME.KSS gives NAME.HEX.
TEST(KissFrameOfAgw, ACaptureConvertsToTheHexOfTheAx25Frames) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The frames include one that is a lone C0 and one that is a lone DB, and the ports vary, so
    // the recorded type bytes differ while the .HEX lines must not show the port.
    const std::vector<model::AgwRaw> received = {
        {0, kUi}, {1, kFraming}, {15, all}, {3, bytes({0xC0})}, {7, bytes({0xDB})}};

    test::TempDir dir;
    LiveFiles files(dir.path(), "cap");
    std::string escaped;
    const std::timespec arrived{1'800'000'000, 0};
    for (const model::AgwRaw& r : received)
        files.append(kissFrameOf(AgwRawFrame{r.port, r.ax25}, escaped), arrived);
    // The files are closed before they are read back, so the comparison sees the finished capture.
    files.close();

    // The expected KISS frames come from the model, not from kissFrameOf, so an escaping mistake
    // there cannot cancel itself out.
    std::vector<model::TypedFrame> recorded;
    std::vector<std::string> ax25;
    for (const model::AgwRaw& r : received) {
        recorded.push_back(model::kissOfAgw(r));
        ax25.push_back(r.ax25);
    }
    // The .HEX file is compared with the AX.25 bytes as received, with no escapes or type byte,
    // while the check after it takes the escaped frames with their types.
    EXPECT_EQ(test::readFile(dir / "cap.HEX"), model::hexFile(ax25));
    test::expectCaptured(dir / "cap", recorded);
}

} // namespace
} // namespace kisshex
