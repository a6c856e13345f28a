/*
 * Joins a StatusBoard to a StatusServer for one session. serve() gives the board a way to read the
 * session before the server starts, so the first request can be answered. That function holds the
 * session by reference, so stop() has to come while the session still exists.
 */
#include "station_page.h"

namespace kisshex::web {

StatusPage::StatusPage(const station::StationSettings& settings)
    : address_(settings.http), board_(settings) {}

StatusPage::~StatusPage() = default;

std::string StatusPage::serve(station::StationSession& session) {
    board_.setState([&session] {
        return SessionState{session.captureCounts(), session.serverCounts(), session.link()};
    });
    server_ = std::make_unique<StatusServer>(address_, station::httpAddress(address_), board_);
    if (server_->local())
        return "status page on " + server_->url() + " (this machine only)";
    return "status page on " + server_->url() + ": anyone who can reach this address can read it";
}

void StatusPage::prepared(const station::StationSession& session) {
    board_.setSourceName(session.sourceName());
}

void StatusPage::stop() {
    server_.reset();
}

// Null means that no address was set.
std::unique_ptr<StatusPage> makeStatusPage(const station::StationSettings& settings) {
    if (settings.http.empty())
        return nullptr;
    return std::make_unique<StatusPage>(settings);
}

} // namespace kisshex::web
