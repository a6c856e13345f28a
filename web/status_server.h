// The status page's HTTP server, GNU libmicrohttpd: the page's files (embedded in the program
// at build time) and the board's answers, on the one address given, read-only.
//
// One thread of the library's own polls every connection (epoll), so that idle or slow clients
// cost no thread and the capture and the forwarder never wait for one: an answer is made from
// what the board copies out under its lock, and goes out as the client takes it. A connection
// idle for 10 s is closed; at most kConnectionLimit are served at once (more are closed as they
// come); a request whose line and headers do not fit in 32 KiB gets the library's error and is
// cut off. Paths are compared as sent, escapes and all: there is no file serving, every path
// not in the page's contract is 404, every method but GET and HEAD 405.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "host_port.h"
#include "status_board.h"

namespace kisshex::web {

/// The server cannot start; the message as the user reads it.
class StatusServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StatusServer {
public:
    static constexpr unsigned kConnectionLimit = 512;
    static constexpr unsigned kIdleSeconds = 10;
    static constexpr std::size_t kRequestMemory = 32 * 1024;

    /// Listens on `where` (port "0": one the system picks) and serves `board` until destroyed.
    /// `typed` is the address as the user gave it, for the message of a StatusServerError
    /// ("--http 127.0.0.1:8080: cannot listen: Address already in use").
    StatusServer(const std::string& typed, const HostPort& where, StatusBoard& board);
    /// Stops serving: no call reaches the board after it.
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    int port() const;
    /// "http://127.0.0.1:8080/", the address bound.
    std::string url() const;
    /// Only this machine can reach it (a loopback address).
    bool local() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kisshex::web
