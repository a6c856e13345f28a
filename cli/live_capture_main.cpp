#include "live_capture_main.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <getopt.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_groups.h"
#include "capture.h"
#include "commands.h"
#include "host_port.h"
#include "io_error.h"
#include "live_files.h"
#include "live_forward.h"
#include "standard_stream.h"
#include "stream.h"
#include "system_texts.h"
#include "terminal.h"
#include "tnc_init.h"

namespace kisshex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDefaultKissPort = "8001";
constexpr const char* kDefaultAgwPort = "8000";
constexpr std::uint64_t kMostFrames = 1000000000;
// A year: ten thousand times that would overflow the clock's nanoseconds and stop at once.
constexpr double kMostSeconds = 365 * 24 * 3600;
// Output waiting for a slow reader: a line of a frame at the bound, behind 1 MiB more.
constexpr std::size_t kPrintBacklog = 3 * kLiveFrameBound + 1 + 1024 * 1024;
// How long the end waits for a reader that takes nothing, and how much one write offers it.
constexpr auto kPrintPatience = std::chrono::seconds(1);
constexpr std::size_t kPrintPiece = 64 * 1024;

enum class SourceKind { KissTcp, Agw, Serial };

struct LiveOptions {
    SourceKind kind = SourceKind::KissTcp;
    std::string connect; // HOST[:PORT] of --connect or --agw
    SerialSettings serial;
    std::string tncInit;
    int sources = 0;
    std::string outDir;
    std::string name;
    bool printFrames = false;
    std::uint64_t frames = 0; // 0: no limit
    double seconds = 0;       // 0: no limit
    cli::LiveForwarding forward;
};

void note(const std::string& text) {
    cli::report(text);
}

int usageError(const std::string& text) {
    return cli::usageError(liveUsage(), text);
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

// "'/'" on POSIX, "'\\', ':' or '/'" on Windows.
std::string namePartsRefused() {
    std::string text;
    for (std::size_t i = 0; i < kNameStarts.size(); ++i) {
        if (i > 0)
            text += i + 1 == kNameStarts.size() ? " or " : ", ";
        text += std::string("'") + kNameStarts[i] + "'";
    }
    return text;
}

// A folder's path without separators at its end, but for a root's own ("/", "C:\\").
std::string withoutTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && dir.back() == kPathSeparator && !(dir.size() == 3 && dir[1] == ':'))
        dir.pop_back();
    return dir;
}

std::string sourceOption(const LiveOptions& options) {
    switch (options.kind) {
    case SourceKind::KissTcp:
        return "--connect";
    case SourceKind::Agw:
        return "--agw";
    case SourceKind::Serial:
        return "--serial";
    }
    return "";
}

enum {
    Connect = 256,
    Agw,
    Serial,
    Baud,
    RtsCts,
    TncInit,
    Name,
    PrintFrames,
    Frames,
    Seconds,
    Forward,
    Help
};
const option kOwn[] = {
    {"connect", required_argument, nullptr, Connect},
    {"agw", required_argument, nullptr, Agw},
    {"serial", required_argument, nullptr, Serial},
    {"baud", required_argument, nullptr, Baud},
    {"rtscts", no_argument, nullptr, RtsCts},
    {"tnc-init", required_argument, nullptr, TncInit},
    {"name", required_argument, nullptr, Name},
    {"print-frames", no_argument, nullptr, PrintFrames},
    {"frames", required_argument, nullptr, Frames},
    {"seconds", required_argument, nullptr, Seconds},
    {"forward", required_argument, nullptr, Forward},
    {"help", no_argument, nullptr, Help},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit status for a usage error or --help, or nothing to go on.
std::optional<int> parseLiveArguments(int argc, char** argv, LiveOptions& options) {
    const std::vector<option> longOptions = options.forward.withOptions(kOwn);
    std::string serialOnly; // the first option given that only a serial line takes
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = -1;
        const int c = ::getopt_long(argc, argv, ":o:", longOptions.data(), &index);
        if (c == -1)
            break;
        switch (c) {
        case Connect:
        case Agw:
            options.kind = c == Connect ? SourceKind::KissTcp : SourceKind::Agw;
            options.connect = optarg;
            ++options.sources;
            break;
        case Serial:
            options.kind = SourceKind::Serial;
            options.serial.device = optarg;
            ++options.sources;
            break;
        case Baud: {
            std::uint64_t baud = 0;
            if (!parseCount(optarg, 100000000, baud) ||
                !serialBaudSupported(static_cast<unsigned>(baud)))
                return usageError(std::string("--baud ") + optarg +
                                  ": not a speed this system's serial lines take (1200, 9600, "
                                  "19200, 38400, 57600, 115200, ...)");
            options.serial.baud = static_cast<unsigned>(baud);
            serialOnly = serialOnly.empty() ? "--baud" : serialOnly;
            break;
        }
        case RtsCts:
            options.serial.rtscts = true;
            serialOnly = serialOnly.empty() ? "--rtscts" : serialOnly;
            break;
        case TncInit:
            try {
                options.tncInit = tncInitBytes(optarg);
            } catch (const TncInitError& e) {
                return usageError(std::string("--tnc-init: ") + e.what());
            }
            serialOnly = serialOnly.empty() ? "--tnc-init" : serialOnly;
            break;
        case 'o':
            options.outDir = optarg;
            break;
        case Name:
            options.name = optarg;
            if (options.name.empty() ||
                options.name.find_first_of(kNameStarts) != std::string::npos)
                return usageError("--name takes a file name without " + namePartsRefused());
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
        case Forward:
            if (auto error = options.forward.takeUrl(optarg))
                return usageError(*error);
            break;
        case Help: {
            std::string help = liveUsage() + liveHelp() + options.forward.help();
            std::fwrite(help.data(), 1, help.size(), stdout);
            return 0;
        }
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default: {
            std::optional<std::string> error;
            if (index >= 0 && options.forward.takeOption(c, longOptions[index], optarg, error)) {
                if (error)
                    return usageError(*error);
                break;
            }
            return usageError(std::string("unknown option ") + argv[optind - 1] + " with " +
                              sourceOption(options));
        }
        }
    }
    if (options.sources > 1)
        return usageError("one source at a time: --connect, --agw or --serial");
    if (!serialOnly.empty() && options.kind != SourceKind::Serial)
        return usageError(serialOnly + " goes with --serial");
    if (optind < argc)
        return usageError(sourceOption(options) + " takes no FILE");
    if (auto error = options.forward.finishOptions())
        return usageError(*error);
    return std::nullopt;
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
    explicit LinePrinter(cli::StandardStream stream) : shared_(std::make_shared<Shared>()) {
        thread_ = std::thread(&LinePrinter::writeLoop, shared_, stream);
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
            if (shared_->error ||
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
    bool failed() const { return error_; }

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
        bool error = false;
        bool closing = false;
    };

    static void writeLoop(std::shared_ptr<Shared> shared, cli::StandardStream stream) {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
            if (shared->queue.empty())
                return;
            Batch batch = std::move(shared->queue.front());
            shared->queue.pop_front();
            shared->linesInFlight = batch.lines;
            lock.unlock();
            bool failed = false;
            for (std::size_t done = 0; done < batch.text.size() && !failed;) {
                // In pieces, so that the end sees a slow reader take them.
                const std::size_t piece = std::min(batch.text.size() - done, kPrintPiece);
                const auto n = cli::writeStandard(stream, batch.text.data() + done, piece);
                if (n) {
                    done += *n;
                    lock.lock();
                    shared->bytesOut += *n;
                    shared->changed.notify_all();
                    lock.unlock();
                } else {
                    failed = true;
                }
            }
            lock.lock();
            shared->backlog -= batch.text.size();
            shared->linesInFlight = 0;
            if (failed) {
                shared->notPrinted += batch.lines;
                shared->error = true;
            }
            shared->changed.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::uint64_t notPrinted_ = 0;
    bool error_ = false;
};

// What the capture prints: frame lines and the status line to standard output, messages to
// standard error.
struct Console {
    LinePrinter out{cli::StandardStream::Output};
    LinePrinter err{cli::StandardStream::Error};

    void note(const std::string& text) { err.print("kisshex-cli: " + text + "\n"); }
};

// The capture's messages on standard error, its frames on standard output.
class ConsoleView : public CaptureView {
public:
    ConsoleView(LiveOptions& options, const HostPort& server, const LiveFiles& files,
                Console& console)
        : options_(options), server_(server), files_(files), console_(console) {}

    void ready(const std::string& where, bool again) override {
        switch (options_.kind) {
        case SourceKind::KissTcp:
            console_.note((again ? "reconnected to " : "connected to ") + where + " port " +
                          server_.port);
            break;
        case SourceKind::Agw:
            console_.note((again ? "reconnected to " : "connected to ") + where + " port " +
                          server_.port + " (AGW), raw frames on");
            break;
        case SourceKind::Serial:
            console_.note((again ? "opened again " : "opened ") + where + " at " +
                          std::to_string(options_.serial.baud) + " baud");
            break;
        }
    }
    void cannotOpen(const std::string& failure) override {
        console_.note("cannot " + verb() + " " + neverOpened() + ": " + failure +
                      "; trying again every 2 s");
    }
    void lost(const std::string& where, const std::string& reason) override {
        if (options_.kind == SourceKind::Serial)
            console_.note(where + " lost: " + reason + "; opening it again every 2 s");
        else
            console_.note("connection to " + where + " port " + server_.port + " lost: " + reason +
                          "; trying again every 2 s");
    }
    void notAnswering(const std::string& where) override {
        console_.note("the AGW server at " + where + " port " + server_.port +
                      " has not answered the version request (R) in " +
                      std::to_string(kAgwAnswerWait.count()) +
                      " s; the frames it sends are recorded all the same");
    }
    void recorded(const LiveFrame& frame) override {
        appended_ = true;
        if (options_.printFrames) {
            appendByteGroups(frame.escaped, printed_);
            printed_ += '\n';
        }
    }
    void readDone() override {
        if (appended_)
            options_.forward.rowsAppended(files_.frames());
        appended_ = false;
        if (!printed_.empty())
            console_.out.print(printed_);
        printed_.clear();
    }

    std::string verb() const { return options_.kind == SourceKind::Serial ? "open" : "connect to"; }
    /// The source as the user named it.
    std::string neverOpened() const {
        return options_.kind == SourceKind::Serial ? options_.serial.device
                                                   : server_.host + " port " + server_.port;
    }

private:
    LiveOptions& options_;
    const HostPort& server_;
    const LiveFiles& files_;
    Console& console_;
    bool appended_ = false;
    std::string printed_;
};

void printSummary(const LiveOptions& options, const Capture& capture, const LiveFiles& files,
                  Console& console) {
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::vector<std::string> counts = {"frames " + n(files.frames()),
                                       "bytes received " + n(capture.bytesReceived()),
                                       "reconnections " + n(capture.reconnections())};
    if (files.kssFrames() > files.frames())
        counts.push_back("other frames (.KSS only) " + n(files.kssFrames() - files.frames()));
    if (files.kssFrames() == 0)
        counts.push_back("no files written");
    console.err.print(cli::summaryLines("", counts));
    if (options.kind == SourceKind::Agw) {
        const AgwIgnored& i = capture.agwIgnored();
        console.err.print(cli::summaryLines(
            "ignored: ", {"AGW frames of other kinds " + n(i.otherKinds),
                          "raw frames without data " + n(i.empty),
                          "raw frames from ports above 15 " + n(i.highPorts),
                          "unfinished frames " + n(i.unfinished),
                          "connections dropped at a length over 1 MiB " + n(i.broken)}));
    } else {
        const LiveDropped& d = capture.dropped();
        console.err.print(
            cli::summaryLines("dropped: ", {"unfinished frames " + n(d.unfinished),
                                            "frames over 1 MiB " + n(d.oversized),
                                            "bytes outside frames " + n(d.strayBytes)}));
    }
    if (console.out.notPrinted() > 0 && !console.out.failed())
        console.err.print(cli::summaryLines(
            "standard output did not keep up: ",
            {n(console.out.notPrinted()) + " lines not printed", "the files hold every frame"}));
}

} // namespace

std::vector<option> liveOptionTable() {
    return cli::LiveForwarding().withOptions(kOwn);
}

std::string liveUsage() {
    return "Usage: kisshex-cli --connect HOST[:PORT] | --agw HOST[:PORT]\n"
           "                   | --serial DEVICE [--baud N] [--rtscts] [--tnc-init TEXT]\n"
           "                   [-o DIR] [--name NAME] [--print-frames] [--frames N]\n"
           "                   [--seconds S]\n"
           "                   [--forward URL... --norad ID --callsign CALL\n"
           "                    (--latitude LAT --longitude LON | --locator LOC) [--grid]\n"
           "                    [--dry-run] [--ledger FILE] [--timeout SECONDS]" +
           (kCacertUsage.empty() ? "" : "\n                   " + std::string(kCacertUsage)) +
           "]\n";
}

std::string liveHelp() {
    return "\n"
           "With --connect, --agw or --serial it records the frames a TNC sends, as they\n"
           "arrive, to DIR/NAME.KSS (every frame), DIR/NAME.HEX (the data frames) and\n"
           "DIR/NAME.csv (time, port, command, bytes, hex of each data frame; the time of\n"
           "a timestamp frame just before it, when a decoder sends one, else the arrival):\n"
           "  --connect HOST[:PORT]  a KISS TCP server (a software TNC); a name, an IPv4\n"
           "                         address or [IPv6]; PORT 8001 when left out\n"
           "  --agw HOST[:PORT]      an AGW server (a soundmodem, Dire Wolf); PORT 8000\n"
           "                         when left out; each raw frame is recorded as a KISS\n"
           "                         data frame of its port\n"
           "  --serial DEVICE        a KISS TNC on a serial line\n"
           "                         (" +
           std::string(kSerialExamples) +
           "), raw 8N1,\n"
           "                         taken by this program alone\n"
           "  --baud N               the serial line's speed (default 9600)\n"
           "  --rtscts               hardware flow control on the serial line\n"
           "  --tnc-init TEXT        sent once the serial line is open, before any frame\n"
           "                         is read: the words that put the TNC into KISS mode,\n"
           "                         with \\r, \\n, \\xNN, \\\\\n"
           "  -o DIR                 write the files to DIR (default: the current folder)\n"
           "  --name NAME            the files' name (default: the UTC start time,\n"
           "                         YYYY-MM-DD_HHMMSS); files of that name are never\n"
           "                         overwritten\n"
           "  --print-frames         print each frame as it arrives; lines a stalled\n"
           "                         standard output cannot take are left out of the\n"
           "                         print (never the files) and counted\n"
           "  --frames N             stop after N data frames (at most 1000000000)\n"
           "  --seconds S            stop after S seconds (at most 31536000, a year)\n"
           "  --forward URL          send each data frame to this SiDS server as it\n"
           "                         arrives, from the .csv, with --submit's options and\n"
           "                         ledger; given more than once, to each server. Frames\n"
           "                         a server has not taken when the capture stops (after\n"
           "                         at most --timeout more; a second stop ends that wait)\n"
           "                         are left for kisshex-cli --submit URL ... NAME.csv,\n"
           "                         which sends each once, also while captures run.\n"
           "It connects again (opens the device again) every 2 s until stopped by\n" +
           std::string(kStopKeys) +
           ".\n"
           "NAME.KSS converted with --kss --data-only gives NAME.HEX. Exit status: 0 when\n"
           "stopped, 1 when it cannot start, never connected, a file cannot be written or\n"
           "a frame to forward failed, is unknown or was left, 2 for a usage error.\n";
}

int liveCaptureMain(int argc, char** argv) {
    LiveOptions options;
    if (auto status = parseLiveArguments(argc, argv, options))
        return *status;

    try {
        std::optional<HostPort> server;
        if (options.kind != SourceKind::Serial) {
            std::string error;
            server = splitHostPort(
                options.connect,
                options.kind == SourceKind::Agw ? kDefaultAgwPort : kDefaultKissPort, error);
            if (!server) {
                note(error);
                return 1;
            }
        }
        const std::time_t started = std::time(nullptr);
        const std::string dir = withoutTrailingSeparators(cli::absoluteFolder(options.outDir));
        const std::string name = options.name.empty() ? captureNameAt(started) : options.name;

        // What forwarding needs is checked before anything is recorded.
        options.forward.prepare();

        std::unique_ptr<TcpAddresses> addresses;
        if (server) {
            try {
                addresses = resolveTcp(server->host, server->port);
            } catch (const StreamError& e) {
                note(e.what());
                return 1;
            }
        }

        // The signals first: a Ctrl+C between claiming the names and taking the signals would
        // leave the empty files behind, and the threads started later must not receive them.
        std::optional<LiveClock::time_point> stopAt;
        if (options.seconds > 0)
            stopAt = LiveClock::now() + std::chrono::duration_cast<LiveClock::duration>(
                                            std::chrono::duration<double>(options.seconds));
        std::unique_ptr<Waiter> waiter = takeStop(stopAt);
        LiveFiles files(dir, name);
        Console console;
        options.forward.start(files.csvPath(),
                              {[&console](const std::string& text) { console.note(text); },
                               [&console](std::string_view text) { console.out.print(text); },
                               [&console](std::string_view text) { console.err.print(text); }});
        const HostPort noServer;
        ConsoleView view(options, server ? *server : noServer, files, console);
        LiveSource source;
        if (options.kind == SourceKind::Serial) {
            source.open = [&](Waiter& w) { return openSerial(options.serial, w); };
            source.init = options.tncInit;
        } else {
            source.open = [&](Waiter& w) { return connectTcp(*addresses, w); };
            if (options.kind == SourceKind::Agw)
                source.protocol = LiveProtocol::Agw;
        }
        Capture capture(std::move(source), files, *waiter, view, options.frames);

        int status = 0;
        bool refused = false;
        try {
            capture.run();
            files.close();
            if (files.kssFrames() > 0)
                console.out.print(kssStatusLine(files.hexPath(), files.frames()) + "\n");
        } catch (const SourceRefused& e) {
            console.note(errorBoxText(view.neverOpened() + ": " + e.what()));
            status = 1;
            refused = true;
        } catch (const std::exception& e) {
            console.note(errorBoxText(e.what()));
            status = 1;
        }
        options.forward.stop(*waiter);
        console.out.finish();
        printSummary(options, capture, files, console);
        if (!options.forward.printSummary())
            status = 1;
        if (console.out.failed()) {
            console.note("error writing to standard output");
            status = 1;
        }
        if (!capture.everOpened() && !refused) {
            console.note("never " + std::string(server ? "connected to " : "opened ") +
                         view.neverOpened() + ": nothing was recorded");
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
