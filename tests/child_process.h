// Programs started by the tests and the benchmarks, which die with the thread that started them,
// so that nothing outlives a test that is killed for taking too long. Free of any test framework.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace kisshex::test {

struct SpawnOptions {
    std::string cwd = ".";
    int stdinFd = -1; // /dev/null when -1
    std::string stdoutPath{};
    std::string stderrPath{}; // standard output's file when empty
    int deathSignal = SIGKILL;
};

/// Starts a program that gets `deathSignal` when the thread that started it ends, so nothing
/// the tests start outlives them, even when a test is killed for taking too long.
inline pid_t spawnProcess(const std::vector<std::string>& args, const SpawnOptions& options) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only calls that are safe between fork and exec in a process with threads.
    ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
    if (::getppid() != parent)
        ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = options.stdinFd >= 0 ? options.stdinFd : ::open("/dev/null", O_RDONLY);
    const int out = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int err = options.stderrPath.empty()
                        ? out
                        : ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(options.cwd.c_str()) != 0)
        ::_exit(126);
    ::close_range(3, ~0u, 0);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

} // namespace kisshex::test
