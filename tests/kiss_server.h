// A scripted KISS TCP server for the live capture's tests and benchmark, which also plays an AGW
// server (its handshake, then whatever AGW frames a script sends): it does on demand what
// a real TNC will not (frames split anywhere, bytes outside frames, a connection dropped in the
// middle of a frame, a frame that never ends). Each connection it accepts runs one script of
// steps; after the last step it holds the connection until the client closes it. It runs on a
// thread of its own and is stopped and joined by its destructor. Free of any test framework.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "models.h"

namespace kisshex::test {

/// One step of a connection's script.
struct Step {
    enum class Kind { Send, Pause, Close, Reset, Gate, Flood, Run } kind;
    std::string bytes{};
    int ms = 0;
    std::function<void(int fd)> run{};
};

inline Step sendBytes(std::string bytes) {
    return {Step::Kind::Send, std::move(bytes)};
}
inline Step pause(int ms) {
    return {Step::Kind::Pause, {}, ms};
}
/// Ends the connection with a FIN.
inline Step closeConnection() {
    return {Step::Kind::Close};
}
/// Ends the connection with a reset.
inline Step resetConnection() {
    return {Step::Kind::Reset};
}
/// Waits until the test calls KissServer::open().
inline Step gate() {
    return {Step::Kind::Gate};
}
/// Sends `bytes` again and again until the client goes away.
inline Step flood(std::string bytes) {
    return {Step::Kind::Flood, std::move(bytes)};
}
/// Hands the connection to `run`.
inline Step runOn(std::function<void(int fd)> run) {
    return {Step::Kind::Run, {}, 0, std::move(run)};
}

/// Each piece as a send of its own, `gapMs` apart, so that they travel as separate segments.
inline std::vector<Step> pieces(const std::vector<std::string>& parts, int gapMs) {
    std::vector<Step> steps;
    for (const std::string& p : parts) {
        steps.push_back(sendBytes(p));
        steps.push_back(pause(gapMs));
    }
    return steps;
}

/// What an AGW server saw of each connection's requests, read before it answered them.
struct AgwRequests {
    std::mutex mutex;
    std::vector<std::string> perConnection;
};

/// An AGW server's side of a connection's start: it reads the client's first two requests (the
/// 72 bytes of 'k' and 'R', within 5 s) and answers the version request, as Dire Wolf 1.6 does.
inline Step agwHandshake(AgwRequests& requests) {
    return runOn([&requests](int fd) {
        const std::size_t size = 2 * 36;
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < size && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::recv(fd, buf, size - got.size(), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(requests.mutex);
            requests.perConnection.push_back(got);
        }
        const std::string answer = model::agwFrame(0, 'R', model::bytes({2, 0, 0, 0, 6, 0, 0, 0}));
        [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
}

using Script = std::vector<std::vector<Step>>; // one script per connection, in order

class KissServer {
public:
    /// Listens on `host` (an IPv4 or IPv6 address) and `port` (0: any free one).
    explicit KissServer(Script script, const std::string& host = "127.0.0.1", int port = 0)
        : script_(std::move(script)) {
        ipv6_ = host.find(':') != std::string::npos;
        listener_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0)
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_storage addr{};
        socklen_t len;
        if (ipv6_) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_port = htons(static_cast<std::uint16_t>(port));
            ::inet_pton(AF_INET, host.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            const std::string err = std::strerror(errno);
            ::close(listener_);
            throw std::runtime_error("cannot listen on " + host + ": " + err);
        }
        port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
        host_ = host;
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { serve(); });
    }

    ~KissServer() {
        stop();
        ::close(listener_);
        ::close(stopPipe_[0]);
        ::close(stopPipe_[1]);
    }
    KissServer(const KissServer&) = delete;
    KissServer& operator=(const KissServer&) = delete;

    int port() const { return port_; }
    /// HOST:PORT as kisshex-cli takes it.
    std::string address() const {
        return (ipv6_ ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
    }
    /// Lets a connection past its gate.
    void open() {
        std::lock_guard lock(mutex_);
        ++gatesOpened_;
        changed_.notify_all();
    }
    /// Stops the scripts and joins the thread; what the clients sent is kept.
    void stop() {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &c, 1);
        open();
        thread_.join();
    }

    int accepted() const { return accepted_; }
    /// Every byte the clients sent (a capture sends none).
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    /// When the first byte of a connection's script went out.
    std::chrono::steady_clock::time_point firstSend() const { return firstSend_.load(); }

private:
    // Waits until `fd` is readable or the server is stopping; false when stopping.
    bool waitReadable(int fd, int timeoutMs = -1) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
        }
    }

    // Reads what the client sent; false when it has gone.
    bool drain(int fd) {
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<std::size_t>(n));
        }
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }

    // Sends everything unless the client goes away or the server stops.
    bool sendAll(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN))
                return false;
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) > 0 && fds[1].revents != 0)
                return false;
        }
        return true;
    }

    // Runs one script; true when the connection is to be held until the client closes it.
    bool runScript(int fd, const std::vector<Step>& steps) {
        int gatesPassed = 0;
        bool sent = false;
        for (const Step& step : steps) {
            if (stopping_)
                return false;
            switch (step.kind) {
            case Step::Kind::Send:
                if (!sent)
                    firstSend_ = std::chrono::steady_clock::now();
                sent = true;
                if (!sendAll(fd, step.bytes))
                    return false;
                break;
            case Step::Kind::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
                break;
            case Step::Kind::Close:
                return false;
            case Step::Kind::Reset: {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                return false;
            }
            case Step::Kind::Gate: {
                ++gatesPassed;
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || gatesOpened_ >= gatesPassed; });
                break;
            }
            case Step::Kind::Flood:
                firstSend_ = std::chrono::steady_clock::now();
                while (!stopping_ && sendAll(fd, step.bytes)) {
                }
                return false;
            case Step::Kind::Run:
                step.run(fd);
                break;
            }
        }
        return true;
    }

    void serve() {
        for (const auto& steps : script_) {
            if (!waitReadable(listener_))
                return;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            ++accepted_;
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (runScript(fd, steps)) {
                while (waitReadable(fd) && drain(fd)) {
                }
            } else {
                drain(fd);
            }
            ::close(fd);
        }
    }

    Script script_;
    std::string host_;
    bool ipv6_ = false;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    std::atomic<bool> stopping_ = false;
    std::atomic<int> accepted_ = 0;
    std::atomic<std::chrono::steady_clock::time_point> firstSend_{};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int gatesOpened_ = 0;
    std::string received_;
    std::thread thread_;
};

} // namespace kisshex::test
