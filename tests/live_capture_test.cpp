// The live capture's core: the framing of the byte stream whatever pieces it comes in, the
// three files it appends to, and what it refuses or stops on. Expected frames and files come
// from the plain models in models.h.

#include <algorithm>
#include <random>
#include <set>

#include "capture.h"
#include "capture_sets.h"
#include "live_files.h"
#include "live_support.h"
#include "models.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using model::bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// ---------------------------------------------------------------------------------------------
// Framing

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

Chunker splitAt(std::size_t at) {
    return [at](const std::string& s) {
        return std::vector<std::string>{s.substr(0, at), s.substr(at)};
    };
}

// The framer fed each connection's stream in the pieces `chunk` makes of it.
model::Framing frame(const std::vector<std::string>& connections, const Chunker& chunk,
                     std::size_t bound = kLiveFrameBound) {
    LiveFramer framer(bound);
    model::Framing out;
    for (const std::string& stream : connections) {
        for (const std::string& piece : chunk(stream)) {
            framer.feed(piece, [&](const LiveFrame& f) {
                out.frames.push_back({f.type, std::string(f.escaped)});
                return true;
            });
        }
        framer.connectionEnded();
    }
    out.unfinished = framer.dropped().unfinished;
    out.oversized = framer.dropped().oversized;
    out.strayBytes = framer.dropped().strayBytes;
    return out;
}

void expectSameFraming(const model::Framing& got, const model::Framing& want) {
    EXPECT_EQ(got.frames.size(), want.frames.size());
    for (std::size_t i = 0; i < std::min(got.frames.size(), want.frames.size()); ++i) {
        EXPECT_EQ(got.frames[i].type, want.frames[i].type) << "frame " << i;
        EXPECT_EQ(model::groups(got.frames[i].escaped), model::groups(want.frames[i].escaped))
            << "frame " << i;
    }
    EXPECT_EQ(got.unfinished, want.unfinished);
    EXPECT_EQ(got.oversized, want.oversized);
    EXPECT_EQ(got.strayBytes, want.strayBytes);
}

struct FramingCase {
    const char* name;
    std::vector<std::string> connections;
    std::vector<model::TypedFrame> frames;
    std::uint64_t unfinished = 0;
    std::uint64_t oversized = 0;
    std::uint64_t strayBytes = 0;
    std::size_t bound = kLiveFrameBound;
};

const std::vector<FramingCase>& framingCases() {
    static const std::vector<FramingCase> cases = {
        {"frames with FENDs of their own",
         {bytes({0xC0, 0x00, 0x41, 0x42, 0xC0, 0xC0, 0x00, 0x43, 0xC0})},
         {{0x00, "AB"}, {0x00, "C"}}},
        {"frames sharing their FENDs",
         {bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0})},
         {{0x00, "A"}, {0x00, "B"}}},
        {"doubled FENDs",
         {bytes({0xC0, 0xC0, 0x00, 0x41, 0xC0, 0xC0, 0xC0, 0x00, 0x42, 0xC0, 0xC0})},
         {{0x00, "A"}, {0x00, "B"}}},
        {"nothing but FENDs", {bytes({0xC0, 0xC0, 0xC0})}, {}},
        {"bytes before the first FEND",
         {"xy" + bytes({0xC0, 0x00, 0x41, 0xC0})},
         {{0x00, "A"}},
         0,
         0,
         2},
        {"escapes kept as received",
         {bytes({0xC0, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0x41, 0xDB, 0xC0})},
         {{0x00, bytes({0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0x41, 0xDB})}}},
        {"type bytes other than 00",
         {bytes({0xC0, 0x10, 0x41, 0xC0, 0x09, 0x42, 0xC0, 0xFF, 0xC0, 0xDB, 0x43, 0xC0})},
         {{0x10, "A"}, {0x09, "B"}, {0xFF, ""}, {0xDB, "C"}}},
        {"a type byte and no data", {bytes({0xC0, 0x00, 0xC0})}, {{0x00, ""}}},
        {"a frame cut by the end of its connection",
         {bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42}), bytes({0x43, 0xC0, 0x00, 0x44, 0xC0})},
         {{0x00, "A"}, {0x00, "D"}},
         1,
         0,
         1},
        {"a type byte alone at the end", {bytes({0xC0, 0x00})}, {}, 1},
        {"a FEND at the end opens nothing", {bytes({0xC0, 0x00, 0x41, 0xC0})}, {{0x00, "A"}}},
        {"no FEND at all", {"abc", "de"}, {}, 0, 0, 5},
        {"frames at and past the bound",
         {bytes({0xC0, 0x00}) + "1234" + bytes({0xC0, 0x00}) + "12345" + bytes({0xC0, 0x00}) +
          "ok" + bytes({0xC0})},
         {{0x00, "1234"}, {0x00, "ok"}},
         0,
         1,
         0,
         4},
        {"a frame past the bound that is never closed",
         {bytes({0xC0, 0x00}) + "123456"},
         {},
         0,
         1,
         0,
         4},
    };
    return cases;
}

TEST(LiveFramer, FramesWhateverPiecesTheyComeIn) {
    for (const FramingCase& c : framingCases()) {
        SCOPED_TRACE(c.name);
        model::Framing want{c.frames, c.unfinished, c.oversized, c.strayBytes};
        {
            SCOPED_TRACE("the model");
            expectSameFraming(model::liveFraming(c.connections, c.bound), want);
        }
        {
            SCOPED_TRACE("whole");
            expectSameFraming(frame(c.connections, whole, c.bound), want);
        }
        {
            SCOPED_TRACE("a byte at a time");
            expectSameFraming(frame(c.connections, byteAtATime, c.bound), want);
        }
        std::size_t longest = 0;
        for (const std::string& s : c.connections)
            longest = std::max(longest, s.size());
        for (std::size_t at = 1; at < longest; ++at) {
            SCOPED_TRACE("split at " + std::to_string(at));
            expectSameFraming(frame(c.connections, splitAt(at), c.bound), want);
        }
    }
}

// Streams of the bytes that matter, in random pieces over a few connections, against the model.
TEST(LiveFramer, MatchesTheModelOnRandomStreams) {
    std::mt19937 rng(11);
    const std::string alphabet = bytes({0xC0, 0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0x10, 0x41});
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int run = 0; run < 3000; ++run) {
        std::vector<std::string> connections(std::uniform_int_distribution<int>(1, 3)(rng));
        for (std::string& s : connections) {
            s.resize(std::uniform_int_distribution<std::size_t>(0, 40)(rng));
            for (char& c : s)
                c = alphabet[pick(rng)];
        }
        const std::size_t bound = std::uniform_int_distribution<std::size_t>(0, 8)(rng);
        Chunker randomPieces = [&rng](const std::string& s) {
            std::vector<std::string> out;
            std::size_t at = 0;
            while (at < s.size()) {
                std::size_t n = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
                out.push_back(s.substr(at, n));
                at += n;
            }
            return out;
        };
        SCOPED_TRACE("run " + std::to_string(run));
        expectSameFraming(frame(connections, randomPieces, bound),
                          model::liveFraming(connections, bound));
        if (HasFailure())
            return;
    }
}

TEST(LiveFramer, TheBoundIsOneMebibyteOfDataAsReceived) {
    const std::string atBound(kLiveFrameBound, 'x');
    const std::string stream = bytes({0xC0, 0x00}) + atBound + bytes({0xC0, 0x00}) + atBound + "y" +
                               bytes({0xC0, 0x00, 0x41, 0xC0});
    model::Framing got = frame({stream}, splitAt(70000));
    ASSERT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.frames[0].escaped.size(), kLiveFrameBound);
    EXPECT_EQ(got.frames[1].escaped, "A");
    EXPECT_EQ(got.oversized, 1u);
}

TEST(LiveFramer, StopsWhereTheReceiverSaysSo) {
    LiveFramer framer;
    const std::string stream = bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0, 0x00, 0x43, 0xC0});
    std::string seen;
    EXPECT_FALSE(framer.feed(stream, [&](const LiveFrame& f) {
        seen += f.escaped;
        return seen.size() < 2;
    }));
    EXPECT_EQ(seen, "AB");
    framer.connectionEnded();
    EXPECT_EQ(framer.dropped().unfinished, 0u);
}

// ---------------------------------------------------------------------------------------------
// Times and names

TEST(LiveCapture, TimesInUtcWithMilliseconds) {
    struct Row {
        std::timespec t;
        const char* text;
    };
    const Row rows[] = {
        {{0, 0}, "1970-01-01T00:00:00.000Z"},
        {{1797441781, 123456789}, "2026-12-16T17:23:01.123Z"},
        {{1797441781, 999999999}, "2026-12-16T17:23:01.999Z"},
        {{951782400, 1000000}, "2000-02-29T00:00:00.001Z"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(formatIsoMillis(millisOf(r.t)), r.text);
    EXPECT_EQ(captureNameAt(1797441781), "2026-12-16_172301");
    EXPECT_EQ(captureNameAt(951782400), "2000-02-29_000000");
}

// ---------------------------------------------------------------------------------------------
// Files

class LiveFilesTest : public ::testing::Test {
protected:
    void SetUp() override { descriptors_ = test::openDescriptors(); }
    void TearDown() override {
        EXPECT_EQ(test::openDescriptors(), descriptors_) << "a descriptor was left open";
    }

    std::string path(const std::string& ext) const { return dir / ("cap" + ext); }

    // The .KSS holds exactly `all`, the .HEX and .csv their data frames, the .csv rows with the
    // given times.
    void expectFiles(const std::vector<model::TypedFrame>& all,
                     const std::vector<std::string>& times) {
        EXPECT_EQ(model::groups(readFile(path(".KSS"))), model::groups(model::kssFile(all)));
        const std::vector<model::TypedFrame> frames = test::dataFrames(all);
        ASSERT_EQ(frames.size(), times.size());
        EXPECT_EQ(readFile(path(".HEX")), model::hexFile(frames));
        std::string csv = "time_utc,kiss_port,kiss_command,bytes,hex\r\n";
        for (std::size_t i = 0; i < frames.size(); ++i)
            csv += times[i] + model::csvRowAfterTime(frames[i]) + "\r\n";
        EXPECT_EQ(readFile(path(".csv")), csv);
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;

private:
    int descriptors_ = 0;
};

std::string ioMessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const IoError& e) {
        return e.what();
    }
    return "";
}

TEST_F(LiveFilesTest, AppendsEachFrameToTheThreeFiles) {
    const std::vector<model::TypedFrame> frames = {
        {0x00, "AB"},
        {0x00, bytes({0xDB, 0xDC, 0x01, 0xDB, 0xDD, 0xDB, 0x41, 0x42, 0xDB})},
        {0x10, ""},
        {0x09, std::string(300, 'z')},
        {0xDB, bytes({0x00, 0xFF})},
    };
    const std::timespec times[] = {{1797441781, 123456789},
                                   {1797441781, 123999999},
                                   {1797441782, 0},
                                   {1797441799, 5000000},
                                   {1797441800, 999000000}};
    {
        LiveFiles files(dir.path(), "cap");
        EXPECT_EQ(files.hexPath(), dir / "cap.HEX");
        for (std::size_t i = 0; i < frames.size(); ++i)
            files.append(LiveFrame{frames[i].type, frames[i].escaped}, times[i]);
        EXPECT_EQ(files.frames(), 3u) << "data frames";
        EXPECT_EQ(files.kssFrames(), frames.size());
        files.close();
    }
    expectFiles(frames, {"2026-12-16T17:23:01.123Z", "2026-12-16T17:23:01.123Z",
                         "2026-12-16T17:23:02.000Z"});
    test::expectCaptureAgrees(dir / "cap");
}

// A decoder's timestamp frame: command 9 of `port`, the time as 8 big-endian bytes, escaped.
model::TypedFrame stampFrame(std::uint64_t ms, std::uint8_t port = 0) {
    std::string plain;
    for (int shift = 56; shift >= 0; shift -= 8)
        plain += static_cast<char>(ms >> shift & 0xFF);
    return {static_cast<std::uint8_t>(port << 4 | 0x09), model::escape(plain)};
}

TEST_F(LiveFilesTest, ADataFrameTakesTheTimeOfTheTimestampFrameJustBeforeIt) {
    // Each frame arrives at 17:23:01.000 plus its index in seconds.
    const std::int64_t arrival = 1797441781000;
    auto arrived = [&](std::size_t i) { return model::isoTime(arrival + 1000 * std::int64_t(i)); };
    const std::uint64_t t1 = 1797441782500, withC0 = 0x0000018BCFE568C0, last = 253402300799999;
    struct Case {
        const char* name;
        std::vector<model::TypedFrame> frames;
        std::vector<std::string> times; // of the data frames
        bool forgetBeforeLast = false;
    };
    const std::vector<Case> cases = {
        {"before each data frame",
         {stampFrame(t1), {0x00, "A"}, stampFrame(t1 + 1), {0x10, "B"}},
         {model::isoTime(t1), model::isoTime(t1 + 1)}},
        {"a data frame without one takes its arrival",
         {{0x00, "A"}, stampFrame(t1), {0x00, "B"}, {0x00, "C"}},
         {arrived(0), model::isoTime(t1), arrived(3)}},
        {"of any port, its bytes escaped",
         {stampFrame(withC0, 3), {0x00, "A"}},
         {model::isoTime(static_cast<std::int64_t>(withC0))}},
        {"the last time a .csv row can hold",
         {stampFrame(last), {0x00, "A"}},
         {model::isoTime(static_cast<std::int64_t>(last))}},
        {"a frame between them dates nothing",
         {stampFrame(t1), {0x01, "x"}, {0x00, "A"}},
         {arrived(2)}},
        {"only the last of two counts",
         {stampFrame(t1), stampFrame(t1 + 5), {0x00, "A"}},
         {model::isoTime(t1 + 5)}},
        {"not 8 bytes, or past year 9999: no time",
         {{0x09, "1234567"}, {0x00, "A"}, stampFrame(last + 1), {0x00, "B"}},
         {arrived(1), arrived(3)}},
        {"a loss of the source in between", {stampFrame(t1), {0x00, "A"}}, {arrived(1)}, true},
        {"timestamp frames alone", {stampFrame(t1), stampFrame(t1 + 1)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        {
            LiveFiles files(d.path(), "cap");
            for (std::size_t i = 0; i < c.frames.size(); ++i) {
                if (c.forgetBeforeLast && i + 1 == c.frames.size())
                    files.forgetTimestamp();
                const std::int64_t ms = arrival + 1000 * static_cast<std::int64_t>(i);
                files.append(LiveFrame{c.frames[i].type, c.frames[i].escaped},
                             {static_cast<std::time_t>(ms / 1000), ms % 1000 * 1000000});
            }
            files.close();
        }
        const std::string base = d / "cap";
        EXPECT_EQ(model::groups(readFile(base + ".KSS")), model::groups(model::kssFile(c.frames)));
        const std::vector<model::TypedFrame> data = test::dataFrames(c.frames);
        ASSERT_EQ(data.size(), c.times.size());
        EXPECT_EQ(readFile(base + ".HEX"), model::hexFile(data));
        std::string csv = "time_utc,kiss_port,kiss_command,bytes,hex\r\n";
        for (std::size_t i = 0; i < data.size(); ++i)
            csv += c.times[i] + model::csvRowAfterTime(data[i]) + "\r\n";
        EXPECT_EQ(readFile(base + ".csv"), csv);
        test::expectCaptureAgrees(base);
    }
}

TEST_F(LiveFilesTest, EveryFrameIsInTheFilesBeforeTheNextArrives) {
    LiveFiles files(dir.path(), "cap");
    std::vector<model::TypedFrame> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back({0x00, std::string(1, static_cast<char>('a' + i))});
        files.append(LiveFrame{0x00, frames.back().escaped}, {1797441781, 0});
        expectFiles(frames, std::vector<std::string>(frames.size(), "2026-12-16T17:23:01.000Z"));
        test::expectCaptureAgrees(dir / "cap");
    }
}

TEST_F(LiveFilesTest, NoFrameLeavesNoFiles) {
    {
        LiveFiles files(dir.path(), "cap");
        files.close();
    }
    { LiveFiles files(dir.path(), "cap"); }
    EXPECT_TRUE(names().empty());
}

TEST_F(LiveFilesTest, RefusesNamesAlreadyTaken) {
    for (const char* ext : {".KSS", ".HEX", ".csv"}) {
        SCOPED_TRACE(ext);
        TempDir d;
        writeFile(d / (std::string("cap") + ext), "earlier pass");
        EXPECT_EQ(ioMessageOf([&] { LiveFiles files(d.path(), "cap"); }),
                  d / "cap" + ext + ": Already exists; a live capture never overwrites a file");
        EXPECT_EQ(readFile(d / (std::string("cap") + ext)), "earlier pass");
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1);
    }
    // A link to nowhere is a name taken too.
    fs::create_symlink(dir / "nowhere", path(".HEX"));
    EXPECT_EQ(ioMessageOf([&] { LiveFiles files(dir.path(), "cap"); }),
              path(".HEX") + ": Already exists; a live capture never overwrites a file");
}

// A second capture of the same name, started before the first has a frame, is refused then
// and takes nothing from the first.
TEST_F(LiveFilesTest, TheNamesAreClaimedAtTheStart) {
    const std::vector<std::string> three = {"cap.HEX", "cap.KSS", "cap.csv"};
    {
        LiveFiles first(dir.path(), "cap");
        EXPECT_EQ(names(), three);
        EXPECT_EQ(ioMessageOf([&] { LiveFiles second(dir.path(), "cap"); }),
                  path(".KSS") + ": Already exists; a live capture never overwrites a file");
        EXPECT_EQ(names(), three);
        first.append(LiveFrame{0x00, "A"}, {0, 0});
        first.close();
    }
    expectFiles({{0x00, "A"}}, {"1970-01-01T00:00:00.000Z"});
}

TEST_F(LiveFilesTest, RefusesFoldersItCannotWriteTo) {
    writeFile(dir / "plain", "x");
    EXPECT_EQ(ioMessageOf([&] { LiveFiles files(dir / "missing", "cap"); }),
              dir / "missing" + ": File not found");
    EXPECT_EQ(ioMessageOf([&] { LiveFiles files(dir / "plain", "cap"); }),
              dir / "plain" + ": Invalid filename");

    fs::create_directory(dir / "ro");
    test::ScratchFs ro(dir / "ro", 1 << 20);
    if (!ro.mounted() || !ro.makeReadOnly())
        GTEST_SKIP() << "cannot mount a file system here";
    EXPECT_EQ(ioMessageOf([&] { LiveFiles files(dir / "ro", "cap"); }),
              dir / "ro" + ": File access denied");
}

// A disk that fills stops the capture with the files cut back to whole frames, whichever of
// the three it filled in. Small file systems of several sizes fill in each of them.
TEST_F(LiveFilesTest, AFullDiskLeavesWholeFrames) {
    std::set<std::string> filledIn;
    for (std::size_t pages = 3; pages <= 14; ++pages) {
        SCOPED_TRACE(std::to_string(pages) + " pages");
        TempDir d;
        test::ScratchFs small(d.path(), pages * 4096);
        if (!small.mounted())
            GTEST_SKIP() << "cannot mount a file system here";
        std::vector<model::TypedFrame> frames;
        std::string message;
        {
            LiveFiles files(d.path(), "cap");
            for (int i = 0; i < 1000 && message.empty(); ++i) {
                model::TypedFrame f{0x00, std::string(700, static_cast<char>('a' + i % 26))};
                message = ioMessageOf([&] { files.append(LiveFrame{0, f.escaped}, {0, 0}); });
                if (message.empty())
                    frames.push_back(f);
            }
        }
        ASSERT_FALSE(message.empty());
        std::string ext;
        for (const char* e : {"KSS", "HEX", "csv"}) {
            if (message.starts_with(d / "cap." + e + ":"))
                ext = e;
        }
        EXPECT_EQ(message, d / "cap." + ext + ": I/O error 28");
        filledIn.insert(ext);
        if (frames.empty()) {
            EXPECT_TRUE(fs::is_empty(d.path()));
            continue;
        }
        EXPECT_EQ(model::groups(readFile(d / "cap.KSS")), model::groups(model::kssFile(frames)));
        EXPECT_EQ(readFile(d / "cap.HEX"), model::hexFile(frames));
        EXPECT_EQ(test::expectCaptureAgrees(d / "cap").size(), frames.size());
    }
    EXPECT_EQ(filledIn, (std::set<std::string>{"KSS", "HEX", "csv"}));
}

TEST_F(LiveFilesTest, StopsWhenItsFolderOrAFileIsRemoved) {
    fs::create_directory(dir / "d");
    {
        LiveFiles files(dir / "d", "cap");
        files.append(LiveFrame{0, "A"}, {0, 0});
        fs::remove_all(dir / "d");
        EXPECT_EQ(ioMessageOf([&] {
                      files.append(LiveFrame{0, "B"}, {0, 0});
                  }),
                  dir / "d" + ": The folder was removed during the capture");
    }
    {
        LiveFiles files(dir.path(), "cap");
        files.append(LiveFrame{0, "A"}, {0, 0});
        fs::remove(path(".HEX"));
        EXPECT_EQ(ioMessageOf([&] {
                      files.append(LiveFrame{0, "B"}, {0, 0});
                  }),
                  path(".HEX") + ": The file was removed during the capture");
    }
    EXPECT_EQ(readFile(path(".KSS")), bytes({0xC0, 0x00, 0x41, 0xC0}));
}

// ---------------------------------------------------------------------------------------------
// Files that split: one set a pass

timespec at(std::int64_t ms) {
    return {static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

// The sets a capture makes of `frames` arriving as they say, each checked against the files the
// models give for the frames the model of the split puts in it; the names the sets were made
// with, in order.
std::vector<std::string> expectSets(const std::string& dir,
                                    const std::vector<model::Arrival>& frames,
                                    std::chrono::seconds after, const std::string& prefix,
                                    const std::vector<std::string>& taken = {}) {
    for (const std::string& name : taken)
        writeFile(dir + kPathSeparator + name + ".HEX", "");
    std::vector<std::string> switches;
    {
        CaptureSets sets(std::make_unique<LiveFiles>(dir, "first"), dir, prefix, after,
                         [&](const LiveFiles& ended, LiveFiles& started) {
                             switches.push_back(ended.csvPath() + " > " + started.csvPath());
                         });
        for (const model::Arrival& a : frames)
            sets.append(LiveFrame{a.frame.type, a.frame.escaped}, at(a.ms));
        sets.close();
        std::uint64_t data = 0;
        for (const model::Arrival& a : frames)
            data += (a.frame.type & 0x0F) == 0;
        EXPECT_EQ(sets.frames(), data);
        EXPECT_EQ(sets.kssFrames(), frames.size());
    }
    const std::vector<std::size_t> starts = model::splitSets(frames, after.count() * 1000);
    std::vector<std::string> names;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : frames.size();
        std::string name = s == 0 ? "first"
                                  : (prefix.empty() ? "" : prefix + "_") +
                                        model::captureName(frames[starts[s]].ms);
        if (std::find(taken.begin(), taken.end(), name) != taken.end())
            name += "-2";
        names.push_back(name);
        std::vector<model::TypedFrame> all;
        for (std::size_t i = starts[s]; i < end; ++i)
            all.push_back(frames[i].frame);
        test::expectCaptured(dir + kPathSeparator + name, all);
    }
    std::vector<std::string> expected;
    for (std::size_t s = 1; s < names.size(); ++s)
        expected.push_back(dir + kPathSeparator + names[s - 1] + ".csv > " + dir + kPathSeparator +
                           names[s] + ".csv");
    EXPECT_EQ(switches, expected);
    return names;
}

TEST(CaptureSets, ANewSetAfterASilenceAndAt0000Utc) {
    const std::int64_t t = 1797441781000;        // 2026-12-16T17:23:01.000Z
    const std::int64_t midnight = 1797465600000; // 2026-12-17T00:00:00.000Z
    auto data = [](int n) {
        return model::TypedFrame{0x00, model::escape(bytes({0x82, n, 0xC0}))};
    };
    const model::TypedFrame other{0x06, "x"};
    struct Case {
        const char* name;
        std::vector<model::Arrival> frames;
        std::chrono::seconds after;
        std::string prefix;
        std::size_t sets;
        std::vector<std::string> taken = {};
    };
    const Case cases[] = {
        {"a silence of `after` splits, one a millisecond shorter does not",
         {{data(0), t}, {data(1), t + 59999}, {data(2), t + 119999}, {data(3), t + 120000}},
         std::chrono::seconds(60),
         "",
         2},
        {"frames of one read, then a pass after a pass",
         {{data(0), t},
          {data(1), t},
          {data(2), t + 600000},
          {other, t + 600001},
          {data(3), t + 1200001}},
         std::chrono::seconds(600),
         "sat",
         3},
        {"00:00 UTC ends a set with frames, however close its frames",
         {{data(0), midnight - 1500},
          {data(1), midnight - 1},
          {data(2), midnight},
          {data(3), midnight + 1}},
         std::chrono::seconds(3600),
         "",
         2},
        {"a timestamp frame stays with the data frame it dates",
         {{data(0), t},
          {stampFrame(t + 90000), t + 90000},
          {data(1), t + 190000},
          {stampFrame(midnight - 5), midnight - 5},
          {data(2), midnight + 5}},
         std::chrono::seconds(90),
         "",
         3},
        {"a first set without frames takes the first, whenever it comes",
         {{data(0), t + 86400000}},
         std::chrono::seconds(10),
         "",
         1},
        {"without a split, one set",
         {{data(0), t}, {data(1), t + 86400000}},
         std::chrono::seconds(0),
         "",
         1},
        {"a name taken gets a number",
         {{data(0), t}, {data(1), t + 20000}},
         std::chrono::seconds(10),
         "",
         2,
         {model::captureName(t + 20000)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto names = expectSets(dir.path(), c.frames, c.after, c.prefix, c.taken);
        EXPECT_EQ(names.size(), c.sets);
    }
}

// A set that cannot be made (the disk, the folder) stops the capture as a write does; the set
// before it is whole.
TEST(CaptureSets, ASetThatCannotBeMadeStopsTheCaptureWithTheOneBeforeWhole) {
    TempDir dir;
    fs::create_directory(dir / "d");
    const std::int64_t t = 1797441781000;
    CaptureSets sets(std::make_unique<LiveFiles>(dir / "d", "first"), dir / "gone", "",
                     std::chrono::seconds(10));
    sets.append(LiveFrame{0x00, "A"}, at(t));
    EXPECT_NE(ioMessageOf([&] { sets.append(LiveFrame{0x00, "B"}, at(t + 10000)); }), "");
    sets.close();
    test::expectCaptured(dir / "d" + kPathSeparator + "first", {{0x00, "A"}});
}

// The loop beats while it waits to open its source again, as while it reads, so that a
// watchdog restarts a hung loop only.
TEST(LiveCapture, BeatsWhileTheSourceCannotBeOpened) {
    TempDir dir;
    LiveFiles files(dir.path(), "none");
    struct Quiet : CaptureView {
        void ready(const std::string&, bool) override {}
        void cannotOpen(const std::string&) override {}
        void lost(const std::string&, const std::string&) override {}
    } view;
    LiveSource source;
    int tries = 0;
    source.open = [&](Waiter&) {
        ++tries;
        Opening o;
        o.failure = "refused";
        return o;
    };
    const auto ran = std::chrono::milliseconds(2500);
    auto waiter = makeWaiter(LiveClock::now() + ran);
    Capture capture(std::move(source), files, *waiter, view);
    std::vector<LiveClock::time_point> beats;
    capture.setBeat(std::chrono::milliseconds(100), [&] { beats.push_back(LiveClock::now()); });
    const auto began = LiveClock::now();
    capture.run();
    EXPECT_EQ(tries, 2); // at the start and 2 s later
    ASSERT_FALSE(beats.empty());
    // A beat every 100 ms, not one each 2 s try: far more than the tries.
    EXPECT_GE(beats.size(), 10u);
    EXPECT_LT(beats.front() - began, std::chrono::milliseconds(100));
}

} // namespace
} // namespace kisshex
