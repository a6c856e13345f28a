// The status page's listening socket, made here rather than by the HTTP library so that a port
// that cannot be had is said in the system's words, the address bound can be read back, and
// IPv6's [::] takes IPv6 alone as 0.0.0.0 takes IPv4. One implementation per system.
#pragma once

#include <functional>
#include <microhttpd.h>
#include <stdexcept>
#include <string>

#include "host_port.h"

namespace kisshex::web {

struct Listener {
    MHD_socket socket = MHD_INVALID_SOCKET;
    bool ipv6 = false;
    int port = 0;
    std::string host;      // numeric, as bound
    bool loopback = false; // only this machine can reach it
};

/// Listens on `where` (port "0": one the system picks); throws std::runtime_error with the
/// system's reason.
Listener listenOn(const HostPort& where);
void closeListener(MHD_socket socket);

/// Runs `start` so that the threads it starts take no signal: the stop (SIGTERM, Ctrl+C) is the
/// capture's. As it is on a system whose stop is no signal.
void withoutSignals(const std::function<void()>& start);

} // namespace kisshex::web
