/*
 * Checks how error numbers become codes and texts, then how FileHandle, TextReader and TextWriter
 * open, read and write on ordinary and awkward paths. Most failures pass through ioErrorOf, which
 * turns an expected throw into a value whose code and text can be compared. Several tests count
 * open descriptors before and after, to show that a failed open or write gives its descriptor
 * back. Some change the alarm or the descriptor limit of the whole process and must undo that
 * before they end.
 */
#include "files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "io_error.h"
#include "text_reader.h"
#include "text_writer.h"

#include "test_support.h"

namespace kisshex {
namespace {

using test::openDescriptors;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Runs `action` and returns the IoError it throws; fails the test if it throws none.
template <typename F> IoError ioErrorOf(F&& action) {
    try {
        action();
    } catch (const IoError& e) {
        return e;
    }
    ADD_FAILURE() << "no IoError thrown";
    // ADD_FAILURE records the failure but lets the test go on, so a value is still needed; its
    // empty text matches none of the messages the callers expect.
    return IoError(0, "");
}

TEST(IoMessages, FollowTheRuntimeTable) {
    struct Case {
        int code;
        const char* message;
    } cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {32, "I/O error 32"},
        {28, "I/O error 28"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ioMessage(c.code), c.message) << c.code;
        IoError e(c.code);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.message);
    }
}

// The stop is added when the last character sorts after "." (2E hex): "/" is 2F and gets one, "-"
// is 2D and does not. E9 has to be compared as an unsigned byte; as a negative signed char it
// would count as lower and get none. An empty text stays empty.
TEST(IoMessages, TheErrorBoxAddsAFullStopAfterAHigherCharacter) {
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        {"File not found", "File not found."},
        {"I/O error 28", "I/O error 28."},
        {"", ""},
        {"ends.", "ends."},
        {"ends-", "ends-"}, // sorts before "."
        {"ends!", "ends!"},
        {"ends/", "ends/."}, // sorts after "."
        {"caf\xE9", "caf\xE9."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message;
}

// On Linux EACCES is 13 and becomes code 5 with the table's text, while EIO is itself 5 and keeps
// "I/O error 5". Equal codes can thus carry different texts, so both are checked.
TEST(IoMessages, SystemErrorsMapWhereTheyMeanTheSame) {
    struct Case {
        int err;
        int code;
        const char* message;
    } cases[] = {
        {ENOENT, 2, "File not found"},
        {ENOTDIR, 3, "Invalid filename"},
        {ENAMETOOLONG, 3, "Invalid filename"},
        {EMFILE, 4, "Too many open files"},
        {ENFILE, 4, "Too many open files"},
        {EACCES, 5, "File access denied"},
        {EPERM, 5, "File access denied"},
        {EROFS, 5, "File access denied"},
        {EISDIR, 5, "File access denied"},
        {ENOSPC, 28, "I/O error 28"},
        {EXDEV, 18, "I/O error 18"},
        // The system's own number stays even where it equals a code of the table.
        {EIO, 5, "I/O error 5"},
        {ENETDOWN, 100, "I/O error 100"},
    };
    for (const auto& c : cases) {
        IoError e = ioErrorFromErrno(c.err);
        EXPECT_EQ(e.code(), c.code) << c.err;
        EXPECT_STREQ(e.what(), c.message) << c.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Opening

struct OpenCase {
    const char* name;
    std::function<std::string(const TempDir&)> path; // prepares the place and names the path
    int code;
    const char* message;
};

// A name of 300 characters is over the 255-byte limit of common Linux file systems, and a path
// through a regular file fails with ENOTDIR; both end up as code 3.
const std::vector<OpenCase>& readOpenCases() {
    static const std::vector<OpenCase> cases = {
        {"missing", [](const TempDir& d) { return d / "missing.kss"; }, 2, "File not found"},
        {"missing directory", [](const TempDir& d) { return d / "gone/c.kss"; }, 2,
         "File not found"},
        {"through a regular file",
         [](const TempDir& d) {
             writeFile(d / "file", "x");
             return d / "file/c.kss";
         },
         3, "Invalid filename"},
        {"name too long", [](const TempDir& d) { return d / std::string(300, 'n'); }, 3,
         "Invalid filename"},
        {"a directory",
         [](const TempDir& d) {
             // Linux lets a directory be opened for reading, so this case needs a check of the
             // file type and cannot rely on the open failing.
             std::filesystem::create_directory(d / "dir.kss");
             return d / "dir.kss";
         },
         5, "File access denied"},
    };
    return cases;
}

TEST(Open, ReadersReportWhyTheyCannotOpen) {
    for (const auto& c : readOpenCases()) {
        TempDir dir;
        std::string path = c.path(dir);
        int before = openDescriptors();
        IoError inputError = ioErrorOf([&] { FileHandle::open(path, FileHandle::Kind::Input); });
        EXPECT_EQ(inputError.code(), c.code) << c.name;
        EXPECT_STREQ(inputError.what(), c.message) << c.name;
        IoError textError = ioErrorOf([&] { TextReader r(path, FileHandle::Kind::ReadBack); });
        EXPECT_EQ(textError.code(), c.code) << c.name;
        EXPECT_STREQ(textError.what(), c.message) << c.name;
        // A directory may have been open for a moment before it was refused; the count shows that
        // its descriptor is closed by the time the error arrives.
        EXPECT_EQ(openDescriptors(), before) << c.name;
    }
}

// A socket file of the test's own, bound and left listening until the test ends.
class SocketFile {
public:
    explicit SocketFile(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most the size less one and adds no terminator; the zeroed address supplies it.
        // A path too long for sun_path would be cut, and the socket bound under another name.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
    }
    ~SocketFile() { ::close(fd_); }

private:
    int fd_;
};

// A FIFO nobody writes to would block a reader for ever, /dev/zero never ends, a socket is no
// file: each is refused before it is read. An alarm turns a hang into a failure.
TEST(Open, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
    // The alarm's signal ends the whole process by default, so the test must reach the call that
    // clears it. The checks in between are EXPECTs, which carry on after a failure.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.kss").c_str(), 0600), 0);
    SocketFile socket(dir / "socket.kss");
    ::alarm(10);
    for (const std::string& path : {dir / "fifo.kss", dir / "socket.kss", std::string("/dev/zero"),
                                    std::string("/dev/null")}) {
        int before = openDescriptors();
        IoError input = ioErrorOf([&] { FileHandle::open(path, FileHandle::Kind::Input); });
        // This holds for /dev/null too, which would otherwise read as an empty file.
        EXPECT_STREQ(input.what(), "File access denied") << path;
        IoError text = ioErrorOf([&] { TextReader r(path, FileHandle::Kind::Input); });
        EXPECT_STREQ(text.what(), "File access denied") << path;
        EXPECT_EQ(openDescriptors(), before) << path;
    }
    // What a command wrote is read back from a device too, never from a FIFO.
    IoError fifo = ioErrorOf([&] { TextReader r(dir / "fifo.kss", FileHandle::Kind::ReadBack); });
    EXPECT_STREQ(fifo.what(), "File access denied");
    // A device passes with ReadBack, though the loop above shows Input refusing the same path.
    // /dev/null has no bytes, so the end is there at once.
    TextReader null("/dev/null", FileHandle::Kind::ReadBack);
    EXPECT_TRUE(null.eof());
    ::alarm(0);
}

TEST(Open, OutputsThatAreFifosOrSocketsAreRefused) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.HEX").c_str(), 0600), 0);
    SocketFile socket(dir / "socket.HEX");
    ::alarm(10);
    int before = openDescriptors();
    for (const std::string& path : {dir / "fifo.HEX", dir / "socket.HEX"}) {
        IoError e = ioErrorOf([&] { TextWriter w(path); });
        EXPECT_STREQ(e.what(), "File access denied") << path;
    }
    // Also a FIFO that somebody reads: the .HEX file would go to that reader.
    int reader = ::open((dir / "fifo.HEX").c_str(), O_RDONLY | O_NONBLOCK);
    // With a reader present an open for writing would succeed, so the FIFO has to be recognised by
    // its type and not by a failed open.
    IoError e = ioErrorOf([&] { TextWriter w(dir / "fifo.HEX"); });
    EXPECT_STREQ(e.what(), "File access denied");
    ::close(reader);
    EXPECT_EQ(openDescriptors(), before);
    // A device is a fine place for output.
    TextWriter null("/dev/null");
    null.writeLine("41 ");
    null.close();
    ::alarm(0);
}

TEST(Open, WriterReportsWhyItCannotCreate) {
    const std::vector<OpenCase> cases = {
        {"missing directory", [](const TempDir& d) { return d / "gone/c.HEX"; }, 2,
         "File not found"},
        {"through a regular file",
         [](const TempDir& d) {
             writeFile(d / "file", "x");
             return d / "file/c.HEX";
         },
         3, "Invalid filename"},
        {"a directory",
         [](const TempDir& d) {
             std::filesystem::create_directory(d / "c.HEX");
             return d / "c.HEX";
         },
         5, "File access denied"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string path = c.path(dir);
        IoError e = ioErrorOf([&] { TextWriter w(path); });
        EXPECT_EQ(e.code(), c.code) << c.name;
        EXPECT_STREQ(e.what(), c.message) << c.name;
    }
}

TEST(Open, TooManyOpenFiles) {
#ifdef KISSHEX_SANITIZED
    GTEST_SKIP() << "UBSan checks an object's type through a pipe, which a process without free "
                    "descriptors cannot make; the plain build runs this test";
#endif
    TempDir dir;
    writeFile(dir / "c.kss", "x");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    // Only the soft limit changes, so it can be raised again without root; descriptors already
    // open go on working.
    none.rlim_cur = 0; // every open now finds no free descriptor, also for root
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    IoError readError =
        ioErrorOf([&] { FileHandle::open(dir / "c.kss", FileHandle::Kind::Input); });
    IoError writeError = ioErrorOf([&] { TextWriter w(dir / "c.HEX"); });
    // Put back before the checks, and no ASSERT stands between the two changes that could leave
    // the test with the limit still at zero.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_STREQ(readError.what(), "Too many open files");
    EXPECT_STREQ(writeError.what(), "Too many open files");
}

// ---------------------------------------------------------------------------------------------
// Reading and the events tests hook into

TEST(FileHandle, ReadsAtThePositionOrAtAnOffsetAndSeesGrowth) {
    TempDir dir;
    writeFile(dir / "c.kss", "abc");
    std::vector<std::string> events;
    test::withFileEvents(
        [&](FileEvent e, const std::string& path) {
            events.push_back(std::to_string(static_cast<int>(e)) + " " + path);
        },
        [&] {
            FileHandle file = FileHandle::open(dir / "c.kss", FileHandle::Kind::Input);
            EXPECT_EQ(file.size(), 3u);
            char buf[8];
            EXPECT_EQ(file.read(buf, 2), 2u);
            EXPECT_EQ(std::string(buf, 2), "ab");
            // The append goes through a separate stream, closed at the end of the statement. The
            // open handle must see the new byte and give "cd", not stop at the size of 3 it
            // reported.
            std::ofstream(dir / "c.kss", std::ios::binary | std::ios::app) << "d";
            EXPECT_EQ(file.read(buf, 8), 2u);
            EXPECT_EQ(std::string(buf, 2), "cd");
            EXPECT_EQ(file.read(buf, 8), 0u);
            EXPECT_EQ(file.readAt(buf, 8, 1), 3u);
            EXPECT_EQ(std::string(buf, 3), "bcd");
        });
    const std::string opening = std::to_string(static_cast<int>(FileEvent::Opening));
    const std::string read = std::to_string(static_cast<int>(FileEvent::Read));
    // One opening and three reads: "ab", "cd" and "bcd". Neither size() nor the append made by the
    // other stream adds an event.
    EXPECT_EQ(events, (std::vector<std::string>{
                          opening + " " + (dir / "c.kss"), read + " " + (dir / "c.kss"),
                          read + " " + (dir / "c.kss"), read + " " + (dir / "c.kss")}))
        << "a read that meets the end is no event";
}

// ---------------------------------------------------------------------------------------------
// Line reading

// Reads like the commands do: a line, then the end test.
std::vector<std::string> readAllLines(const std::string& path, std::size_t buffer) {
    TextReader in(path, FileHandle::Kind::Input, buffer);
    std::vector<std::string> lines;
    std::string scratch;
    // The end test comes after the read, so an empty file still gives one empty line.
    do {
        lines.emplace_back(in.readLine(scratch));
    } while (!in.eof());
    in.close();
    return lines;
}

// Ctrl+Z, 1A hex, counts as the end only where a line would start. In "a", LF, 1A, "b" the line
// "a" is read, the end test then finds 1A and reading stops; in "a", 1A, "b" it is part of the
// line.
TEST(TextReader, LineRules) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string input;
        Lines lines;
    } cases[] = {
        {"empty file reads one empty line", "", {""}},
        {"CR LF ends", "a\r\nb\r\n", {"a", "b"}},
        {"LF ends", "a\nb\n", {"a", "b"}},
        {"last line without end", "a\nb", {"a", "b"}},
        {"lone CR dropped", "a\rb\r\n", {"ab"}},
        {"CR before CR LF dropped", "a\r\r\n", {"a"}},
        {"empty lines kept", "\n\r\n\nx", {"", "", "", "x"}},
        {"Ctrl+Z at a line start ends",
         "a\n\x1A"
         "b\nc\n",
         {"a"}},
        {"Ctrl+Z after the last line end", "a\r\n\x1A", {"a"}},
        {"Ctrl+Z as first byte ends",
         "\x1A"
         "abc\n",
         {""}},
        {"Ctrl+Z inside a line is data",
         "a\x1A"
         "b\nc",
         {"a\x1A"
          "b",
          "c"}},
        {"8-bit and NUL kept", std::string("\xE9\0\xFF\n", 4), {std::string("\xE9\0\xFF", 3)}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        writeFile(dir / "in.txt", c.input);
        // Buffers of 1 to 3 bytes can put a refill between CR and LF or before a Ctrl+Z, where the
        // reader has to remember what came before; 65536 holds each input whole.
        for (std::size_t buffer : {1u, 2u, 3u, 65536u})
            EXPECT_EQ(readAllLines(dir / "in.txt", buffer), c.lines)
                << c.name << ", buffer " << buffer;
    }
}

TEST(TextReader, LongLinesComeBackWhole) {
    TempDir dir;
    std::string longLine(1 << 20, 'x');
    // The marks lie 4097 apart and the buffer is 4096, so the mark moves one place on from block
    // to block: a block lost, doubled or swapped would change the line.
    for (std::size_t i = 0; i < longLine.size(); i += 4097)
        longLine[i] = 'y';
    writeFile(dir / "in.txt", longLine + "\r\nshort\r\n");
    EXPECT_EQ(readAllLines(dir / "in.txt", 4096), (std::vector<std::string>{longLine, "short"}));
}

TEST(TextReader, ReadingAtTheEndGivesEmptyLines) {
    TempDir dir;
    writeFile(dir / "in.txt", "only");
    TextReader in(dir / "in.txt", FileHandle::Kind::Input);
    std::string scratch;
    EXPECT_EQ(in.readLine(scratch), "only");
    EXPECT_EQ(in.readLine(scratch), "");
    EXPECT_TRUE(in.eof());
}

// Past the first line it is the end test that finds a Ctrl+Z. Here none stands between the two
// reads, so 1A stays in the line; with one, reading would have ended there, as in LineRules.
TEST(TextReader, CtrlZStartingALineReadWithoutTheEndTestIsData) {
    TempDir dir;
    // Split in two because \x1A1 would be read as one hexadecimal escape.
    writeFile(dir / "in.txt", "::\n\x1A"
                              "1\nnext\n");
    TextReader in(dir / "in.txt", FileHandle::Kind::Input);
    std::string scratch;
    in.readLine(scratch);
    EXPECT_EQ(in.readLine(scratch), "\x1A"
                                    "1");
    EXPECT_FALSE(in.eof());
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(TextWriter, WritesLinesWithCrLf) {
    TempDir dir;
    // At 24 characters it is longer than the 15 written below, so a file that was not truncated
    // would show its tail.
    writeFile(dir / "out.HEX", "old content that must go");
    for (std::size_t buffer : {1u, 5u, 65536u}) {
        TextWriter out(dir / "out.HEX", buffer);
        out.writeLine("41 42 ");
        out.writeLine("");
        out.write("C0 ");
        out.writeLine("");
        out.close();
        EXPECT_EQ(readFile(dir / "out.HEX"), "41 42 \r\n\r\nC0 \r\n") << buffer;
    }
}

TEST(TextWriter, DestroyedOpenStillLeavesWhatWasWritten) {
    TempDir dir;
    int before = openDescriptors();
    {
        // There is no close() here: the destructor has to write out what is still in the buffer
        // and free the descriptor.
        TextWriter out(dir / "out.HEX");
        out.writeLine("41 ");
    }
    EXPECT_EQ(readFile(dir / "out.HEX"), "41 \r\n");
    EXPECT_EQ(openDescriptors(), before);
}

TEST(TextWriter, FullDiskReportsTheSystemsCode) {
    TempDir dir;
    // /dev/full opens normally and fails writes with ENOSPC, so the error comes from writing and
    // not from creating the file.
    std::filesystem::create_symlink("/dev/full", dir / "out.HEX");
    int before = openDescriptors();
    // With 4 bytes the line overflows the buffer, so the error can come from writeLine already;
    // with 65536 the line fits, and close() has to report it. The writer is then destroyed while
    // the error is on its way, when a second throw from its destructor would end the process.
    for (std::size_t buffer : {4u, 65536u}) {
        IoError e = ioErrorOf([&] {
            TextWriter out(dir / "out.HEX", buffer);
            out.writeLine("41 42 43 ");
            out.close();
        });
        EXPECT_EQ(e.code(), 28) << buffer;
        EXPECT_STREQ(e.what(), "I/O error 28") << buffer;
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace kisshex
