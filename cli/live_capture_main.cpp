#include "live_capture_main.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <getopt.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "byte_groups.h"
#include "commands.h"
#include "files.h"
#include "io_error.h"
#include "live_capture.h"
#include "terminal.h"

namespace kisshex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryEvery = std::chrono::seconds(2);
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr const char* kDefaultPort = "8001";
constexpr std::size_t kReadSize = 64 * 1024;

struct LiveOptions {
    std::string connect;
    std::string outDir;
    std::string name;
    bool printFrames = false;
    std::uint64_t frames = 0; // 0: no limit
    double seconds = 0;       // 0: no limit
};

void note(const std::string& text) {
    cli::report(text);
}

int usageError(const std::string& text) {
    return cli::usageError(kLiveUsage, text);
}

bool parseCount(const char* text, std::uint64_t& value) {
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0)
        return false;
    value = v;
    return true;
}

bool parseSeconds(const char* text, double& value) {
    if ((*text < '0' || *text > '9') && *text != '.')
        return false;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v) || v <= 0)
        return false;
    value = v;
    return true;
}

// Returns the exit status for a usage error or --help, or nothing to go on.
std::optional<int> parseLiveArguments(int argc, char** argv, LiveOptions& options) {
    enum { Connect = 256, Name, PrintFrames, Frames, Seconds, Help };
    static const option longOptions[] = {
        {"connect", required_argument, nullptr, Connect},
        {"name", required_argument, nullptr, Name},
        {"print-frames", no_argument, nullptr, PrintFrames},
        {"frames", required_argument, nullptr, Frames},
        {"seconds", required_argument, nullptr, Seconds},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = ::getopt_long(argc, argv, ":o:", longOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case Connect:
            options.connect = optarg;
            break;
        case 'o':
            options.outDir = optarg;
            break;
        case Name:
            options.name = optarg;
            if (options.name.empty() || options.name.find('/') != std::string::npos)
                return usageError("--name takes a file name without '/'");
            break;
        case PrintFrames:
            options.printFrames = true;
            break;
        case Frames:
            if (!parseCount(optarg, options.frames))
                return usageError("--frames takes a whole number above 0");
            break;
        case Seconds:
            if (!parseSeconds(optarg, options.seconds))
                return usageError("--seconds takes a number of seconds above 0");
            break;
        case Help: {
            std::string help = std::string(kLiveUsage) + std::string(kLiveHelp);
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usageError(std::string("unknown option ") + argv[optind - 1] +
                              " with --connect");
        }
    }
    if (optind < argc)
        return usageError("--connect takes no FILE");
    return std::nullopt;
}

struct HostPort {
    std::string host;
    std::string port = kDefaultPort;
};

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; an IPv6 address without brackets takes no port.
std::optional<HostPort> splitHostPort(const std::string& text, std::string& error) {
    HostPort hp;
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) {
            error = "no ']' after the IPv6 address in " + text;
            return std::nullopt;
        }
        hp.host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "unexpected text after ']' in " + text;
            return std::nullopt;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        hp.host = text.substr(0, colon);
        rest = text.substr(colon);
    } else {
        hp.host = text;
    }
    if (hp.host.empty()) {
        error = "no host in " + text;
        return std::nullopt;
    }
    if (!rest.empty()) {
        const std::string port = rest.substr(1);
        bool digits = !port.empty() && port.size() <= 5 &&
                      port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            error = "bad port \"" + port + "\" in " + text + " (a number from 1 to 65535)";
            return std::nullopt;
        }
        hp.port = std::to_string(std::stoi(port));
    }
    return hp;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

std::string numericHost(const addrinfo& ai) {
    char host[NI_MAXHOST];
    if (::getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0)
        return "?";
    return host;
}

enum class Wake { Ready, Timer, Stop };

// Waits on one descriptor at a time, and always on the stop: a signal or the time limit.
class Waiter {
public:
    Waiter(int signalFd, std::optional<Clock::time_point> stopAt)
        : signalFd_(signalFd), stopAt_(stopAt) {}

    Wake wait(int fd, short events, std::optional<Clock::time_point> until) {
        for (;;) {
            const auto now = Clock::now();
            if (stopAt_ && now >= *stopAt_)
                return Wake::Stop;
            if (until && now >= *until)
                return Wake::Timer;
            std::optional<Clock::time_point> wakeAt = until;
            if (stopAt_ && (!wakeAt || *stopAt_ < *wakeAt))
                wakeAt = stopAt_;
            timespec timeout{};
            if (wakeAt) {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wakeAt - now);
                timeout.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
                timeout.tv_nsec = static_cast<long>(ns.count() % 1000000000);
            }
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {fd, events, 0}};
            const int n = ::ppoll(fds, fd >= 0 ? 2 : 1, wakeAt ? &timeout : nullptr, nullptr);
            if (n < 0 && errno != EINTR)
                throwErrno(errno);
            if (n <= 0)
                continue;
            if (fds[0].revents != 0)
                return Wake::Stop;
            if (fd >= 0 && fds[1].revents != 0)
                return Wake::Ready;
        }
    }

    Wake sleep(Clock::duration d) { return wait(-1, 0, Clock::now() + d); }

private:
    int signalFd_;
    std::optional<Clock::time_point> stopAt_;
};

// SIGINT and SIGTERM are taken through a descriptor, so that they stop the capture between two
// frames and never inside a write. A signal the caller set to be ignored stays ignored.
FileHandle takeStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throwErrno(errno);
    int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        throwErrno(errno);
    return FileHandle(fd);
}

class Capture {
public:
    Capture(const LiveOptions& options, const HostPort& server, const addrinfo* addresses,
            LiveFiles& files, Waiter& waiter)
        : options_(options), server_(server), addresses_(addresses), files_(files), waiter_(waiter),
          buffer_(new char[kReadSize]) {}

    /// Records until stopped; throws when a file cannot be written.
    void run() {
        std::string lastFailure;
        for (;;) {
            std::string failures;
            std::string where;
            FileHandle socket;
            if (!connect(socket, where, failures))
                break;
            if (!socket.isOpen()) {
                const std::string text =
                    "cannot connect to " + server_.host + " port " + server_.port + ": " + failures;
                if (text != lastFailure)
                    note(text + "; trying again every 2 s");
                lastFailure = text;
                if (waiter_.sleep(kRetryEvery) == Wake::Stop)
                    break;
                continue;
            }
            lastFailure.clear();
            if (connections_++ == 0)
                note("connected to " + where + " port " + server_.port);
            else
                note("reconnected to " + where + " port " + server_.port);
            std::string reason;
            const bool stopped = receive(socket.get(), reason);
            framer_.connectionEnded();
            if (stopped)
                break;
            note("connection to " + where + " port " + server_.port + " lost: " + reason +
                 "; trying again every 2 s");
            if (waiter_.sleep(kRetryEvery) == Wake::Stop)
                break;
        }
    }

    const LiveDropped& dropped() const { return framer_.dropped(); }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    std::uint64_t reconnections() const { return connections_ > 0 ? connections_ - 1 : 0; }

private:
    // Tries every address in turn; false when stopped. `socket` stays closed when none answered.
    bool connect(FileHandle& socket, std::string& where, std::string& failures) {
        for (const addrinfo* ai = addresses_; ai != nullptr; ai = ai->ai_next) {
            const std::string host = numericHost(*ai);
            auto fail = [&](int err) {
                failures += (failures.empty() ? "" : ", ") + host + ": " + std::strerror(err);
            };
            int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              ai->ai_protocol);
            if (fd < 0) {
                fail(errno);
                continue;
            }
            FileHandle candidate(fd);
            int err = 0;
            if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
                err = errno;
                if (err == EINPROGRESS) {
                    switch (waiter_.wait(fd, POLLOUT, Clock::now() + kConnectTimeout)) {
                    case Wake::Stop:
                        return false;
                    case Wake::Timer:
                        err = ETIMEDOUT;
                        break;
                    case Wake::Ready: {
                        socklen_t len = sizeof err;
                        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                            err = errno;
                        break;
                    }
                    }
                }
            }
            if (err != 0) {
                fail(err);
                continue;
            }
            // A TNC on another machine that vanishes is noticed within about two minutes.
            const int on = 1, idle = 60, interval = 10, count = 6;
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
            socket = std::move(candidate);
            where = host;
            return true;
        }
        return true;
    }

    // Reads and records until the connection ends (false, with the reason) or a stop (true).
    bool receive(int fd, std::string& reason) {
        for (;;) {
            if (waiter_.wait(fd, POLLIN, std::nullopt) == Wake::Stop)
                return true;
            const ssize_t n = ::recv(fd, buffer_.get(), kReadSize, 0);
            if (n == 0) {
                reason = "closed by the server";
                return false;
            }
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                reason = std::strerror(errno);
                return false;
            }
            // Every frame this read closes arrived with its last byte.
            std::timespec arrived{};
            ::clock_gettime(CLOCK_REALTIME, &arrived);
            bytesReceived_ += static_cast<std::uint64_t>(n);
            printed_.clear();
            const bool more =
                framer_.feed(std::string_view(buffer_.get(), static_cast<std::size_t>(n)),
                             [&](const LiveFrame& frame) {
                                 files_.append(frame, arrived);
                                 if (options_.printFrames) {
                                     appendByteGroups(frame.escaped, printed_);
                                     printed_ += '\n';
                                 }
                                 return options_.frames == 0 || files_.frames() < options_.frames;
                             });
            if (!printed_.empty()) {
                std::fwrite(printed_.data(), 1, printed_.size(), stdout);
                std::fflush(stdout);
            }
            if (!more)
                return true;
        }
    }

    const LiveOptions& options_;
    const HostPort& server_;
    const addrinfo* addresses_;
    LiveFiles& files_;
    Waiter& waiter_;
    LiveFramer framer_;
    std::unique_ptr<char[]> buffer_;
    std::string printed_;
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t connections_ = 0;
};

void printSummary(const Capture& capture, const LiveFiles& files) {
    std::string text = "frames " + std::to_string(files.frames()) + ", bytes received " +
                       std::to_string(capture.bytesReceived()) + ", reconnections " +
                       std::to_string(capture.reconnections());
    if (files.frames() == 0)
        text += "; no files written";
    note(text);
    const LiveDropped& d = capture.dropped();
    note("dropped: unfinished frames " + std::to_string(d.unfinished) + ", frames over 1 MiB " +
         std::to_string(d.oversized) + ", bytes outside frames " + std::to_string(d.strayBytes));
}

} // namespace

int liveCaptureMain(int argc, char** argv) {
    LiveOptions options;
    if (auto status = parseLiveArguments(argc, argv, options))
        return *status;

    try {
        std::string error;
        const auto server = splitHostPort(options.connect, error);
        if (!server) {
            note(error);
            return 1;
        }
        const std::time_t started = std::time(nullptr);
        std::string dir = cli::absoluteFolder(options.outDir);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        const std::string name = options.name.empty() ? captureNameAt(started) : options.name;
        LiveFiles files(dir, name);

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (int rc = ::getaddrinfo(server->host.c_str(), server->port.c_str(), &hints, &list)) {
            note("cannot resolve " + server->host + ": " +
                 (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
            return 1;
        }
        AddressList addresses(list);

        FileHandle signals = takeStopSignals();
        std::optional<Clock::time_point> stopAt;
        if (options.seconds > 0)
            stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options.seconds));
        Waiter waiter(signals.get(), stopAt);
        Capture capture(options, *server, addresses.get(), files, waiter);

        int status = 0;
        try {
            capture.run();
            files.close();
            if (files.frames() > 0) {
                const std::string line = kssStatusLine(files.hexPath(), files.frames()) + "\n";
                std::fwrite(line.data(), 1, line.size(), stdout);
            }
        } catch (const std::exception& e) {
            note(errorBoxText(e.what()));
            status = 1;
        }
        printSummary(capture, files);
        if (!cli::standardOutputWhole())
            status = 1;
        return status;
    } catch (const std::exception& e) {
        note(errorBoxText(e.what()));
        return 1;
    }
}

} // namespace kisshex
