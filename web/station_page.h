// The status page beside a station's console or window (--http, the Status page field): a board
// that hears the session as the front end does, and a server that answers from it on the
// address given.
#pragma once

#include <memory>
#include <string>

#include "station_session.h"
#include "station_view.h"
#include "status_board.h"
#include "status_server.h"

namespace kisshex::web {

class StatusPage {
public:
    explicit StatusPage(const station::StationSettings& settings);
    ~StatusPage();

    /// What the session tells the page.
    station::StationView& view() { return board_; }
    /// Listens, before the session is prepared, and reads `session`'s counters from then on;
    /// the line that says where. Throws StatusServerError with the message when it cannot.
    std::string serve(station::StationSession& session);
    /// The session is prepared: its source can be named.
    void prepared(const station::StationSession& session);
    /// Stops serving; called before the session ends.
    void stop();

private:
    std::string address_;
    StatusBoard board_;
    std::unique_ptr<StatusServer> server_;
};

/// The page `settings.http` asks for, or nothing when none is.
std::unique_ptr<StatusPage> makeStatusPage(const station::StationSettings& settings);

} // namespace kisshex::web
