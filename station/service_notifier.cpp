#include "service_notifier.h"

#include "window_words.h"

namespace kisshex::station {

ServiceNotifier::ServiceNotifier(ServiceManager& manager, StationSession& session)
    : manager_(manager), session_(session), watchdog_(manager.watchdog()) {}

std::optional<LiveClock::duration> ServiceNotifier::beatEvery() const {
    if (!watchdog_)
        return std::nullopt;
    // Twice within the manager's time, as systemd asks.
    return std::chrono::duration_cast<LiveClock::duration>(*watchdog_ / 2);
}

std::string ServiceNotifier::status() const {
    return serviceStatusText(session_.link(), session_.captureCounts(), session_.serverCounts(),
                             serverUrls(session_.settings()), session_.settings().dryRun);
}

void ServiceNotifier::ready() {
    shown_ = status();
    manager_.notify("READY=1\nSTATUS=" + shown_);
}

void ServiceNotifier::beat() {
    std::string message;
    if (watchdog_)
        message = "WATCHDOG=1";
    if (std::string now = status(); now != shown_) {
        shown_ = std::move(now);
        message += (message.empty() ? "STATUS=" : "\nSTATUS=") + shown_;
    }
    if (!message.empty())
        manager_.notify(message);
}

void ServiceNotifier::stopping() {
    manager_.notify("STOPPING=1\nSTATUS=" + status());
}

void ServiceNotifier::failed(const std::string& why) {
    manager_.notify("STATUS=" + why);
}

} // namespace kisshex::station
