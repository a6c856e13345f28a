// The live capture's core: the framing of the byte stream whatever pieces it comes in, the
// three files it appends to, and what it refuses or stops on. Expected frames and files come
// from the plain models in models.h.

#include <algorithm>
#include <random>
#include <set>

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

    // The files hold exactly `frames`, the .csv rows with the given times.
    void expectFiles(const std::vector<model::TypedFrame>& frames,
                     const std::vector<std::string>& times) {
        EXPECT_EQ(model::groups(readFile(path(".KSS"))), model::groups(model::kssFile(frames)));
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
        EXPECT_EQ(files.frames(), frames.size());
        files.close();
    }
    expectFiles(frames,
                {"2026-12-16T17:23:01.123Z", "2026-12-16T17:23:01.123Z", "2026-12-16T17:23:02.000Z",
                 "2026-12-16T17:23:19.005Z", "2026-12-16T17:23:20.999Z"});
    test::expectCaptureAgrees(dir / "cap");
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

} // namespace
} // namespace kisshex
