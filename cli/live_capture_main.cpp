#include "live_capture_main.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "byte_groups.h"
#include "capture.h"
#include "commands.h"
#include "file_patterns.h"
#include "io_error.h"
#include "line_printer.h"
#include "server_options.h"
#include "server_url.h"
#include "service_notifier.h"
#include "settings_file.h"
#include "station_options.h"
#include "station_session.h"
#include "station_page.h"
#include "stream.h"
#include "submit_command.h"
#include "system_texts.h"
#include "terminal.h"
#include "view_tee.h"
#include "window_fields.h"

namespace kisshex {

namespace {

using namespace station;

constexpr std::uint64_t kMostFrames = 1000000000;
// A year: ten thousand times that would overflow the clock's nanoseconds and stop at once.
constexpr double kMostSeconds = 365 * 24 * 3600;

// What only the command line's capture takes: its printing and its limits.
struct ConsoleOptions {
    bool printFrames = false;
    std::uint64_t frames = 0; // 0: no limit
    double seconds = 0;       // 0: no limit
    bool help = false;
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

std::vector<FrontEndOption> consoleOptions(ConsoleOptions& o) {
    return {
        {"print-frames", false,
         [&o](const char*) -> std::optional<std::string> {
             o.printFrames = true;
             return std::nullopt;
         }},
        {"frames", true,
         [&o](const char* value) -> std::optional<std::string> {
             if (!parseCount(value, kMostFrames, o.frames))
                 return "--frames takes a whole number from 1 to " + std::to_string(kMostFrames);
             return std::nullopt;
         }},
        {"seconds", true,
         [&o](const char* value) -> std::optional<std::string> {
             if (!parseSeconds(value, kMostSeconds, o.seconds))
                 return "--seconds takes a number of seconds above 0 and at most " +
                        std::to_string(static_cast<long>(kMostSeconds));
             return std::nullopt;
         }},
        {"help", false,
         [&o](const char*) -> std::optional<std::string> {
             o.help = true;
             return std::nullopt;
         }},
    };
}

// What the capture prints: frame lines and the status line to standard output, messages to
// standard error.
struct Console {
    cli::LinePrinter out{cli::StandardStream::Output};
    cli::LinePrinter err{cli::StandardStream::Error};

    void note(const std::string& text) { err.print("kisshex-cli: " + text + "\n"); }
};

// The session's events as the console shows them: messages on standard error, the frames and a
// dry run's requests on standard output. The console is made once the session is ready.
class ConsoleView : public StationView {
public:
    ConsoleView(const StationSettings& settings, const ConsoleOptions& options,
                std::optional<Console>& console)
        : settings_(settings), options_(options), console_(console) {}
    void setPort(std::string port) { port_ = std::move(port); }

    void sourceReady(const std::string& where, bool again) override {
        switch (settings_.source) {
        case SourceKind::KissTcp:
            console_->note((again ? "reconnected to " : "connected to ") + where + " port " +
                           port_);
            break;
        case SourceKind::Agw:
            console_->note((again ? "reconnected to " : "connected to ") + where + " port " +
                           port_ + " (AGW), raw frames on");
            break;
        case SourceKind::Serial:
            console_->note((again ? "opened again " : "opened ") + where + " at " +
                           std::to_string(settings_.serial.baud) + " baud");
            break;
        }
    }
    void sourceUnavailable(const std::string& failure) override {
        console_->note("cannot " + verb() + " " + sourceName_ + ": " + failure +
                       "; trying again every 2 s");
    }
    void sourceLost(const std::string& where, const std::string& reason) override {
        if (settings_.source == SourceKind::Serial)
            console_->note(where + " lost: " + reason + "; opening it again every 2 s");
        else
            console_->note("connection to " + where + " port " + port_ + " lost: " + reason +
                           "; trying again every 2 s");
    }
    void sourceSilent(const std::string& where) override {
        console_->note("the AGW server at " + where + " port " + port_ +
                       " has not answered the version request (R) in " +
                       std::to_string(kAgwAnswerWait.count()) +
                       " s; the frames it sends are recorded all the same");
    }
    void filesStarted(const FileSet& files, bool split) override {
        if (split)
            console_->note("new files after " + durationText(settings_.splitAfter) +
                           " without a frame or at 00:00 UTC: " + files.kss + ", " + files.hex +
                           ", " + files.csv);
    }
    void filesEnded(const FileSet& files, std::uint64_t frames) override {
        console_->out.print(kssStatusLine(files.hex, frames) + "\n");
    }
    void frameRecorded(const RecordedFrame& f) override {
        if (options_.printFrames) {
            appendByteGroups(f.frame.escaped, printed_);
            printed_ += '\n';
        }
    }
    void readDone() override {
        if (!printed_.empty())
            console_->out.print(printed_);
        printed_.clear();
    }
    void frameAtServer(const ServerEvent& e) override {
        if (e.fate == Fate::WouldSend) {
            std::string text = "POST " + submit::urlForMessages(e.url) + " (" + e.frame.file + " " +
                               e.frame.frame.where + ")\n";
            for (const auto& [name, value] : *e.fields)
                text += "  " + name + "=" + value + "\n";
            console_->out.print(text);
        } else if (e.fate == Fate::Sent) {
            // One line a frame a server took, so that the journal tells where each went.
            console_->note(serverEventLine(e, "sent: HTTP " + std::to_string(e.result->status)));
        } else if (auto message = fateMessage(e)) {
            console_->note(*message);
        }
    }
    void note(const std::string& text) override { console_->note(text); }

    void setSourceName(std::string name) { sourceName_ = std::move(name); }
    std::string verb() const {
        return settings_.source == SourceKind::Serial ? "open" : "connect to";
    }

private:
    const StationSettings& settings_;
    const ConsoleOptions& options_;
    std::optional<Console>& console_;
    std::string port_, sourceName_;
    std::string printed_;
};

void printCaptureSummary(const StationSettings& settings, const CaptureCounts& c,
                         Console& console) {
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::vector<std::string> counts = {"frames " + n(c.frames), "bytes received " + n(c.bytes),
                                       "reconnections " + n(c.reconnections)};
    if (c.kssFrames > c.frames)
        counts.push_back("other frames (.KSS only) " + n(c.kssFrames - c.frames));
    if (c.kssFrames == 0)
        counts.push_back("no files written");
    console.err.print(cli::summaryLines("", counts));
    if (settings.source == SourceKind::Agw) {
        const AgwIgnored& i = c.agwIgnored;
        console.err.print(cli::summaryLines(
            "ignored: ", {"AGW frames of other kinds " + n(i.otherKinds),
                          "raw frames without data " + n(i.empty),
                          "raw frames from ports above 15 " + n(i.highPorts),
                          "unfinished frames " + n(i.unfinished),
                          "connections dropped at a length over 1 MiB " + n(i.broken)}));
    } else {
        const LiveDropped& d = c.dropped;
        console.err.print(
            cli::summaryLines("dropped: ", {"unfinished frames " + n(d.unfinished),
                                            "frames over 1 MiB " + n(d.oversized),
                                            "bytes outside frames " + n(d.strayBytes)}));
    }
    if (c.clockNotSynchronised && c.kssFrames > 0)
        console.note("the system clock was not synchronised while it recorded: the times of the "
                     "frames recorded then may be wrong");
    if (console.out.notPrinted() > 0 && !console.out.failed())
        console.err.print(cli::summaryLines(
            "standard output did not keep up: ",
            {n(console.out.notPrinted()) + " lines not printed", "the files hold every frame"}));
}

// A summary per server; true when every frame went.
bool printForwardSummary(const StationSettings& settings, const std::vector<ServerCounts>& all,
                         Console& console) {
    const std::vector<std::string> urls = serverUrls(settings);
    bool whole = true;
    for (std::size_t i = 0; i < all.size() && i < urls.size(); ++i) {
        const submit::ForwardCounts& c = all[i].counts;
        const std::string head = (settings.dryRun ? "dry run, to " : "forwarded to ") +
                                 submit::urlForMessages(urls[i]) + ": ";
        auto n = [](std::int64_t v) { return std::to_string(v); };
        std::vector<std::string> items;
        if (settings.dryRun)
            items = {n(c.sent) + " to send", n(c.alreadySent) + " skipped as already sent"};
        else
            items = {n(c.sent) + " sent", n(c.alreadySent) + " skipped as already sent",
                     n(c.unknown) + " unknown", n(c.failed) + " failed", n(c.left) + " left"};
        if (c.left > 0 || c.unknown > 0)
            items.back() += " (kisshex-cli --submit sends them)";
        if (c.noNoradId > 0)
            items.push_back(n(c.noNoradId) + " without a NORAD ID");
        console.err.print(cli::summaryLines(head, items));
        // Frames no rule names are other stations' and satellites' a station also hears: not
        // forwarded by choice, no failure.
        whole = whole && c.failed == 0 && c.unknown == 0 && c.left == 0 && !c.ledgerFailed;
    }
    return whole;
}

// Forwarding's end: the rows recorded go within the timeout, said first; a second request to
// stop ends it at once. False when it was cut short and a request is still under way.
bool endForwarding(StationSession& session, Console& console) {
    if (!session.forwarding())
        return true;
    session.beginForwardingEnd();
    const std::vector<std::int64_t> left = session.pending();
    const std::vector<std::string> urls = serverUrls(session.settings());
    for (std::size_t i = 0; i < left.size() && i < urls.size(); ++i) {
        if (left[i] > 0)
            console.err.print(cli::summaryLines(
                "forwarding: ", {std::to_string(left[i]) + " frames still to send to " +
                                     submit::urlForMessages(urls[i]),
                                 "up to " + secondsText(session.settings().timeout) +
                                     " s; Ctrl+C again to stop now"}));
    }
    using Clock = std::chrono::steady_clock;
    while (!session.forwardingEnded(Clock::now())) {
        if (session.waiter().stopAsked(Clock::now() + std::chrono::milliseconds(50))) {
            console.note("forwarding stopped");
            session.abandonForwarding();
            return session.forwardingEnded(Clock::now());
        }
    }
    return true;
}

} // namespace

std::string liveUsage() {
    return "Usage: kisshex-cli --connect HOST[:PORT] | --agw HOST[:PORT]\n"
           "                   | --serial DEVICE [--baud N] [--rtscts] [--tnc-init TEXT]\n"
           "                   [-o DIR] [--name NAME] [--split-after DURATION]\n"
           "                   [--print-frames] [--frames N] [--seconds S]\n"
           "                   [--http [HOST:]PORT]\n"
           "                   [--forward URL... [--norad ID] --callsign CALL\n"
           "                    (--latitude LAT --longitude LON | --locator LOC) [--grid]\n"
           "                    [--norad-rule RULE]... [--dry-run] [--ledger FILE]\n"
           "                    [--timeout SECONDS]" +
           std::string(kCacertUsage) + "]\n";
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
           "  --tnc-init TEXT        sent each time the serial line opens, before any\n"
           "                         frame is read: the words that put the TNC into\n"
           "                         KISS mode, with \\r, \\n, \\xNN, \\\\\n"
           "  -o DIR                 write the files to DIR (default: the current folder)\n"
           "  --name NAME            the files' name (default: the UTC start time,\n"
           "                         YYYY-MM-DD_HHMMSS); files of that name are never\n"
           "                         overwritten\n"
           "  --split-after DURATION after DURATION (90s, 10m, 1h) without a frame, the\n"
           "                         next one starts new files named by its UTC time\n"
           "                         (after NAME_ when --name is given), the link kept\n"
           "                         open; files with frames also end at 00:00 UTC\n"
           "  --print-frames         print each frame as it arrives; lines a stalled\n"
           "                         standard output cannot take are left out of the\n"
           "                         print (never the files) and counted\n"
           "  --frames N             stop after N data frames (at most 1000000000)\n"
           "  --seconds S            stop after S seconds (at most 31536000, a year)\n"
           "  --http [HOST:]PORT     serve a read-only status page of the station, its API\n"
           "                         (/api/status) and /metrics while it runs: PORT alone\n"
           "                         on this machine only (127.0.0.1), HOST:PORT on that\n"
           "                         address (0.0.0.0 or [::]: anyone who can reach it)\n"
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
           "a frame to forward failed, is unknown or was left (not one no --norad-rule\n"
           "names), 2 for a usage error.\n";
}

std::string stationHelp() {
    return "\n"
           "The station as the station window runs it, without a window: its settings from\n"
           "the window's settings file (" +
           std::string(kSettingsFileShown) +
           "), or FILE, the\n"
           "options of a live capture and forwarding over them. It prints, stops and ends\n"
           "as a live capture does.\n"
           "  --settings FILE        the settings file (a service's); it must be there\n"
           "  --print-frames, --frames N, --seconds S   as with --connect\n"
           "  --http [HOST:]PORT     as with --connect, over [page] http=\n"
           "  --send-left            instead of recording, send what the servers have not\n"
           "                         taken of the frame logs (.csv) in the folder, as\n"
           "                         --submit does, and end (the timer beside a service)\n"
           "  --retry-refused        with --send-left: what a server refused (4xx) too\n"
           "  --verbose              with --send-left: a line for every frame\n";
}

std::vector<option> liveOptionTable() {
    ConsoleOptions unused;
    return stationOptionTable(consoleOptions(unused));
}

namespace {

int runStation(const StationSettings& settings, const ConsoleOptions& options);

// What the station's servers have not taken of the frame logs in its folder, sent as --submit
// sends it: the timer beside a service needs no options of its own.
int sendWhatIsLeft(const StationSettings& settings, bool retryRefused, bool verbose) {
    SubmitRun run;
    run.server.settings = settings;
    run.server.urls = serverUrls(settings);
    run.server.station = stationOf(settings);
    run.retryRefused = retryRefused;
    run.verbose = verbose;
    if (run.server.urls.empty()) {
        note("nothing to send what is left to: no server is enabled");
        return 1;
    }
    const std::string folder = settings.folder.empty() ? "." : settings.folder;
    run.files = cli::filesEndingIn(folder, ".csv");
    // A capture that recorded nothing removes its files at its end, maybe just after they were
    // found: there was nothing to send.
    run.matched.insert(run.files.begin(), run.files.end());
    if (run.files.empty()) {
        note("nothing to send: no frame log (.csv) in " + folder);
        return 0;
    }
    return runSubmission(run);
}

// The settings file's key of each field, to name a field that keeps a station from starting.
const char* keyOfField(SettingProblem::Field field) {
    using Field = SettingProblem::Field;
    switch (field) {
    case Field::Address:
        return "source/address";
    case Field::Device:
        return "source/device";
    case Field::Baud:
        return "source/baud";
    case Field::TncInit:
        return "source/tnc-init";
    case Field::Folder:
        return "capture/folder";
    case Field::Name:
        return "capture/name";
    case Field::SplitAfter:
        return "capture/split-after";
    case Field::Http:
        return "page/http";
    case Field::Servers:
        return "servers";
    case Field::Callsign:
        return "station/callsign";
    case Field::Latitude:
        return "station/latitude";
    case Field::Longitude:
        return "station/longitude";
    case Field::Locator:
        return "station/locator";
    case Field::Norad:
        return "station/norad";
    case Field::Timeout:
        return "station/timeout";
    }
    return "";
}

} // namespace

int liveCaptureMain(int argc, char** argv) {
    StationSettings settings;
    ConsoleOptions options;
    const OptionsRead read =
        readStationOptions(argc, argv, settings, consoleOptions(options), true);
    if (options.help) {
        const std::string help =
            liveUsage() + liveHelp() + "\nWith --forward:\n" + cli::serverOptionsHelp();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    if (read.usageError)
        return usageError(*read.usageError);
    return runStation(settings, options);
}

std::string stationUsage() {
    return "Usage: kisshex-cli --station [--settings FILE] [OPTIONS]\n"
           "       kisshex-cli --station [--settings FILE] --send-left [--retry-refused]\n"
           "                   [--verbose]\n";
}

int stationMain(int argc, char** argv) {
    ConsoleOptions options;
    std::optional<std::string> settingsPath;
    bool sendLeft = false, retryRefused = false, verbose = false;
    std::vector<FrontEndOption> own = consoleOptions(options);
    auto flag = [](bool& set) {
        return [&set](const char*) {
            set = true;
            return std::optional<std::string>();
        };
    };
    own.push_back({"send-left", false, flag(sendLeft)});
    own.push_back({"retry-refused", false, flag(retryRefused)});
    own.push_back({"verbose", false, flag(verbose)});
    own.push_back({"station", false, [](const char*) { return std::optional<std::string>(); }});
    own.push_back({"settings", true, [&](const char* value) -> std::optional<std::string> {
                       if (!*value)
                           return "--settings takes a file";
                       settingsPath = value;
                       return std::nullopt;
                   }});
    StationSettings given;
    const OptionsRead read = readStationOptions(argc, argv, given, own, false);
    if (options.help) {
        const std::string help = stationUsage() + stationHelp();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    if (read.usageError)
        return cli::usageError(stationUsage(), *read.usageError);

    // The window's settings file by default; one a service names must be there.
    const std::string path = settingsPath.value_or(settingsFilePath());
    std::vector<std::string> problems;
    if (settingsPath) {
        try {
            if (!FileHandle::open(path, FileHandle::Kind::Input).isOpen())
                throw IoError(kFileNotFound);
        } catch (const IoError& e) {
            note(path + ": " + errorBoxText(ioMessage(e.code())));
            return 1;
        }
    }
    const StationSettings kept = readSettingsFile(path, problems);
    for (const std::string& problem : problems)
        note(problem);
    const StationSettings settings = optionsOverSaved(kept, given, read.given);
    const std::vector<SettingProblem> cannot = settingsProblems(settings);
    if (!cannot.empty()) {
        std::string text = "the station of " + path + " (and the options given) cannot start:";
        for (const SettingProblem& p : cannot)
            text += "\n    " + std::string(keyOfField(p.field)) + " " + p.message;
        note(text);
        return 1;
    }
    if (retryRefused && !sendLeft)
        return cli::usageError(stationUsage(), "--retry-refused goes with --send-left");
    if (sendLeft)
        return sendWhatIsLeft(settings, retryRefused, verbose);
    return runStation(settings, options);
}

namespace {

int runStation(const StationSettings& settings, const ConsoleOptions& options) {
    std::optional<Console> console;
    ConsoleView consoleView(settings, options, console);
    const std::unique_ptr<web::StatusPage> page = web::makeStatusPage(settings);
    ViewTee view({&consoleView, page ? &page->view() : nullptr});
    StationSession session(settings, view);
    // The page stops asking before the session ends, whichever way the run ends.
    struct PageStop {
        web::StatusPage* page;
        ~PageStop() {
            if (page)
                page->stop();
        }
    } pageStop{page.get()};
    // Run as a service, the manager hears of it; run otherwise, no one does.
    const std::unique_ptr<ServiceManager> manager = systemServiceManager();
    ServiceNotifier service(*manager, session);
    // A page that cannot listen stops the station before anything is recorded.
    if (page) {
        try {
            note(page->serve(session));
        } catch (const std::exception& e) {
            note(e.what());
            service.failed(e.what());
            return 1;
        }
    }
    try {
        // The signals are taken once the address is looked up and before the names are
        // claimed: a Ctrl+C between the two would leave the empty files behind, and the threads
        // started later must not receive them.
        session.prepare(
            [&] {
                std::optional<LiveClock::time_point> stopAt;
                if (options.seconds > 0)
                    stopAt = LiveClock::now() + std::chrono::duration_cast<LiveClock::duration>(
                                                    std::chrono::duration<double>(options.seconds));
                return takeStop(stopAt);
            },
            std::time(nullptr));
    } catch (const std::exception& e) {
        note(e.what());
        service.failed(e.what());
        return 1;
    }
    const std::string sourceName = session.sourceName();
    consoleView.setSourceName(sourceName);
    if (settings.source != SourceKind::Serial)
        consoleView.setPort(sourceName.substr(sourceName.rfind(' ') + 1));
    if (page)
        page->prepared(session);
    console.emplace();
    session.setBeat(service.beatEvery().value_or(kBeatEvery), [&] { service.beat(); });
    service.ready();

    int status = 0;
    bool refused = false;
    try {
        session.record(options.frames);
    } catch (const SourceRefused& e) {
        console->note(errorBoxText(sourceName + ": " + e.what()));
        status = 1;
        refused = true;
    } catch (const std::exception& e) {
        console->note(errorBoxText(e.what()));
        status = 1;
    }
    service.stopping();
    if (status == 0) {
        try {
            session.closeFiles();
        } catch (const std::exception& e) {
            console->note(errorBoxText(e.what()));
            status = 1;
        }
    }
    const bool forwardingEnded = endForwarding(session, *console);
    console->out.finish();
    const CaptureCounts counts = session.captureCounts();
    printCaptureSummary(settings, counts, *console);
    if (!printForwardSummary(settings, session.serverCounts(), *console))
        status = 1;
    if (console->out.failed()) {
        console->note("error writing to standard output");
        status = 1;
    }
    if (!counts.everOpened && !refused) {
        console->note(
            "never " +
            std::string(settings.source == SourceKind::Serial ? "opened " : "connected to ") +
            sourceName + ": nothing was recorded");
        status = 1;
    }
    console->err.finish();
    // Asked twice to stop, the program ends now: a request the system is slow to give up is
    // not waited for. The files are closed, the ledger holds whole lines.
    if (!forwardingEnded) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace

} // namespace kisshex
