// Helpers for the fault tests: file systems of the test's own (read-only, or small enough to
// fill) and a limit on open descriptors. Root ignores permission bits, so every fault here is
// one that stops root too.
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

} // namespace kisshex::test
