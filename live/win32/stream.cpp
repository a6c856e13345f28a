// The live capture's streams and stop on Windows: sockets waited on through WSAEventSelect, serial
// lines read with overlapped I/O, and each wait made on the stream and the stop event at once.
// The stop event is set by the console's Ctrl+C, Ctrl+Break and close; the close ends the
// process once the handler returns, so the handler waits until the capture has closed its files.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "io_error.h"
#include "stream.h"
#include "win32/windows_sockets.h"
#include "system_error.h"
#include "utf16.h"

namespace kisshex {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Windows ends a process whose console is closed about 5 s after telling it.
constexpr DWORD kCloseWaitMs = 4500;

// Set by the console handler; every wait includes it.
HANDLE stopEvent = nullptr;
// Set once the capture has finished with its files: the console may then be closed.
HANDLE finishedEvent = nullptr;
// Set at every request to stop, so that a second one is seen apart from the first.
HANDLE askedEvent = nullptr;
std::atomic<long> stopsAsked{0};

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        ++stopsAsked;
        ::SetEvent(askedEvent);
        ::SetEvent(stopEvent);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Asked twice: the console goes, and nothing but closing the files may wait.
        stopsAsked += 2;
        ::SetEvent(askedEvent);
        ::SetEvent(stopEvent);
        ::WaitForSingleObject(finishedEvent, kCloseWaitMs);
        return TRUE;
    default:
        return FALSE;
    }
}

// The system's words for a socket or device error, in the words Linux uses where the meaning
// is the same, so that a station reads the same reasons on both.
std::string errorText(DWORD code) {
    switch (code) {
    case WSAECONNREFUSED:
    case ERROR_CONNECTION_REFUSED:
        return "Connection refused";
    case WSAECONNRESET:
    case ERROR_NETNAME_DELETED:
        return "Connection reset by peer";
    case WSAECONNABORTED:
    case ERROR_CONNECTION_ABORTED:
        return "Software caused connection abort";
    case WSAETIMEDOUT:
    case ERROR_SEM_TIMEOUT:
        return "Connection timed out";
    case WSAENETUNREACH:
    case ERROR_NETWORK_UNREACHABLE:
        return "Network is unreachable";
    case WSAEHOSTUNREACH:
    case ERROR_HOST_UNREACHABLE:
        return "No route to host";
    case WSAEADDRNOTAVAIL:
        return "Cannot assign requested address";
    case WSAEADDRINUSE:
        return "Address already in use";
    case WSAEACCES:
        return "Permission denied";
    case WSAEAFNOSUPPORT:
        return "Address family not supported by protocol";
    case WSAENETDOWN:
        return "Network is down";
    case WSAHOST_NOT_FOUND:
        return "Name or service not known";
    case WSATRY_AGAIN:
        return "Temporary failure in name resolution";
    case WSANO_DATA:
        return "No address associated with hostname";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Access denied (is another program using the port?)";
    default:
        break;
    }
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? toUtf8(std::wstring_view(text, n)) : std::string();
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

// Waits on one handle at a time and on the stop: the waiter's own requests (requestStop() from
// another thread), and for the console's waiter the console's Ctrl+C, Ctrl+Break and close.
class Win32Waiter : public Waiter {
public:
    Win32Waiter(bool console, std::optional<LiveClock::time_point> stopAt)
        : console_(console), stopAt_(stopAt), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          asked_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (stop_ == nullptr || asked_ == nullptr)
            throwLastError();
    }
    ~Win32Waiter() override {
        if (console_)
            ::SetEvent(finishedEvent);
        ::CloseHandle(stop_);
        ::CloseHandle(asked_);
    }

    /// Waits for `h` (none: only the time), the stop and the time limit.
    Wake wait(HANDLE h, std::optional<LiveClock::time_point> until) {
        for (;;) {
            const auto now = LiveClock::now();
            const auto [woke, wakeAt] = waitTurn(now, until, stopAt_);
            if (woke)
                return *woke;
            DWORD timeout = INFINITE;
            if (wakeAt) { // rounded up, so that a wake never comes before its time
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now);
                timeout = static_cast<DWORD>(std::min<long long>(ms.count(), 0x7FFFFFFF));
            }
            HANDLE handles[3] = {stop_};
            DWORD count = 1;
            if (console_)
                handles[count++] = stopEvent;
            const DWORD ready = count;
            if (h)
                handles[count++] = h;
            const DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
            if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + ready) {
                seen_ = std::max<long>(seen_, 1);
                return Wake::Stop;
            }
            if (h && r == WAIT_OBJECT_0 + ready)
                return Wake::Ready;
            if (r == WAIT_FAILED)
                throwLastError();
        }
    }

    Wake sleepUntil(LiveClock::time_point until) override { return wait(nullptr, until); }

    bool stopAsked(LiveClock::time_point until) override {
        for (;;) {
            const long asked = requests_ + (console_ ? stopsAsked.load() : 0);
            if (asked > seen_) {
                seen_ = asked;
                return true;
            }
            const auto now = LiveClock::now();
            if (now >= until)
                return false;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now);
            const HANDLE handles[2] = {asked_, askedEvent};
            if (::WaitForMultipleObjects(
                    console_ ? 2 : 1, handles, FALSE,
                    static_cast<DWORD>(std::min<long long>(ms.count(), 0x7FFFFFFF))) == WAIT_FAILED)
                throwLastError();
        }
    }

    void requestStop() override {
        ++requests_;
        ::SetEvent(asked_);
        ::SetEvent(stop_);
    }

private:
    bool console_;
    std::optional<LiveClock::time_point> stopAt_;
    HANDLE stop_;  // set at the first request, and left set
    HANDLE asked_; // set at every request
    std::atomic<long> requests_{0};
    long seen_ = 0; // the requests to stop seen so far
};

Win32Waiter& win32(Waiter& waiter) {
    return static_cast<Win32Waiter&>(waiter);
}

void startWinsock() {
    static std::once_flag once;
    static int failed = 0;
    std::call_once(once, [] {
        WSADATA data;
        failed = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (failed != 0)
        throw StreamError("cannot start Windows Sockets: " + errorText(failed));
}

class Event {
public:
    Event() : h_(::WSACreateEvent()) {
        if (h_ == WSA_INVALID_EVENT)
            throw StreamError(errorText(::WSAGetLastError()));
    }
    ~Event() { ::WSACloseEvent(h_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

class Socket {
public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET)
            ::closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

private:
    SOCKET s_;
};

class SocketStream : public Stream {
public:
    SocketStream(std::unique_ptr<Socket> socket, std::unique_ptr<Event> event)
        : socket_(std::move(socket)), event_(std::move(event)) {}

    std::optional<std::size_t> read(char* buffer, std::size_t size, Waiter& waiter,
                                    std::optional<LiveClock::time_point> until) override {
        for (;;) {
            const int n = ::recv(socket_->get(), buffer,
                                 static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF)), 0);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n == 0)
                throw StreamError("closed by the server");
            const int err = ::WSAGetLastError();
            if (err != WSAEWOULDBLOCK && err != WSAEINTR)
                throw StreamError(errorText(err));
            const Wake woke = waitForEvents(waiter, until);
            if (woke == Wake::Stop)
                return std::nullopt;
            if (woke == Wake::Timer)
                return 0;
        }
    }

    bool write(std::string_view bytes, Waiter& waiter) override {
        while (!bytes.empty()) {
            const int n =
                ::send(socket_->get(), bytes.data(),
                       static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30)), 0);
            if (n >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const int err = ::WSAGetLastError();
            if (err != WSAEWOULDBLOCK && err != WSAEINTR)
                throw StreamError(errorText(err));
            if (waitForEvents(waiter, std::nullopt) == Wake::Stop)
                return false;
        }
        return true;
    }

private:
    // The events are recorded again by the next recv or send that would block, so each wait is
    // followed by another try.
    Wake waitForEvents(Waiter& waiter, std::optional<LiveClock::time_point> until) {
        const Wake woke = win32(waiter).wait(event_->get(), until);
        if (woke != Wake::Ready)
            return woke;
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(socket_->get(), event_->get(), &events);
        // A reset: what it cut off is lost, as on Linux; an orderly close is left to recv.
        if ((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT] != 0)
            throw StreamError(errorText(static_cast<DWORD>(events.iErrorCode[FD_CLOSE_BIT])));
        return Wake::Ready;
    }

    std::unique_ptr<Socket> socket_;
    std::unique_ptr<Event> event_;
};

class Win32Addresses : public TcpAddresses {
public:
    explicit Win32Addresses(ADDRINFOW* list) : list(list) {}
    ~Win32Addresses() override { ::FreeAddrInfoW(list); }
    ADDRINFOW* list;
};

std::string numericHost(const ADDRINFOW& ai) {
    wchar_t host[NI_MAXHOST];
    if (::GetNameInfoW(ai.ai_addr, static_cast<socklen_t>(ai.ai_addrlen), host, NI_MAXHOST, nullptr,
                       0, NI_NUMERICHOST) != 0)
        return "?";
    return toUtf8(host);
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_;
};

// What a serial read or write that fails says: a USB TNC pulled out fails its reads with any of
// these, and the line is then lost like a closed connection.
std::string serialFailure(DWORD code) {
    switch (code) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BROKEN_PIPE:
        return "the device hung up";
    default:
        return errorText(code);
    }
}

// Reads take what the driver holds and return at once; between them the line is waited on for
// a byte (WaitCommEvent), beside the stop. A wait is also cut short after kSerialWaitMs, so
// that a byte whose event came between the read and the wait is never left for long.
class SerialStream : public Stream {
public:
    SerialStream(HANDLE line, HANDLE claim)
        : line_(line), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), claim_(claim) {
        if (done_.get() == nullptr || !::SetCommMask(line_.get(), EV_RXCHAR | EV_ERR))
            throw StreamError(serialFailure(::GetLastError()));
    }

    std::optional<std::size_t> read(char* buffer, std::size_t size, Waiter& waiter,
                                    std::optional<LiveClock::time_point>) override {
        DWORD n = 0;
        if (!transfer(false, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), n,
                      waiter))
            return std::nullopt;
        if (n > 0)
            return n;
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(line_.get(), &errors, &status))
            throw StreamError(serialFailure(::GetLastError()));
        if (status.cbInQue > 0)
            return 0;
        OVERLAPPED io{};
        io.hEvent = done_.get();
        ::ResetEvent(done_.get());
        DWORD events = 0;
        if (!::WaitCommEvent(line_.get(), &events, &io)) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_IO_PENDING)
                throw StreamError(serialFailure(err));
            const Wake wake = win32(waiter).wait(done_.get(), LiveClock::now() + kSerialWait);
            if (wake != Wake::Ready)
                ::CancelIoEx(line_.get(), &io);
            DWORD unused = 0;
            const BOOL ok = ::GetOverlappedResult(line_.get(), &io, &unused, TRUE);
            if (wake == Wake::Stop)
                return std::nullopt;
            if (!ok && ::GetLastError() != ERROR_OPERATION_ABORTED)
                throw StreamError(serialFailure(::GetLastError()));
        }
        return 0;
    }

    bool write(std::string_view bytes, Waiter& waiter) override {
        while (!bytes.empty()) {
            DWORD n = 0;
            if (!transfer(true, const_cast<char*>(bytes.data()),
                          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30)), n,
                          waiter))
                return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

private:
    static constexpr auto kSerialWait = std::chrono::milliseconds(500);

    // One overlapped read or write, waited on beside the stop; false when the stop came first,
    // the transfer then cancelled and finished before its buffer is given back.
    bool transfer(bool writing, char* buffer, DWORD size, DWORD& n, Waiter& waiter) {
        OVERLAPPED io{};
        io.hEvent = done_.get();
        ::ResetEvent(done_.get());
        const BOOL ok = writing ? ::WriteFile(line_.get(), buffer, size, nullptr, &io)
                                : ::ReadFile(line_.get(), buffer, size, nullptr, &io);
        if (!ok && ::GetLastError() != ERROR_IO_PENDING)
            throw StreamError(serialFailure(::GetLastError()));
        if (win32(waiter).wait(done_.get(), std::nullopt) == Wake::Stop) {
            ::CancelIoEx(line_.get(), &io);
            ::GetOverlappedResult(line_.get(), &io, &n, TRUE);
            return false;
        }
        if (!::GetOverlappedResult(line_.get(), &io, &n, TRUE))
            throw StreamError(serialFailure(::GetLastError()));
        return true;
    }

    Handle line_;
    Handle done_;
    Handle claim_; // the port's name, held by this capture
};

// "COM5" names a port only up to COM9 as a plain name; every port is reached as \\.\COMn.
std::string serialPath(const std::string& device) {
    if (device.starts_with("\\\\") || device.find_first_of("\\/:") != std::string::npos)
        return device;
    return "\\\\.\\" + device;
}

} // namespace

// The console's stop comes to a handler on a thread of the system's own, which only sets the
// event: the capture stops between two reads.
std::unique_ptr<Waiter> takeStop(std::optional<LiveClock::time_point> stopAt) {
    if (stopEvent == nullptr) {
        stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        finishedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        askedEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (stopEvent == nullptr || finishedEvent == nullptr || askedEvent == nullptr ||
            !::SetConsoleCtrlHandler(onConsoleEvent, TRUE))
            throwLastError();
    }
    return std::make_unique<Win32Waiter>(true, stopAt);
}

std::unique_ptr<Waiter> makeWaiter(std::optional<LiveClock::time_point> stopAt) {
    return std::make_unique<Win32Waiter>(false, stopAt);
}

std::unique_ptr<TcpAddresses> resolveTcp(const std::string& host, const std::string& port) {
    startWinsock();
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* list = nullptr;
    std::wstring wideHost;
    try {
        wideHost = toUtf16(host);
    } catch (const IoError&) {
        throw StreamError("cannot resolve " + host + ": not UTF-8");
    }
    if (::GetAddrInfoW(wideHost.c_str(), toUtf16(port).c_str(), &hints, &list) != 0)
        throw StreamError("cannot resolve " + host + ": " + errorText(::WSAGetLastError()));
    return std::make_unique<Win32Addresses>(list);
}

Opening connectTcp(const TcpAddresses& addresses, Waiter& waiter) {
    Opening result;
    startWinsock();
    for (const ADDRINFOW* ai = static_cast<const Win32Addresses&>(addresses).list; ai != nullptr;
         ai = ai->ai_next) {
        const std::string host = numericHost(*ai);
        auto fail = [&](DWORD err) {
            result.failure += (result.failure.empty() ? "" : ", ") + host + ": " + errorText(err);
        };
        auto socket =
            std::make_unique<Socket>(::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                                                  nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
        if (socket->get() == INVALID_SOCKET) {
            fail(::WSAGetLastError());
            continue;
        }
        auto event = std::make_unique<Event>();
        // This makes the socket non-blocking, as every wait on it goes through the event.
        if (::WSAEventSelect(socket->get(), event->get(),
                             FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            fail(::WSAGetLastError());
            continue;
        }
        DWORD err = 0;
        if (::connect(socket->get(), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
            err = ::WSAGetLastError();
            if (err == WSAEWOULDBLOCK) {
                err = 0;
                const auto until = LiveClock::now() + kConnectTimeout;
                for (bool connected = false; !connected && err == 0;) {
                    switch (win32(waiter).wait(event->get(), until)) {
                    case Wake::Stop:
                        result.stopped = true;
                        return result;
                    case Wake::Timer:
                        err = WSAETIMEDOUT;
                        break;
                    case Wake::Ready: {
                        WSANETWORKEVENTS events{};
                        if (::WSAEnumNetworkEvents(socket->get(), event->get(), &events) != 0)
                            err = ::WSAGetLastError();
                        else if (events.lNetworkEvents & FD_CONNECT) {
                            err = static_cast<DWORD>(events.iErrorCode[FD_CONNECT_BIT]);
                            connected = true;
                        }
                        break;
                    }
                    }
                }
            }
        }
        if (err != 0) {
            fail(err);
            continue;
        }
        // A TNC on another machine that vanishes is noticed within about two minutes.
        tcp_keepalive keepalive{1, 60000, 10000};
        DWORD returned = 0;
        ::WSAIoctl(socket->get(), SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0,
                   &returned, nullptr, nullptr);
        result.stream = std::make_unique<SocketStream>(std::move(socket), std::move(event));
        result.where = host;
        result.failure.clear();
        return result;
    }
    return result;
}

// Windows' serial drivers take any speed they can make; the common ones are checked here, as a
// speed the driver refuses would only show when the port is opened.
bool serialBaudSupported(unsigned baud) {
    static constexpr unsigned kSpeeds[] = {300,    600,    1200,   2400,   4800,    9600,
                                           14400,  19200,  38400,  57600,  115200,  128000,
                                           230400, 256000, 460800, 921600, 1000000, 2000000};
    return std::find(std::begin(kSpeeds), std::end(kSpeeds), baud) != std::end(kSpeeds);
}

Opening openSerial(const SerialSettings& settings, Waiter&) {
    Opening result;
    std::wstring path;
    try {
        path = toUtf16(serialPath(settings.device));
    } catch (const IoError&) {
        result.failure = "not UTF-8";
        return result;
    }
    // Windows' serial driver lets one program at a time open a port; the name claimed here makes
    // sure of it for every capture of kisshex, whatever driver (or wine) serves the port.
    std::wstring port = path.substr(path.starts_with(L"\\\\.\\") ? 4 : 0);
    for (wchar_t& c : port) {
        if (c == L'\\')
            c = L'/';
        else if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    Handle claim(::CreateMutexW(nullptr, FALSE, (L"Local\\kisshex-serial-" + port).c_str()));
    if (claim.get() != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        result.inUse = true;
        result.failure = "in use by another program";
        return result;
    }
    Handle line(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
    if (line.get() == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        // A port is opened by one program at a time: Windows refuses the second.
        result.inUse = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
        result.failure = result.inUse ? "in use by another program"
                         : err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND
                             ? "no such port"
                             : errorText(err);
        return result;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    COMMTIMEOUTS timeouts{};
    // A read returns at once with what the driver holds, maybe nothing; a write waits.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (!::GetCommState(line.get(), &dcb)) {
        result.failure = errorText(::GetLastError());
        return result;
    }
    dcb.BaudRate = settings.baud;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutxCtsFlow = settings.rtscts;
    dcb.fRtsControl = settings.rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(line.get(), &dcb) || !::SetCommTimeouts(line.get(), &timeouts)) {
        result.failure = errorText(::GetLastError());
        return result;
    }
    result.stream = std::make_unique<SerialStream>(line.release(), claim.release());
    result.where = settings.device;
    return result;
}

void startWindowsSockets() {
    startWinsock();
}

std::string socketErrorText(unsigned long code) {
    return errorText(code);
}

} // namespace kisshex
