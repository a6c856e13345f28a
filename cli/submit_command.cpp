#include "submit_command.h"

#include <cstdio>
#include <getopt.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "file_patterns.h"
#include "files.h"
#include "frame_log.h"
#include "frame_sources.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger.h"
#include "no_case.h"
#include "server_options.h"
#include "shown_text.h"
#include "sids.h"
#include "stop_request.h"
#include "submission.h"
#include "system_texts.h"
#include "terminal.h"

namespace kisshex {

namespace {

using namespace submit;

std::string usage() {
    return "Usage: kisshex-cli --submit URL [--submit URL]... [--norad ID]\n"
           "                   [--norad-rule RULE]... --callsign CALL\n"
           "                   (--latitude LAT --longitude LON | --locator LOC) [--grid]\n"
           "                   [--dry-run] [--ledger FILE] [--time T] [--timeout SECONDS]\n"
           "                  " +
           std::string(kCacertUsage) + " [--retry-refused] [-v] FILE...\n";
}

constexpr const char* kHelpStart =
    "Sends every frame of each FILE to SiDS telemetry servers, one POST per frame,\n"
    "once.\n"
    "\n"
    "  --submit URL        a server's telemetry URL (http:// or https://); given\n"
    "                      more than once, the frames go to each server in turn\n";

constexpr const char* kHelpEnd =
    "  --time T            reception time (ISO 8601 UTC, 2026-12-16T17:23:01.123Z)\n"
    "                      for the frames of files that hold no times of their own\n"
    "  --retry-refused     send again what a server refused (4xx) before, which is\n"
    "                      otherwise passed over\n"
    "  -v, --verbose       a line for every frame, also those skipped as already\n"
    "                      sent, refused before or without a NORAD ID\n"
    "\n"
    "FILE: a frame log (.csv) from a live capture, a .KSS capture (with timestamp\n"
    "frames, or with --time), or a .HEX file or kiss2hex .txt dump with --time.\n"
    "Exit status: 0 when every frame was sent or had been (or no --norad-rule names\n"
    "it), 1 when any file was refused or changed while it was sent, or any frame\n"
    "failed or its outcome is unknown (a dry run too), 2 for a usage error.\n";

void printHelp() {
    std::fputs(usage().c_str(), stdout);
    std::fputs(kHelpStart, stdout);
    std::fputs(cli::serverOptionsHelp().c_str(), stdout);
    std::fputs(kHelpEnd, stdout);
}

int usageError(const std::string& message) {
    return cli::usageError(usage(), message);
}

enum { Submit = 1, Time, RetryRefused, Help, Verbose = 'v' };
const option kOwn[] = {
    {"submit", required_argument, nullptr, Submit},
    {"time", required_argument, nullptr, Time},
    {"retry-refused", no_argument, nullptr, RetryRefused},
    {"verbose", no_argument, nullptr, Verbose},
    {"help", no_argument, nullptr, Help},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit status for a usage error or --help, or nothing to go on.
std::optional<int> parseSubmitOptions(int argc, char** argv, SubmitRun& options) {
    static const std::vector<option> kOptions = cli::withServerOptions(kOwn);
    // --help wins wherever it stands, so that "--submit --help" does not take it for the URL.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            printHelp();
            return 0;
        }
    }
    opterr = 0;
    optind = 1;
    int opt;
    while ((opt = getopt_long(argc, argv, ":v", kOptions.data(), nullptr)) != -1) {
        const std::string_view value = optarg ? optarg : "";
        std::optional<std::string> error;
        switch (opt) {
        case Submit:
            error = cli::takeServerUrl("--submit", value, options.server);
            break;
        case Time:
            options.time = parseIsoUtc(value);
            if (!options.time)
                error = "--time takes an ISO 8601 UTC time such as 2026-12-16T17:23:01.123Z";
            break;
        case RetryRefused:
            options.retryRefused = true;
            break;
        case Verbose:
            options.verbose = true;
            break;
        case Help:
            printHelp();
            return 0;
        case ':':
            return usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            if (opt >= cli::kNoradOption && opt <= cli::kLastServerOption)
                error = cli::takeServerOption(opt, value, options.server);
            else
                return usageError(std::string("unknown option with --submit: ") + argv[optind - 1]);
        }
        if (error)
            return usageError(*error);
    }
    for (int i = optind; i < argc; ++i) {
        std::vector<std::string> named = cli::filesNamedBy(argv[i]);
        if (named.empty())
            options.unmatched.emplace_back(argv[i]);
        const bool pattern = named.size() != 1 || named[0] != argv[i];
        for (std::string& file : named) {
            if (pattern)
                options.matched.insert(file);
            options.files.push_back(std::move(file));
        }
    }
    if (auto error = cli::finishServerOptions("--submit", options.server))
        return usageError(*error);
    if (options.files.empty() && options.unmatched.empty())
        return usageError("no input file");
    return std::nullopt;
}

// What the run tells: frames on standard output, trouble on standard error.
// With several servers each line starts with the server's URL. Frames skipped for what earlier
// runs found (every run over a folder meets them again) are counted only, unless verbose.
class TerminalReport : public SubmitReport {
public:
    explicit TerminalReport(bool verbose) : verbose_(verbose) {}
    void setServer(const std::string& url, bool named) {
        prefix_ = named ? urlForMessages(url) + ": " : "";
    }
    void wouldSend(const FrameRef& f, const std::string& url, const Fields& fields) override {
        std::printf("POST %s (%s %s)\n", urlForMessages(url).c_str(), f.file.c_str(),
                    f.frame.where.c_str());
        for (const auto& [name, value] : fields)
            std::printf("  %s=%s\n", name.c_str(), value.c_str());
    }
    void alreadySent(const FrameRef& f) override {
        if (verbose_)
            std::printf("%salready sent, skipped: %s\n", prefix_.c_str(), refText(f).c_str());
    }
    void refusedBefore(const FrameRef& f) override {
        if (verbose_)
            std::printf("%srefused before, passed over: %s\n", prefix_.c_str(),
                        refText(f).c_str());
    }
    void repeated(const FrameRef& f) override {
        std::printf("%ssame frame and time as before in this run, not sent again: %s\n",
                    prefix_.c_str(), refText(f).c_str());
    }
    void empty(const FrameRef& f) override {
        std::printf("%sempty frame, not sent: %s\n", prefix_.c_str(), refText(f).c_str());
    }
    void noNoradId(const FrameRef& f) override {
        if (verbose_)
            problem(f, "not sent: no NORAD ID (no --norad-rule matches it, and no --norad)");
    }
    void waitingForServer(const std::string& url) override {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "kisshex-cli: %s: another run is sending to this server; waiting "
                     "for its turn\n",
                     urlForMessages(url).c_str());
    }
    void sent(const FrameRef& f, const PostResult& r) override {
        std::printf("%ssent: %s: HTTP %d\n", prefix_.c_str(), refText(f).c_str(), r.status);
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
        std::fprintf(stderr, "kisshex-cli: %s%s: %s\n", prefix_.c_str(), file.c_str(),
                     text.c_str());
    }

private:
    static std::string refText(const FrameRef& f) {
        return f.file + " " + f.frame.where + " (" + f.timestamp + ")";
    }
    void problem(const FrameRef& f, const std::string& text) const {
        std::fflush(stdout);
        std::fprintf(stderr, "kisshex-cli: %s%s: %s\n", prefix_.c_str(), refText(f).c_str(),
                     text.c_str());
    }

    bool verbose_;
    std::string prefix_;
};

void printSummary(const std::string& prefix, const SubmitCounts& c, bool dryRun) {
    auto n = [](auto v) { return std::to_string(v); };
    std::vector<std::string> items;
    if (dryRun)
        items = {n(c.sent) + " to send", n(c.alreadySent) + " skipped as already sent"};
    else
        items = {n(c.sent) + " sent", n(c.alreadySent) + " skipped as already sent",
                 n(c.unknown) + " unknown", n(c.failed) + " failed"};
    if (c.empty)
        items.push_back(n(c.empty) + " empty not sent");
    if (c.noNoradId)
        items.push_back(n(c.noNoradId) + " without a NORAD ID not sent");
    if (c.passedOver)
        items.push_back(n(c.passedOver) + " refused before, passed over (--retry-refused sends "
                                          "them)");
    if (c.notTried)
        items.push_back(n(c.notTried) + " not tried (stopped)");
    if (c.changedNotSent)
        items.push_back(n(c.changedNotSent) + " not sent (file changed)");
    if (c.strayBytes)
        items.push_back(n(c.strayBytes) + " bytes before the first FEND not sent");
    if (c.unfinished)
        items.push_back(n(c.unfinished) + " unfinished frames not sent");
    const std::string text = cli::summaryLines(prefix + (dryRun ? "dry run: " : ""), items);
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

std::vector<option> submitOptionTable() {
    return cli::withServerOptions(kOwn);
}

int runSubmitCommand(int argc, char** argv) {
    SubmitRun options;
    if (auto status = parseSubmitOptions(argc, argv, options))
        return *status;
    return runSubmission(options);
}

int runSubmission(const SubmitRun& options) {
    cli::catchStopRequests();
    const cli::ServerOptions& server = options.server;
    int status = 0;
    try {
        // A missing authority file would fail every frame; say so once, before any.
        cli::checkCacert(server.settings.cacert);
        // A pattern that matches nothing is a file that is not there.
        for (const std::string& pattern : options.unmatched) {
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", pattern.c_str(),
                         errorBoxText(ioMessage(kFileNotFound)).c_str());
            status = 1;
        }
        // Every file is read through before anything is sent; a file refused sends nothing.
        Submission submission;
        for (const std::string& file : options.files) {
            try {
                submission.check(file, std::make_unique<FileFrames>(file, options.time));
            } catch (const IoError& e) {
                // A capture that recorded nothing removes its files at its end, maybe just
                // after the pattern found them: there was nothing to send.
                if (e.code() == kFileNotFound && options.matched.count(file))
                    continue;
                std::fprintf(stderr, "kisshex-cli: %s: %s\n", file.c_str(),
                             errorBoxText(e.what()).c_str());
                status = 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "kisshex-cli: %s: %s\n", file.c_str(),
                             errorBoxText(e.what()).c_str());
                status = 1;
            }
        }

        const std::string ledgerPath =
            server.settings.ledger.empty() ? Ledger::defaultPath() : server.settings.ledger;
        std::optional<Ledger> ledger;
        try {
            ledger.emplace(
                ledgerPath, server.settings.dryRun ? Ledger::Mode::Read : Ledger::Mode::Append,
                [&] {
                    std::fprintf(stderr, "kisshex-cli: %s: another run holds it; waiting\n",
                                 ledgerPath.c_str());
                },
                [] { return !cli::stopRequested(); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", ledgerPath.c_str(),
                         errorBoxText(e.what()).c_str());
            return 1;
        }
        for (const std::string& problem : ledger->problems())
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", ledgerPath.c_str(), problem.c_str());

        SystemHttp http;
        const std::unique_ptr<Poster> poster =
            makeSystemPoster({server.settings.cacert, server.settings.timeout, {}});
        TerminalReport report(options.verbose);
        // Checked once, the frames go to one server after the other.
        const bool several = server.urls.size() > 1;
        for (const std::string& url : server.urls) {
            report.setServer(url, several);
            const SubmitCounts counts =
                submission.send({url, server.station, server.settings.dryRun, options.retryRefused},
                                *poster, *ledger,
                                report, {cli::stopRequested, cli::waitSeconds, nowMillis});
            std::fflush(stdout);
            printSummary(several ? urlForMessages(url) + ": " : "", counts, server.settings.dryRun);
            if (counts.failed || counts.unknown || counts.notTried || counts.changedNotSent ||
                counts.ledgerFailed)
                status = 1;
            if (counts.ledgerFailed)
                break;
        }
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
