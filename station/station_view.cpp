#include "station_view.h"

#include "server_url.h"

namespace kisshex::station {

namespace {

// An attempt's outcome in a word or two: "503", "no connection".
std::string outcomeWord(const submit::PostResult* r) {
    if (!r)
        return "";
    switch (r->transport) {
    case submit::PostResult::Transport::Answered:
        return std::to_string(r->status);
    case submit::PostResult::Transport::NotReached:
        return "no connection";
    case submit::PostResult::Transport::Unknown:
        return "no answer";
    case submit::PostResult::Transport::Unsendable:
        return "certificate refused";
    }
    return "";
}

std::string inBrackets(const submit::PostResult* r) {
    const std::string word = outcomeWord(r);
    return word.empty() ? "" : " (" + word + ")";
}

std::string waitWords(int seconds) {
    if (seconds >= 60 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + " min";
    return std::to_string(seconds) + " s";
}

} // namespace

std::string fateWords(Fate fate, const submit::PostResult* result, int seconds) {
    switch (fate) {
    case Fate::Waiting:
        return "waiting";
    case Fate::WouldSend:
        return "would send";
    case Fate::Sent:
        return "sent " + outcomeWord(result);
    case Fate::AlreadySent:
        return "already sent";
    case Fate::Retrying:
        return "retry in " + waitWords(seconds) + inBrackets(result);
    case Fate::RetryingLater:
        return "retrying every " + waitWords(seconds) + inBrackets(result);
    case Fate::SetAside:
        return "set aside, retrying every " + waitWords(seconds) + inBrackets(result);
    case Fate::Left:
        return "left";
    case Fate::Unknown:
        return "unknown: no answer";
    case Fate::Refused:
        if (result && result->transport == submit::PostResult::Transport::Unsendable)
            return outcomeWord(result);
        return "refused " + outcomeWord(result);
    case Fate::Unrecorded:
        return "sent " + outcomeWord(result) + ", not in the ledger";
    case Fate::NoNoradId:
        return "not sent: no NORAD ID";
    case Fate::Empty:
        return "not sent: empty";
    }
    return "";
}

std::optional<std::string> fateMessage(const ServerEvent& e) {
    using submit::describe;
    std::string text;
    switch (e.fate) {
    case Fate::Waiting:
    case Fate::WouldSend:
    case Fate::Sent:
    case Fate::AlreadySent:
    case Fate::Empty:
        return std::nullopt;
    case Fate::Retrying:
        text = describe(*e.result) + "; trying again in " + std::to_string(e.seconds) + " s";
        break;
    case Fate::RetryingLater:
        text = describe(*e.result) + "; trying again every " + std::to_string(e.seconds) +
               " s, the frames after it waiting while the server takes none";
        break;
    case Fate::SetAside:
        text = describe(*e.result) +
               "; the server takes the next frame: this one is set aside and tried again every " +
               std::to_string(e.seconds / 60) + " minutes";
        break;
    case Fate::Left:
        text = (e.result ? describe(*e.result) + "; " : "") + "left for kisshex-cli --submit";
        break;
    case Fate::Unknown:
        text = "outcome unknown: " + describe(*e.result) +
               "; not in the ledger, so --submit sends it again";
        break;
    case Fate::Refused:
        text = "failed: " + describe(*e.result);
        break;
    case Fate::Unrecorded:
        text = "accepted (HTTP " + std::to_string(e.result->status) +
               ") but the ledger could not be written: " + std::string(e.error) +
               " Forwarding to this server stops here";
        break;
    case Fate::NoNoradId:
        text = "not sent: no NORAD ID (no --norad-rule matches it, and no --norad)";
        break;
    }
    return serverEventLine(e, text);
}

std::string serverEventLine(const ServerEvent& e, std::string_view text) {
    return "forward to " + submit::urlForMessages(e.url) + ": " + e.frame.file + " " +
           e.frame.frame.where + " (" + e.frame.timestamp + "): " + std::string(text);
}

std::int64_t rowOf(std::string_view where) {
    constexpr std::string_view kLine = "line ";
    if (!where.starts_with(kLine))
        return -1;
    std::int64_t line = 0;
    for (char c : where.substr(kLine.size())) {
        if (c < '0' || c > '9')
            return -1;
        line = line * 10 + (c - '0');
    }
    return line - 2;
}

} // namespace kisshex::station
