// kisshex-cli (or the window program) run as a user runs it, for every test that needs it: its
// arguments, working folder and standard descriptors as a shell would give them, and what it wrote
// and how it ended.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace kisshex::test {

struct CliResult {
    int status = -1; // the exit status, 128 + the signal that ended it, or -1: timed out
    std::string out;
    std::string err;
};

struct CliOptions {
    std::string cwd;
    /// A limit on open descriptors for kisshex-cli, which starts with 0, 1 and 2 open.
    std::optional<int> descriptorLimit;
    /// Standard output goes here instead of to a file the test reads.
    std::optional<std::string> stdoutPath;
    /// The working directory is removed once kisshex-cli is in it, before it starts.
    bool removeCwd = false;
    /// Standard descriptors that kisshex-cli starts without.
    std::vector<int> closed;
    /// Standard output is a pipe whose reading end is already closed, as when the command it
    /// was piped into has ended.
    bool stdoutPipeClosed = false;
    /// A run that takes longer is killed, so that a hang fails the test instead of the suite.
    int timeoutSeconds = 120;
    /// Environment variables the program starts without.
    std::vector<std::string> unset;
};

inline CliOptions inDir(std::string cwd) {
    CliOptions options;
    options.cwd = std::move(cwd);
    return options;
}

/// Runs `program` and collects what it wrote and its exit status.
inline CliResult runProgram(const char* program, const std::vector<std::string>& args,
                            const CliOptions& options) {
    TempDir io;
    const std::string outPath = options.stdoutPath.value_or(io / "out");
    const std::string errPath = io / "err";
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    if (options.stdoutPipeClosed && ::pipe2(pipeEnds, O_CLOEXEC) == 0)
        ::close(pipeEnds[0]);

    CliResult result;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL); // as a shell starts a program
        int out = options.stdoutPipeClosed
                      ? pipeEnds[1]
                      : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(options.cwd.c_str()) != 0 ||
            (options.removeCwd && ::rmdir(options.cwd.c_str()) != 0))
            ::_exit(120);
        ::close_range(3, ~0u, 0);
        for (int fd : options.closed)
            ::close(fd);
        if (options.descriptorLimit) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(*options.descriptorLimit);
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        for (const std::string& name : options.unset)
            ::unsetenv(name.c_str());
        ::execv(program, argv.data());
        ::_exit(121);
    }
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    int wstatus = 0;
    bool timedOut = false;
    for (int waited = 0; pid > 0; waited += 10) {
        pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return result;
        if (waited >= options.timeoutSeconds * 1000 && !timedOut) {
            ::kill(pid, SIGKILL);
            timedOut = true;
        }
        ::usleep(10 * 1000);
    }
    // A signal shows as a shell shows it.
    result.status = timedOut             ? -1
                    : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                         : 128 + WTERMSIG(wstatus);
    if (!options.stdoutPath && !options.stdoutPipeClosed)
        result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

#ifdef KISSHEX_CLI
/// Runs kisshex-cli as a user runs it.
inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options) {
    return runProgram(KISSHEX_CLI, args, options);
}

/// Runs kisshex-cli in `cwd`.
inline CliResult runCli(const std::vector<std::string>& args, const std::string& cwd) {
    return runCli(args, inDir(cwd));
}
#endif

} // namespace kisshex::test
