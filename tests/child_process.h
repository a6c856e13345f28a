// Programs started by the tests and the benchmarks, the one way they start one: its standard
// descriptors, working folder, environment and limits as a shell would give them. A program
// dies with the thread that started it, so that nothing outlives a test that is killed for
// taking too long. Free of any test framework.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kisshex::test {

struct SpawnOptions {
    std::string cwd = ".";
    int stdinFd = -1;         // /dev/null when -1
    std::string stdoutPath{}; // /dev/null when empty
    std::string stderrPath{}; // standard output's file when empty
    int deathSignal = SIGKILL;
    bool append = true; // to the output files, rather than emptying them first
    int stdoutFd = -1;  // standard output on this descriptor instead of a file
    /// The working folder is removed once the program is in it, before it starts.
    bool removeCwd = false;
    /// Standard descriptors the program starts without.
    std::vector<int> closed{};
    /// A limit on open descriptors.
    std::optional<int> descriptorLimit{};
    /// The whole environment, "NAME=value" each; nothing: this process's own.
    std::optional<std::vector<std::string>> environment{};
    /// Variables the program starts without.
    std::vector<std::string> unset{};
};

/// `program` itself when it names a folder, else where PATH finds it.
inline std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string candidate = dirs.substr(at, colon - at) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    return program;
}

/// Starts `args[0]` with `args`; its process id, or -1.
inline pid_t spawnProcess(const std::vector<std::string>& args, const SpawnOptions& options) {
    // Everything the child needs is made here: between fork and exec only calls that are safe
    // in a process with threads.
    const std::string program = programPath(args.at(0));
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env;
    if (options.environment) {
        env = *options.environment;
    } else {
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (const std::string& e : env) {
        const std::string name = e.substr(0, e.find('='));
        bool dropped = false;
        for (const std::string& u : options.unset)
            dropped = dropped || u == name;
        if (!dropped)
            envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const int outFlags = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
    const std::string out = options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath;

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
    if (::getppid() != parent)
        ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL); // as a shell starts a program
    const int in = options.stdinFd >= 0 ? options.stdinFd : ::open("/dev/null", O_RDONLY);
    const int outFd =
        options.stdoutFd >= 0 ? options.stdoutFd : ::open(out.c_str(), outFlags, 0600);
    const int errFd =
        options.stderrPath.empty() ? outFd : ::open(options.stderrPath.c_str(), outFlags, 0600);
    if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 ||
        ::dup2(errFd, 2) < 0 || ::chdir(options.cwd.c_str()) != 0 ||
        (options.removeCwd && ::rmdir(options.cwd.c_str()) != 0))
        ::_exit(126);
    ::close_range(3, ~0u, 0);
    for (int fd : options.closed)
        ::close(fd);
    if (options.descriptorLimit) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(*options.descriptorLimit);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
}

/// Waits for `pid` at most `limit`, killing it then; its status as a shell shows it (128 + the
/// signal that ended it), or -1 when it had to be killed.
inline int waitProcess(pid_t pid, std::chrono::milliseconds limit) {
    if (pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    bool killed = false;
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (done < 0)
            return -1;
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (killed)
        return -1;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

} // namespace kisshex::test
