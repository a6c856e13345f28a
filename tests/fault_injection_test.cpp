// Faults injected while the commands run: inputs that vanish or grow, start directories that
// cannot be written, disks that fill, descriptors that run out. Each checks the message, what
// the views show, the .HEX file, and that the input is as it was.

#include <atomic>
#include <random>
#include <thread>

#include "commands.h"
#include "fault_support.h"
#include "hex_writer.h"
#include "test_support.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using model::bytes;
using test::DescriptorLimit;
using test::fileState;
using test::FileState;
using test::readFile;
using test::RecordingView;
using test::ScratchFs;
using test::writeFile;

// One command with an input that gives two lines.
struct Command {
    const char* name;
    test::Command run;
    std::string inputName;
    std::string input;
    // Kept as the view shows them: the KSS command gives the raw bytes with a trailing space and
    // escapes undecoded, the TXT command the line in upper case without that space.
    std::vector<std::string> frames;
    std::string hexFile;
    std::string moreInput; // appended to the input, makes a third line
    std::string moreFrame;
};

// Both inputs carry a C0 byte in their second frame. In the KSS input it arrives escaped as DB DC,
// so the view shows "DB DC " while the .HEX file holds the decoded "C0 ".
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"KSS",
         runKssCommand,
         "c.kss",
         bytes({0xC0, 0x00, 0x41, 0x42, 0xC0, 0xC0, 0x00, 0xDB, 0xDC, 0xC0}),
         {"41 42 ", "DB DC "},
         "41 42 \r\nC0 \r\n",
         bytes({0xC0, 0x00, 0x43, 0xC0}),
         "43 "},
        {"TXT",
         runTxtCommand,
         "c.txt",
         "::\nab\n::\nc0\n",
         {"AB", "C0"},
         "AB \r\nC0 \r\n",
         "::\n43\n",
         "43"},
    };
    return all;
}

class Faults : public test::CommandFixture {
protected:
    // Hides the fixture's own run, which takes the bare function, so tests that do not use the
    // table have to call CommandFixture::run.
    std::string run(const Command& command, const std::string& path) {
        return CommandFixture::run(command.run, path);
    }

    // Takes just the first character of the input name as the stem: c.kss gives c.HEX in the start
    // directory. A table entry with a longer stem would need this changed.
    std::string hexPath(const Command& command) const {
        return joinStartDir(state.StartDir, command.inputName.substr(0, 1) + ".HEX");
    }
};

// Runs `action` with `change` done right after the first read of `path` has returned bytes.
template <typename Change, typename Action>
void afterFirstRead(const std::string& path, Change&& change, Action&& action) {
    // Set before change() runs and not reset, so the change happens once. Without it an append
    // would repeat at later reads, and the input would keep growing ahead of the reader.
    bool done = false;
    test::withFileEvents(
        [&](FileEvent e, const std::string& p) {
            if (e == FileEvent::Read && p == path && !done) {
                done = true;
                change();
            }
        },
        action);
}

// The path is good when it is chosen and spoilt before the run, so the fault is met when the
// command opens its input, and the message depends on what is left there.
TEST_F(Faults, InputGoneOrReplacedAfterItWasChosen) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* error;
    } cases[] = {
        {"removed", [](const std::string& p) { fs::remove(p); }, "File not found."},
        {"replaced by a folder",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         "File access denied."},
    };
    for (const Command& command : commands()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            view = RecordingView();
            std::string in = input(command.inputName, command.input);
            c.change(in); // after it was chosen, before the command opens it
            EXPECT_EQ(run(command, in), c.error);
            EXPECT_EQ(view.pathBox, in);
            // A new RecordingView starts out with this frame, so finding it here shows that the
            // failed open comes before the command clears the view.
            EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
            EXPECT_EQ(view.statusLine, "earlier status");
            EXPECT_FALSE(fs::exists(hexPath(command))) << "no .HEX file is made";
            // Accepts a missing path, and takes away the folder that would stop the next round
            // from writing a file of that name.
            fs::remove_all(in);
        }
    }
}

// Removing a file on a POSIX system takes away only its name; the bytes stay until the last
// descriptor is closed. The command must therefore go on with the handle it has and not open the
// path again.
TEST_F(Faults, InputRemovedWhileItIsReadStillConvertsWhole) {
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        view = RecordingView();
        std::string in = input(command.inputName, command.input);
        std::string error;
        afterFirstRead(
            in, [&] { fs::remove(in); }, [&] { error = run(command, in); });
        EXPECT_EQ(error, "");
        // Shows that the hook did fire; otherwise the checks below would pass on an input nobody
        // had touched.
        EXPECT_FALSE(fs::exists(in));
        EXPECT_EQ(view.frames, command.frames);
        EXPECT_EQ(readFile(hexPath(command)), command.hexFile);
    }
}

TEST_F(Faults, InputAppendedToWhileItIsRead) {
    // Starts a third frame but lacks the closing C0, so the reader meets the end of the file
    // inside a frame.
    const std::string halfFrame = bytes({0xC0, 0x00, 0x43});
    struct Case {
        const char* name;
        bool whole;
    } cases[] = {{"a whole frame or line", true}, {"half a frame", false}};
    for (const Command& command : commands()) {
        for (const auto& c : cases) {
            std::string added = c.whole ? command.moreInput : halfFrame;
            if (!c.whole && command.run == runTxtCommand)
                continue; // a text file has no half lines
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            writeFile(hexPath(command), "an earlier file\r\n");
            view = RecordingView();
            std::string in = input(command.inputName, command.input);
            FileState written; // the input as the writer left it
            std::string error;
            afterFirstRead(
                in,
                [&] {
                    std::ofstream(in, std::ios::binary | std::ios::app) << added;
                    // Taken once the temporary stream above has closed, and so flushed, at the end
                    // of its statement. From here on size, checksum and write time must stay the
                    // same.
                    written = fileState(in);
                },
                [&] { error = run(command, in); });
            EXPECT_EQ(fileState(in), written) << "only the writer changed the input";
            std::vector<std::string> frames = command.frames;
            if (c.whole) {
                frames.push_back(command.moreFrame);
                EXPECT_EQ(error, "");
                EXPECT_EQ(view.frames, frames);
                // For KSS moreFrame already ends in a space ("43 "), for TXT it does not ("43");
                // the extra space makes the expected last line "43 " and CR LF for both.
                EXPECT_EQ(readFile(hexPath(command)),
                          command.hexFile + command.moreFrame +
                              (command.run == runKssCommand ? "" : " ") + "\r\n");
            } else {
                EXPECT_EQ(error, "Read beyond end of file.");
                EXPECT_EQ(view.frames, frames);
                EXPECT_EQ(readFile(hexPath(command)), "") << "never half a .HEX file";
                EXPECT_EQ(view.statusLine, "earlier status");
            }
        }
    }
}

// A capture tool appends frames, in writes of any size, while the command reads the capture.
// Wherever the command meets the writer, it either converts a whole prefix of the frames or
// fails with an empty .HEX file; the capture ends up holding exactly what was written.
TEST_F(Faults, CaptureGrowingUnderAWriter) {
    std::vector<std::string> frames;
    std::string capture;
    // Frame i holds i % 97 bytes of value i % C0 hex: frame 0 is empty, frame 100 has three bytes
    // of 64 hex. Neighbours differ in length and value, so a lost, doubled or shifted frame shows
    // in the comparison.
    for (int i = 0; i < 3000; ++i) {
        // Byte values below C0, so that the frames need no escapes.
        std::string frame(static_cast<std::size_t>(i % 97), static_cast<char>(i % 0xC0));
        frames.push_back(model::groups(frame));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
    }
    const std::size_t head = 3; // the first frame, C0 00 C0, is there before the command starts
    std::string input = caps / "growing.kss";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        writeFile(input, capture.substr(0, head));
        // Set once the writer has tried to open the file, so that the command does not run through
        // the short head before the writer is ready to append.
        std::atomic<bool> started{false};
        std::thread writer([&] {
            int fd = ::open(input.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            std::minstd_rand random(17u + static_cast<std::uint32_t>(round));
            started = true;
            for (std::size_t at = head; at < capture.size();) {
                // One to 700 bytes, cut short at the end of the capture. A frame takes at most 96
                // + 3 = 99 bytes, so a write can end in the middle of one or span several.
                std::size_t n = std::min<std::size_t>(1 + random() % 700, capture.size() - at);
                if (::write(fd, capture.data() + at, n) != static_cast<ssize_t>(n))
                    break;
                at += n;
            }
            ::close(fd);
        });
        while (!started)
            std::this_thread::yield();
        view = RecordingView();
        std::string error = CommandFixture::run(runKssCommand, input);
        // Joined before the first check: an ASSERT that left the test with the thread still
        // joinable would end the process, and the capture is complete only now.
        writer.join();

        EXPECT_EQ(readFile(input), capture) << "only the writer changed the capture";
        // Must stop the test on failure, as std::equal below steps through frames for as many
        // entries as the view holds.
        ASSERT_LE(view.frames.size(), frames.size());
        EXPECT_TRUE(std::equal(view.frames.begin(), view.frames.end(), frames.begin()))
            << "the frames read are the first frames written";
        std::string hex = readFile(start / "growing.HEX");
        if (error.empty()) {
            std::string expected;
            for (std::size_t i = 0; i < view.frames.size(); ++i)
                expected += frames[i] + "\r\n";
            EXPECT_EQ(hex, expected);
            EXPECT_EQ(state.FrameCount, static_cast<std::int64_t>(view.frames.size()));
        } else {
            EXPECT_EQ(error, "Read beyond end of file.");
            EXPECT_EQ(hex, "");
        }
    }
}

TEST_F(Faults, ReadOnlyStartDirectoryStopsRootToo) {
    const std::string ro = start / "ro";
    fs::create_directory(ro);
    ScratchFs mount(ro, 1 << 20);
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a file system needs root";
    writeFile(ro + "/old.HEX", "an earlier file\r\n");
    ASSERT_TRUE(mount.makeReadOnly());
    const FileState old = fileState(ro + "/old.HEX");
    state.StartDir = ro;
    for (const Command& command : commands()) {
        // "old" meets a .HEX file that would be overwritten, "new" one that would be created; a
        // read-only file system refuses both, and the message must be the same.
        for (const char* name : {"old", "new"}) {
            SCOPED_TRACE(std::string(command.name) + ", " + name + " .HEX file");
            view = RecordingView();
            std::string ext = command.inputName.substr(command.inputName.find('.'));
            std::string in = input(name + ext, command.input);
            const FileState before = fileState(in);
            EXPECT_EQ(run(command, in), "File access denied.");
            EXPECT_EQ(fileState(in), before);
            EXPECT_TRUE(view.frames.empty());
            EXPECT_EQ(view.statusLine, "earlier status");
        }
    }
    EXPECT_EQ(fileState(ro + "/old.HEX"), old);
    EXPECT_FALSE(fs::exists(ro + "/new.HEX"));
}

TEST_F(Faults, TxtStartDirectoryGoneOrAFile) {
    writeFile(start / "plain", "x");
    // A missing directory fails with ENOENT and a regular file used as a directory with ENOTDIR,
    // which is why the two messages differ.
    struct Case {
        std::string startDir;
        const char* error;
    } cases[] = {
        {start / "vanished", "File not found."},
        {start / "plain", "Invalid filename."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startDir);
        view = RecordingView();
        state.StartDir = c.startDir;
        std::string in = input("c.txt", "::\n01\n");
        const FileState before = fileState(in);
        EXPECT_EQ(CommandFixture::run(runTxtCommand, in), c.error);
        EXPECT_EQ(fileState(in), before);
        EXPECT_TRUE(view.frames.empty());
        EXPECT_EQ(view.statusLine, "earlier status");
    }
    EXPECT_EQ(readFile(start / "plain"), "x");
}

TEST_F(Faults, DiskFillingUpMidFileIsNeverReportedAsSaved) {
    const std::string small = start / "small";
    fs::create_directory(small);
    ScratchFs mount(small, 64 << 10);
    if (!mount.mounted())
        GTEST_SKIP() << "mounting a file system needs root";
    state.StartDir = small;
    // About 1.6 MB of .HEX lines, more than the file system and more than one write buffer.
    constexpr std::size_t kFrames = 8000;
    std::string capture, dump, hexFile;
    for (std::size_t i = 0; i < kFrames; ++i) {
        // Values run from A0 to B9 hex, below C0, so the frames need no escapes. 66 bytes make a
        // line of 66 * 3 + 2 = 200 characters, and 8000 lines make 1.6 million.
        std::string frame(66, static_cast<char>(0xA0 + i % 26));
        std::string line = model::groups(frame);
        hexFile += line + "\r\n";
        line.pop_back();
        for (char& c : line)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
        dump += "::\n" + line + "\n";
    }
    struct Case {
        test::Command command;
        std::string name;
        std::string input;
        bool readsAllFirst; // the KSS command reads every frame before it writes
    } cases[] = {
        {runKssCommand, "big.kss", capture, true},
        {runTxtCommand, "big.txt", dump, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView();
        std::string in = input(c.name, c.input);
        const FileState before = fileState(in);
        EXPECT_EQ(CommandFixture::run(c.command, in), "I/O error 28.");
        EXPECT_EQ(fileState(in), before);
        std::string written = readFile(small + "/big.HEX");
        EXPECT_LT(written.size(), hexFile.size());
        // Both commands write big.HEX with the same expected text; a prefix means that no line was
        // skipped or put out of order before the disk was full.
        EXPECT_TRUE(hexFile.starts_with(written)) << "what reached the disk is a prefix";
        if (c.readsAllFirst) {
            EXPECT_EQ(view.frames.size(), kFrames);
        } else {
            // This command shows frames as it converts them, so a failed write stops it before the
            // last one is shown.
            EXPECT_LT(view.frames.size(), kFrames);
        }
        EXPECT_TRUE(view.hexLines.empty());
        EXPECT_EQ(view.statusLine, "earlier status");
        fs::remove(small + "/big.HEX");
    }
}

// Each command holds at most two files open at once: its input and its .HEX file.
TEST_F(Faults, TooManyOpenFiles) {
    for (const Command& command : commands()) {
        for (int spare : {0, 1, 2}) {
            SCOPED_TRACE(std::string(command.name) + ", " + std::to_string(spare) + " spare");
            view = RecordingView();
            writeFile(hexPath(command), "an earlier file\r\n");
            // Recorded before the limit drops, as reading a file takes a descriptor itself.
            const FileState oldHex = fileState(hexPath(command));
            std::string in = input(command.inputName, command.input);
            const FileState before = fileState(in);
            // The message is read once the limit is lifted: UBSan checks an object's type
            // through a pipe, which it cannot make without two free descriptors.
            std::optional<IoError> failure;
            {
                // Lives only in this inner block, so the old limit is back before the checks below
                // open files.
                DescriptorLimit limit(spare);
                try {
                    command.run(view, state, in);
                } catch (const IoError& e) {
                    failure = e;
                }
            }
            std::string error = failure ? errorBoxText(failure->what()) : "";
            EXPECT_EQ(fileState(in), before);
            if (spare == 2) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(readFile(hexPath(command)), command.hexFile);
                continue;
            }
            EXPECT_EQ(error, "Too many open files.");
            EXPECT_EQ(fileState(hexPath(command)), oldHex) << "the old .HEX file is left alone";
            EXPECT_EQ(view.statusLine, "earlier status");
            if (spare == 0) {
                // The input failed to open, so the view was not cleared; with one spare it was,
                // before the .HEX file failed.
                EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
            } else {
                EXPECT_TRUE(view.frames.empty());
            }
        }
    }
}

// In the first case the .HEX path is a link to the input, so opening it for writing would empty
// the file being read. In the second, other.hex and other.HEX differ only in letter case, which
// makes them two files on a case-sensitive file system, so the command must go ahead.
TEST_F(Faults, TxtHexPathNamingTheInput) {
    const std::string dump = "::\n01\n";
    writeFile(caps / "linked.txt", dump);
    fs::create_symlink(caps / "linked.txt", start / "linked.HEX");
    writeFile(start / "other.hex", dump);
    struct Case {
        std::string input;
        const char* error;
        std::string hexPath;
    } cases[] = {
        {caps / "linked.txt", "The .HEX file would overwrite the input file.", ""},
        {start / "other.hex", "", start / "other.HEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        view = RecordingView();
        const FileState before = fileState(c.input);
        EXPECT_EQ(CommandFixture::run(runTxtCommand, c.input), c.error);
        EXPECT_EQ(fileState(c.input), before);
        if (!c.hexPath.empty()) {
            EXPECT_EQ(readFile(c.hexPath), "01 \r\n");
        }
    }
    EXPECT_TRUE(fs::is_symlink(start / "linked.HEX"));
}

} // namespace
} // namespace kisshex
