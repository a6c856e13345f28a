// The live capture's streams and stop on POSIX systems: sockets and terminals made non-blocking
// and waited on with ppoll() beside a signalfd of the stop signals.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "files.h"
#include "io_error.h"
#include "stream.h"

namespace kisshex {

namespace {

// Counted for each address anew: three silent addresses take up to 15 s.
constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Waits on one descriptor at a time, and always on the stop: a request (a signal, or another
// thread's requestStop()) or the time limit.
class PosixWaiter : public Waiter {
public:
    PosixWaiter(FileHandle signals, std::optional<LiveClock::time_point> stopAt)
        : signals_(std::move(signals)), stopAt_(stopAt),
          // One count a request, so that a second is seen apart from the first.
          asked_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
        if (!asked_.isOpen())
            throwErrno(errno);
    }

    // Each turn works out the deadlines afresh from the clock, so a wait broken by EINTR or an
    // empty wake-up is neither lengthened nor cut short. A request to stop is remembered in
    // stopped_; the time limit needs no flag, as waitTurn finds it passed again on every later
    // call.
    Wake wait(int fd, short events, std::optional<LiveClock::time_point> until) {
        if (stopped_)
            return Wake::Stop;
        for (;;) {
            const auto now = LiveClock::now();
            const auto [woke, wakeAt] = waitTurn(now, until, stopAt_);
            if (woke)
                return *woke;
            // waitTurn has not ended the wait, so wakeAt lies after now and the difference is
            // positive. 1.5 s is 1500000000 ns, giving tv_sec 1 and tv_nsec 500000000.
            timespec timeout{};
            if (wakeAt) {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wakeAt - now);
                timeout.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
                timeout.tv_nsec = static_cast<long>(ns.count() % 1000000000);
            }
            // A negative descriptor is left out of the poll.
            pollfd fds[3] = {{asked_.get(), POLLIN, 0},
                             {signals_.isOpen() ? signals_.get() : -1, POLLIN, 0},
                             {fd, events, 0}};
            const int n = ::ppoll(fds, 3, wakeAt ? &timeout : nullptr, nullptr);
            if (n < 0 && errno != EINTR)
                throwErrno(errno);
            // After a timeout the next turn lets waitTurn tell which deadline passed, the stop's
            // or the caller's.
            if (n <= 0)
                continue;
            // Looked at before the stream, so that a stream that always has bytes cannot hold off
            // the stop.
            if ((fds[0].revents != 0 || fds[1].revents != 0) && takeRequest()) {
                stopped_ = true;
                return Wake::Stop;
            }
            // Any event counts, also POLLHUP and POLLERR, which poll reports unasked: the caller's
            // next read or write then meets the error itself.
            if (fd >= 0 && fds[2].revents != 0)
                return Wake::Ready;
        }
    }

    Wake sleepUntil(LiveClock::time_point until) override { return wait(-1, 0, until); }

    // Leaves stopped_ and stopAt_ out of account, since either may be what ended the capture; only
    // a request still waiting in a descriptor counts.
    bool stopAsked(LiveClock::time_point until) override {
        for (;;) {
            const auto now = LiveClock::now();
            if (now >= until)
                return false;
            // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the
            // deadline. The cap of 60000 ms keeps the value within an int, and the loop goes on
            // with a longer wait.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd fds[2] = {{asked_.get(), POLLIN, 0},
                             {signals_.isOpen() ? signals_.get() : -1, POLLIN, 0}};
            const int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(ms, 60000)));
            if (n < 0 && errno != EINTR)
                throwErrno(errno);
            if (n > 0 && takeRequest())
                return true;
        }
    }

    // The count stays in the eventfd until a wait takes it, so a request made while nobody waits
    // is not lost.
    void requestStop() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(asked_.get(), &one, sizeof one);
    }

private:
    // Takes one request to stop, so that the next is told apart from it.
    bool takeRequest() {
        std::uint64_t count;
        // In semaphore mode a read takes one from the count, so two calls of requestStop() make
        // two requests. With none there the non-blocking read fails at once and the signals get
        // their turn.
        if (::read(asked_.get(), &count, sizeof count) == sizeof count)
            return true;
        signalfd_siginfo info;
        return signals_.isOpen() && ::read(signals_.get(), &info, sizeof info) == sizeof info;
    }

    FileHandle signals_; // none for a waiter that takes no signals
    std::optional<LiveClock::time_point> stopAt_;
    FileHandle asked_;
    // Needed because taking the request empties the descriptor: without it the next wait would not
    // see the stop.
    bool stopped_ = false;
};

// The cast is unchecked: a waiter passed to the functions here must come from makeWaiter or
// takeStop, which both build a PosixWaiter.
PosixWaiter& posix(Waiter& waiter) {
    return static_cast<PosixWaiter&>(waiter);
}

class PosixStream : public Stream {
public:
    PosixStream(FileHandle fd, const char* endText) : fd_(std::move(fd)), endText_(endText) {}

    std::optional<std::size_t> read(char* buffer, std::size_t size, Waiter& waiter,
                                    std::optional<LiveClock::time_point> until) override {
        switch (posix(waiter).wait(fd_.get(), POLLIN, until)) {
        case Wake::Stop:
            return std::nullopt;
        case Wake::Timer:
            return 0;
        case Wake::Ready:
            break;
        }
        const ssize_t n = ::read(fd_.get(), buffer, size);
        // Zero bytes mean the end of the stream, so size must not be 0: a read of nothing would
        // look the same.
        if (n == 0)
            throw StreamError(endText_);
        if (n < 0) {
            // Readiness can turn out empty. This 0 means "nothing yet", as after a timeout, and
            // the caller may read again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            throw StreamError(std::strerror(errno));
        }
        return static_cast<std::size_t>(n);
    }

    // Goes on until the system has taken every byte: if 4 of 10 are accepted, the next turn offers
    // the other 6. When the stop ends it with false, a first part may already have been sent.
    bool write(std::string_view bytes, Waiter& waiter) override {
        while (!bytes.empty()) {
            // With no deadline given, Timer can only be absent here, and Ready is what remains
            // after Stop.
            if (posix(waiter).wait(fd_.get(), POLLOUT, std::nullopt) == Wake::Stop)
                return false;
            // MSG_NOSIGNAL turns a connection closed by the other side into an EPIPE error, where
            // SIGPIPE would by default end the process.
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // A serial line is no socket, so send() refuses it and write() does the work. If
            // write() fails too, n is still negative and the checks below judge the errno that
            // write() left.
            if (n < 0 && errno == ENOTSOCK) {
                const ssize_t m = ::write(fd_.get(), bytes.data(), bytes.size());
                if (m >= 0) {
                    bytes.remove_prefix(static_cast<std::size_t>(m));
                    continue;
                }
            }
            if (n >= 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                throw StreamError(std::strerror(errno));
        }
        return true;
    }

private:
    FileHandle fd_;
    // Only the pointer is kept, so the text must outlive the stream; string literals do.
    const char* endText_;
};

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

class PosixAddresses : public TcpAddresses {
public:
    // Takes over the list from getaddrinfo, which is freed as a whole with this object.
    explicit PosixAddresses(addrinfo* list) : list(list) {}
    std::unique_ptr<addrinfo, AddrInfoDeleter> list;
};

std::string numericHost(const addrinfo& ai) {
    char host[NI_MAXHOST];
    // NI_NUMERICHOST formats the address without a name lookup, which could block.
    if (::getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
        0)
        return "?";
    return host;
}

struct Speed {
    unsigned baud;
    speed_t code;
};

// termios takes the B codes, which need not equal the rates, so each rate is paired with its code.
constexpr Speed kSpeeds[] = {
    {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
};

} // namespace

// SIGINT, SIGTERM and SIGHUP are taken through a descriptor, so that they stop the capture
// between two frames and never inside a write. A closed terminal (SIGHUP) stops it as SIGTERM
// does: the files are closed whole. A signal the caller set to be ignored (nohup) stays ignored.
std::unique_ptr<Waiter> takeStop(std::optional<LiveClock::time_point> stopAt) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&set, sig);
    }
    // Blocked signals stay pending for the signalfd to read; unblocked, their default action would
    // end the process. Threads inherit the mask when they start, so this must run before other
    // threads do.
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throwErrno(errno);
    int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        throwErrno(errno);
    return std::make_unique<PosixWaiter>(FileHandle(fd), stopAt);
}

std::unique_ptr<Waiter> makeWaiter(std::optional<LiveClock::time_point> stopAt) {
    return std::make_unique<PosixWaiter>(FileHandle(), stopAt);
}

std::unique_ptr<TcpAddresses> resolveTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number: a service name is an error and is not looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list)) {
        // EAI_SYSTEM only says that the cause is in errno; the other codes have texts of their
        // own.
        throw StreamError("cannot resolve " + host + ": " +
                          (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    }
    return std::make_unique<PosixAddresses>(list);
}

Opening connectTcp(const TcpAddresses& addresses, Waiter& waiter) {
    Opening result;
    for (const addrinfo* ai = static_cast<const PosixAddresses&>(addresses).list.get();
         ai != nullptr; ai = ai->ai_next) {
        const std::string host = numericHost(*ai);
        auto fail = [&](int err) {
            result.failure +=
                (result.failure.empty() ? "" : ", ") + host + ": " + std::strerror(err);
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
            // The usual answer of a non-blocking connect: the attempt goes on, and the socket
            // turns writable when it is over.
            if (err == EINPROGRESS) {
                switch (posix(waiter).wait(fd, POLLOUT, LiveClock::now() + kConnectTimeout)) {
                case Wake::Stop:
                    result.stopped = true;
                    return result;
                case Wake::Timer:
                    err = ETIMEDOUT;
                    break;
                case Wake::Ready: {
                    socklen_t len = sizeof err;
                    // Writable means finished, not connected. SO_ERROR overwrites err with the
                    // outcome, and 0 leads on to the success path.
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
        result.stream = std::make_unique<PosixStream>(std::move(candidate), "closed by the server");
        result.where = host;
        result.failure.clear();
        return result;
    }
    return result;
}

bool serialBaudSupported(unsigned baud) {
    for (const Speed& s : kSpeeds)
        if (s.baud == baud)
            return true;
    return false;
}

Opening openSerial(const SerialSettings& settings, Waiter&) {
    Opening result;
    // A rate missing from kSpeeds leaves 9600 in place without an error; serialBaudSupported tells
    // beforehand whether a rate is listed.
    speed_t speed = B9600;
    for (const Speed& s : kSpeeds)
        if (s.baud == settings.baud)
            speed = s.code;
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the line
        // from becoming the process's controlling terminal.
        fd = ::open(settings.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.inUse = errno == EBUSY; // another program took it for itself
        result.failure = result.inUse ? "in use by another program" : std::strerror(errno);
        return result;
    }
    FileHandle line(fd);
    // For this program alone: another opening is refused by the terminal (TIOCEXCL, which does
    // not hold back root) and by the lock that every capture of kisshex takes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.inUse = errno == EWOULDBLOCK;
        result.failure = result.inUse ? "in use by another program" : std::strerror(errno);
        return result;
    }
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    ::cfmakeraw(&tio);
    // The line may carry settings from earlier use. CSIZE is a field of several bits and has to be
    // cleared before CS8 is put in; without CSTOPB there is one stop bit.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.rtscts)
        tio.c_cflag |= CRTSCTS;
    // With software flow control on, data bytes equal to XON or XOFF would be taken as signals and
    // lost from the frames.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A read needs at least one byte, so an empty line gives EAGAIN. With VMIN at 0 it could give
    // 0 bytes, which PosixStream::read takes for a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        result.failure = std::strerror(errno);
        return result;
    }
    result.stream = std::make_unique<PosixStream>(std::move(line), "the device hung up");
    result.where = settings.device;
    return result;
}

} // namespace kisshex
