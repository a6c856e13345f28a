#include "window_words.h"

#include "files.h"
#include "server_url.h"

namespace kisshex::station {

namespace {

std::string joined(const std::vector<std::string>& items, const char* between = ", ") {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : between) + item;
    return text;
}

std::string n(std::int64_t value) {
    return std::to_string(value);
}

std::string frames(std::int64_t count) {
    return n(count) + (count == 1 ? " frame" : " frames");
}

// "12 to URL", per server that has any.
std::vector<std::string> waitingPerServer(const std::vector<std::int64_t>& pending,
                                          const std::vector<std::string>& urls) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < pending.size() && i < urls.size(); ++i) {
        if (pending[i] > 0)
            items.push_back(n(pending[i]) + " to " + submit::urlForMessages(urls[i]));
    }
    return items;
}

} // namespace

std::string stationCaption(const std::string& csvPath) {
    std::string caption = "Kisshex Station";
    if (csvPath.empty())
        return caption;
    std::string name = csvPath.substr(csvPath.find_last_of(kNameStarts) + 1);
    if (name.size() > 4 && name.ends_with(".csv"))
        name.resize(name.size() - 4);
    return caption + " - " + name;
}

std::string linkText(const LinkState& link) {
    if (link.kind == LinkState::Kind::Idle || link.words.empty())
        return "not started";
    if (link.clock == ClockSync::NotSynchronised)
        return link.words + "; system clock not synchronised";
    return link.words;
}

std::string clockNotSynchronisedText() {
    return "the system clock is not synchronised (no time source has set it yet): the frames "
           "are recorded with its time, which may be wrong, until it is";
}

std::string clockSynchronisedText() {
    return "the system clock is synchronised now";
}

std::string serviceStatusText(const LinkState& link, const CaptureCounts& capture,
                              const std::vector<ServerCounts>& servers,
                              const std::vector<std::string>& urls, bool dryRun) {
    std::string text;
    switch (link.kind) {
    case LinkState::Kind::Idle:
        text = "starting";
        break;
    case LinkState::Kind::Connected:
        text = link.words == "open" ? link.place + " open" : "connected to " + link.place;
        break;
    case LinkState::Kind::Connecting:
    case LinkState::Kind::Waiting:
    case LinkState::Kind::Stopped:
        text = link.words;
        break;
    case LinkState::Kind::Lost:
    case LinkState::Kind::Unavailable:
        text = link.place + ": " + link.words;
        break;
    }
    text += "; " + n(static_cast<std::int64_t>(capture.frames)) + " frames";
    if (link.clock == ClockSync::NotSynchronised)
        text += "; system clock not synchronised";
    // Before forwarding has begun, every server with nothing yet.
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const ServerCounts counts = i < servers.size() ? servers[i] : ServerCounts{};
        // The host says which server; the whole URL only where two share one.
        std::string name(submit::urlHost(urls[i]));
        for (std::size_t j = 0; j < urls.size(); ++j) {
            if (j != i && submit::urlHost(urls[j]) == submit::urlHost(urls[i]))
                name = submit::urlForMessages(urls[i]);
        }
        const submit::ForwardCounts& f = counts.counts;
        text += "; " + name + ": " + n(f.sent) + (dryRun ? " to send, " : " sent, ") +
                n(counts.waiting) + " waiting";
        if (f.failed > 0)
            text += ", " + n(f.failed) + " failed";
        if (f.unknown > 0)
            text += ", " + n(f.unknown) + " unknown";
        if (!f.answering)
            text += ", not answering";
    }
    return text;
}

std::string countersText(const CaptureCounts& c, const std::vector<ServerCounts>& servers,
                         const std::vector<std::string>& urls, bool dryRun) {
    std::vector<std::string> parts = {"frames " + n(static_cast<std::int64_t>(c.frames)) +
                                      ", bytes received " + n(static_cast<std::int64_t>(c.bytes)) +
                                      ", reconnections " +
                                      n(static_cast<std::int64_t>(c.reconnections))};
    for (std::size_t i = 0; i < servers.size() && i < urls.size(); ++i) {
        const submit::ForwardCounts& f = servers[i].counts;
        std::vector<std::string> items;
        if (dryRun) {
            items = {n(f.sent) + " to send", n(servers[i].waiting) + " waiting"};
        } else {
            items = {n(f.sent) + " sent", n(servers[i].waiting) + " waiting",
                     n(f.failed) + " failed", n(f.unknown) + " unknown"};
        }
        if (f.alreadySent > 0)
            items.push_back(n(f.alreadySent) + " already sent");
        if (f.retrying > 0)
            items.push_back(n(f.retrying) + " set aside");
        if (f.left > 0)
            items.push_back(n(f.left) + " left");
        if (f.noNoradId > 0)
            items.push_back(n(f.noNoradId) + " without a NORAD ID");
        if (f.ledgerFailed)
            items.push_back("the ledger failed: nothing more sent");
        else if (!f.answering)
            items.push_back("not answering");
        else if (!dryRun && f.sent + f.failed + f.unknown > 0)
            items.push_back("answering");
        parts.push_back(submit::urlForMessages(urls[i]) + ": " + joined(items));
    }
    return joined(parts, "  |  ");
}

std::int64_t framesWaiting(const std::vector<std::int64_t>& pending) {
    std::int64_t total = 0;
    for (std::int64_t p : pending)
        total += p;
    return total;
}

std::string stopQuestion(const std::vector<std::int64_t>& pending,
                         const std::vector<std::string>& urls, const std::string& csvPath,
                         std::chrono::milliseconds timeout) {
    return frames(framesWaiting(pending)) +
           " still wait to be sent: " + joined(waitingPerServer(pending, urls)) +
           ".\n\nWait for them (at most " + secondsText(timeout) + " s), or leave them in " +
           csvPath +
           " to be sent later with \"Send what is left\" or kisshex-cli --submit? Nothing is "
           "lost either way.";
}

std::string waitingText(const std::vector<std::int64_t>& pending,
                        const std::vector<std::string>& urls) {
    const std::int64_t total = framesWaiting(pending);
    if (total == 0)
        return "every frame is sent";
    return frames(total) + " still to send: " + joined(waitingPerServer(pending, urls));
}

std::string leftProgressText(const LeftSender::Progress& p) {
    return "sending what is left: " + n(p.done) + " of " + n(p.total);
}

std::vector<std::string> leftSummary(const std::vector<std::string>& urls,
                                     const std::vector<submit::SubmitCounts>& counts, bool dryRun) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < counts.size() && i < urls.size(); ++i) {
        const submit::SubmitCounts& c = counts[i];
        std::vector<std::string> items;
        if (dryRun)
            items = {n(c.sent) + " to send", n(c.alreadySent) + " skipped as already sent"};
        else
            items = {n(c.sent) + " sent", n(c.alreadySent) + " skipped as already sent",
                     n(c.unknown) + " unknown", n(c.failed) + " failed"};
        if (c.passedOver > 0)
            items.push_back(n(c.passedOver) + " refused before, passed over");
        if (c.noNoradId > 0)
            items.push_back(n(c.noNoradId) + " without a NORAD ID not sent");
        if (c.notTried > 0)
            items.push_back(n(c.notTried) + " not tried (stopped)");
        if (c.changedNotSent > 0)
            items.push_back(n(c.changedNotSent) + " not sent (file changed)");
        lines.push_back((dryRun ? "dry run, what is left to " : "sent what is left to ") +
                        submit::urlForMessages(urls[i]) + ": " + joined(items));
    }
    return lines;
}

} // namespace kisshex::station
