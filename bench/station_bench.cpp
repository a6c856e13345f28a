// station_bench [--rate N --seconds S | --frames N]: the station window (the real StationForm)
// capturing from a TNC on 127.0.0.1 that this program plays, forwarding to one server in a dry
// run so that every row has its server's cell too.
//   --rate N --seconds S (default 1000 frames a second for 60 s): a steady flood. Prints how
//     long a frame took from the TNC's socket to its row painted in the table (median, 99th
//     percentile, longest), how long input waited at most meanwhile, the CPU the process used
//     and its CPU when connected and idle.
//   --frames N: N frames as fast as the socket takes them, then the process's memory with all
//     N rows in the table.
// Both check that every frame has its row and its .csv line. Set QT_QPA_PLATFORM=offscreen to
// run it without a display.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "frames_model.h"
#include "station_form.h"
#include "window_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
using kisshex::ui::StationForm;

// One AX.25 UI frame from N0CALL-7 to APRS, its number in the text, in a KISS frame on port 0.
// Only printable text after the header: nothing for KISS to escape.
std::string kissFrame(std::uint64_t n) {
    auto address = [](const char* call, int ssid, bool last) {
        std::string a;
        for (int i = 0; i < 6; ++i)
            a += static_cast<char>((call[i] ? call[i] : ' ') << 1);
        a += static_cast<char>(0x60 | (ssid << 1) | (last ? 1 : 0));
        return a;
    };
    const char dest[7] = "APRS\0\0";
    const char src[7] = "N0CALL";
    std::string ax = address(dest, 0, false) + address(src, 7, true);
    ax += '\x03';
    ax += '\xF0';
    ax += ">station bench frame " + std::to_string(n) + " telemetry 0123456789ABCDEF";
    return std::string("\xC0\x00", 2) + ax + "\xC0";
}

// The TNC: listens on a port the system picks, and once the window is connected sends what
// it is told, noting when each frame left.
class Tnc {
public:
    Tnc() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            std::perror("station_bench: listen");
            std::exit(2);
        }
        port_ = ntohs(a.sin_port);
    }
    ~Tnc() {
        if (thread_.joinable())
            thread_.join();
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    int port() const { return port_; }

    /// Accepts the window, waits `idle`, then sends `frames` at `rate` a second (0: at once).
    void start(std::uint64_t frames, int rate, std::chrono::milliseconds idle) {
        sent_ = std::vector<std::atomic<Clock::rep>>(frames);
        thread_ = std::thread([=, this] {
            client_ = ::accept(listener_, nullptr, nullptr);
            connected_ = true;
            std::this_thread::sleep_for(idle);
            idleOver_ = true;
            const auto begin = Clock::now();
            std::string chunk;
            for (std::uint64_t n = 0; n < frames;) {
                // At a rate, the frames due by now; at once, a thousand a write.
                std::uint64_t due = frames;
                if (rate > 0) {
                    const auto next = begin + std::chrono::microseconds(n * 1000000 / rate);
                    std::this_thread::sleep_until(next);
                    due = std::min<std::uint64_t>(
                        frames,
                        (Clock::now() - begin) / std::chrono::microseconds(1) * rate / 1000000 + 1);
                }
                due = std::min<std::uint64_t>(due, n + 1000);
                chunk.clear();
                const std::uint64_t first = n;
                for (; n < due; ++n)
                    chunk += kissFrame(n);
                // Noted before the bytes go, so that no row is ever shown before its time is.
                const Clock::rep now = Clock::now().time_since_epoch().count();
                for (std::uint64_t i = first; i < n; ++i)
                    sent_[i].store(now, std::memory_order_release);
                if (!sendAll(chunk))
                    return;
            }
            done_ = true;
        });
    }
    bool connected() const { return connected_; }
    bool idleOver() const { return idleOver_; }
    bool done() const { return done_; }
    Clock::time_point sentAt(std::uint64_t n) const {
        return Clock::time_point(Clock::duration(sent_[n].load(std::memory_order_acquire)));
    }

private:
    bool sendAll(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::send(client_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    int listener_ = -1, client_ = -1, port_ = 0;
    std::thread thread_;
    std::vector<std::atomic<Clock::rep>> sent_;
    std::atomic<bool> connected_{false}, idleOver_{false}, done_{false};
};

// The CPU time this process has used, in seconds.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Notes, each time the table is painted, when the rows that came since were first shown.
class PaintWatch : public QObject {
public:
    PaintWatch(const StationForm& form, const Tnc& tnc) : form_(form), tnc_(tnc) {}
    std::vector<double> latenciesMs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto now = Clock::now();
            const auto rows = static_cast<std::uint64_t>(form_.frames().rowCount());
            for (; shown_ < rows; ++shown_)
                latenciesMs.push_back(
                    std::chrono::duration<double, std::milli>(now - tnc_.sentAt(shown_)).count());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const StationForm& form_;
    const Tnc& tnc_;
    std::uint64_t shown_ = 0;
};

// The most resident memory the process has had, in megabytes.
long peakMb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs the event loop until `done`, at most `limit`; true when done. It looks every 20 ms, and
// waits for events meanwhile, so that it costs no CPU of its own.
template <class Done> bool runUntil(Done done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done() || Clock::now() > until)
            loop.quit();
    });
    look.start(20);
    if (!done())
        loop.exec();
    return done();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int rate = 1000, seconds = 60;
    std::uint64_t burst = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--frames") == 0)
            burst = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const std::uint64_t frames = burst ? burst : static_cast<std::uint64_t>(rate) * seconds;
    if (frames == 0 || rate <= 0) {
        std::fprintf(stderr, "Usage: station_bench [--rate N --seconds S | --frames N]\n");
        return 2;
    }

    QTemporaryDir dir;
    Tnc tnc;
    StationForm form(dir.filePath(QStringLiteral("station.ini")));
    form.AddressEdit->setText(QStringLiteral("127.0.0.1:%1").arg(tnc.port()));
    form.FolderEdit->setText(dir.path());
    form.NameEdit->setText(QStringLiteral("bench"));
    form.CallsignEdit->setText(QStringLiteral("N0CALL"));
    form.LocatorEdit->setText(QStringLiteral("JO31le"));
    form.NoradEdit->setText(QStringLiteral("43880"));
    form.ServerEdit->setText(QStringLiteral("http://127.0.0.1:9/telemetry"));
    form.AddServerButtonClick();
    form.DryRunCheck->setChecked(true);
    form.show();
    PaintWatch paints(form, tnc);
    form.FramesTable->viewport()->installEventFilter(&paints);

    const auto idle = std::chrono::seconds(burst ? 0 : 5);
    tnc.start(frames, burst ? 0 : rate, idle);
    form.StartButtonClick();
    if (!form.capturing()) {
        std::fprintf(stderr, "station_bench: the window did not start\n");
        return 1;
    }
    // A question at the stop (frames still waiting) is answered: wait for them.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("StopQuestion") && w->isVisible())
                if (auto* b = w->findChild<QAbstractButton*>(QStringLiteral("WaitButton")))
                    b->click();
    });
    answer.start(50);

    runUntil([&] { return tnc.connected(); }, std::chrono::seconds(10));
    double cpu = cpuSeconds();
    auto wall = Clock::now();
    runUntil([&] { return tnc.idleOver(); }, std::chrono::seconds(30));
    const double idleCpu =
        (cpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - wall).count() * 100;

    kisshex::bench::InputProbe probe;
    probe.start();
    QTimer input;
    int inputs = 0;
    QObject::connect(&input, &QTimer::timeout, [&] { probe.send(inputs++); });
    input.start(10);
    cpu = cpuSeconds();
    wall = Clock::now();
    const bool all = runUntil(
        [&] {
            return tnc.done() && static_cast<std::uint64_t>(form.frames().rowCount()) >= frames;
        },
        std::chrono::seconds(burst ? 1800 : seconds + 60));
    QCoreApplication::processEvents();
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - wall).count();
    const double floodCpu = (cpuSeconds() - cpu) / wallSeconds * 100;
    input.stop();
    const long rowsMb = kisshex::bench::residentMb();
    const auto rows = static_cast<std::uint64_t>(form.frames().rowCount());

    form.StopButtonClick();
    runUntil([&] { return !form.capturing(); }, std::chrono::seconds(60));
    std::uint64_t csvLines = 0;
    {
        std::ifstream csv(dir.filePath(QStringLiteral("bench.csv")).toStdString());
        for (std::string line; std::getline(csv, line);)
            ++csvLines;
    }

    std::printf("frames sent: %llu (%s), rows in the table: %llu, .csv rows: %llu\n",
                static_cast<unsigned long long>(frames),
                burst ? "at once" : (std::to_string(rate) + " a second").c_str(),
                static_cast<unsigned long long>(rows),
                static_cast<unsigned long long>(csvLines ? csvLines - 1 : 0));
    std::printf("took %.1f s; CPU %.0f %% of one core meanwhile\n", wallSeconds, floodCpu);
    // All at once, frames queue in the socket: how long they wait there is no window's delay.
    if (!burst) {
        std::printf("idle and connected: CPU %.1f %% of one core\n", idleCpu);
        std::printf(
            "frame to row painted: median %.0f ms, 99th percentile %.0f ms, longest %.0f ms "
            "(%zu rows painted, %zu of them after more than 150 ms)\n",
            percentile(paints.latenciesMs, 0.5), percentile(paints.latenciesMs, 0.99),
            percentile(paints.latenciesMs, 1.0), paints.latenciesMs.size(),
            static_cast<std::size_t>(std::count_if(paints.latenciesMs.begin(),
                                                   paints.latenciesMs.end(),
                                                   [](double ms) { return ms > 150; })));
    }
    std::printf("longest wait of %d inputs: %lld ms\n", probe.handled,
                static_cast<long long>(probe.longestWaitNs / 1000000));
    std::printf("resident memory with the rows in the table: %ld MB (at most %ld MB)\n", rowsMb,
                peakMb());
    const bool whole = all && rows == frames && csvLines == frames + 1;
    if (!whole)
        std::fprintf(stderr, "station_bench: frames are missing\n");
    return whole ? 0 : 1;
}
