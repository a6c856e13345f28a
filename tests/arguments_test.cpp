// The window program's arguments: read before Qt starts, so that answers and usage errors need
// no display.

#include "arguments.h"

#include <cstdio>

#include "cli_runner.h"
#include "test_support.h"

namespace kisshex {
namespace {

// Compared as exact text: a usage error is "kisshex: ", the message, a newline and then this, and
// --help has to begin with it.
const std::string kUsage = "Usage: kisshex [FILE]\n"
                           "       kisshex --station [OPTIONS] [--start]\n";

struct Parsed {
    // Empty when the program is to go on and open its window; otherwise the exit status, 0 for an
    // answer and 2 for a usage error.
    std::optional<int> status;
    std::optional<std::string> file;
    std::string out, err;
    app::Arguments arguments;
};

// Runs the parser on a command line given without the program's name and catches what it prints in
// memory. args is taken by value because argv points into its strings, which must be writable and
// stay alive during the call.
Parsed parse(std::vector<std::string> args) {
    // Comes before the pointers are taken, since an insertion moves the strings and would leave
    // them dangling.
    args.insert(args.begin(), "kisshex");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // Ends argv with a null pointer as main's is, but argc leaves it out: {"--station"} gives argc
    // 2 and three pointers.
    argv.push_back(nullptr);
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = ::open_memstream(&outText, &outSize);
    std::FILE* err = ::open_memstream(&errText, &errSize);
    app::Arguments arguments;
    Parsed p;
    p.status = app::parseArguments(static_cast<int>(args.size()), argv.data(), arguments, out, err);
    // Closing a memory stream makes its pointer and size final, so both are closed before the text
    // is copied; the buffers come from malloc and are ours to free.
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    p.file = arguments.file;
    p.arguments = arguments;
    return p;
}

// A value given as a separate word belongs to its Qt option: in "-platform offscreen -style=fusion
// c.txt", offscreen is skipped, fusion is already attached, and c.txt is left as the one FILE.
// Were offscreen counted too, there would be two files and status 2.
TEST(WindowArguments, AFileAndQtsOwnOptions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> file;
    } cases[] = {
        {"nothing", {}, std::nullopt},
        {"a file", {"pass.kss"}, "pass.kss"},
        {"Qt options with values", {"-platform", "offscreen", "-style=fusion", "c.txt"}, "c.txt"},
        {"Qt options with two dashes", {"--platform", "xcb", "--reverse", "c.kss"}, "c.kss"},
        {"Qt flags", {"-reverse", "-nograb", "c.kss", "-sync"}, "c.kss"},
        {"a name after --", {"--", "-dash.kss"}, "-dash.kss"},
        {"a lone dash is a name", {"-"}, "-"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, std::nullopt) << c.name << ": " << p.err;
        EXPECT_EQ(p.file, c.file) << c.name;
        EXPECT_EQ(p.out + p.err, "") << c.name;
    }
}

// An answer goes to out with status 0, an error to err with status 2, and the other stream stays
// empty. --version answers even after a FILE.
TEST(WindowArguments, AnswersAndUsageErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"version", {"c.kss", "--version"}, 0, "kisshex v0.3b\n", ""},
        {"two files", {"a.kss", "b.kss"}, 2, "", "kisshex: only one FILE can be opened\n" + kUsage},
        {"unknown option", {"--bogus"}, 2, "", "kisshex: unknown option --bogus\n" + kUsage},
        {"a Qt flag given a value",
         {"-reverse=1"},
         2,
         "",
         "kisshex: unknown option -reverse=1\n" + kUsage},
        {"a Qt option without its value",
         {"-platform"},
         2,
         "",
         "kisshex: -platform needs a value\n" + kUsage},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.out, c.out) << c.name;
        EXPECT_EQ(p.err, c.err) << c.name;
    }
    Parsed help = parse({"-platform", "offscreen", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(kUsage)) << help.out;
    // The newline and two spaces tie the match to a line of the option list; --station and --start
    // alone would already be found in the usage lines.
    EXPECT_NE(help.out.find("\n  --station "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("\n  --start "), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");
}

// --station: the station's options go to its one parser, Qt's (one dash) to Qt, --start says
// to start at once.
TEST(WindowArguments, TheStationWindowsOptions) {
    Parsed plain = parse({"--station"});
    EXPECT_EQ(plain.status, std::nullopt) << plain.err;
    EXPECT_TRUE(plain.arguments.station);
    EXPECT_FALSE(plain.arguments.start);
    // The program's name heads Qt's arguments even when no Qt option was given.
    EXPECT_EQ(plain.arguments.qtArguments, std::vector<std::string>{"kisshex"});

    // Both kinds are mixed, so the split has to follow each option's name and not its dashes
    // alone: -o has one dash and is still the station's, while -platform takes offscreen along to
    // Qt.
    Parsed p = parse({"-platform", "offscreen", "--name", "pass", "--station", "--agw",
                      "127.0.0.1:8010", "-style=fusion", "-o", "out", "--start", "-reverse"});
    ASSERT_EQ(p.status, std::nullopt) << p.err;
    const app::Arguments& a = p.arguments;
    EXPECT_TRUE(a.station);
    EXPECT_TRUE(a.start);
    EXPECT_EQ(a.file, std::nullopt);
    EXPECT_EQ(a.qtArguments, (std::vector<std::string>{"kisshex", "-platform", "offscreen",
                                                       "-style=fusion", "-reverse"}));
    EXPECT_EQ(a.stationOptions.name, "pass"); // Qt's --name is the station's here
    EXPECT_EQ(a.stationOptions.source, station::SourceKind::Agw);
    EXPECT_EQ(a.stationOptions.address, "127.0.0.1:8010");
    EXPECT_EQ(a.stationOptions.folder, "out");
    EXPECT_EQ(a.given, (std::vector<std::string>{"--name", "--station", "--agw", "-o", "--start"}));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } errors[] = {
        {"an unknown option", {"--station", "--bogus"}, "unknown option --bogus"},
        {"a FILE", {"--station", "pass.kss"}, "no FILE with --station"},
        {"--start alone", {"--start"}, "--start goes with --station"},
        {"a station's option alone", {"--agw=h", "x.kss"}, "--agw goes with --station"},
        {"a server without the station",
         {"--station", "--forward", "http://a.example/t"},
         "--forward needs --norad, --callsign, --latitude and --longitude (or --locator)"},
        {"an option without its value", {"--station", "--name"}, "--name needs a value"},
        {"Qt's option without its value", {"--station", "-platform"}, "-platform needs a value"},
        {"two sources",
         {"--station", "--agw", "h", "--connect", "h"},
         "one source at a time: --connect, --agw or --serial"},
    };
    for (const Case& c : errors) {
        Parsed e = parse(c.args);
        EXPECT_EQ(e.status, 2) << c.name;
        EXPECT_EQ(e.out, "") << c.name;
        EXPECT_EQ(e.err, "kisshex: " + c.message + "\n" + kUsage) << c.name;
    }
    Parsed help = parse({"--station", "--connect", "h", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(kUsage));
    Parsed version = parse({"--station", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kisshex v0.3b\n");
}

// The real program, with no display to be had: it answers and refuses without opening one.
TEST(WindowArguments, NeedNoDisplay) {
    test::TempDir dir;
    test::CliOptions options = test::inDir(dir.path());
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.timeoutSeconds = 30;
    test::CliResult version = test::runProgram(KISSHEX_WINDOW, {"--version"}, options);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kisshex v0.3b\n");
    test::CliResult help = test::runProgram(KISSHEX_WINDOW, {"--help"}, options);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(kUsage));
    // Neither file is created in the directory, so the refusal has to come from counting the
    // names.
    test::CliResult two = test::runProgram(KISSHEX_WINDOW, {"a.kss", "b.kss"}, options);
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err, "kisshex: only one FILE can be opened\n" + kUsage);
}

} // namespace
} // namespace kisshex
