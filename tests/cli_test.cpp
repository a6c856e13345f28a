// kisshex-cli as a user runs it: arguments, standard output, standard error and exit status.
// The same tests run against kisshex-cli.exe under wine (cli_runner.h).

#include <algorithm>
#include <filesystem>
#include <random>

#include "cli_runner.h"
#include "test_support.h"

namespace kisshex {
namespace {

using model::bytes;
using test::CliResult;
using test::readFile;
using test::runCli;
using test::shownPath;
using test::TempDir;
using test::writeFile;

// Starts the status line of a converted capture. A text dump's line starts with a space and has
// one space fewer after the colon, so tests with dumps spell that form out; both are 20 characters
// wide, which keeps the paths in one column.
const std::string kSaved = "HEX file saved:     ";

// The input lies in caps/ but its .HEX file belongs in the working folder: without -o, the output
// follows where the program runs, not where the capture is.
TEST(Cli, ConvertsIntoTheCurrentDirectory) {
    TempDir dir;
    std::filesystem::create_directory(dir / "caps");
    // One KISS frame: 0xC0 opens it, 0x00 is the command byte, 0x41 0x42 the data and 0xC0 closes
    // it. The command byte is not part of the .HEX line, which is "41 42 ".
    writeFile(dir / "caps/a.kss", bytes({0xC0, 0x00, 0x41, 0x42, 0xC0}));
    CliResult r = runCli({"caps/a.kss"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "a.HEX") + "       1 lines\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir / "a.HEX"), "41 42 \r\n");
}

TEST(Cli, OutputDirectoryAndPrintedViews) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    // The decoded text is a window into the frame: 29 characters from offset 28. With "Hi!" put at
    // 28, the printed text is "Hi!" and the 26 x's after it, and the other 38 bytes from offset 57
    // on do not show.
    std::string frame(95, 'x');
    frame.replace(28, 3, "Hi!");
    std::string capture = bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00}) + frame + bytes({0xC0});
    writeFile(dir / "b.kss", capture);
    CliResult r = runCli({"-o", "out", "--print-frames", "--print-text", "b.kss"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Fixes the order within standard output: frames as they are read, then the status line, then
    // the decoded text. The one-byte first frame counts as a line of the .HEX file but gives no
    // line of text.
    EXPECT_EQ(r.out, "41 \n" + model::groups(frame) + "\n" + kSaved + shownPath(dir / "out/b.HEX") +
                         "       2 lines\n" + "Hi!" + std::string(26, 'x') + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "out/b.HEX"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.HEX"));
}

// Both kinds in one run with --print-text: the capture's text follows its own status line, and the
// dump after it adds nothing but its status line, so text from the first input must not show up
// again.
TEST(Cli, DecodedTextOnlyAfterACapture) {
    TempDir dir;
    std::string frame(95, 'x');
    frame.replace(28, 3, "Hi!");
    writeFile(dir / "a.kss", model::kissEncode({frame}));
    writeFile(dir / "b.txt", "::\n0a\n");
    CliResult r = runCli({"--print-text", "a.kss", "b.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "a.HEX") + "       1 lines\n" + "Hi!" +
                         std::string(26, 'x') + "\n" +
                         " HEX file saved:    " + shownPath(dir / "b.HEX") + "       1 lines\n");
}

TEST(Cli, GoesOnAfterAFailureAndExitsWithOne) {
    TempDir dir;
    writeFile(dir / "good.kss", bytes({0xC0, 0x00, 0x41, 0xC0}));
    // The same frame as in good.kss without its closing 0xC0, so the input ends inside a frame.
    writeFile(dir / "cut.kss", bytes({0xC0, 0x00, 0x41}));
    CliResult r = runCli({"missing.kss", "cut.kss", "good.kss"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kisshex-cli: missing.kss: File not found.\n"
                     "kisshex-cli: cut.kss: Read beyond end of file.\n");
    // Two failures come before the good file, so its status line shows that neither of them ended
    // the run; the exit status still remembers them.
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "good.HEX") + "       1 lines\n");
    // The byte 0x41 was there to read, but an unfinished frame gives no line.
    EXPECT_EQ(readFile(dir / "cut.HEX"), "");
}

TEST(Cli, ForcedKindWinsOverTheExtension) {
    TempDir dir;
    // The extension alone would make this a text dump, its case being ignored. Read that way the
    // bytes would not give the line expected below, so the result shows that --kss decides.
    writeFile(dir / "capture.TXT", bytes({0xC0, 0x00, 0x41, 0xC0}));
    CliResult r = runCli({"--kss", "capture.TXT"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "capture.HEX"), "41 \r\n");
}

TEST(Cli, TextFilesByExtensionOrFlag) {
    TempDir dir;
    // The "x" before the first "::" is no data, and neither is the "1" that follows "::" on its
    // own line: the frame is 0A FF alone.
    writeFile(dir / "a.txt", "x\n:: 1\n0a ff\n");
    writeFile(dir / "b.TxT", "::\n01\n::\n02\n");
    // An extension that names neither kind, for the run with --txt further down.
    writeFile(dir / "c.dump", "::\nab\n");
    CliResult r = runCli({"--print-frames", "a.txt", "b.TxT"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // A dump's frames are printed without the space that ends each line of the .HEX file: "0A FF"
    // here, "0A FF " in a.HEX.
    EXPECT_EQ(r.out, "0A FF\n HEX file saved:    " + shownPath(dir / "a.HEX") + "       1 lines\n" +
                         "01\n02\n HEX file saved:    " + shownPath(dir / "b.HEX") +
                         "       2 lines\n");
    EXPECT_EQ(readFile(dir / "a.HEX"), "0A FF \r\n");
    EXPECT_EQ(readFile(dir / "b.HEX"), "01 \r\n02 \r\n");

    r = runCli({"--txt", "c.dump"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "c.HEX"), "AB \r\n");
}

// `kisshex-cli *` in a capture's folder meets the capture's .HEX file and a live capture's
// frame log: taken as captures they would empty the .HEX file before failing.
TEST(Cli, StarInACapturesFolderLeavesItsHexFileAlone) {
    TempDir dir;
    const std::string capture = bytes({0xC0, 0x00, 0x41, 0x42, 0xC0});
    writeFile(dir / "NAME.KSS", capture);
    writeFile(dir / "NAME.HEX", "41 42 \r\n");
    writeFile(dir / "NAME.csv", "time_utc,port,kiss_command,bytes,hex\r\n");
    writeFile(dir / "other.hex", "01 \r\n");
    // The names are written out because runCli starts the program without a shell, so a star would
    // reach it unexpanded. The capture itself is left out first: nothing may be converted, and
    // standard output must stay empty.
    CliResult r = runCli({"NAME.HEX", "NAME.csv", "other.hex"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kisshex-cli: NAME.HEX: A .HEX file is no capture; give --kss or --txt to "
                     "convert it all the same.\n"
                     "kisshex-cli: NAME.csv: A .csv file is a frame log, no capture; give --kss "
                     "or --txt to convert it all the same.\n"
                     "kisshex-cli: other.hex: A .HEX file is no capture; give --kss or --txt to "
                     "convert it all the same.\n");
    EXPECT_EQ(readFile(dir / "NAME.HEX"), "41 42 \r\n");
    EXPECT_EQ(readFile(dir / "other.hex"), "01 \r\n");

    // With the capture among them, it alone is converted.
    r = runCli({"NAME.HEX", "NAME.KSS", "NAME.csv"}, dir.path());
    // The refused names still count as failures, although the capture among them is converted.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "NAME.HEX") + "       1 lines\n");
    EXPECT_EQ(readFile(dir / "NAME.HEX"), "41 42 \r\n");
}

// Whatever the mode, an input that is the .HEX file its conversion would write is refused
// before that file is emptied, under any name that reaches it.
TEST(Cli, InputThatIsItsOwnHexFileIsRefusedWhole) {
    TempDir dir;
    std::filesystem::create_directory(dir / "out");
    writeFile(dir / "out/a.HEX", "::\n41\n");
    // Two names for one file: a.txt converts to out/a.HEX, which is its own content. Comparing
    // paths would not reveal that; only the identity of the files does.
    std::filesystem::create_hard_link(dir / "out/a.HEX", dir / "a.txt");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"as a dump", {"--txt", "out/a.HEX", "-o", "out"}},
        {"as a capture", {"--kss", "out/a.HEX", "-o", "out"}},
        {"by a link of another name", {"a.txt", "-o", "out"}},
    };
    // The cases share one pair of names and none may change the content, so a case that emptied
    // the file would make the later ones fail too.
    for (const Case& c : cases) {
        CliResult r = runCli(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        // Only the message is looked for, since the name in front of it differs from case to case.
        EXPECT_NE(r.err.find("The .HEX file would overwrite the input file."), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_EQ(readFile(dir / "out/a.HEX"), "::\n41\n") << c.name;
    }
}

// gr-satellites writes a timestamp frame (command 9) before each data frame; a telemetry server
// would take its .HEX line for a frame.
TEST(Cli, DataOnlyLeavesOutTimestampFramesAndTncCommands) {
    TempDir dir;
    // The data holds 0xC0 and 0xDB, the two bytes KISS has to escape inside a frame, so the
    // expected lines also show that escapes are undone.
    const std::string a = bytes({0x41, 0xC0, 0xDB}), b = "port one", c = "last";
    // Six frames: timestamp, data, timestamp, data on port 1, a command 1 frame, data. In a KISS
    // command byte the high four bits are the port and the low four the command, so 0x10 is data
    // and must survive --data-only, while 0x01 must not.
    const std::string stamped = model::timestampFrame(1765900000123) + model::kissFrame(0x00, a) +
                                model::timestampFrame(0xC0DBC0DBC0DBC0DB) +
                                model::kissFrame(0x10, b) + model::kissFrame(0x01, bytes({0x32})) +
                                model::kissFrame(0x00, c);
    const std::string plain = model::kissFrame(0x00, a) + model::kissFrame(0x00, c);
    // The timestamp as eight bytes, highest first: 1765900000123 is 0x19B27D79B7B, padded with
    // zeros in front.
    const std::string stamp1 = bytes({0x00, 0x00, 0x01, 0x9B, 0x27, 0xD7, 0x9B, 0x7B});
    // A value made up wholly of bytes that need escaping, so the frame on the wire is longer than
    // the eight bytes its line shows.
    const std::string stamp2 = bytes({0xC0, 0xDB, 0xC0, 0xDB, 0xC0, 0xDB, 0xC0, 0xDB});
    // Counts the timestamp frames alone: the command 1 frame also becomes a line, but is not in
    // the 2.
    const std::string warning = "kisshex-cli: s.kss: warning: 2 timestamp frames (KISS command 9) "
                                "are lines of the .HEX file; --data-only leaves them out.\n";
    struct Case {
        const char* name;
        std::string capture;
        std::vector<std::string> args;
        std::vector<std::string> hexFrames;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"all frames, with a warning",
         stamped,
         {"s.kss"},
         {stamp1, a, stamp2, b, bytes({0x32}), c},
         warning},
        {"data only, by extension", stamped, {"--data-only", "s.kss"}, {a, b, c}, ""},
        {"data only, forced", stamped, {"--kss", "--data-only", "s.kss"}, {a, b, c}, ""},
        {"no timestamp frames, no warning", plain, {"s.kss"}, {a, c}, ""},
        {"data only of plain data frames", plain, {"--data-only", "s.kss"}, {a, c}, ""},
    };
    for (const Case& k : cases) {
        writeFile(dir / "s.kss", k.capture);
        CliResult r = runCli(k.args, dir.path());
        // The warning goes to standard error without making the run a failure.
        EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
        EXPECT_EQ(r.err, k.err) << k.name;
        // The line count follows what was written, not what was read: 6 for the whole capture, 3
        // with --data-only.
        EXPECT_EQ(r.out, kSaved + shownPath(dir / "s.HEX") + "       " +
                             std::to_string(k.hexFrames.size()) + " lines\n")
            << k.name;
        EXPECT_EQ(readFile(dir / "s.HEX"), model::hexFile(k.hexFrames)) << k.name;
    }
}

TEST(Cli, UsageErrorsExitWithTwo) {
    TempDir dir;
    // In turn: no arguments, an unknown option, an option without its value, and a kind without an
    // input. Status 2 sets these apart from a conversion that failed, which gives 1.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus", "a.kss"},
        {"-o"},
        {"--kss"},
    };
    for (const auto& args : cases) {
        CliResult r = runCli(args, dir.path());
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Usage: kisshex-cli"), std::string::npos);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, HelpAndVersion) {
    TempDir dir;
    CliResult version = runCli({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kisshex-cli v0.3b\n");
    CliResult help = runCli({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(help.out.rfind("Usage: kisshex-cli", 0), 0u);
}

// A console of 80 columns breaks a longer line mid-word: the help of each way and the summaries
// fit in 79. On Windows the live capture offers no --cacert, which WinHTTP cannot take.
TEST(Cli, HelpAndSummariesFitAnEightyColumnConsole) {
    TempDir dir;
    // Three helps and one dry run with two destinations, whose long addresses put the width of the
    // summary to the test.
    const std::vector<std::vector<std::string>> runs = {
        {"--help"},
        {"--submit", "--help"},
        {"--connect", "localhost", "--help"},
        {"--submit", "https://db.satnogs.org/api/telemetry/", "--submit",
         "https://telemetry.example-team.org/api/frames", "--norad", "43880", "--callsign",
         "DL1ABC", "--locator", "JO31le", "--dry-run", "--ledger", "ledger.csv", "pass.csv"},
    };
    writeFile(dir / "pass.csv", "time_utc,kiss_port,kiss_command,bytes,hex\n"
                                "2026-12-16T17:23:01.123Z,0,0,2,ABCD\n");
    for (const auto& args : runs) {
        std::string command;
        for (const std::string& arg : args)
            command += arg + " ";
        SCOPED_TRACE(command);
        CliResult r = runCli(args, dir.path());
        for (const std::string* text : {&r.out, &r.err}) {
            std::size_t lines = 0;
            for (std::size_t at = 0; at < text->size(); ++lines) {
                // Where no line break is left, find gives npos and min turns it into the text's
                // size, so an unfinished last line is measured too.
                const std::size_t end = std::min(text->find('\n', at), text->size());
                // The length leaves out the line break: 79 characters pass, 80 do not.
                EXPECT_LT(end - at, 80u) << text->substr(at, end - at);
                at = end + 1;
            }
            EXPECT_TRUE(text->empty() || text->ends_with('\n'));
        }
        EXPECT_EQ(r.status, 0) << r.err;
        // Only the help runs end in --help; the dry run's arguments end in its input file.
        if (args.back() == "--help") {
            // Compares two truths, so it checks both ways: --cacert must be missing from the
            // Windows help and present in the other.
            EXPECT_EQ(r.out.find("--cacert") == std::string::npos, test::cliUnderTest().windows)
                << r.out;
        }
    }
}

// Where the .HEX file cannot be made, the message names it, not the input.
TEST(Cli, AnOutputFolderThatIsNotThereIsNamed) {
    TempDir dir;
    writeFile(dir / "dump.txt", "::\n0a\n");
    CliResult r = runCli({"-o", shownPath(dir / "out"), "dump.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The folder is given as an absolute path in the program's own notation and comes back
    // unchanged. The reason differs by system: the same missing folder is "Invalid filename."
    // under wine.
    EXPECT_EQ(r.err, "kisshex-cli: " + shownPath(dir / "out/dump.HEX") + ": " +
                         (test::cliUnderTest().windows ? "Invalid filename." : "File not found.") +
                         "\n");
}

// cmd leaves wildcards to the program, and Windows programs answer /? with their help; a POSIX
// shell has expanded the names, and a name is then taken as it stands.
TEST(Cli, WindowsWildcardsAndHelpSwitches) {
    if (!test::cliUnderTest().windows)
        GTEST_SKIP() << "the shell expands wildcards on Linux";
    TempDir dir;
    std::filesystem::create_directory(dir / "caps");
    std::filesystem::create_directory(dir / "caps/sub.kss"); // a folder is no input
    writeFile(dir / "caps/b.kss", bytes({0xC0, 0x00, 0x42, 0xC0}));
    // Made after b.kss and with its extension in capitals: the pattern must match in either case,
    // and a.HEX must still be reported before b.HEX.
    writeFile(dir / "caps/a.KSS", bytes({0xC0, 0x00, 0x41, 0xC0}));
    writeFile(dir / "caps/a.txt", "::\n0a\n");
    std::filesystem::create_directory(dir / "out");
    // Under wine this machine's "/" is Z:; the -o folder given with "/" is shown with "\".
    CliResult r = runCli({"-o", "Z:" + (dir / "out"), "caps\\*.kss"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "out/a.HEX") + "       1 lines\n" + kSaved +
                         shownPath(dir / "out/b.HEX") + "       1 lines\n");
    // The first pattern matches a.txt, whose .HEX file goes to the working folder for want of -o.
    // The second matches nothing and is reported as it was typed, which makes the status 1
    // although the dump was converted.
    r = runCli({"caps\\?.txt", "caps\\none*.kss"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " HEX file saved:    " + shownPath(dir / "a.HEX") + "       1 lines\n");
    EXPECT_EQ(r.err, "kisshex-cli: caps\\none*.kss: File not found.\n");
    for (const char* help : {"/?", "-h"}) {
        r = runCli({help}, dir.path());
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_TRUE(r.out.starts_with("Usage: kisshex-cli")) << help;
    }
}

TEST(Cli, MultiMegabyteCapture) {
    TempDir dir;
    std::string capture, expected;
    // A fixed seed, and a generator whose sequence the C++ standard defines, give the same capture
    // on every run.
    std::minstd_rand random(12345);
    for (int i = 0; i < 40000; ++i) {
        // Every seventh frame has 95 bytes, the others 1 to 300. No frame is empty: 301 is 7 times
        // 43, so an i that would give length 0 is a multiple of 7 and takes 95 instead.
        std::string frame(static_cast<std::size_t>(i % 7 == 0 ? 95 : i % 301), '\0');
        for (char& c : frame)
            c = static_cast<char>(random() >> 8);
        capture += model::kissEncode({frame});
        expected += model::groups(frame) + "\r\n";
    }
    // Holds the test to its name: if the lengths above are changed, the capture must stay above 5
    // MiB.
    ASSERT_GT(capture.size(), 5u << 20);
    writeFile(dir / "big.kss", capture);
    CliResult r = runCli({"big.kss"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSaved + shownPath(dir / "big.HEX") + "       40000 lines\n");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of hex.
    EXPECT_TRUE(readFile(dir / "big.HEX") == expected);
}

// Every capture and text file the fuzz targets start from, converted in one run, each .HEX file
// byte for byte what the models give, each failure with its message.
TEST(Cli, TheTestCapturesByteForByte) {
    TempDir dir;
    std::vector<std::string> args;
    std::string expectedErr;
    std::vector<std::pair<std::string, std::string>> expectedHex;
    for (const char* kind : {"kss_convert", "txt_convert"}) {
        const bool txt = kind == std::string("txt_convert");
        std::vector<std::filesystem::path> inputs;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(KISSHEX_CORPUS) + "/" + kind))
            inputs.push_back(entry.path());
        // A directory is listed in no particular order. Sorting fixes the order of the arguments,
        // and with it the order of the expected error lines.
        std::sort(inputs.begin(), inputs.end());
        for (const auto& path : inputs) {
            // The extension chooses the kind, and the _t or _k keeps the outputs apart: a name
            // found in both folders gives x_t.HEX and x_k.HEX rather than one file written twice.
            const std::string name = path.filename().string() + (txt ? "_t.txt" : "_k.kss");
            const std::string content = readFile(path.string());
            writeFile(dir / name, content);
            args.push_back(name);
            const std::string hexName = name.substr(0, name.rfind('.')) + ".HEX";
            // Each dump is expected to convert, whatever it holds; only captures can add to the
            // expected errors.
            if (txt) {
                expectedHex.emplace_back(hexName, model::convertTxt(content).hexFile);
                continue;
            }
            const model::Capture capture = model::splitCapture(content);
            // A capture that ends inside a frame is expected to fail with its message, and its
            // .HEX file is not compared.
            if (capture.complete)
                expectedHex.emplace_back(hexName, model::crLfFile(model::hexLines(capture)));
            else
                expectedErr += "kisshex-cli: " + name + ": Read beyond end of file.\n";
        }
    }
    // Keeps the test from passing on a nearly empty corpus, where there would be little to
    // compare.
    ASSERT_GT(expectedHex.size(), 10u);
    CliResult r = runCli(args, dir.path());
    EXPECT_EQ(r.status, expectedErr.empty() ? 0 : 1);
    // Matched whole, so an error for an input that should convert fails the test as surely as a
    // missing one.
    EXPECT_EQ(r.err, expectedErr);
    for (const auto& [name, hex] : expectedHex)
        EXPECT_EQ(readFile(dir / name), hex) << name;
}

} // namespace
} // namespace kisshex
