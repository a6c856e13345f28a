// The window program's arguments: read before Qt starts, so that answers and usage errors need
// no display.

#include "arguments.h"

#include <cstdio>

#include "cli_runner.h"
#include "test_support.h"

namespace kisshex {
namespace {

struct Parsed {
    std::optional<int> status;
    std::optional<std::string> file;
    std::string out, err;
};

Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kisshex");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* out = ::open_memstream(&outText, &outSize);
    std::FILE* err = ::open_memstream(&errText, &errSize);
    app::Arguments arguments;
    Parsed p;
    p.status = app::parseArguments(static_cast<int>(args.size()), argv.data(), arguments, out, err);
    std::fclose(out);
    std::fclose(err);
    p.out.assign(outText, outSize);
    p.err.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    p.file = arguments.file;
    return p;
}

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

TEST(WindowArguments, AnswersAndUsageErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"version", {"c.kss", "--version"}, 0, "kisshex v0.3b\n", ""},
        {"two files",
         {"a.kss", "b.kss"},
         2,
         "",
         "kisshex: only one FILE can be opened\nUsage: kisshex [FILE]\n"},
        {"unknown option",
         {"--bogus"},
         2,
         "",
         "kisshex: unknown option --bogus\nUsage: kisshex [FILE]\n"},
        {"a Qt flag given a value",
         {"-reverse=1"},
         2,
         "",
         "kisshex: unknown option -reverse=1\nUsage: kisshex [FILE]\n"},
        {"a Qt option without its value",
         {"-platform"},
         2,
         "",
         "kisshex: -platform needs a value\nUsage: kisshex [FILE]\n"},
    };
    for (const auto& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.out, c.out) << c.name;
        EXPECT_EQ(p.err, c.err) << c.name;
    }
    Parsed help = parse({"-platform", "offscreen", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: kisshex [FILE]\n")) << help.out;
    EXPECT_EQ(help.err, "");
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
    EXPECT_TRUE(help.out.starts_with("Usage: kisshex [FILE]\n"));
    test::CliResult two = test::runProgram(KISSHEX_WINDOW, {"a.kss", "b.kss"}, options);
    EXPECT_EQ(two.status, 2);
    EXPECT_EQ(two.out, "");
    EXPECT_EQ(two.err, "kisshex: only one FILE can be opened\nUsage: kisshex [FILE]\n");
}

} // namespace
} // namespace kisshex
