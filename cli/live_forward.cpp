/*
 * Ties a live capture to the submission's forwarder: it collects the options, starts the forwarder
 * on the capture's .csv, passes on row counts, and at the end stops it and prints the totals.
 * Options must be complete before prepare(), which comes before start(); stop() fills the counts
 * that printSummary() reads. Everything lives in one heap-allocated State, which the forwarder
 * refers to while it runs. Without a --forward URL no forwarder is made, and the calls from
 * prepare() onwards do nothing.
 */
#include "live_forward.h"

#include "forwarder.h"
#include "http_poster.h"
#include "ledger.h"
#include "server_options.h"
#include "shown_text.h"
#include "stream.h"
#include "terminal.h"

namespace kisshex::cli {

namespace {

// What forwarding tells: the requests of a dry run on standard output, trouble on standard
// error; a frame sent is only counted.
class ConsoleForwardReport : public submit::ForwardReport {
public:
    explicit ConsoleForwardReport(ForwardPrint print) : print_(std::move(print)) {}

    void waitingForLedger(const std::string& path) override {
        print_.note(path + ": another run holds it; forwarding waits for it, the capture goes on");
    }
    void ledgerUnusable(const std::string& path, const std::string& error) override {
        print_.note(path + ": " + error +
                    " Nothing is forwarded; send the frames later with --submit");
    }
    void ledgerProblem(const std::string& path, const std::string& problem) override {
        print_.note(path + ": " + problem);
    }
    // The request and its fields are built into one string and handed over in a single call, so a
    // dry run's lines for one frame stay together.
    void wouldSend(const std::string& url, const submit::FrameRef& f,
                   const submit::Fields& fields) override {
        std::string text =
            "POST " + submit::urlForMessages(url) + " (" + f.file + " " + f.frame.where + ")\n";
        for (const auto& [name, value] : fields)
            text += "  " + name + "=" + value + "\n";
        print_.out(text);
    }
    void waitingForServer(const std::string& url) override {
        print_.note("forward to " + submit::urlForMessages(url) +
                    ": another run is sending to this server; waiting for its turn");
    }
    void sent(const std::string&, const submit::FrameRef&, const submit::PostResult&) override {}
    // With `later` set, `seconds` is a repeating interval and the text says that following frames
    // wait; otherwise it is the delay before the next try.
    void retrying(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                  int seconds, bool later) override {
        problem(url, f,
                submit::describe(r) +
                    (later ? "; trying again every " + std::to_string(seconds) +
                                 " s, the frames after it waiting while the server takes none"
                           : "; trying again in " + std::to_string(seconds) + " s"));
    }
    // The interval is shown in whole minutes by integer division: 600 seconds reads as 10 minutes,
    // and a remainder is dropped.
    void setAside(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                  int seconds) override {
        problem(url, f,
                submit::describe(r) +
                    "; the server takes the next frame: this one is set aside "
                    "and tried again every " +
                    std::to_string(seconds / 60) + " minutes");
    }
    void noNoradId(const std::string& url, const submit::FrameRef& f) override {
        problem(url, f, "not sent: no NORAD ID (no --norad-rule matches it, and no --norad)");
    }
    void leftFor(const std::string& url, const submit::FrameRef& f,
                 const submit::PostResult& r) override {
        problem(url, f, submit::describe(r) + "; left for kisshex-cli --submit");
    }
    void unknown(const std::string& url, const submit::FrameRef& f,
                 const submit::PostResult& r) override {
        problem(url, f,
                "outcome unknown: " + submit::describe(r) +
                    "; not in the ledger, so --submit sends it again");
    }
    void failed(const std::string& url, const submit::FrameRef& f,
                const submit::PostResult& r) override {
        problem(url, f, "failed: " + submit::describe(r));
    }
    // The server has the frame but the ledger does not, so the message gives both the HTTP status
    // and the ledger's error.
    void unrecorded(const std::string& url, const submit::FrameRef& f, const submit::PostResult& r,
                    const std::string& error) override {
        problem(url, f,
                "accepted (HTTP " + std::to_string(r.status) +
                    ") but the ledger could not be written: " + error +
                    " Forwarding to this server stops here");
    }
    void badRow(const std::string& url, const std::string& error) override {
        print_.note("forward to " + submit::urlForMessages(url) + ": " + error);
    }

private:
    // Gives messages about a single frame the same prefix: server, file, place in the file and
    // timestamp. Reports that concern no particular frame call note directly.
    void problem(const std::string& url, const submit::FrameRef& f, const std::string& text) {
        print_.note("forward to " + submit::urlForMessages(url) + ": " + f.file + " " +
                    f.frame.where + " (" + f.timestamp + "): " + text);
    }
    ForwardPrint print_;
};

// "40", "0.5": seconds as --timeout takes them.
std::string secondsText(std::chrono::milliseconds ms) {
    std::string text = std::to_string(ms.count() / 1000);
    if (const auto part = ms.count() % 1000) {
        // Adding 1000 keeps the leading zeros of the fraction: for 40050 ms the part is 50, 1050
        // loses its first digit to give "050", and trimming leaves "40.05". For 500 ms the result
        // is "0.5". `ms` must not be negative.
        std::string decimals = std::to_string(1000 + part).substr(1);
        // Ends before the string is empty, because a part other than zero has at least one digit
        // that is not 0.
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text;
}

// A summary per server; true when every frame went.
bool printForwardSummary(const std::vector<std::string>& urls, bool dryRun,
                         const std::vector<submit::ForwardCounts>& counts,
                         const ForwardPrint& print) {
    bool whole = true;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // `counts` runs parallel to `urls` and is not checked for length, so it must hold an entry
        // for each server.
        const submit::ForwardCounts& c = counts[i];
        const std::string head =
            (dryRun ? "dry run, to " : "forwarded to ") + submit::urlForMessages(urls[i]) + ": ";
        auto n = [](std::int64_t v) { return std::to_string(v); };
        std::vector<std::string> items;
        if (dryRun)
            items = {n(c.sent) + " to send", n(c.alreadySent) + " skipped as already sent"};
        else
            items = {n(c.sent) + " sent", n(c.alreadySent) + " skipped as already sent",
                     n(c.unknown) + " unknown", n(c.failed) + " failed", n(c.left) + " left"};
        if (c.noNoradId > 0)
            items.push_back(n(c.noNoradId) + " without a NORAD ID");
        // The hint is joined to whichever item is last, so the frames without a NORAD ID must be
        // added before it. Failed frames alone bring no hint.
        if (c.left > 0 || c.unknown > 0 || c.noNoradId > 0)
            items.back() += " (kisshex-cli --submit sends them)";
        print.lines(cli::summaryLines(head, items));
        // Frames skipped as already sent do not spoil the result, but a failed ledger does, even
        // when the other counts are zero.
        whole = whole && c.failed == 0 && c.unknown == 0 && c.left == 0 && c.noNoradId == 0 &&
                !c.ledgerFailed;
    }
    return whole;
}

} // namespace

// Members are destroyed in reverse order, so the forwarder goes before the report and the options
// it refers to. Keep it declared after them.
struct LiveForwarding::State {
    ServerOptions options;   // no URLs: nothing forwarded
    std::string firstOption; // the first of the submission's options given
    std::string ledgerPath;
    std::optional<submit::SystemHttp> http; // made before any thread
    std::unique_ptr<ConsoleForwardReport> report;
    std::unique_ptr<submit::Forwarder> forwarder;
    ForwardPrint print;
    std::vector<submit::ForwardCounts> counts;
};

LiveForwarding::LiveForwarding() : state_(std::make_unique<State>()) {}
// After an abandoned stop the whole State is released, not just the forwarder, since the forwarder
// still refers to the report and options in it.
LiveForwarding::~LiveForwarding() {
    // A request the system is slow to give up is left to the end of the process, which is
    // near: waiting for it is what the user asked not to do.
    if (abandoned_)
        (void)state_.release();
}

std::vector<option> LiveForwarding::withOptions(const option* own) const {
    return withServerOptions(own);
}

std::optional<std::string> LiveForwarding::takeUrl(const char* url) {
    return takeServerUrl("--forward", url, state_->options);
}

bool LiveForwarding::takeOption(int c, const option& entry, const char* value,
                                std::optional<std::string>& error) {
    // Relies on the submission's option codes forming one unbroken range; a code outside it is
    // left to the caller, with `error` untouched.
    if (c < kNoradOption || c > kLastServerOption)
        return false;
    // Only the first option is remembered, for finishOptions() to name if no URL was given: an
    // entry named "timeout" would give "--timeout goes with --forward".
    if (state_->firstOption.empty())
        state_->firstOption = std::string("--") + entry.name;
    error = takeServerOption(c, value ? value : "", state_->options);
    return true;
}

std::optional<std::string> LiveForwarding::finishOptions() {
    if (state_->options.urls.empty()) {
        if (!state_->firstOption.empty())
            return state_->firstOption + " goes with --forward";
        return std::nullopt;
    }
    return finishServerOptions("--forward", state_->options);
}

std::string LiveForwarding::help() const {
    return "\nWith --forward:\n" + serverOptionsHelp();
}

bool LiveForwarding::wanted() const {
    return !state_->options.urls.empty();
}

// Must run before start(), which takes the ledger path from here and would otherwise pass on an
// empty one.
void LiveForwarding::prepare() {
    if (!wanted())
        return;
    checkCacert(state_->options.cacert);
    state_->ledgerPath =
        state_->options.ledger.empty() ? submit::Ledger::defaultPath() : state_->options.ledger;
    state_->http.emplace();
}

void LiveForwarding::start(const std::string& csvPath, ForwardPrint print) {
    if (!wanted())
        return;
    // Copied before `print` is moved into the report, because stop() and printSummary() print
    // through this copy.
    state_->print = print;
    state_->report = std::make_unique<ConsoleForwardReport>(std::move(print));
    const ServerOptions& f = state_->options;
    submit::ForwardSettings settings;
    settings.urls = f.urls;
    settings.station = f.station;
    settings.dryRun = f.dryRun;
    settings.csvPath = csvPath;
    settings.ledgerPath = state_->ledgerPath;
    settings.timeout = f.timeout;
    // The poster factory holds the options by reference. That stays valid because State is on the
    // heap and is not moved, and the options must not change from here on.
    state_->forwarder = std::make_unique<submit::Forwarder>(
        settings,
        [&f](std::function<bool()> abandon) {
            return submit::makeSystemPoster({f.cacert, f.timeout, std::move(abandon)});
        },
        *state_->report);
    state_->forwarder->start();
}

void LiveForwarding::rowsAppended(std::uint64_t dataRows) {
    if (state_->forwarder)
        state_->forwarder->rowsAppended(dataRows);
}

void LiveForwarding::stop(Waiter& waiter) {
    submit::Forwarder* forwarder = state_->forwarder.get();
    if (!forwarder)
        return;
    // Comes before pending(), so the numbers shown are those left once stopping has begun.
    forwarder->beginStop();
    const std::vector<std::int64_t> left = forwarder->pending();
    const std::vector<std::string>& urls = state_->options.urls;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (left[i] > 0)
            state_->print.lines(cli::summaryLines(
                "forwarding: ", {std::to_string(left[i]) + " frames still to send to " +
                                     submit::urlForMessages(urls[i]),
                                 "up to " + secondsText(state_->options.timeout) +
                                     " s; Ctrl+C again to stop now"}));
    }
    using Clock = std::chrono::steady_clock;
    // Alternates between checking whether the forwarder has ended, with a deadline of now, and
    // giving the waiter up to 50 ms to see a stop request. Both ends of the loop store the counts
    // for the summary.
    while (!forwarder->waitEnded(Clock::now())) {
        if (waiter.stopAsked(Clock::now() + std::chrono::milliseconds(50))) {
            state_->print.note("forwarding stopped");
            // A request the system is slow to give up is not waited for.
            state_->counts = forwarder->stopNow(std::chrono::milliseconds(500));
            // If the forwarder is still running after the half second, the destructor is told not
            // to destroy it; the summary uses the counts stopNow() returned.
            if (!forwarder->ended())
                abandoned_ = true;
            return;
        }
    }
    state_->counts = forwarder->stop();
}

// Needs stop() to have run first once forwarding has started, as the counts are empty until then.
// A capture that forwards nothing counts as complete.
bool LiveForwarding::printSummary() {
    if (!state_->forwarder)
        return true;
    return printForwardSummary(state_->options.urls, state_->options.dryRun, state_->counts,
                               state_->print);
}

} // namespace kisshex::cli
