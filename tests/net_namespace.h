// A network namespace of the process's own, with only its loopback up: the live capture's
// servers and clients meet there, on any port, and nothing leaves the machine, name lookups
// included. Namespaces belong to threads, so this is called on the thread that then starts the
// servers and the programs. Needs root. Free of any test framework.
#pragma once

#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kisshex::test {

/// Moves the calling thread into a network namespace of its own and brings its loopback up;
/// false where that is not allowed. Done once; later calls give the first outcome.
inline bool enterOwnNetwork() {
    static const bool entered = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return false;
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
        up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
        ::close(fd);
        return up;
    }();
    return entered;
}

} // namespace kisshex::test
