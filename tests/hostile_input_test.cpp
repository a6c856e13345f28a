// Inputs no capture tool should write but a user may still choose: random bytes, binary
// garbage, NUL bytes, a 10 MB frame, a 100 MB line, and names no one would type. Huge inputs
// are made here, in a temporary folder, and removed with it.

#include <cstring>
#include <random>

#include "cli_runner.h"
#include "commands.h"
#include "file_state.h"
#include "test_support.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using model::bytes;
using test::CliOptions;
using test::CliResult;
using test::fileState;
using test::FileState;
using test::readFile;
using test::RecordingView;
using test::runCli;
using test::TempDir;
using test::writeFile;

// A fixed sequence of pseudo-random bytes, so that a failure can be run again.
std::string randomBytes(std::minstd_rand& random, std::size_t n) {
    // The generator is passed by reference, so a second call goes on with the sequence and does
    // not repeat it.
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random() >> 8);
    return s;
}

class HostileInput : public test::CommandFixture {};

TEST_F(HostileInput, RandomBytesAsACapture) {
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        // std::minstd_rand turns a seed of 0 into 1, so without the + 1 the first two rounds would
        // share one sequence.
        std::minstd_rand random(seed + 1);
        // Lengths go from 0, an empty capture, up to 39 * 211 = 8229 bytes.
        std::string capture = randomBytes(random, seed * 211 % 9000);
        if (seed % 3 == 0) { // mostly framing and escape bytes
            // C0 is listed twice, so about a third of the bytes become FENDs. The cast to unsigned
            // char below keeps the index from 0 to 5 even where char is signed.
            const unsigned char special[] = {0xC0, 0xC0, 0xDB, 0xDC, 0xDD, 0x00};
            for (char& c : capture)
                c = static_cast<char>(special[static_cast<unsigned char>(c) % 6]);
        }
        if (seed % 2 == 1 && !capture.empty())
            capture.back() = '\xC0';
        view = RecordingView();
        // Old text must not survive: success replaces it, and after an error r.HEX has to be
        // empty.
        writeFile(start / "r.HEX", "an earlier file\r\n");
        std::string in = input("r.kss", capture);
        const FileState before = fileState(in);
        std::string error = run(runKssCommand, in);
        EXPECT_EQ(fileState(in), before);
        std::string hex = readFile(start / "r.HEX");
        // A refused capture is refused as a whole: no hex line reaches the file or the view, even
        // for complete frames before the break.
        if (!error.empty()) {
            EXPECT_EQ(error, "Read beyond end of file.");
            EXPECT_EQ(hex, "");
            EXPECT_TRUE(view.hexLines.empty());
            continue;
        }
        std::vector<std::string> lines = test::crLfLines(hex);
        const model::Capture m = model::splitCapture(capture);
        EXPECT_TRUE(hex.ends_with("\r\n"));
        // The file has the escapes undone, while the view gets the frames with escapes kept: a
        // stored DB DC is C0 in the file and DB DC in view.frames.
        EXPECT_EQ(lines, model::hexLines(m));
        EXPECT_EQ(view.frames, model::frameLines(m));
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(state.FrameCount));
        EXPECT_EQ(view.hexLines, lines);
        for (const std::string& line : lines)
            EXPECT_TRUE(model::isByteGroups(line)) << line;
    }
}

TEST_F(HostileInput, BinaryGarbageAndNulBytesAsText) {
    // Built with a length, because a "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    // Data starts after a line that begins with two colons; text before the first such marker
    // gives no output. Letters turn to upper case, then a space and CRLF follow, so NUL ab NUL
    // becomes NUL AB NUL, space, CRLF.
    struct Case {
        const char* name;
        std::string input;
        std::string hexFile;
    } cases[] = {
        {"NULs inside a data line", "::\n" + nul + "ab" + nul + "\n", nul + "AB" + nul + " \r\n"},
        {"a NUL before the colons makes no marker", nul + "::\nab\n", ""},
        {"NULs after the colons still make a marker", "::" + nul + nul + "\nab\n", "AB \r\n"},
        {"nothing but NULs", std::string(1000, '\0'), ""},
        {"control and 8-bit bytes kept", "::\n\x80\xFF\x01\x7F\x1B[0m\t\n",
         "\x80\xFF\x01\x7F\x1B[0M\t \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView();
        std::string in = input("g.txt", c.input);
        const FileState before = fileState(in);
        EXPECT_EQ(run(runTxtCommand, in), "");
        EXPECT_EQ(fileState(in), before);
        EXPECT_EQ(readFile(start / "g.HEX"), c.hexFile);
    }

    // A megabyte of garbage with markers strewn in, and no Ctrl+Z to end it early.
    std::minstd_rand random(7);
    std::string garbage = randomBytes(random, 1 << 20);
    std::replace(garbage.begin(), garbage.end(), '\x1A', '\x1B');
    // Steps of 1 to 2048 bytes strew about a thousand markers over the megabyte. Replacing three
    // bytes by three keeps the length, and the bound keeps the whole marker inside the string.
    for (std::size_t at = 0; at + 3 < garbage.size(); at += 1 + random() % 2048)
        garbage.replace(at, 3, "\n::");
    view = RecordingView();
    std::string in = input("g.txt", garbage);
    const FileState before = fileState(in);
    EXPECT_EQ(run(runTxtCommand, in), "");
    EXPECT_EQ(fileState(in), before);
    std::string hex = readFile(start / "g.HEX");
    EXPECT_TRUE(hex == model::convertTxt(garbage).hexFile);
    std::vector<std::string> lines = test::crLfLines(hex);
    // If few markers were recognised, the comparisons around here would have little to check.
    EXPECT_GT(state.DataLineCount, 500);
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(state.DataLineCount));
    EXPECT_EQ(view.frames.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i], view.frames[i] + " ");
        ASSERT_EQ(lines[i].find_first_of("abcdefghijklmnopqrstuvwxyz\n"), std::string::npos);
    }
}

TEST(HostileCli, TenMegabyteFrame) {
    TempDir dir;
    std::minstd_rand random(10);
    std::string frame = randomBytes(random, 10 << 20);
    const std::string capture = model::kissEncode({frame});
    // Cuts off the opening FEND and the command byte in front and the closing FEND at the end,
    // three bytes in all. The view points into `capture`, which has to outlive it.
    const std::string_view stored = std::string_view(capture).substr(2, capture.size() - 3);
    writeFile(dir / "huge.kss", capture);
    const FileState before = fileState(dir / "huge.kss");

    CliResult r = runCli({"--print-frames", "huge.kss"}, test::inDir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print some 30 MB of text for
    // each side.
    EXPECT_TRUE(r.out == model::groups(stored) + "\nHEX file saved:     " + (dir / "huge.HEX") +
                             "       1 lines\n")
        << "the frame line, escapes kept, then the status line";
    EXPECT_TRUE(readFile(dir / "huge.HEX") == model::groups(frame) + "\r\n");
    EXPECT_EQ(fileState(dir / "huge.kss"), before);
}

// The byte at `i` of a 100 MB data line: every value but LF and CR, lowercase letters often.
char hugeLineByte(std::uint64_t i) {
    // Built once, on the first call, from 12 characters and 254 byte values, 266 in all, so byte
    // 266 of the line equals byte 0.
    static const std::string pattern = [] {
        std::string p = "0a 1b c2 zz ";
        for (int b = 0; b < 256; ++b)
            if (b != '\n' && b != '\r')
                p += static_cast<char>(b);
        return p;
    }();
    // Depends on the position alone, so the writer and the checker below can each make the byte
    // again without keeping the line.
    return pattern[i % pattern.size()];
}

TEST(HostileCli, HundredMegabyteLine) {
    TempDir dir;
    constexpr std::uint64_t kLine = 100ull << 20;
    const std::string head = "header\r\n::\r\n", tail = "\r\n::\nab\n";
    {
        // The inner braces close the stream before the file's state is taken and the program reads
        // it; otherwise the last bytes could still sit in the stream's buffer.
        std::ofstream out(dir / "huge.txt", std::ios::binary);
        out << head;
        std::string chunk;
        for (std::uint64_t at = 0; at < kLine; at += chunk.size()) {
            chunk.resize(std::min<std::uint64_t>(1 << 20, kLine - at));
            for (std::size_t k = 0; k < chunk.size(); ++k)
                chunk[k] = hugeLineByte(at + k);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        out << tail;
        ASSERT_TRUE(out.good());
    }
    const FileState before = fileState(dir / "huge.txt");

    CliResult r = runCli({"huge.txt"}, test::inDir(dir.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, " HEX file saved:    " + (dir / "huge.HEX") + "       2 lines\n");
    EXPECT_EQ(fileState(dir / "huge.txt"), before);

    // Compared block by block, to keep the test's own memory small.
    std::ifstream hex(dir / "huge.HEX", std::ios::binary);
    std::string got(1 << 20, '\0');
    std::uint64_t at = 0;
    for (; at < kLine; at += got.size()) {
        got.resize(std::min<std::uint64_t>(got.size(), kLine - at));
        // read fails when fewer bytes are left than asked for, so a line cut short ends the test
        // here.
        ASSERT_TRUE(hex.read(got.data(), static_cast<std::streamsize>(got.size())));
        for (std::size_t k = 0; k < got.size(); ++k) {
            char c = hugeLineByte(at + k);
            // Only a to z change, each by 32; bytes from 0x80 up must come through as they are.
            char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
            ASSERT_EQ(got[k], upper) << "at byte " << at + k;
        }
    }
    // Stream buffer iterators skip no white space, so the space that ends the long line and both
    // CRLFs are compared too.
    std::string rest((std::istreambuf_iterator<char>(hex)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, " \r\nAB \r\n");
}

TEST(HostileCli, NamesWithSpacesQuotesNewlinesAndStrayBytes) {
    // The names hold neither a slash nor a NUL, which a POSIX file name cannot contain. They are
    // used behind caps/, so "-dash" does not stand at the start of its argument.
    const std::vector<std::string> names = {
        "pass 1",
        "it's \"quoted\"",
        "new\nline",
        "tab\there",
        "latin-1 \xE9\xE8",
        "bad utf-8 \xFF\xFE\xC3",
        "-dash",
        " ",
        "back\\slash",
        "star*?[x]",
    };
    struct Kind {
        const char* ext;
        std::string input;
        std::string hexFile;
        const char* saved;
    } kinds[] = {
        {".kss", bytes({0xC0, 0x00, 0x41, 0xC0}), "41 \r\n", "HEX file saved:     "},
        {".txt", "::\n0a\n", "0A \r\n", " HEX file saved:    "},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.ext);
        TempDir dir;
        fs::create_directory(dir / "caps");
        std::vector<std::string> args;
        std::string expectedOut, expectedErr;
        std::vector<FileState> before;
        for (const std::string& name : names) {
            std::string file = "caps/" + name + kind.ext;
            writeFile(dir / file, kind.input);
            before.push_back(fileState(dir / file));
            args.push_back(file);
            // A missing file after each real one shows that a failure does not stop the rest:
            // "pass 1" gives caps/pass 1.kss and then caps/pass 1.kss.gone.kss.
            args.push_back(file + ".gone" + kind.ext);
            // The .HEX file belongs in the folder the program runs in, not next to its input in
            // caps, and its name is printed byte for byte, newline included.
            expectedOut += kind.saved + (dir / name) + ".HEX       1 lines\n";
            expectedErr += "kisshex-cli: " + file + ".gone" + kind.ext + ": File not found.\n";
        }
        CliResult r = runCli(args, test::inDir(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, expectedOut);
        EXPECT_EQ(r.err, expectedErr);
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(fileState(dir / ("caps/" + names[i] + kind.ext)), before[i]) << names[i];
            EXPECT_EQ(readFile(dir / (names[i] + ".HEX")), kind.hexFile) << names[i];
        }
    }
}

TEST(HostileCli, HexNameTooLongForTheFileSystem) {
    TempDir dir;
    fs::create_directory(dir / "caps");
    const std::string capture = bytes({0xC0, 0x00, 0x41, 0xC0});
    // Both inputs have names short enough to exist, so only the output name can fail. An extension
    // is replaced, 251 + 4 = 255 bytes, while a name without one gets .HEX added.
    struct Case {
        std::string name;
        int status;
        const char* err;
    } cases[] = {
        {std::string(251, 'y') + ".kss", 0, ""}, // its .HEX name is 255 bytes, the most there is
        {std::string(254, 'x'), 1, "Invalid filename."}, // ".HEX" makes it 258
    };
    for (const auto& c : cases) {
        std::string input = "caps/" + c.name;
        writeFile(dir / input, capture);
        const FileState before = fileState(dir / input);
        CliResult r = runCli({input}, test::inDir(dir.path()));
        EXPECT_EQ(r.status, c.status);
        // The .HEX file that could not be made is named.
        EXPECT_EQ(r.err, c.status == 0
                             ? ""
                             : "kisshex-cli: " + (dir / (c.name + ".HEX")) + ": " + c.err + "\n");
        EXPECT_EQ(fileState(dir / input), before);
    }
    EXPECT_EQ(readFile(dir / (std::string(251, 'y') + ".HEX")), "41 \r\n");
    // A leftover of the failed run would raise this count to three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "caps and the one .HEX file";
}

} // namespace
} // namespace kisshex
