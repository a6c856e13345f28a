#include "live_capture_main.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <getopt.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "byte_groups.h"
#include "commands.h"
#include "files.h"
#include "host_port.h"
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
constexpr std::uint64_t kMostFrames = 1000000000;
// A year: ten thousand times that would overflow the clock's nanoseconds and stop at once.
constexpr double kMostSeconds = 365 * 24 * 3600;
// Output waiting for a slow reader: a line of a frame at the bound, behind 1 MiB more.
constexpr std::size_t kPrintBacklog = 3 * kLiveFrameBound + 1 + 1024 * 1024;
// How long the end waits for a reader that takes nothing, and how much one write offers it.
constexpr auto kPrintPatience = std::chrono::seconds(1);
constexpr std::size_t kPrintPiece = 64 * 1024;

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

bool parseCount(const char* text, std::uint64_t most, std::uint64_t& value) {
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > most)
        return false;
    value = v;
    return true;
}

bool parseSeconds(const char* text, double most, double& value) {
    if ((*text < '0' || *text > '9') && *text != '.')
        return false;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(v) || v <= 0 || v > most)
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
            if (!parseCount(optarg, kMostFrames, options.frames))
                return usageError("--frames takes a whole number from 1 to " +
                                  std::to_string(kMostFrames));
            break;
        case Seconds:
            if (!parseSeconds(optarg, kMostSeconds, options.seconds))
                return usageError("--seconds takes a number of seconds above 0 and at most " +
                                  std::to_string(static_cast<long>(kMostSeconds)));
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

// Whole lines for standard output or standard error, written by a thread of their own. A
// reader that stops reading (a pager left open, a terminal held by Ctrl+S) then holds up that
// thread alone: the capture records on and stops when asked, lines that find no room in a
// bounded backlog are left out whole and counted, and the end waits for the backlog only while
// the reader takes some of it. The other ways fall short: O_NONBLOCK is set on a file description
// that other programs share (a terminal's is also the shell's standard input), and POLLOUT
// promises room for some bytes, not for a line, so a long line into a pipe, or any line into a
// held terminal, could still block.
class LinePrinter {
public:
    /// To be made after the stop signals are taken, so that its thread never receives them.
    explicit LinePrinter(int fd) : shared_(std::make_shared<Shared>()) {
        thread_ = std::thread(&LinePrinter::writeLoop, shared_, fd);
    }
    ~LinePrinter() {
        if (thread_.joinable())
            finish();
    }
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    /// Queues `lines`, each ending in a newline; a line without room is left out.
    void print(std::string_view lines) {
        Batch batch;
        std::lock_guard lock(shared_->mutex);
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = std::min(lines.find('\n', at), lines.size() - 1) + 1;
            const std::string_view line = lines.substr(at, end - at);
            at = end;
            if (shared_->error != 0 ||
                shared_->backlog + batch.text.size() + line.size() > kPrintBacklog) {
                ++shared_->notPrinted;
                continue;
            }
            batch.text += line;
            ++batch.lines;
        }
        if (batch.lines == 0)
            return;
        shared_->backlog += batch.text.size();
        shared_->queue.push_back(std::move(batch));
        shared_->changed.notify_all();
    }

    /// Writes out what is queued while the reader takes some of it at least every
    /// kPrintPatience; what is left then is counted as not printed and the thread is left to
    /// its write.
    void finish() {
        std::unique_lock lock(shared_->mutex);
        shared_->closing = true;
        shared_->changed.notify_all();
        std::uint64_t seen = shared_->bytesOut;
        auto giveUpAt = Clock::now() + kPrintPatience;
        while (shared_->backlog > 0) {
            shared_->changed.wait_until(lock, giveUpAt);
            if (shared_->bytesOut != seen) {
                seen = shared_->bytesOut;
                giveUpAt = Clock::now() + kPrintPatience;
            } else if (Clock::now() >= giveUpAt) {
                break;
            }
        }
        const bool drained = shared_->backlog == 0;
        if (!drained) {
            for (const Batch& b : shared_->queue)
                shared_->notPrinted += b.lines;
            shared_->queue.clear();
            shared_->notPrinted += shared_->linesInFlight;
        }
        notPrinted_ = shared_->notPrinted;
        error_ = shared_->error;
        lock.unlock();
        if (drained)
            thread_.join();
        else
            thread_.detach(); // ends with the process, or after its write
    }

    /// After finish(): the lines left out, and the error that ended the writing, if any.
    std::uint64_t notPrinted() const { return notPrinted_; }
    bool failed() const { return error_ != 0; }

private:
    struct Batch {
        std::string text;
        std::uint64_t lines = 0;
    };
    // Shared with the thread, which may outlive the printer.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Batch> queue;
        std::size_t backlog = 0; // bytes queued or being written
        std::uint64_t linesInFlight = 0;
        std::uint64_t bytesOut = 0;
        std::uint64_t notPrinted = 0;
        int error = 0;
        bool closing = false;
    };

    static void writeLoop(std::shared_ptr<Shared> shared, int fd) {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
            if (shared->queue.empty())
                return;
            Batch batch = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->linesInFlight = batch.lines;
            lock.unlock();
            int err = 0;
            for (std::size_t done = 0; done < batch.text.size() && err == 0;) {
                // In pieces, so that the end sees a slow reader take them.
                const std::size_t piece = std::min(batch.text.size() - done, kPrintPiece);
                const ssize_t n = ::write(fd, batch.text.data() + done, piece);
                if (n >= 0) {
                    done += static_cast<std::size_t>(n);
                    lock.lock();
                    shared->bytesOut += static_cast<std::size_t>(n);
                    shared->changed.notify_all();
                    lock.unlock();
                } else if (errno != EINTR) {
                    err = errno;
                }
            }
            lock.lock();
            shared->backlog -= batch.text.size();
            shared->linesInFlight = 0;
            if (err != 0) {
                shared->notPrinted += batch.lines;
                shared->error = err;
            }
            shared->changed.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::uint64_t notPrinted_ = 0;
    int error_ = 0;
};

// What the capture prints: frame lines and the status line to standard output, messages to
// standard error.
struct Console {
    LinePrinter out{STDOUT_FILENO};
    LinePrinter err{STDERR_FILENO};

    void note(const std::string& text) { err.print("kisshex-cli: " + text + "\n"); }
};

class Capture {
public:
    Capture(const LiveOptions& options, const HostPort& server, const addrinfo* addresses,
            LiveFiles& files, Waiter& waiter, Console& console)
        : options_(options), server_(server), addresses_(addresses), files_(files), waiter_(waiter),
          console_(console), buffer_(new char[kReadSize]) {}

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
                    console_.note(text + "; trying again every 2 s");
                lastFailure = text;
                if (waiter_.sleep(kRetryEvery) == Wake::Stop)
                    break;
                continue;
            }
            lastFailure.clear();
            if (connections_++ == 0)
                console_.note("connected to " + where + " port " + server_.port);
            else
                console_.note("reconnected to " + where + " port " + server_.port);
            std::string reason;
            const bool stopped = receive(socket.get(), reason);
            framer_.connectionEnded();
            if (stopped)
                break;
            console_.note("connection to " + where + " port " + server_.port + " lost: " + reason +
                          "; trying again every 2 s");
            if (waiter_.sleep(kRetryEvery) == Wake::Stop)
                break;
        }
    }

    const LiveDropped& dropped() const { return framer_.dropped(); }
    std::uint64_t bytesReceived() const { return bytesReceived_; }
    std::uint64_t reconnections() const { return connections_ > 0 ? connections_ - 1 : 0; }
    bool everConnected() const { return connections_ > 0; }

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
            if (!printed_.empty())
                console_.out.print(printed_);
            if (!more)
                return true;
        }
    }

    const LiveOptions& options_;
    const HostPort& server_;
    const addrinfo* addresses_;
    LiveFiles& files_;
    Waiter& waiter_;
    Console& console_;
    LiveFramer framer_;
    std::unique_ptr<char[]> buffer_;
    std::string printed_;
    std::uint64_t bytesReceived_ = 0;
    std::uint64_t connections_ = 0;
};

void printSummary(const Capture& capture, const LiveFiles& files, Console& console) {
    std::string text = "frames " + std::to_string(files.frames()) + ", bytes received " +
                       std::to_string(capture.bytesReceived()) + ", reconnections " +
                       std::to_string(capture.reconnections());
    if (files.frames() == 0)
        text += "; no files written";
    console.note(text);
    const LiveDropped& d = capture.dropped();
    console.note("dropped: unfinished frames " + std::to_string(d.unfinished) +
                 ", frames over 1 MiB " + std::to_string(d.oversized) + ", bytes outside frames " +
                 std::to_string(d.strayBytes));
    if (console.out.notPrinted() > 0 && !console.out.failed())
        console.note(
            "standard output did not keep up: " + std::to_string(console.out.notPrinted()) +
            " lines not printed; the files hold every frame");
}

} // namespace

int liveCaptureMain(int argc, char** argv) {
    LiveOptions options;
    if (auto status = parseLiveArguments(argc, argv, options))
        return *status;

    try {
        std::string error;
        const auto server = splitHostPort(options.connect, kDefaultPort, error);
        if (!server) {
            note(error);
            return 1;
        }
        const std::time_t started = std::time(nullptr);
        std::string dir = cli::absoluteFolder(options.outDir);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        const std::string name = options.name.empty() ? captureNameAt(started) : options.name;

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

        // The signals first: a Ctrl+C between claiming the names and taking the signals would
        // leave the empty files behind, and the threads started later must not receive them.
        FileHandle signals = takeStopSignals();
        LiveFiles files(dir, name);
        std::optional<Clock::time_point> stopAt;
        if (options.seconds > 0)
            stopAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options.seconds));
        Waiter waiter(signals.get(), stopAt);
        Console console;
        Capture capture(options, *server, addresses.get(), files, waiter, console);

        int status = 0;
        try {
            capture.run();
            files.close();
            if (files.frames() > 0)
                console.out.print(kssStatusLine(files.hexPath(), files.frames()) + "\n");
        } catch (const std::exception& e) {
            console.note(errorBoxText(e.what()));
            status = 1;
        }
        console.out.finish();
        printSummary(capture, files, console);
        if (console.out.failed()) {
            console.note("error writing to standard output");
            status = 1;
        }
        if (!capture.everConnected()) {
            console.note("never connected to " + server->host + " port " + server->port +
                         ": nothing was recorded");
            status = 1;
        }
        console.err.finish();
        return status;
    } catch (const std::exception& e) {
        note(errorBoxText(e.what()));
        return 1;
    }
}

} // namespace kisshex
