// Faults injected while the commands run: inputs that vanish or grow, start directories that
// cannot be written, disks that fill, descriptors that run out. Each checks the message, what
// the views show, the .HEX file, and that the input is as it was.

#include <atomic>
#include <thread>

#include "commands.h"
#include "fault_support.h"
#include "frame_reader.h"
#include "hex_writer.h"
#include "test_support.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using test::bytes;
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
    void (*run)(ViewOps&, CommandState&);
    std::string inputName;
    std::string input;
    std::vector<std::string> frames;
    std::string hexFile;
    std::string moreInput; // appended to the input, makes a third line
    std::string moreFrame;
};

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

// A recorder that can also act when a frame line arrives, that is while the input is read.
class HookedView : public RecordingView {
public:
    std::function<void(std::size_t)> onFrame; // with the number of frame lines so far

    void appendFrameLine(std::string_view line) override {
        RecordingView::appendFrameLine(line);
        if (onFrame)
            onFrame(frames.size());
    }
};

class Faults : public test::CommandFixture {
protected:
    // Runs `command` against `on` and returns the error box's text, empty on success.
    std::string run(const Command& command, ViewOps& on) {
        try {
            command.run(on, state);
        } catch (const IoError& e) {
            return errorBoxText(e.what());
        }
        return "";
    }
    std::string run(const Command& command) { return run(command, view); }

    using CommandFixture::choose;
    // Writes an input into the input folder and answers the next dialog of `on` with it.
    std::string choose(RecordingView& on, const std::string& name, const std::string& content) {
        std::string path = caps / name;
        writeFile(path, content);
        on.answers.push_back(path);
        return path;
    }

    std::string hexPath(const Command& command) const {
        return joinStartDir(state.StartDir, command.inputName.substr(0, 1) + ".HEX");
    }
};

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
            std::string input = choose(command.inputName, command.input);
            view.onHexCleared = [&](int clears) {
                if (clears == 1) // the dialog has answered, the input is not open yet
                    c.change(input);
            };
            EXPECT_EQ(run(command), c.error);
            EXPECT_EQ(view.pathBox, input);
            EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
            EXPECT_EQ(view.statusLine, "earlier status");
            EXPECT_FALSE(fs::exists(hexPath(command))) << "no .HEX file is made";
            fs::remove_all(input);
        }
    }
}

TEST_F(Faults, InputRemovedWhileItIsReadStillConvertsWhole) {
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        HookedView hooked;
        std::string input = choose(hooked, command.inputName, command.input);
        hooked.onFrame = [&](std::size_t n) {
            if (n == 1)
                fs::remove(input);
        };
        EXPECT_EQ(run(command, hooked), "");
        EXPECT_FALSE(fs::exists(input));
        EXPECT_EQ(hooked.frames, command.frames);
        EXPECT_EQ(readFile(hexPath(command)), command.hexFile);
    }
}

TEST_F(Faults, InputAppendedToWhileItIsRead) {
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
            HookedView hooked;
            std::string input = choose(hooked, command.inputName, command.input);
            FileState written; // the input as the writer left it
            hooked.onFrame = [&](std::size_t n) {
                if (n != 1)
                    return;
                std::ofstream(input, std::ios::binary | std::ios::app) << added;
                written = fileState(input);
            };
            std::string error = run(command, hooked);
            EXPECT_EQ(fileState(input), written) << "only the writer changed the input";
            std::vector<std::string> frames = command.frames;
            if (c.whole) {
                frames.push_back(command.moreFrame);
                EXPECT_EQ(error, "");
                EXPECT_EQ(hooked.frames, frames);
                EXPECT_EQ(readFile(hexPath(command)),
                          command.hexFile + command.moreFrame +
                              (command.run == runKssCommand ? "" : " ") + "\r\n");
            } else {
                EXPECT_EQ(error, "Read beyond end of file.");
                EXPECT_EQ(hooked.frames, frames);
                EXPECT_EQ(readFile(hexPath(command)), "") << "never half a .HEX file";
                EXPECT_EQ(hooked.statusLine, "earlier status");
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
    for (int i = 0; i < 3000; ++i) {
        // Byte values below C0, so that the frames need no escapes.
        std::string frame(static_cast<std::size_t>(i % 97), static_cast<char>(i % 0xC0));
        frames.push_back(frameLine(frame));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
    }
    const std::size_t head = 3; // the first frame, C0 00 C0, is there before the command starts
    std::string input = caps / "growing.kss";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        writeFile(input, capture.substr(0, head));
        std::atomic<bool> started{false};
        std::thread writer([&] {
            int fd = ::open(input.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            std::uint32_t seed = 17u + static_cast<std::uint32_t>(round);
            started = true;
            for (std::size_t at = head; at < capture.size();) {
                seed = seed * 1103515245u + 12345u;
                std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 700, capture.size() - at);
                if (::write(fd, capture.data() + at, n) != static_cast<ssize_t>(n))
                    break;
                at += n;
            }
            ::close(fd);
        });
        while (!started)
            std::this_thread::yield();
        view = RecordingView();
        view.answers.push_back(input);
        std::string error = runCommand(runKssCommand);
        writer.join();

        EXPECT_EQ(readFile(input), capture) << "only the writer changed the capture";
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
        for (const char* name : {"old", "new"}) {
            SCOPED_TRACE(std::string(command.name) + ", " + name + " .HEX file");
            view = RecordingView();
            std::string ext = command.inputName.substr(command.inputName.find('.'));
            std::string input = choose(name + ext, command.input);
            const FileState before = fileState(input);
            EXPECT_EQ(run(command), "File access denied.");
            EXPECT_EQ(fileState(input), before);
            EXPECT_TRUE(view.frames.empty());
            EXPECT_EQ(view.statusLine, "earlier status");
        }
    }
    EXPECT_EQ(fileState(ro + "/old.HEX"), old);
    EXPECT_FALSE(fs::exists(ro + "/new.HEX"));
}

TEST_F(Faults, TxtStartDirectoryGoneOrAFile) {
    writeFile(start / "plain", "x");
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
        std::string input = choose("c.txt", "::\n01\n");
        const FileState before = fileState(input);
        EXPECT_EQ(runCommand(runTxtCommand), c.error);
        EXPECT_EQ(fileState(input), before);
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
        std::string frame(66, static_cast<char>(0xA0 + i % 26));
        std::string line = frameLine(frame);
        hexFile += line + "\r\n";
        line.pop_back();
        for (char& c : line)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
        dump += "::\n" + line + "\n";
    }
    struct Case {
        void (*command)(ViewOps&, CommandState&);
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
        std::string input = choose(c.name, c.input);
        const FileState before = fileState(input);
        EXPECT_EQ(runCommand(c.command), "I/O error 28.");
        EXPECT_EQ(fileState(input), before);
        std::string written = readFile(small + "/big.HEX");
        EXPECT_LT(written.size(), hexFile.size());
        EXPECT_TRUE(hexFile.starts_with(written)) << "what reached the disk is a prefix";
        if (c.readsAllFirst) {
            EXPECT_EQ(view.frames.size(), kFrames);
        } else {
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
            const FileState oldHex = fileState(hexPath(command));
            std::string input = choose(command.inputName, command.input);
            const FileState before = fileState(input);
            // The message is read once the limit is lifted: UBSan checks an object's type
            // through a pipe, which it cannot make without two free descriptors.
            std::optional<IoError> failure;
            {
                DescriptorLimit limit(spare);
                try {
                    command.run(view, state);
                } catch (const IoError& e) {
                    failure = e;
                }
            }
            std::string error = failure ? errorBoxText(failure->what()) : "";
            EXPECT_EQ(fileState(input), before);
            if (spare == 2) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(readFile(hexPath(command)), command.hexFile);
                continue;
            }
            EXPECT_EQ(error, "Too many open files.");
            EXPECT_EQ(fileState(hexPath(command)), oldHex) << "the old .HEX file is left alone";
            EXPECT_EQ(view.statusLine, "earlier status");
            if (spare == 0) {
                EXPECT_EQ(view.frames, std::vector<std::string>{"earlier frame"});
            } else {
                EXPECT_TRUE(view.frames.empty());
            }
        }
    }
}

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
        view.answers.push_back(c.input);
        const FileState before = fileState(c.input);
        EXPECT_EQ(runCommand(runTxtCommand), c.error);
        EXPECT_EQ(fileState(c.input), before);
        if (!c.hexPath.empty()) {
            EXPECT_EQ(readFile(c.hexPath), "01 \r\n");
        }
    }
    EXPECT_TRUE(fs::is_symlink(start / "linked.HEX"));
}

} // namespace
} // namespace kisshex
