// Helpers for the fault tests: file systems of the test's own (read-only, or small enough to
// fill), a limit on open descriptors, and kisshex-cli run as a user runs it. Root ignores
// permission bits, so every fault here is one that stops root too.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "file_state.h"
#include "test_support.h"

namespace kisshex::test {

/// A tmpfs mounted for the test in a mount namespace of the test process's own, so that it
/// vanishes with the process whatever happens. Mounting needs root; without it `mounted()` is
/// false and the caller skips.
class ScratchFs {
public:
    /// Mounts a tmpfs of `sizeBytes` at `dir`, which must exist.
    ScratchFs(const std::string& dir, std::size_t sizeBytes) : dir_(dir) {
        static const bool privateNamespace =
            ::unshare(CLONE_NEWNS) == 0 &&
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!privateNamespace)
            return;
        std::string options = "size=" + std::to_string(sizeBytes);
        mounted_ = ::mount("kisshex-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~ScratchFs() {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    ScratchFs(const ScratchFs&) = delete;
    ScratchFs& operator=(const ScratchFs&) = delete;

    bool mounted() const { return mounted_; }
    /// From now on every write to it fails with EROFS, for root as for anyone.
    bool makeReadOnly() {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

/// Lowers the limit on open descriptors so that exactly `spare` more can be opened: every
/// number below the highest one in use is taken first. Restores both on destruction.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        int highest = 2;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            int own = ::dirfd(dir);
            while (dirent* e = ::readdir(dir)) {
                int fd = std::atoi(e->d_name);
                if (e->d_name[0] != '.' && fd != own)
                    highest = std::max(highest, fd);
            }
            ::closedir(dir);
        }
        for (int fd = 0; fd < highest; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0)
                fillers_.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        rlimit lowered = old_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() {
        ::setrlimit(RLIMIT_NOFILE, &old_);
        for (int fd : fillers_)
            ::close(fd);
    }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit old_{};
    std::vector<int> fillers_;
};

struct CliResult {
    int status = -1;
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
};

inline CliOptions inDir(std::string cwd) {
    CliOptions options;
    options.cwd = std::move(cwd);
    return options;
}

/// Runs kisshex-cli (its path in KISSHEX_CLI) and collects what it wrote and its exit status.
inline CliResult runCli(const std::vector<std::string>& args, const CliOptions& options) {
    TempDir io;
    const std::string outPath = options.stdoutPath.value_or(io / "out");
    const std::string errPath = io / "err";
    std::vector<char*> argv{const_cast<char*>(KISSHEX_CLI)};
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
        ::execv(KISSHEX_CLI, argv.data());
        ::_exit(121);
    }
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid) // a signal shows as a shell shows it
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (!options.stdoutPath && !options.stdoutPipeClosed)
        result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

} // namespace kisshex::test
