// Programs run as a user runs them, for every test that needs one (kisshex-cli, the window
// program, a test server): arguments, working folder, environment and standard descriptors as
// a shell would give them, and what the program wrote and how it ended. A run is bounded in
// time: one that takes too long is killed, so that a hang fails its test, not the suite.
//
// The kisshex-cli a test runs is KISSHEX_CLI, started by the command KISSHEX_CLI_LAUNCHER (words
// split at spaces) where one is given: kisshex-cli.exe under wine runs the same tests as the
// Linux build's.
#pragma once

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace kisshex::test {

struct CliResult {
    int status = -1; // the exit status, 128 + the signal that ended it, or -1: timed out
    std::string out;
    std::string err;
};

struct CliOptions {
    /// The working folder; empty: the test's own.
    std::string cwd;
    /// A limit on open descriptors for the program, which starts with 0, 1 and 2 open.
    std::optional<int> descriptorLimit;
    /// Standard output goes here instead of to a file the run reads back.
    std::optional<std::string> stdoutPath;
    /// Standard error likewise.
    std::optional<std::string> stderrPath;
    /// The working directory is removed once the program is in it, before it starts.
    bool removeCwd = false;
    /// Standard descriptors that the program starts without.
    std::vector<int> closed;
    /// Standard output is a pipe whose reading end is already closed, as when the command it
    /// was piped into has ended.
    bool stdoutPipeClosed = false;
    /// A run that takes longer is killed.
    int timeoutSeconds = 120;
    /// The whole environment, "NAME=value" each; nothing: the test's own.
    std::optional<std::vector<std::string>> environment;
    /// Environment variables the program starts without.
    std::vector<std::string> unset;
};

inline CliOptions inDir(std::string cwd) {
    CliOptions options;
    options.cwd = std::move(cwd);
    return options;
}

/// A program started and not yet waited for.
struct Running {
    pid_t pid = -1;
    std::string outPath, errPath;
    bool readOut = true;
    std::shared_ptr<TempDir> io; // where the output goes unless the options say otherwise
};

/// Starts `program` (looked up in PATH when it names no folder).
inline Running startProgram(const std::string& program, const std::vector<std::string>& args,
                            const CliOptions& options = {}) {
    Running run;
    run.io = std::make_shared<TempDir>();
    run.outPath = options.stdoutPath.value_or(*run.io / "out");
    run.errPath = options.stderrPath.value_or(*run.io / "err");
    run.readOut = !options.stdoutPath && !options.stdoutPipeClosed;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());

    SpawnOptions spawn;
    spawn.cwd = options.cwd.empty() ? "." : options.cwd;
    spawn.stdoutPath = run.outPath;
    spawn.stderrPath = run.errPath;
    spawn.append = false;
    spawn.removeCwd = options.removeCwd;
    spawn.closed = options.closed;
    spawn.descriptorLimit = options.descriptorLimit;
    spawn.environment = options.environment;
    spawn.unset = options.unset;
    int pipeEnds[2] = {-1, -1};
    if (options.stdoutPipeClosed && ::pipe2(pipeEnds, O_CLOEXEC) == 0) {
        ::close(pipeEnds[0]);
        spawn.stdoutFd = pipeEnds[1];
    }
    run.pid = spawnProcess(argv, spawn);
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    return run;
}

/// Waits for a started program at most `timeoutSeconds`, killing it then, and collects what it
/// wrote.
inline CliResult finishProgram(const Running& run, int timeoutSeconds = 120) {
    CliResult result;
    result.status = waitProcess(run.pid, std::chrono::seconds(timeoutSeconds));
    if (run.readOut)
        result.out = readFile(run.outPath);
    result.err = readFile(run.errPath);
    return result;
}

/// Runs `program` to its end and collects what it wrote and its exit status.
inline CliResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const CliOptions& options) {
    return finishProgram(startProgram(program, args, options), options.timeoutSeconds);
}

#ifdef KISSHEX_CLI
/// The kisshex-cli the tests run, and how.
struct CliUnderTest {
    std::vector<std::string> launcher; // empty: the program is started itself
    std::string program;
    bool windows = false;   // a Windows program under wine, which sees this machine's "/" as Z:
    std::string winePrefix; // its wine prefix: the launcher's first argument (wine.sh PREFIX)
};

inline const CliUnderTest& cliUnderTest() {
    static const CliUnderTest cli = [] {
        CliUnderTest c;
        c.program = KISSHEX_CLI;
#ifdef KISSHEX_CLI_LAUNCHER
        const std::string launcher = KISSHEX_CLI_LAUNCHER;
        for (std::size_t at = 0; at < launcher.size();) {
            const std::size_t space = std::min(launcher.find(' ', at), launcher.size());
            if (space > at)
                c.launcher.push_back(launcher.substr(at, space - at));
            at = space + 1;
        }
#endif
        c.windows = c.program.ends_with(".exe");
        if (c.windows && c.launcher.size() >= 2)
            c.winePrefix = c.launcher[1];
        return c;
    }();
    return cli;
}

/// The words that start kisshex-cli: its launcher's, then the program. Under wine, `winePrefix`
/// (when given) replaces the prefix the launcher names after itself.
inline std::vector<std::string> cliCommandLine(const std::string& winePrefix = "") {
    std::vector<std::string> words = cliUnderTest().launcher;
    if (!winePrefix.empty() && words.size() >= 2)
        words[1] = winePrefix;
    words.push_back(cliUnderTest().program);
    return words;
}

/// A path of this machine as kisshex-cli writes it: under wine "/tmp/a" is "Z:\tmp\a".
inline std::string shownPath(const std::string& path) {
    if (!cliUnderTest().windows)
        return path;
    std::string shown = "Z:" + path;
    for (char& c : shown) {
        if (c == '/')
            c = '\\';
    }
    return shown;
}

/// The command line that starts kisshex-cli with `args`, its launcher first where it has one.
inline std::vector<std::string> cliCommand(const std::vector<std::string>& args) {
    const CliUnderTest& cli = cliUnderTest();
    std::vector<std::string> command = cli.launcher;
    command.push_back(cli.program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

/// Starts kisshex-cli as a user starts it.
inline Running startCli(const std::vector<std::string>& args, const CliOptions& options = {}) {
    const std::vector<std::string> command = cliCommand(args);
    return startProgram(command.front(), {command.begin() + 1, command.end()}, options);
}

/// Runs kisshex-cli as a user runs it.
inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options) {
    return finishProgram(startCli(args, options), options.timeoutSeconds);
}

/// Runs kisshex-cli in `cwd`.
inline CliResult runCli(const std::vector<std::string>& args, const std::string& cwd) {
    return runCli(args, inDir(cwd));
}
#endif

} // namespace kisshex::test
