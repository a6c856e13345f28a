#include "submit_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "frame_log.h"
#include "frame_sources.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger.h"
#include "no_case.h"
#include "shown_text.h"
#include "sids.h"
#include "submission.h"
#include "terminal.h"

namespace kisshex {

namespace {

using namespace submit;

constexpr const char* kUsage =
    "Usage: kisshex-cli --submit URL --norad ID --callsign CALL --latitude LAT --longitude LON\n"
    "                   [--dry-run] [--ledger FILE] [--time T] [--timeout SECONDS]\n"
    "                   [--cacert FILE] FILE...\n";

constexpr const char* kHelp =
    "Sends every frame of each FILE to a SiDS telemetry server, one POST per frame, once.\n"
    "\n"
    "  --submit URL        the server's telemetry URL (http:// or https://)\n"
    "  --norad ID          the satellite's NORAD catalogue number\n"
    "  --callsign CALL     the station, sent as the source\n"
    "  --latitude LAT      decimal degrees, north positive (49.73145 or 49.73145N)\n"
    "  --longitude LON     decimal degrees, east positive (-8.95564 or 8.95564W)\n"
    "  --dry-run           show what would be sent; send and write nothing\n"
    "  --ledger FILE       the record of frames sent\n"
    "                      (default $XDG_DATA_HOME/kisshex/submitted.csv)\n"
    "  --time T            reception time (ISO 8601 UTC, 2026-12-16T17:23:01.123Z) for the\n"
    "                      frames of files that hold no times of their own\n"
    "  --timeout SECONDS   the longest wait for one request, at most 86400\n"
    "                      (default 10)\n"
    "  --cacert FILE       trust the certificates in FILE (a private authority)\n"
    "\n"
    "FILE: a frame log (.csv) from a live capture, a .KSS capture (with timestamp frames,\n"
    "or with --time), or a .HEX file or kiss2hex .txt dump with --time.\n"
    "Exit status: 0 when every frame was sent or had been, 1 when any file was refused or\n"
    "changed while it was sent, or any frame failed or its outcome is unknown, 2 for a\n"
    "usage error.\n";

struct SubmitOptions {
    SubmitSettings settings;
    std::string ledger;
    std::optional<Millis> time;
    long timeoutMs = 10000;
    std::string cacert;
    std::vector<std::string> files;
};

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
}

// The first Ctrl+C or SIGTERM lets the request in flight finish; a second one ends the process
// at once (the ledger then holds whole lines, or a last line that the next run removes).
void catchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a wait for the ledger's lock is cut short
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return stopSignal != 0;
}

// Sleeps `seconds`; false when a stop signal cut the wait short.
bool waitSeconds(int seconds) {
    timespec left{seconds, 0};
    while (!stopRequested()) {
        if (::nanosleep(&left, &left) == 0)
            return true;
        if (errno != EINTR)
            return true;
    }
    return false;
}

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Seconds with up to 3 decimals, more than 0 and at most a day.
std::optional<long> millisecondsOf(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 5 || fraction.size() > 3 ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    long ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    long scale = 100;
    ms *= 1000;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms += (c - '0') * scale;
        scale /= 10;
    }
    if (ms <= 0 || ms > 86400000)
        return std::nullopt;
    return ms;
}

int usageError(const std::string& message) {
    return cli::usageError(kUsage, message);
}

// Returns the exit status for a usage error or --help, or nothing to go on.
std::optional<int> parseSubmitOptions(int argc, char** argv, SubmitOptions& options) {
    enum {
        Submit = 1,
        Norad,
        Callsign,
        Latitude,
        Longitude,
        DryRun,
        LedgerFile,
        Time,
        Timeout,
        CaCert,
        Help
    };
    static const option kOptions[] = {
        {"submit", required_argument, nullptr, Submit},
        {"norad", required_argument, nullptr, Norad},
        {"callsign", required_argument, nullptr, Callsign},
        {"latitude", required_argument, nullptr, Latitude},
        {"longitude", required_argument, nullptr, Longitude},
        {"dry-run", no_argument, nullptr, DryRun},
        {"ledger", required_argument, nullptr, LedgerFile},
        {"time", required_argument, nullptr, Time},
        {"timeout", required_argument, nullptr, Timeout},
        {"cacert", required_argument, nullptr, CaCert},
        {"help", no_argument, nullptr, Help},
        {nullptr, 0, nullptr, 0},
    };
    // --help wins wherever it stands, so that "--submit --help" does not take it for the URL.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    SubmitSettings& s = options.settings;
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt_long(argc, argv, ":", kOptions, nullptr)) != -1) {
        const std::string_view value = optarg ? optarg : "";
        switch (opt) {
        case Submit:
            if ((!startsWithNoCase(value, "http://") && !startsWithNoCase(value, "https://")) ||
                hasControl(value) || value.find(' ') != std::string_view::npos)
                return usageError("--submit takes an http:// or https:// URL");
            s.url = value;
            break;
        case Norad:
            if (auto id = noradIdOf(value))
                s.station.noradId = *id;
            else
                return usageError("--norad takes a NORAD catalogue number (digits)");
            break;
        case Callsign:
            if (value.empty() || hasControl(value))
                return usageError("--callsign takes the station's call sign");
            s.station.callsign = value;
            break;
        case Latitude:
            if (auto lat = sidsCoordinate(value, Axis::Latitude))
                s.station.latitude = *lat;
            else
                return usageError("--latitude takes degrees from -90 to 90 with up to 6 "
                                  "decimals, or the form 49.73145N");
            break;
        case Longitude:
            if (auto lon = sidsCoordinate(value, Axis::Longitude))
                s.station.longitude = *lon;
            else
                return usageError("--longitude takes degrees from -180 to 180 with up to 6 "
                                  "decimals, or the form 8.95564E");
            break;
        case DryRun:
            s.dryRun = true;
            break;
        case LedgerFile:
            if (value.empty())
                return usageError("--ledger takes a file");
            options.ledger = value;
            break;
        case Time:
            options.time = parseIsoUtc(value);
            if (!options.time)
                return usageError("--time takes an ISO 8601 UTC time such as "
                                  "2026-12-16T17:23:01.123Z");
            break;
        case Timeout:
            if (auto ms = millisecondsOf(value))
                options.timeoutMs = *ms;
            else
                return usageError("--timeout takes seconds (more than 0, at most 86400)");
            break;
        case CaCert:
            if (value.empty())
                return usageError("--cacert takes a file");
            options.cacert = value;
            break;
        case Help:
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usageError(std::string("unknown option with --submit: ") + argv[optind - 1]);
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(argv[i]);
    std::string missing;
    for (auto [given, name] : {std::pair{!s.station.noradId.empty(), "--norad"},
                               {!s.station.callsign.empty(), "--callsign"},
                               {!s.station.latitude.empty(), "--latitude"},
                               {!s.station.longitude.empty(), "--longitude"}}) {
        if (!given)
            missing += missing.empty() ? name : std::string(", ") + name;
    }
    if (!missing.empty())
        return usageError("--submit needs " + missing);
    if (options.files.empty())
        return usageError("no input file");
    return std::nullopt;
}

// What the run tells: frames on standard output, trouble on standard error.
class TerminalReport : public SubmitReport {
public:
    void wouldSend(const FrameRef& f, const std::string& url, const Fields& fields) override {
        std::printf("POST %s (%s %s)\n", urlForMessages(url).c_str(), f.file.c_str(),
                    f.frame.where.c_str());
        for (const auto& [name, value] : fields)
            std::printf("  %s=%s\n", name.c_str(), value.c_str());
    }
    void alreadySent(const FrameRef& f) override {
        std::printf("already sent, skipped: %s\n", refText(f).c_str());
    }
    void repeated(const FrameRef& f) override {
        std::printf("same frame and time as before in this run, not sent again: %s\n",
                    refText(f).c_str());
    }
    void empty(const FrameRef& f) override {
        std::printf("empty frame, not sent: %s\n", refText(f).c_str());
    }
    void sent(const FrameRef& f, const PostResult& r) override {
        std::printf("sent: %s: HTTP %d\n", refText(f).c_str(), r.status);
        std::fflush(stdout);
    }
    void retrying(const FrameRef& f, const PostResult& r, int seconds) override {
        problem(f, describe(r) + "; trying again in " + std::to_string(seconds) + " s");
    }
    void unknown(const FrameRef& f, const PostResult& r) override {
        problem(f, "outcome unknown: " + describe(r) +
                       "; not in the ledger, so a later run sends it again");
    }
    void failed(const FrameRef& f, const PostResult& r, bool stopped) override {
        problem(f, "failed: " + describe(r) + (stopped ? "; stopped before trying again" : ""));
    }
    void unrecorded(const FrameRef& f, const PostResult& r, const std::string& error) override {
        problem(f, "accepted (HTTP " + std::to_string(r.status) +
                       ") but the ledger could not be written: " + error + " Stopping here");
    }
    void changed(const std::string& file, long notSent, const std::string& why) override {
        const std::string text = "changed since it was checked" +
                                 (why.empty() ? "" : " (" + why + ")") + "; " +
                                 std::to_string(notSent) + " of its frames not sent";
        std::fflush(stdout);
        std::fprintf(stderr, "kisshex-cli: %s: %s\n", file.c_str(), text.c_str());
    }

private:
    static std::string refText(const FrameRef& f) {
        return f.file + " " + f.frame.where + " (" + f.timestamp + ")";
    }
    static void problem(const FrameRef& f, const std::string& text) {
        std::fflush(stdout);
        std::fprintf(stderr, "kisshex-cli: %s: %s\n", refText(f).c_str(), text.c_str());
    }
};

void printSummary(const SubmitCounts& c, bool dryRun) {
    std::string text;
    if (dryRun) {
        text = "dry run: " + std::to_string(c.sent) + " to send, " + std::to_string(c.alreadySent) +
               " skipped as already sent";
    } else {
        text = std::to_string(c.sent) + " sent, " + std::to_string(c.alreadySent) +
               " skipped as already sent, " + std::to_string(c.unknown) + " unknown, " +
               std::to_string(c.failed) + " failed";
    }
    if (c.empty)
        text += ", " + std::to_string(c.empty) + " empty not sent";
    if (c.notTried)
        text += ", " + std::to_string(c.notTried) + " not tried (stopped)";
    if (c.changedNotSent)
        text += ", " + std::to_string(c.changedNotSent) + " not sent (file changed)";
    if (c.strayBytes)
        text += ", " + std::to_string(c.strayBytes) + " bytes before the first FEND not sent";
    if (c.unfinished)
        text += ", " + std::to_string(c.unfinished) + " unfinished frames not sent";
    std::fprintf(stderr, "kisshex-cli: %s\n", text.c_str());
}

} // namespace

int runSubmitCommand(int argc, char** argv) {
    SubmitOptions options;
    if (auto status = parseSubmitOptions(argc, argv, options))
        return *status;
    catchStopSignals();
    int status = 0;
    try {
        if (!options.cacert.empty()) {
            // A missing authority file would fail every frame; say so once, before any. It is
            // checked as inputs are: a FIFO or a device is refused without waiting on it.
            try {
                FileHandle::open(options.cacert, FileHandle::Kind::Input);
            } catch (const IoError& e) {
                throw IoError(e.code(), "--cacert " + options.cacert + ": " + e.what());
            }
        }
        // Every file is read through before anything is sent; a file refused sends nothing.
        Submission submission;
        for (const std::string& file : options.files) {
            try {
                submission.check(file, std::make_unique<FileFrames>(file, options.time));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kisshex-cli: %s: %s\n", file.c_str(),
                             errorBoxText(e.what()).c_str());
                status = 1;
            }
        }

        const std::string ledgerPath =
            options.ledger.empty() ? Ledger::defaultPath() : options.ledger;
        std::optional<Ledger> ledger;
        try {
            ledger.emplace(
                ledgerPath, options.settings.dryRun ? Ledger::Mode::Read : Ledger::Mode::Append,
                [&] {
                    std::fprintf(stderr, "kisshex-cli: %s: another run holds it; waiting\n",
                                 ledgerPath.c_str());
                },
                [] { return !stopRequested(); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", ledgerPath.c_str(),
                         errorBoxText(e.what()).c_str());
            return 1;
        }
        for (const std::string& problem : ledger->problems())
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", ledgerPath.c_str(), problem.c_str());

        CurlLibrary curl;
        CurlPoster poster({options.cacert, options.timeoutMs});
        TerminalReport report;
        const SubmitCounts counts = submission.send(options.settings, poster, *ledger, report,
                                                    {stopRequested, waitSeconds, nowMillis});
        std::fflush(stdout);
        printSummary(counts, options.settings.dryRun);
        if (counts.failed || counts.unknown || counts.notTried || counts.changedNotSent ||
            counts.ledgerFailed)
            status = 1;
        if (!cli::standardOutputWhole())
            status = 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "kisshex-cli: %s\n", errorBoxText(e.what()).c_str());
        return 1;
    }
    return status;
}

} // namespace kisshex
