/*
 * Opens the listening TCP socket, describes where it is bound, and starts threads with signals
 * blocked. listenOn() resolves the host and port, binds the first address found, then fills the
 * Listener from what the system reports back. The descriptor passes to the caller, who ends it
 * with closeListener().
 */
#include "listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kisshex::web {

namespace {

// If the lookup fails the buffer is still empty, so the host comes back as an empty string.
std::string numericHost(const sockaddr_storage& address) {
    char host[NI_MAXHOST] = "";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                  nullptr, 0, NI_NUMERICHOST);
    return host;
}

bool loopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

} // namespace

Listener listenOn(const HostPort& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found))
        throw std::runtime_error(::gai_strerror(e));
    // Frees the list on each way out, the throws below included; found stays usable until then.
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            found->ai_protocol);
    if (fd < 0)
        throw std::runtime_error(std::strerror(errno));
    // Lets the port be bound again soon after a restart, while old connections are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        // Kept before close(), which may change errno.
        const int e = errno;
        ::close(fd);
        throw std::runtime_error(std::strerror(e));
    }
    Listener l;
    l.socket = fd;
    l.ipv6 = bound.ss_family == AF_INET6;
    l.port = ntohs(l.ipv6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    l.host = numericHost(bound);
    l.loopback = loopback(bound);
    return l;
}

void closeListener(MHD_socket socket) {
    ::close(socket);
}

// A new thread inherits the mask of the thread that creates it, so blocking here covers those made
// in start(); the caller then gets its former mask back.
void withoutSignals(const std::function<void()>& start) {
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    start();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace kisshex::web
