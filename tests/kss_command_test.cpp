/*
 * Runs the .kss command, and in one test the .txt command as well, on small input files and
 * compares the outcome with expected bytes and text. A test writes its input with input(), calls
 * run(), which returns an empty string on success and the error text otherwise, and then inspects
 * the recording `view`, the command `state` and the files on disk. `view` and `state` live as long
 * as the test, so a second run in the same test starts from what the first one left. Tests that
 * check what a failed run leaves alone therefore assign a new RecordingView first.
 */
#include "commands.h"

#include <unistd.h>

#include "file_state.h"
#include "test_support.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using model::bytes;
using model::kissEncode;
using test::readFile;
using test::RecordingView;
using test::TempDir;
using test::writeFile;

// The status line goes on with the .HEX path, some spaces and the line count; a count of one still
// reads "1 lines".
const std::string kSaved = "HEX file saved:     ";

class KssCommand : public test::CommandFixture {
protected:
    // This one-argument run hides the fixture's two-argument one, so the call must be qualified to
    // reach it.
    std::string run(const std::string& path) { return CommandFixture::run(runKssCommand, path); }
};

TEST_F(KssCommand, ConvertsACaptureIntoEveryView) {
    std::string in = input("pass 1.kss", bytes({0xC0, 0x00, 0x41, 0x42, 0xC0}));
    EXPECT_EQ(run(in), "");
    std::string hex = start / "pass 1.HEX";
    EXPECT_EQ(view.pathBox, in);
    EXPECT_EQ(view.frames, std::vector<std::string>{"41 42 "});
    EXPECT_FALSE(view.framesViewTall);
    EXPECT_EQ(readFile(hex), "41 42 \r\n");
    EXPECT_EQ(view.hexLines, std::vector<std::string>{"41 42 "});
    // A new RecordingView starts with "Memo2" here, so an empty string shows that a successful run
    // clears the text view even when no frame yields text.
    EXPECT_EQ(view.text, "");
    EXPECT_EQ(view.statusLine, kSaved + hex + "       1 lines");
    EXPECT_EQ(state.FrameCount, 1);
    EXPECT_EQ(state.HexFileName, hex);
    EXPECT_EQ(view.startFolderReturns, 1) << "the window's folder goes back to the start folder";
    EXPECT_FALSE(fs::exists(caps / "pass 1.HEX")) << "never written beside the input";
}

// The window shows each step as it happens, so their order is part of what the user sees.
TEST_F(KssCommand, StepsInTheWindowsOrder) {
    std::string in = input("c.kss", model::kissEncode({"A", "B"}));
    const std::string hex = start / "c.HEX";
    test::withFileEvents(
        [&](FileEvent e, const std::string& path) {
            const char* what = e == FileEvent::Opening    ? "open "
                               : e == FileEvent::Creating ? "create "
                                                          : "read ";
            // A path other than the two expected ones is logged in full, so that a stray file
            // access shows up in the comparison.
            view.log.push_back(what + std::string(path == in    ? "input"
                                                  : path == hex ? "hex"
                                                                : path));
        },
        [&] { ASSERT_EQ(run(in), ""); });
    // The command makes two passes. The first creates the .HEX file and then lists the frames; the
    // second reads the capture again and writes the lines, after which the .HEX file is read back
    // for the hex view. Because creation comes before the first read, a capture that fails in the
    // first pass leaves an empty .HEX file behind.
    const std::vector<std::string> steps = {
        "clearHexView",
        "setPathBox",
        "open input",
        "clearFramesView",
        "framesViewAtNormalHeight",
        "backToStartFolder",
        "create hex",
        "read input",
        "appendFrameLine",
        "appendFrameLine",
        "read input", // the writing pass reads the capture again
        "clearHexView",
        "open hex",
        "clearTextView",
        "read hex",
        "appendHexLine",
        "appendHexLine",
        "setStatusLine",
    };
    EXPECT_EQ(view.log, steps);
}

TEST_F(KssCommand, WholeFilesForTypicalCaptures) {
    // In "shared frame ends" the middle C0 closes the frame 11 and opens the frame 22. In "escapes
    // undone" DB DC becomes C0 and DB DD becomes DB. In "broken escape" DB 41 yields nothing, 42
    // is kept, and the last DB yields nothing either, while the C0 after it still ends the frame.
    struct Case {
        const char* name;
        std::string capture;
        std::string hexFile;
        std::int64_t count;
    } cases[] = {
        {"empty frame", bytes({0xC0, 0x00, 0xC0}), "\r\n", 1},
        {"two empty frames", bytes({0xC0, 0x00, 0xC0, 0xC0, 0x00, 0xC0}), "\r\n\r\n", 2},
        {"shared frame ends", bytes({0xC0, 0x00, 0x11, 0xC0, 0x00, 0x22, 0xC0}), "11 \r\n22 \r\n",
         2},
        {"escapes undone", bytes({0xC0, 0x00, 0xDB, 0xDC, 0x05, 0xDB, 0xDD, 0xC0}), "C0 05 DB \r\n",
         1},
        {"broken escape", bytes({0xC0, 0x00, 0xDB, 0x41, 0x42, 0xDB, 0xC0}), "42 \r\n", 1},
    };
    // The cases share one file name and one view, so a run that kept lines, text or a count from
    // the case before would fail the comparisons here.
    for (const auto& c : cases) {
        EXPECT_EQ(run(input("c.kss", c.capture)), "") << c.name;
        EXPECT_EQ(readFile(start / "c.HEX"), c.hexFile) << c.name;
        EXPECT_EQ(state.FrameCount, c.count) << c.name;
        EXPECT_EQ(view.hexLines.size(), static_cast<std::size_t>(c.count)) << c.name;
        EXPECT_EQ(view.statusLine,
                  kSaved + (start / "c.HEX") + "       " + std::to_string(c.count) + " lines");
    }
}

TEST_F(KssCommand, RoundTripsEveryByteValue) {
    std::vector<std::string> frames;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
        frames.push_back(std::string(1, static_cast<char>(b)));
    }
    // In ascending order DB is followed by DC as plain data, stored as DB DD DC; undoing the
    // escape must not take the restored DB and the DC for another escape.
    frames.push_back(all);
    std::string reversed(all.rbegin(), all.rend());
    frames.push_back(reversed + reversed);
    frames.push_back("");
    ASSERT_EQ(run(input("all.kss", kissEncode(frames))), "");

    std::vector<std::string> expectedLines;
    for (const std::string& frame : frames)
        expectedLines.push_back(model::groups(frame));
    EXPECT_EQ(readFile(start / "all.HEX"), model::crLfFile(expectedLines));
    EXPECT_EQ(view.hexLines, expectedLines);
    EXPECT_EQ(state.FrameCount, static_cast<std::int64_t>(frames.size()));
}

TEST_F(KssCommand, LongFramesAreCarriedWhole) {
    std::string frame(5000, '\x33');
    frame[4999] = '\xC0';
    ASSERT_EQ(run(input("long.kss", kissEncode({frame}))), "");
    ASSERT_EQ(view.hexLines.size(), 1u);
    EXPECT_EQ(view.hexLines[0].size(), 15000u);
    EXPECT_EQ(view.hexLines[0].substr(14994), "33 C0 ");
    // The two views differ in the last byte: the hex line holds the restored C0, while the frames
    // view shows it as stored, DB DC. Each byte takes three characters, so offset 14994 is byte
    // 4998 in both.
    EXPECT_EQ(view.frames[0].substr(14994), "33 DB DC ");
}

TEST_F(KssCommand, DecodesThe95ByteFramesIntoTheTextView) {
    auto frameWithText = [](std::string text) {
        std::string frame(95, '\x01');
        text.resize(29, '.');
        frame.replace(28, 29, text);
        return frame;
    };
    std::string escaped = frameWithText("XYZ");
    escaped[5] = '\xC0'; // stored as two bytes, still 95 bytes once undone
    // The length is given because a plain literal would end at the NUL. In the text view the NUL
    // ends this frame's text, leaving "NU" without the L and the padding, and the next frame's
    // text follows directly.
    std::string withNul = frameWithText(std::string("NU\0L", 4));
    ASSERT_EQ(
        run(input("text.kss", kissEncode({frameWithText("ABC"), std::string(94, 'a'), escaped,
                                          withNul, std::string(96, 'b'), frameWithText("END")}))),
        "");
    EXPECT_EQ(view.text, "ABC" + std::string(26, '.') + "XYZ" + std::string(26, '.') + "NU" +
                             "END" + std::string(26, '.'));
}

TEST_F(KssCommand, TheStartDirectoryDecidesWhereTheFileGoes) {
    TempDir other;
    state.StartDir = other.path();
    ASSERT_EQ(run(input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0}))), "");
    EXPECT_EQ(readFile(other / "c.HEX"), "41 \r\n");
    EXPECT_FALSE(fs::exists(start / "c.HEX"));
}

TEST_F(KssCommand, FailuresInTheFrameReaderLeaveAnEmptyHexFile) {
    struct Case {
        const char* name;
        std::string capture;
        std::vector<std::string> frames;
    } cases[] = {
        {"empty capture", "", {}},
        {"only FEND and command", bytes({0xC0, 0x00}), {}},
        {"unclosed last frame", bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42}), {"41 "}},
        {"trailing 00", bytes({0xC0, 0x00, 0x41, 0xC0, 0x00}), {"41 "}},
    };
    for (const auto& c : cases) {
        view = RecordingView();
        // The old content must be gone after the failure, which tells a file emptied by the
        // command from one it never touched.
        writeFile(start / "c.HEX", "an earlier file\r\n");
        std::string in = input("c.kss", c.capture);
        EXPECT_EQ(run(in), "Read beyond end of file.") << c.name;
        EXPECT_EQ(view.pathBox, in);
        EXPECT_EQ(view.frames, c.frames) << c.name;
        EXPECT_FALSE(view.framesViewTall);
        EXPECT_EQ(readFile(start / "c.HEX"), "") << c.name;
        EXPECT_TRUE(view.hexLines.empty());
        EXPECT_EQ(view.text, "Memo2");
        EXPECT_EQ(view.statusLine, "earlier status");
        EXPECT_EQ(readFile(in), c.capture);
    }
}

TEST_F(KssCommand, HexFileVanishedBeforeTheReadBack) {
    // An earlier command's .HEX file must not be read in its place.
    ASSERT_EQ(run(input("earlier.kss", bytes({0xC0, 0x00, 0x99, 0xC0}))), "");
    view = RecordingView();
    std::string in = input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0}));
    const test::FileState before = test::fileState(in);
    std::string error;
    test::withFileEvents(
        [&](FileEvent e, const std::string& path) {
            // The Opening event comes before the open itself, so removing the file here makes the
            // read back fail after the writing has succeeded.
            if (e == FileEvent::Opening && path == start / "c.HEX")
                fs::remove(path);
        },
        [&] { error = run(in); });
    EXPECT_EQ(error, "File not found.");
    EXPECT_EQ(test::fileState(in), before);
    EXPECT_EQ(view.frames, std::vector<std::string>{"41 "});
    EXPECT_TRUE(view.hexLines.empty());
    EXPECT_EQ(view.text, "Memo2");
    EXPECT_EQ(view.statusLine, "earlier status");
}

TEST_F(KssCommand, RefusesToWriteOverAProtectedFile) {
    writeFile(start / "c.HEX", "kept\r\n");
    // Protection goes by the file's identity, not its path, so the file has to exist before its id
    // can be taken. The command adds the full stop to the message.
    state.protectedFiles.push_back({*fileIdOf(start / "c.HEX"), "That file stays"});
    EXPECT_EQ(run(input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0}))), "That file stays.");
    EXPECT_EQ(readFile(start / "c.HEX"), "kept\r\n");
    EXPECT_TRUE(view.frames.empty());
}

TEST_F(KssCommand, AFailedCommandDoesNotBlockTheNextOne) {
    EXPECT_EQ(run(input("c.kss", bytes({0xC0, 0x00, 0x41}))), "Read beyond end of file.");
    EXPECT_EQ(run(input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0}))), "");
    EXPECT_EQ(readFile(start / "c.HEX"), "41 \r\n");
}

} // namespace
} // namespace kisshex

namespace kisshex {
namespace {

namespace fs = std::filesystem;

// While the start folder is unknown no command makes a .HEX file, not even at the root.
class UnknownStartFolder : public test::CommandFixture {};

TEST_F(UnknownStartFolder, BothCommandsStopWhereTheyWouldCreateTheHexFile) {
    // The process id keeps the name apart from other files, since the root folder is checked too:
    // an empty StartDir joined with "/" and the name would point there.
    const std::string name = "kisshex-unknown-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        test::Command command;
        std::string ext;
        std::string content;
    } cases[] = {
        {"KSS", runKssCommand, ".kss", model::bytes({0xC0, 0x00, 0x41, 0xC0})},
        {"TXT", runTxtCommand, ".txt", "::\n41\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = test::RecordingView();
        state.StartDir.clear();
        state.startDirUnknown = IoError(kFileNotFound);
        const std::string in = input(name + c.ext, c.content);
        EXPECT_EQ(run(c.command, in), "File not found.");
        EXPECT_FALSE(fs::exists("/" + name + ".HEX"));
        EXPECT_FALSE(fs::exists(caps / (name + ".HEX")));
        EXPECT_EQ(view.pathBox, in);
        EXPECT_TRUE(view.frames.empty()) << "cleared, as for a .HEX file that cannot be created";
        EXPECT_TRUE(view.hexLines.empty());
        EXPECT_EQ(view.statusLine, "earlier status");
        EXPECT_EQ(test::readFile(in), c.content);
    }
}

} // namespace
} // namespace kisshex
