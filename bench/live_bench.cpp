// Figures for kisshex-cli's live capture on loopback, against the tests' scripted KISS server,
// and on a pseudo-terminal:
//   - the frames a second each source sustains when the TNC sends as fast as it can, with the
//     program's CPU time and peak memory: a synthetic station capture from a KISS TCP server
//     (--connect) and down a pseudo-terminal (--serial), the files compared with the capture
//     generator's byte for byte; 95-byte AX.25 frames from the scripted server playing an AGW
//     server (--agw), the files compared with the tests' models;
//   - its CPU and memory while idle (connected, nothing sent) and while busy at 1000 frames/s;
//   - the time from a frame's closing FEND leaving the server to the frame's .HEX line reaching
//     the file (seen through inotify, so an upper bound of the time from its arrival);
//   - the time from a frame's closing FEND leaving the server to a telemetry server of the
//     bench's own having the whole request that carries it (kisshex-cli --forward), with that
//     server answering at once and after 200 ms.
// Runs in a network namespace of its own where it may (root), else on 127.0.0.1.
//
//   live_bench [--dir DIR] [--mb N] [--cli PATH] [--only flood|steady|latency|forward]

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "capture_gen.h"
#include "child_process.h"
#include "kiss_server.h"
#include "models.h"
#include "net_namespace.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using kisshex::test::KissServer;

std::string cliPath = KISSHEX_CLI;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Fields 14 and 15 of /proc/PID/stat: user and system time of all its threads.
double cpuSeconds(pid_t pid) {
    std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i >= 14)
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double statusMb(pid_t pid, const std::string& key) {
    std::istringstream in(readAll("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key + ":"))
            return std::stod(line.substr(key.size() + 1)) / 1024;
    }
    return 0;
}

pid_t startCli(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv{cliPath};
    argv.insert(argv.end(), args.begin(), args.end());
    kisshex::test::SpawnOptions options;
    options.cwd = dir;
    options.stdoutPath = dir + "/cli.out";
    options.stderrPath = dir + "/cli.err";
    // Forwarded frames go straight to the bench's own server.
    options.unset = {"http_proxy",  "https_proxy", "HTTP_PROXY",
                     "HTTPS_PROXY", "all_proxy",   "ALL_PROXY"};
    return kisshex::test::spawnProcess(argv, options);
}

std::string telemetryFrame(unsigned i) {
    std::string data(95, 'T');
    std::snprintf(data.data(), data.size(), "seq=%08u", i);
    return "\xC0" + std::string(1, '\0') + data + "\xC0";
}

// How a run of kisshex-cli to its end went.
struct Measured {
    Clock::time_point end;
    rusage usage{};
    double peakMb = 0;
    int status = -1;
};

Measured waitMeasured(pid_t pid) {
    // The peak from /proc while it runs, the last reading before it ends: the child's own count
    // and the first readings would include the copy of this process it was forked from.
    Measured m;
    int wstatus = 0;
    while (::wait4(pid, &wstatus, WNOHANG, &m.usage) == 0) {
        if (const double mb = statusMb(pid, "VmHWM"); mb > 0)
            m.peakMb = mb;
        std::this_thread::sleep_for(10ms);
    }
    m.end = Clock::now();
    m.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return m;
}

void printFlood(const char* label, std::uint64_t frames, double megabytes, const char* what,
                Clock::time_point start, const Measured& m, const char* same) {
    const double s = seconds(m.end - start);
    std::printf("%s: %llu frames (%.1f MB of %s) in %.2f s: %.0f frames/s, %.1f MB/s\n", label,
                static_cast<unsigned long long>(frames), megabytes, what, s,
                static_cast<double>(frames) / s, megabytes / s);
    std::printf("       CPU %.2f s user + %.2f s system, peak memory %.1f MB, exit %d, files %s\n",
                static_cast<double>(m.usage.ru_utime.tv_sec) + m.usage.ru_utime.tv_usec / 1e6,
                static_cast<double>(m.usage.ru_stime.tv_sec) + m.usage.ru_stime.tv_usec / 1e6,
                m.peakMb, m.status, same);
}

void removeFiles(const std::string& base) {
    for (const char* ext : {".KSS", ".HEX", ".csv"})
        fs::remove(base + ext);
}

void throughput(const std::string& dir, int megabytes) {
    const std::string capture = dir + "/gen.kss", hex = dir + "/gen.HEX";
    const auto stats = kisshex::bench::writeCapture({capture, "", hex, ""},
                                                    static_cast<std::uint64_t>(megabytes) << 20);
    KissServer server({{kisshex::test::flood(readAll(capture))}});
    const pid_t pid = startCli({"--connect", server.address(), "-o", dir, "--name", "flood",
                                "--frames", std::to_string(stats.frames)},
                               dir);
    const Measured m = waitMeasured(pid);
    const bool same = readAll(dir + "/flood.KSS") == readAll(capture) &&
                      readAll(dir + "/flood.HEX") == readAll(hex);
    printFlood("KISS TCP flood", stats.frames, stats.kssBytes / 1e6,
               "KISS, mostly 95-byte telemetry", server.firstSend(), m,
               same ? "identical to the generator's" : "DIFFER from the generator's");
    removeFiles(dir + "/flood");
    fs::remove(capture);
    fs::remove(hex);
}

// 95-byte AX.25 frames, each carrying its number and the two bytes KISS escapes.
std::string ax25Frame(unsigned i) {
    std::string frame = kisshex::model::bytes({0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x60,
                                               0x86, 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0});
    char seq[16];
    std::snprintf(seq, sizeof seq, "seq=%08u", i);
    frame += seq;
    frame += "\xC0\xDB";
    frame.resize(95, 'T');
    return frame;
}

void agwThroughput(const std::string& dir, int megabytes) {
    namespace model = kisshex::model;
    std::vector<model::TypedFrame> frames;
    std::string agw;
    while (agw.size() < (static_cast<std::size_t>(megabytes) << 20)) {
        const std::string f = ax25Frame(static_cast<unsigned>(frames.size()));
        agw += model::agwRaw(0, f);
        frames.push_back({0x00, model::escape(f)});
    }
    kisshex::test::AgwRequests requests;
    KissServer server(
        {{kisshex::test::agwHandshake(requests), kisshex::test::flood(std::move(agw))}});
    const pid_t pid = startCli({"--agw", server.address(), "-o", dir, "--name", "agw", "--frames",
                                std::to_string(frames.size())},
                               dir);
    const Measured m = waitMeasured(pid);
    const bool same = readAll(dir + "/agw.KSS") == model::kssFile(frames) &&
                      readAll(dir + "/agw.HEX") == model::hexFile(frames);
    printFlood("AGW flood", frames.size(), static_cast<double>(frames.size() * (36 + 1 + 95)) / 1e6,
               "AGW, 95-byte AX.25", server.firstSend(), m,
               same ? "identical to the models'" : "DIFFER from the models'");
    removeFiles(dir + "/agw");
}

// Down a pseudo-terminal, written to as fast as it takes the bytes.
void serialThroughput(const std::string& dir, int megabytes) {
    const std::string capture = dir + "/gen.kss", hex = dir + "/gen.HEX";
    const auto stats = kisshex::bench::writeCapture({capture, "", hex, ""},
                                                    static_cast<std::uint64_t>(megabytes) << 20);
    const std::string bytes = readAll(capture);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("serial flood: no pseudo-terminal here\n");
        return;
    }
    const std::string device = ::ptsname(master);
    fs::remove(dir + "/cli.err");
    const pid_t pid = startCli({"--serial", device, "-o", dir, "--name", "serial", "--frames",
                                std::to_string(stats.frames)},
                               dir);
    // Sent once the line is open and raw, so that nothing is lost to the terminal's defaults.
    const auto until = Clock::now() + 10s;
    while (readAll(dir + "/cli.err").find("opened") == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const auto start = Clock::now();
    std::thread sender([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n <= 0 && errno != EINTR)
                return;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    });
    const Measured m = waitMeasured(pid);
    sender.join();
    ::close(master);
    const bool same =
        readAll(dir + "/serial.KSS") == bytes && readAll(dir + "/serial.HEX") == readAll(hex);
    printFlood("serial flood (pseudo-terminal)", stats.frames, stats.kssBytes / 1e6,
               "KISS, mostly 95-byte telemetry", start, m,
               same ? "identical to the generator's" : "DIFFER from the generator's");
    removeFiles(dir + "/serial");
    fs::remove(capture);
    fs::remove(hex);
}

// CPU and memory over `span` while the server sends `rate` frames a second (0: none).
void steady(const std::string& dir, const char* label, int rate, std::chrono::seconds span) {
    KissServer server({{kisshex::test::runOn([&](int fd) {
        if (rate == 0) {
            std::this_thread::sleep_for(span + 2s);
            return;
        }
        const auto period = std::chrono::microseconds(1000000 / rate);
        auto next = Clock::now();
        const auto stop = next + span + 2s;
        for (unsigned i = 0; Clock::now() < stop; ++i) {
            const std::string f = telemetryFrame(i);
            if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
                return;
            next += period;
            std::this_thread::sleep_until(next);
        }
    })}});
    const std::string name = std::string("steady") + (rate ? "busy" : "idle");
    const pid_t pid = startCli({"--connect", server.address(), "-o", dir, "--name", name}, dir);
    std::this_thread::sleep_for(1s); // connected and settled
    const double cpu0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(span);
    const double cpu = cpuSeconds(pid) - cpu0;
    const double wall = seconds(Clock::now() - t0);
    std::printf("%s: CPU %.2f %% of one core over %.0f s, memory %.1f MB (peak %.1f MB)\n", label,
                100 * cpu / wall, wall, statusMb(pid, "VmRSS"), statusMb(pid, "VmHWM"));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    for (const char* ext : {".KSS", ".HEX", ".csv"})
        fs::remove(dir + "/" + name + ext);
}

// From the closing FEND leaving the server to the .HEX line in the file, frame by frame.
void latency(const std::string& dir, int frames, std::chrono::milliseconds gap) {
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(frames));
    std::atomic<int> sentCount = 0;
    KissServer server({{kisshex::test::runOn([&](int fd) {
        std::this_thread::sleep_for(300ms); // the bench is watching by then
        for (int i = 0; i < frames; ++i) {
            const std::string f = telemetryFrame(static_cast<unsigned>(i));
            sent[static_cast<std::size_t>(i)] = Clock::now();
            sentCount = i + 1;
            if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
                return;
            std::this_thread::sleep_for(gap);
        }
    })}});
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(watch, dir.c_str(), IN_MODIFY | IN_CREATE);
    const pid_t pid = startCli({"--connect", server.address(), "-o", dir, "--name", "latency",
                                "--frames", std::to_string(frames)},
                               dir);
    const std::string hexPath = dir + "/latency.HEX";
    const std::size_t lineSize = 3 * 95 + 2;
    std::vector<double> ms;
    char events[4096];
    while (ms.size() < static_cast<std::size_t>(frames)) {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        if (::read(watch, events, sizeof events) <= 0)
            break;
        const auto now = Clock::now();
        struct stat st {};
        if (::stat(hexPath.c_str(), &st) != 0)
            continue;
        const auto lines = static_cast<std::size_t>(st.st_size) / lineSize;
        while (ms.size() < lines && static_cast<int>(ms.size()) < sentCount)
            ms.push_back(std::chrono::duration<double, std::milli>(now - sent[ms.size()]).count());
    }
    ::waitpid(pid, nullptr, 0);
    ::close(watch);
    if (ms.empty()) {
        std::printf("latency: no frame seen\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    std::printf("latency, closing FEND sent -> .HEX line in the file (%zu frames %lld ms apart): "
                "median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                ms.size(), static_cast<long long>(gap.count()), at(0.5), at(0.99), ms.back());
    for (const char* ext : {".KSS", ".HEX", ".csv"})
        fs::remove(dir + "/latency" + ext);
}

// A telemetry server that only notes when each request is whole (the steady clock, the frame's
// number from its "seq=" bytes), then answers 201 `answerAfter` later, on kept-alive
// connections; one thread.
class StampingServer {
public:
    struct Arrival {
        unsigned seq;
        Clock::time_point at;
    };

    explicit StampingServer(std::chrono::milliseconds answerAfter) : answerAfter_(answerAfter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("the bench's telemetry server cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StampingServer() {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], &c, 1);
        thread_.join();
        for (const auto& [fd, unused] : connections_)
            ::close(fd);
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    StampingServer(const StampingServer&) = delete;
    StampingServer& operator=(const StampingServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/"; }
    std::vector<Arrival> arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    struct Connection {
        std::string in;
        std::vector<Clock::time_point> answerAt;
    };

    // The frame's number from a form body: its "frame" field, hex, begins with "seq=NNNNNNNN".
    static unsigned seqOf(const std::string& body) {
        std::size_t at = body.find("&frame=");
        at = at == std::string::npos ? (body.starts_with("frame=") ? 0 : at) : at + 1;
        if (at == std::string::npos || body.size() < at + 6 + 24)
            return ~0u;
        std::string text;
        for (std::size_t i = at + 6; i < at + 6 + 24; i += 2)
            text += static_cast<char>(std::stoi(body.substr(i, 2), nullptr, 16));
        return text.starts_with("seq=") ? static_cast<unsigned>(std::stoul(text.substr(4))) : ~0u;
    }

    // Takes the whole requests at the front of `c.in`.
    void takeRequests(Connection& c) {
        for (;;) {
            const std::size_t headerEnd = c.in.find("\r\n\r\n");
            if (headerEnd == std::string::npos)
                return;
            std::size_t length = 0;
            std::string header = c.in.substr(0, headerEnd);
            for (char& ch : header)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (const std::size_t at = header.find("\r\ncontent-length:"); at != std::string::npos)
                length = std::stoul(header.substr(at + 17));
            if (c.in.size() < headerEnd + 4 + length)
                return;
            const auto now = Clock::now();
            const unsigned seq = seqOf(c.in.substr(headerEnd + 4, length));
            {
                std::lock_guard lock(mutex_);
                arrivals_.push_back({seq, now});
            }
            c.answerAt.push_back(now + answerAfter_);
            c.in.erase(0, headerEnd + 4 + length);
        }
    }

    void serve() {
        static const std::string answer = "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\n"
                                          "Content-Length: 8\r\n\r\ncreated\n";
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            auto next = Clock::time_point::max();
            for (const auto& [fd, c] : connections_) {
                fds.push_back({fd, POLLIN, 0});
                if (!c.answerAt.empty())
                    next = std::min(next, c.answerAt.front());
            }
            int timeout = -1;
            if (next != Clock::time_point::max())
                timeout = static_cast<int>(std::max<std::int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count()));
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents != 0) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    const int on = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    connections_[fd];
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                Connection& c = connections_[fds[i].fd];
                char buf[16384];
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    connections_.erase(fds[i].fd);
                    continue;
                }
                c.in.append(buf, static_cast<std::size_t>(n));
                takeRequests(c);
            }
            const auto now = Clock::now();
            for (auto& [fd, c] : connections_) {
                while (!c.answerAt.empty() && c.answerAt.front() <= now) {
                    [[maybe_unused]] ssize_t n =
                        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                    c.answerAt.erase(c.answerAt.begin());
                }
            }
        }
    }

    std::chrono::milliseconds answerAfter_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::map<int, Connection> connections_; // the server's thread's alone
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::thread thread_;
};

// From the closing FEND written to the socket to the telemetry server having the request that
// carries the frame, frame by frame: kisshex-cli --connect --forward as a user runs it, the
// .csv and the ledger on the same disk as the other files.
void forwardLatency(const std::string& dir, int frames, std::chrono::milliseconds gap,
                    std::chrono::milliseconds answerAfter) {
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(frames));
    KissServer kiss({{kisshex::test::runOn([&](int fd) {
        std::this_thread::sleep_for(300ms); // connected, and the forwarder started
        for (int i = 0; i < frames; ++i) {
            const std::string f = telemetryFrame(static_cast<unsigned>(i));
            if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
                return;
            sent[static_cast<std::size_t>(i)] = Clock::now();
            std::this_thread::sleep_for(gap);
        }
    })}});
    StampingServer server(answerAfter);
    const std::string name = "forward" + std::to_string(answerAfter.count());
    const pid_t pid =
        startCli({"--connect",   kiss.address(), "-o",         dir,
                  "--name",      name,           "--frames",   std::to_string(frames),
                  "--forward",   server.url(),   "--norad",    "43880",
                  "--callsign",  "N0CALL",       "--latitude", "49.73145",
                  "--longitude", "8.95564",      "--ledger",   dir + "/" + name + "-ledger.csv",
                  "--timeout",   "120"},
                 dir);
    const auto limit = gap * frames + (answerAfter + 50ms) * frames + 30s;
    const int status = kisshex::test::waitProcess(pid, limit);
    const auto arrivals = server.arrivals();
    bool inOrder = arrivals.size() == static_cast<std::size_t>(frames);
    std::vector<double> ms;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        inOrder = inOrder && arrivals[i].seq == i;
        if (arrivals[i].seq < sent.size())
            ms.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i].at - sent[arrivals[i].seq])
                    .count());
    }
    std::printf("forward, closing FEND written -> the server has the request (%d frames %lld ms "
                "apart, the server answering %s):\n",
                frames, static_cast<long long>(gap.count()),
                answerAfter.count() == 0
                    ? "at once"
                    : ("after " + std::to_string(answerAfter.count()) + " ms").c_str());
    if (ms.empty()) {
        std::printf("       no frame arrived; exit %d\n", status);
        return;
    }
    const double last = ms.back();
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
    std::printf("       median %.3f ms, 99th percentile %.3f ms, max %.3f ms, last frame %.3f ms; "
                "%zu requests for %d frames, %s; exit %d\n",
                at(0.5), at(0.99), ms.back(), last, arrivals.size(), frames,
                inOrder ? "each once, in order" : "NOT each once in order", status);
    for (const char* ext : {".KSS", ".HEX", ".csv", "-ledger.csv"})
        fs::remove(dir + "/" + name + ext);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir, only;
    int megabytes = 20;
    static const option longOptions[] = {{"dir", required_argument, nullptr, 'd'},
                                         {"mb", required_argument, nullptr, 'm'},
                                         {"cli", required_argument, nullptr, 'c'},
                                         {"only", required_argument, nullptr, 'o'},
                                         {nullptr, 0, nullptr, 0}};
    for (int c; (c = ::getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        if (c == 'd')
            dir = optarg;
        else if (c == 'm')
            megabytes = std::atoi(optarg);
        else if (c == 'c')
            cliPath = optarg;
        else if (c == 'o')
            only = optarg;
        else
            return 2;
    }
    std::string made;
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "kisshex-live-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return 1;
        dir = made = pattern;
    }
    const bool own = kisshex::test::enterOwnNetwork();
    std::printf("kisshex-cli's live capture on loopback (%s), files in %s\n",
                own ? "a network namespace of its own" : "127.0.0.1", dir.c_str());
    auto part = [&](const char* name) { return only.empty() || only == name; };
    if (part("flood")) {
        throughput(dir, megabytes);
        agwThroughput(dir, megabytes);
        serialThroughput(dir, megabytes);
    }
    if (part("steady")) {
        steady(dir, "idle (connected, nothing sent)", 0, 5s);
        steady(dir, "busy at 1000 frames/s", 1000, 5s);
    }
    if (part("latency"))
        latency(dir, 500, 10ms);
    if (part("forward")) {
        forwardLatency(dir, 300, 20ms, 0ms);
        // Frames further apart than the server takes to answer, then closer: one request at a
        // time goes to a server, so frames that come faster than it answers wait their turn.
        forwardLatency(dir, 100, 250ms, 200ms);
        forwardLatency(dir, 50, 20ms, 200ms);
    }
    if (!made.empty())
        fs::remove_all(made);
    return 0;
}
