// The Windows file services as the two commands meet them: other programs' sharing, a full
// disk, names in any script, device names and a start folder that is gone.
#include <windows.h>

#include <cstdlib>

#include "file_state.h"
#include "test_support.h"
#include "utf16.h"

namespace kisshex {
namespace {

namespace fs = std::filesystem;
using test::Command;
using test::pathOf;
using test::readFile;

const std::string kFrames = model::kissEncode({"AB", std::string("\xC0\xDB", 2), ""});
const std::string kText = "header\r\n:: first\r\n0a 1b c2\r\n";

struct Kind {
    const char* name;
    Command command;
    const char* extension;
    const std::string& content;
    std::string hex; // the .HEX file the model gives
};

const Kind kKinds[] = {
    {"KSS", runKssCommand, ".kss", kFrames, model::hexFile({"AB", std::string("\xC0\xDB", 2), ""})},
    {"TXT", runTxtCommand, ".txt", kText, "0A 1B C2 \r\n"},
};

// A file opened by another program: `share` is what that program lets others do.
class HeldFile {
public:
    HeldFile(const std::string& path, DWORD access, DWORD share)
        : h_(::CreateFileW(toUtf16(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0,
                           nullptr)) {}
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return h_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (held())
            ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
    }

private:
    HANDLE h_;
};

class WindowsFiles : public test::CommandFixture {};

TEST_F(WindowsFiles, AnInputHeldWithoutSharingIsIoError32AndLeftAlone) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(std::string("held") + k.extension, k.content);
        const test::FileState before = test::fileState(in);
        HeldFile held(in, GENERIC_READ | GENERIC_WRITE, 0);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(run(k.command, in), "I/O error 32.");
        held.release();
        EXPECT_EQ(test::fileState(in), before);
        EXPECT_TRUE(fs::is_empty(pathOf(start.path()))) << "no .HEX file was made";
    }
}

TEST_F(WindowsFiles, AHexFileHeldWithoutSharingIsIoError32AndKept) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(std::string("c") + k.extension, k.content);
        test::writeFile(start / "c.HEX", "kept\r\n");
        HeldFile held(start / "c.HEX", GENERIC_READ, 0);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(run(k.command, in), "I/O error 32.");
        held.release();
        EXPECT_EQ(readFile(start / "c.HEX"), "kept\r\n");
    }
}

// A capture program still writing its file, sharing it for reading and writing: the file is
// converted as far as it has got.
TEST_F(WindowsFiles, AnInputAnotherProgramIsWritingIsConverted) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(std::string("live") + k.extension, k.content);
        HeldFile writer(in, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(writer.held());
        EXPECT_EQ(run(k.command, in), "");
        EXPECT_EQ(readFile(start / "live.HEX"), k.hex);
    }
}

// While the .HEX file is read back, others may read it but not change it.
TEST_F(WindowsFiles, TheReadBackSharesTheHexFileWithReadersOnly) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(std::string("back") + k.extension, k.content);
        const std::string hex = start / "back.HEX";
        bool tried = false;
        test::withFileEvents(
            [&](FileEvent e, const std::string& path) {
                if (e != FileEvent::Read || path != hex || tried)
                    return;
                tried = true;
                const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
                EXPECT_TRUE(HeldFile(hex, GENERIC_READ, all).held());
                HeldFile writer(hex, GENERIC_WRITE, all);
                EXPECT_FALSE(writer.held());
                EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            },
            [&] { EXPECT_EQ(run(k.command, in), ""); });
        EXPECT_TRUE(tried);
        EXPECT_EQ(readFile(hex), k.hex);
    }
}

TEST_F(WindowsFiles, NamesInAnyScriptAreConvertedAndReported) {
    const std::string folder =
        start / "esta\xC3\xA7\xC3\xA3o \xD0\xB7\xD0\xB5\xD0\xBC\xD0\xBB\xD1\x8F";
    ASSERT_TRUE(fs::create_directory(pathOf(folder)));
    state.StartDir = folder;
    // "пролёт Ω 衛星" and an emoji outside the Basic Multilingual Plane, a surrogate pair.
    const std::string name = "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBB\xD1\x91\xD1\x82 \xCE\xA9 "
                             "\xE8\xA1\x9B\xE6\x98\x9F \xF0\x9F\x9B\xB0";
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(name + k.extension, k.content);
        EXPECT_EQ(run(k.command, in), "");
        const std::string hex = folder + "\\" + name + ".HEX";
        EXPECT_EQ(readFile(hex), k.hex);
        EXPECT_NE(view.statusLine.find(hex), std::string::npos) << view.statusLine;
        EXPECT_EQ(view.pathBox, in);
    }
}

// Windows' names are the same file in any case: "cap.hex" in the start folder is the .HEX file
// the command would write, and is refused as the input itself, where Linux makes a second file.
TEST_F(WindowsFiles, ALowercaseHexInputInTheStartFolderIsTheHexFileItself) {
    const std::string capture = model::kissEncode({"A"});
    test::writeFile(start / "cap.hex", capture);
    EXPECT_EQ(run(runKssCommand, start / "cap.hex"),
              "The .HEX file would overwrite the input file.");
    EXPECT_EQ(readFile(start / "cap.hex"), capture);
}

TEST_F(WindowsFiles, NamesThatAreNotUtf8AreInvalidFilenames) {
    EXPECT_EQ(run(runKssCommand, caps / "bad\xFF.kss"), "Invalid filename.");
}

// A device opens like a file, and reading one could wait for ever (CON, COM1, a pipe) or give
// nothing (NUL): each is refused before anything is read, for both commands. Those that open
// are refused as access denied; CON and COM1 may not open at all where there is no console or
// serial port, which still leaves nothing read.
TEST_F(WindowsFiles, DeviceNamesAreRefusedWithoutWaiting) {
    const std::string pipeName =
        "\\\\.\\pipe\\kisshex-test-" + std::to_string(::GetCurrentProcessId());
    const struct {
        std::string path;
        bool opens;
    } devices[] = {
        {"NUL", true}, {caps / "nul", true}, {pipeName, true}, {"CON", false}, {"COM1", false},
    };
    for (const auto& device : devices) {
        for (const Kind& k : kKinds) {
            SCOPED_TRACE(device.path + " " + k.name);
            // A pipe takes one client per instance it has waiting.
            HANDLE pipe = ::CreateNamedPipeW(toUtf16(pipeName).c_str(), PIPE_ACCESS_DUPLEX,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
            ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
            const std::string message = run(k.command, device.path);
            ::CloseHandle(pipe);
            if (device.opens)
                EXPECT_EQ(message, "File access denied.");
            else
                EXPECT_NE(message, "");
            EXPECT_EQ(view.statusLine, "earlier status");
            EXPECT_TRUE(fs::is_empty(pathOf(start.path())));
        }
    }
}

TEST_F(WindowsFiles, ARemovedStartFolderMakesNoHexFile) {
    const std::string gone = start / "gone";
    ASSERT_TRUE(fs::create_directory(pathOf(gone)));
    state.StartDir = gone;
    ASSERT_TRUE(fs::remove(pathOf(gone)));
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string in = input(std::string("c") + k.extension, k.content);
        const test::FileState before = test::fileState(in);
        EXPECT_EQ(run(k.command, in), "Invalid filename.");
        EXPECT_EQ(view.statusLine, "earlier status");
        EXPECT_EQ(test::fileState(in), before);
        EXPECT_FALSE(fs::exists(pathOf(gone)));
    }
}

// A drive given to the test on a small disk (KISSHEX_FULL_DRIVE, a tmpfs of a few hundred
// kilobytes): the .HEX file fills it. The command fails with the system's code for a full disk,
// never reports a saved file, and the input stays as it was.
TEST_F(WindowsFiles, AFullDiskIsIoError112AndNoSuccess) {
    const char* drive = std::getenv("KISSHEX_FULL_DRIVE");
    if (!drive || !*drive ||
        ::GetFileAttributesW(toUtf16(std::string(drive) + "\\").c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "no small drive (KISSHEX_FULL_DRIVE; the tests make one as root)";
    const std::string folder =
        std::string(drive) + "\\kisshex-full-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(fs::create_directory(pathOf(folder)));
    state.StartDir = folder;
    // 2 MB of .HEX text from either input, far more than the drive holds.
    std::vector<std::string> frames(2000, std::string(340, 'x'));
    std::string txt;
    for (std::size_t i = 0; i < 2000; ++i)
        txt += "::\r\n" + model::groups(std::string(340, 'x')) + "\r\n";
    const std::string kss = model::kissEncode(frames);
    const std::pair<Command, std::string> runs[] = {
        {runKssCommand, input("big.kss", kss)},
        {runTxtCommand, input("big.txt", txt)},
    };
    for (const auto& [command, in] : runs) {
        SCOPED_TRACE(in);
        const test::FileState before = test::fileState(in);
        EXPECT_EQ(run(command, in), "I/O error 112.");
        EXPECT_EQ(view.statusLine, "earlier status");
        EXPECT_EQ(test::fileState(in), before);
        EXPECT_LT(readFile(folder + "\\big.HEX").size(), 3u * 340 * 2000);
    }
    fs::remove_all(pathOf(folder));
}

// A write the system takes without error but writing nothing would be tried again for ever: a
// pipe that does not wait (PIPE_NOWAIT), its buffer full, takes each write so. It is the
// disk-full error, with what was written before left there.
TEST_F(WindowsFiles, AWriteThatTakesNothingIsIoError112NotALoop) {
    const std::wstring name =
        L"\\\\.\\pipe\\kisshex-takes-nothing-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE reader = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                                       4096, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE writer = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ASSERT_TRUE(::SetNamedPipeHandleState(writer, &mode, nullptr, nullptr));
    FileHandle file(reinterpret_cast<NativeFile>(writer));
    const std::string fits(3000, 'a'), more(64 * 1024, 'b');
    file.writeAll(fits.data(), fits.size());
    try {
        file.writeAll(more.data(), more.size());
        ADD_FAILURE() << "64 KiB more went into a pipe that holds 4 KiB";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), ERROR_DISK_FULL);
        EXPECT_STREQ(e.what(), "I/O error 112");
    }
    std::string held(8192, '\0');
    DWORD n = 0;
    ASSERT_TRUE(::PeekNamedPipe(reader, held.data(), static_cast<DWORD>(held.size()), &n, nullptr,
                                nullptr));
    held.resize(n);
    EXPECT_TRUE(held.starts_with(fits)) << "what was written before is there";
    EXPECT_EQ(held.find_first_not_of('b', fits.size()), std::string::npos);
    ::CloseHandle(reader);
}

} // namespace
} // namespace kisshex
