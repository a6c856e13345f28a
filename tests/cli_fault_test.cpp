// kisshex-cli under faults, for both kinds of input: the exact line on standard error, the exit
// status, what is left where the .HEX file goes, and the input as it was.

#include <sys/stat.h>

#include "cli_runner.h"
#include "fault_support.h"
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
using test::runCli;
using test::ScratchFs;
using test::TempDir;
using test::writeFile;

struct Kind {
    const char* name;
    const char* flag;
    std::string ext;
    std::string input;
    std::string hexFile;
    std::string saved;
};

const Kind kKinds[] = {
    {"KSS", "--kss", ".kss", bytes({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0}), "41 C0 \r\n",
     "HEX file saved:     "},
    {"TXT", "--txt", ".txt", "::\n41 c0\n", "41 C0 \r\n", " HEX file saved:    "},
};

// One run: kisshex-cli works in run/, the input is in caps/ unless a case puts it elsewhere.
struct Env {
    const Kind& kind;
    std::string root;
    std::string input; // the input's full path
    std::vector<std::string> args;
    CliOptions options;

    std::string run(const std::string& name = "") const { return root + "/run/" + name; }
    std::string caps(const std::string& name = "") const { return root + "/caps/" + name; }
    // Makes `path` the input, with the kind's content, named by `arg` on the command line.
    void inputAt(const std::string& path, const std::string& arg) {
        writeFile(path, kind.input);
        input = path;
        args = {kind.flag, arg};
    }
};

struct Case {
    const char* name;
    std::function<void(Env&)> setup;
    int status;
    std::string error;      // the error box's text for the input, or empty
    std::string fullStderr; // the whole of standard error, where it names no input
    std::function<void(const Env&)> check;
    // The file the error names where it is not the input: the .HEX file that could not be made.
    std::function<std::string(const Env&)> named = {};
};

void runCases(const std::vector<Case>& cases) {
    for (const Kind& kind : kKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
            TempDir dir;
            fs::create_directory(dir / "run");
            fs::create_directory(dir / "caps");
            Env env{kind, dir.path(), "", {}, {}};
            env.inputAt(env.caps("c" + kind.ext), "../caps/c" + kind.ext);
            env.options.cwd = env.run();
            c.setup(env);
            const FileState before = fileState(env.input);

            CliResult r = runCli(env.args, env.options);
            EXPECT_EQ(r.status, c.status);
            if (!c.error.empty()) {
                const std::string named = c.named ? c.named(env) : env.args.back();
                EXPECT_EQ(r.err, "kisshex-cli: " + named + ": " + c.error + "\n");
            } else {
                EXPECT_EQ(r.err, c.fullStderr);
            }
            if (c.status == 0 && !env.options.stdoutPath) {
                EXPECT_EQ(r.out, kind.saved + env.run("c.HEX") + "       1 lines\n");
            } else {
                EXPECT_EQ(r.out, "");
            }
            EXPECT_EQ(fileState(env.input), before) << "the input is as it was";
            c.check(env);
        }
    }
}

TEST(CliFaults, WhereTheHexFileCannotBeWritten) {
    runCases({
        {"full disk", [](Env& e) { fs::create_symlink("/dev/full", e.run("c.HEX")); }, 1,
         "I/O error 28.", "",
         [](const Env& e) { EXPECT_EQ(fs::read_symlink(e.run("c.HEX")), "/dev/full"); }},
        {"output folder gone",
         [](Env& e) {
             e.args.insert(e.args.begin(), {"-o", "gone"});
         },
         1, "File not found.", "", [](const Env& e) { EXPECT_FALSE(fs::exists(e.run("gone"))); },
         [](const Env& e) { return e.run("gone/c.HEX"); }},
        {"output folder is a file",
         [](Env& e) {
             writeFile(e.run("plain"), "x");
             e.args.insert(e.args.begin(), {"-o", "plain"});
         },
         1, "Invalid filename.", "", [](const Env& e) { EXPECT_EQ(readFile(e.run("plain")), "x"); },
         [](const Env& e) { return e.run("plain/c.HEX"); }},
        {".HEX path is a folder", [](Env& e) { fs::create_directory(e.run("c.HEX")); }, 1,
         "File access denied.", "", [](const Env& e) { EXPECT_TRUE(fs::is_empty(e.run("c.HEX"))); },
         [](const Env& e) { return e.run("c.HEX"); }},
    });
}

TEST(CliFaults, TooManyOpenFiles) {
#ifdef KISSHEX_SANITIZED
    GTEST_SKIP() << "UBSan checks an object's type through a pipe, which a process with fewer "
                    "than two free descriptors cannot make; the plain build runs this test";
#endif
    // kisshex-cli starts with 0, 1 and 2 open: its input gets the last descriptor.
    runCases({
        {"too many open files", [](Env& e) { e.options.descriptorLimit = 4; }, 1,
         "Too many open files.", "", [](const Env& e) { EXPECT_FALSE(fs::exists(e.run("c.HEX"))); },
         [](const Env& e) { return e.run("c.HEX"); }},
    });
}

TEST(CliFaults, HexPathNamingTheInput) {
    const std::string refused = "The .HEX file would overwrite the input file.";
    runCases({
        {"input is the .HEX file", [](Env& e) { e.inputAt(e.run("c.HEX"), "c.HEX"); }, 1, refused,
         "", [](const Env&) {}},
        {".HEX path is a link to the input",
         [](Env& e) { fs::create_symlink(e.input, e.run("c.HEX")); }, 1, refused, "",
         [](const Env& e) { EXPECT_EQ(fs::read_symlink(e.run("c.HEX")), e.input); }},
        {".HEX path is a hard link to the input",
         [](Env& e) { fs::create_hard_link(e.input, e.run("c.HEX")); }, 1, refused, "",
         [](const Env&) {}},
        {"output folder is a link to the input's folder",
         [](Env& e) {
             fs::create_directory_symlink(e.caps(), e.run("out"));
             e.inputAt(e.caps("c.HEX"), "../caps/c.HEX");
             e.args.insert(e.args.begin(), {"-o", "out"});
         },
         1, refused, "", [](const Env&) {}},
        {"input is the .HEX name in another case",
         [](Env& e) { e.inputAt(e.run("c.hex"), "c.hex"); }, 0, "", "",
         [](const Env& e) { EXPECT_EQ(readFile(e.run("c.HEX")), e.kind.hexFile); }},
    });
}

TEST(CliFaults, WorkingFolderOrStandardOutputGone) {
    runCases({
        {"working folder removed before the start", [](Env& e) { e.options.removeCwd = true; }, 1,
         "", "kisshex-cli: File not found.\n",
         [](const Env& e) { EXPECT_FALSE(fs::exists(e.run())); }},
        {"working folder removed, with an output folder given relative to it",
         [](Env& e) {
             e.options.removeCwd = true;
             e.args.insert(e.args.begin(), {"-o", "."});
         },
         1, "", "kisshex-cli: File not found.\n", [](const Env&) {}},
        {"standard output on a full disk", [](Env& e) { e.options.stdoutPath = "/dev/full"; }, 1,
         "", "kisshex-cli: error writing to standard output\n",
         [](const Env& e) { EXPECT_EQ(readFile(e.run("c.HEX")), e.kind.hexFile); }},
    });
}

// Paths that need no working folder work without one.
TEST(CliFaults, WorkingFolderRemovedWithAbsolutePaths) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        fs::create_directory(dir / "gone");
        fs::create_directory(dir / "out");
        writeFile(dir / ("c" + kind.ext), kind.input);
        CliOptions options = test::inDir(dir / "gone");
        options.removeCwd = true;
        CliResult r = runCli({"-o", dir / "out", dir / ("c" + kind.ext)}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kind.saved + (dir / "out/c.HEX") + "       1 lines\n");
        EXPECT_EQ(readFile(dir / "out/c.HEX"), kind.hexFile);
    }
}

// `kisshex-cli c.kss > c.HEX`: the shell has emptied the file; the command must not write the
// .HEX file into its own status lines. Another file as standard output is fine.
TEST(CliFaults, HexPathThatIsTheStandardOutput) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        writeFile(dir / ("c" + kind.ext), kind.input);
        writeFile(dir / "c.HEX", "an earlier file\r\n");
        CliOptions options = test::inDir(dir.path());
        options.stdoutPath = dir / "c.HEX";
        CliResult r = runCli({kind.flag, "c" + kind.ext}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kisshex-cli: c" + kind.ext + ": The .HEX file is the standard output.\n");
        EXPECT_EQ(readFile(dir / "c.HEX"), "") << "as the shell left it";

        fs::create_directory(dir / "elsewhere");
        options.stdoutPath = dir / "status.txt";
        r = runCli({kind.flag, "-o", "elsewhere", "c" + kind.ext}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir / "status.txt"),
                  kind.saved + (dir / "elsewhere/c.HEX") + "       1 lines\n");
    }
}

// A FIFO or a device as input would hang the batch or never end: refused at once.
TEST(CliFaults, InputsThatAreNotFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.kss").c_str(), 0600), 0);
    CliResult r = runCli({"fifo.kss", "/dev/zero", "/dev/null"}, test::inDir(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: fifo.kss: File access denied.\n"
                     "kisshex-cli: /dev/zero: File access denied.\n"
                     "kisshex-cli: /dev/null: File access denied.\n");
    EXPECT_FALSE(fs::exists(dir / "fifo.HEX"));
    EXPECT_FALSE(fs::exists(dir / "zero.HEX"));
}

// Started with standard input and output closed, kisshex-cli must not let its own files take
// their numbers: the frames it prints would go into the .HEX file it writes.
TEST(CliFaults, StartedWithoutStandardInputAndOutput) {
    TempDir dir;
    std::string capture, hexFile;
    for (int i = 0; i < 200; ++i) { // more frame text than one buffer of standard output
        std::string frame(50, static_cast<char>(0x41 + i % 20));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
        hexFile += model::groups(frame) + "\r\n";
    }
    writeFile(dir / "c.kss", capture);
    const FileState before = fileState(dir / "c.kss");
    CliOptions options = test::inDir(dir.path());
    options.closed = {0, 1};
    CliResult r = runCli({"--print-frames", "c.kss"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: error writing to standard output\n");
    EXPECT_EQ(fileState(dir / "c.kss"), before);
    EXPECT_TRUE(readFile(dir / "c.HEX") == hexFile) << "the .HEX file holds the frames alone";
}

// Piped into a command that has ended, as `kisshex-cli --print-frames ... | head` leaves it:
// every file is still converted whole, and the lost output is reported.
TEST(CliFaults, StandardOutputIntoAPipeNobodyReads) {
    TempDir dir;
    std::string capture, hexFile;
    for (int i = 0; i < 200; ++i) { // more frame text than a pipe takes in one write
        std::string frame(50, static_cast<char>(0x41 + i % 20));
        capture += bytes({0xC0, 0x00}) + frame + bytes({0xC0});
        hexFile += model::groups(frame) + "\r\n";
    }
    writeFile(dir / "a.kss", capture);
    writeFile(dir / "b.kss", capture);
    writeFile(dir / "a.HEX", "an earlier file\r\n");
    const FileState before = fileState(dir / "a.kss");
    CliOptions options = test::inDir(dir.path());
    options.stdoutPipeClosed = true;
    CliResult r = runCli({"--print-frames", "a.kss", "b.kss"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: error writing to standard output\n");
    EXPECT_EQ(fileState(dir / "a.kss"), before);
    EXPECT_TRUE(readFile(dir / "a.HEX") == hexFile);
    EXPECT_TRUE(readFile(dir / "b.HEX") == hexFile);
}

// A read error from the system: the process's own memory file fails its first read at offset 0
// with EIO, for root too. The .HEX file was already made, and is left empty.
TEST(CliFaults, InputTheSystemCannotRead) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        writeFile(dir / "mem.HEX", "an earlier file\r\n");
        CliResult r = runCli({kind.flag, "/proc/self/mem"}, test::inDir(dir.path()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kisshex-cli: /proc/self/mem: I/O error 5.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir / "mem.HEX"), "");
    }
}

// A read-only file system and one that fills up stop root as they stop anyone.
TEST(CliFaults, ReadOnlyAndFullFileSystems) {
    TempDir mounts;
    fs::create_directory(mounts / "ro");
    fs::create_directory(mounts / "small");
    ScratchFs ro(mounts / "ro", 1 << 20);
    ScratchFs small(mounts / "small", 8 << 10);
    if (!ro.mounted() || !small.mounted())
        GTEST_SKIP() << "mounting a file system needs root";
    ASSERT_TRUE(ro.makeReadOnly());
    // A capture and a dump that each make a 300 KB .HEX file.
    std::string capture, dump;
    for (int i = 0; i < 1000; ++i) {
        capture += bytes({0xC0, 0x00}) + std::string(100, '\x41') + bytes({0xC0});
        dump += "::\n" + std::string(299, 'b') + "\n";
    }
    const std::string roDir = mounts / "ro", smallDir = mounts / "small";
    runCases({
        {"output on a read-only file system",
         [&](Env& e) {
             e.args.insert(e.args.begin(), {"-o", roDir});
         },
         1, "File access denied.", "", [&](const Env&) { EXPECT_TRUE(fs::is_empty(roDir)); },
         [&](const Env&) { return roDir + "/c.HEX"; }},
        {"output file system fills up",
         [&](Env& e) {
             writeFile(e.input, e.kind.ext == ".kss" ? capture : dump);
             e.args.insert(e.args.begin(), {"-o", smallDir});
         },
         1, "I/O error 28.", "",
         [&](const Env&) {
             std::string written = readFile(smallDir + "/c.HEX");
             EXPECT_LE(written.size(), 8u << 10) << "never more than fitted";
             EXPECT_EQ(written.find_first_not_of("41 \r\nB"), std::string::npos);
             fs::remove(smallDir + "/c.HEX");
         }},
    });
}

} // namespace
} // namespace kisshex
