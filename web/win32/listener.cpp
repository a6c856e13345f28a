#include "listener.h"

#include <memory>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "win32/windows_sockets.h"

namespace kisshex::web {

namespace {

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
    startWindowsSockets();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found))
        throw std::runtime_error(socketErrorText(e));
    const std::unique_ptr<addrinfo, void(WSAAPI*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    const SOCKET s = ::WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol,
                                  nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        throw std::runtime_error(socketErrorText(::WSAGetLastError()));
    // No other program may take the port from under it (Windows' SO_REUSEADDR would let it).
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    if (found->ai_family == AF_INET6)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    u_long nonBlocking = 1;
    sockaddr_storage bound{};
    int size = sizeof bound;
    if (::bind(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
        ::listen(s, SOMAXCONN) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
        ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        const int e = ::WSAGetLastError();
        ::closesocket(s);
        throw std::runtime_error(socketErrorText(e));
    }
    Listener l;
    l.socket = s;
    l.ipv6 = bound.ss_family == AF_INET6;
    l.port = ntohs(l.ipv6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                          : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    l.host = numericHost(bound);
    l.loopback = loopback(bound);
    return l;
}

void closeListener(MHD_socket socket) {
    ::closesocket(socket);
}

void withoutSignals(const std::function<void()>& start) {
    start();
}

} // namespace kisshex::web
