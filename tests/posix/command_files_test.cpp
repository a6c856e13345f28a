// What the commands make of POSIX's own files: FIFOs, devices, links, /dev/full, names that
// differ only in case, and the error codes of a missing or unusable start folder.
#include "commands.h"

#include <functional>
#include <sys/stat.h>

#include "file_state.h"
#include "test_support.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using model::bytes;
using test::readFile;
using test::RecordingView;
using test::TempDir;
using test::writeFile;

class KssCommandPosixFiles : public test::CommandFixture {
protected:
    std::string run(const std::string& path) { return CommandFixture::run(runKssCommand, path); }
};

class TxtCommandPosixFiles : public test::CommandFixture {
protected:
    std::string run(const std::string& path) { return CommandFixture::run(runTxtCommand, path); }
};

TEST_F(KssCommandPosixFiles, InputThatCannotBeOpenedChangesOnlyHexViewAndPathBox) {
    fs::create_directory(caps / "dir.kss");
    ASSERT_EQ(::mkfifo((caps / "fifo.kss").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {
        {caps / "missing.kss", "File not found."},
        {caps / "dir.kss", "File access denied."},
        {caps / "missing.kss/x.kss", "File not found."},
        {caps / "fifo.kss", "File access denied."},
        {"/dev/zero", "File access denied."},
    };
    for (const auto& c : cases) {
        view = RecordingView();
        EXPECT_EQ(run(c.path), c.error) << c.path;
        EXPECT_EQ(view.pathBox, c.path);
        EXPECT_TRUE(view.hexLines.empty());
        EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
        EXPECT_TRUE(view.framesViewTall);
        EXPECT_EQ(view.startFolderReturns, 0);
        EXPECT_EQ(view.text, "Memo2");
        EXPECT_EQ(view.statusLine, "earlier status");
    }
    EXPECT_TRUE(fs::is_empty(start.path()));
}

TEST_F(KssCommandPosixFiles, HexFileThatCannotBeCreatedStopsBeforeAnyFrame) {
    TempDir scratch;
    writeFile(scratch / "plain", "x");
    struct Case {
        const char* name;
        std::function<std::string()> startDir; // prepares and names the start directory
        const char* error;
    } cases[] = {
        {"start directory vanished", [&] { return scratch / "vanished"; }, "File not found."},
        {"start directory is a file", [&] { return scratch / "plain"; }, "Invalid filename."},
        {".HEX path is a directory",
         [&] {
             fs::create_directories(scratch / "d/c.HEX");
             return scratch / "d";
         },
         "File access denied."},
        {".HEX path is a FIFO",
         [&] {
             fs::create_directories(scratch / "f");
             ::mkfifo((scratch / "f/c.HEX").c_str(), 0600);
             return scratch / "f";
         },
         "File access denied."},
    };
    for (const auto& c : cases) {
        view = RecordingView();
        state.StartDir = c.startDir();
        std::string in = input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0}));
        EXPECT_EQ(run(in), c.error) << c.name;
        EXPECT_TRUE(view.frames.empty()) << c.name;
        EXPECT_FALSE(view.framesViewTall);
        EXPECT_EQ(view.startFolderReturns, 1);
        EXPECT_EQ(state.HexFileName, state.StartDir + "/c.HEX");
        EXPECT_EQ(state.FrameCount, 0);
        EXPECT_EQ(view.statusLine, "earlier status");
        EXPECT_EQ(readFile(in), bytes({0xC0, 0x00, 0x41, 0xC0}));
    }
}

TEST_F(KssCommandPosixFiles, FullDiskReportsTheSystemsCodeAfterTheFrames) {
    fs::create_symlink("/dev/full", start / "c.HEX");
    std::string in = input("c.kss", bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42, 0xC0}));
    const test::FileState before = test::fileState(in);
    EXPECT_EQ(run(in), "I/O error 28.");
    EXPECT_EQ(test::fileState(in), before);
    EXPECT_EQ(view.frames, (std::vector<std::string>{"41 ", "42 "}));
    EXPECT_TRUE(view.hexLines.empty());
    EXPECT_EQ(view.text, "Memo2");
    EXPECT_EQ(view.statusLine, "earlier status");
}

TEST_F(KssCommandPosixFiles, RefusesToWriteOverItsOwnInput) {
    const std::string capture = bytes({0xC0, 0x00, 0x41, 0xC0});
    TempDir elsewhere;
    writeFile(elsewhere / "linked.kss", capture);
    writeFile(elsewhere / "hard.kss", capture);
    struct Case {
        const char* name;
        std::function<std::string()> input; // prepares the input and names it
    } cases[] = {
        {"input in the start directory",
         [&] {
             writeFile(start / "cap.HEX", capture);
             return start / "cap.HEX";
         }},
        {"input named through another spelling",
         [&] {
             writeFile(start / "cap2.HEX", capture);
             return start.path() + "/./cap2.HEX";
         }},
        {".HEX path is a link to the input",
         [&] {
             fs::create_symlink(elsewhere / "linked.kss", start / "linked.HEX");
             return elsewhere / "linked.kss";
         }},
        {".HEX path is a hard link to the input",
         [&] {
             fs::create_hard_link(elsewhere / "hard.kss", start / "hard.HEX");
             return elsewhere / "hard.kss";
         }},
    };
    for (const auto& c : cases) {
        std::string in = c.input();
        EXPECT_EQ(run(in), "The .HEX file would overwrite the input file.") << c.name;
        EXPECT_EQ(readFile(in), capture) << c.name;
        EXPECT_EQ(view.frames.size(), 0u) << c.name;
    }
}

TEST_F(KssCommandPosixFiles, LowercaseHexInputIsADifferentFile) {
    std::string capture = bytes({0xC0, 0x00, 0x41, 0xC0});
    writeFile(start / "cap.hex", capture);
    ASSERT_EQ(run(start / "cap.hex"), "");
    EXPECT_EQ(readFile(start / "cap.hex"), capture);
    EXPECT_EQ(readFile(start / "cap.HEX"), "41 \r\n");
}

TEST_F(TxtCommandPosixFiles, InputThatCannotBeOpenedChangesOnlyHexViewAndPathBox) {
    ASSERT_EQ(::mkfifo((caps / "fifo.txt").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {
        {caps / "missing.txt", "File not found."},
        {caps / "fifo.txt", "File access denied."},
        {"/dev/zero", "File access denied."},
    };
    for (const auto& c : cases) {
        view = RecordingView();
        EXPECT_EQ(run(c.path), c.error) << c.path;
        EXPECT_EQ(view.pathBox, c.path);
        EXPECT_TRUE(view.hexLines.empty());
        EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
        EXPECT_EQ(view.paints, 0);
        EXPECT_EQ(view.statusLine, "earlier status");
    }
    EXPECT_TRUE(fs::is_empty(start.path()));
}

TEST_F(TxtCommandPosixFiles, FullDiskKeepsTheLinesShownSoFar) {
    fs::create_symlink("/dev/full", start / "in.HEX");
    std::string in = input("in.txt", "::\n01\n::\n02\n");
    const test::FileState before = test::fileState(in);
    EXPECT_EQ(run(in), "I/O error 28.");
    EXPECT_EQ(test::fileState(in), before);
    EXPECT_EQ(view.frames, (std::vector<std::string>{"01", "02"}));
    EXPECT_TRUE(view.hexLines.empty());
    EXPECT_EQ(view.statusLine, "earlier status");
}

} // namespace
} // namespace kisshex
