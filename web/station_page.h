// The status page beside a station's console (--http): a board that hears the session as the
// console does, and a server that answers from it on the address given. One implementation per
// system: posix/ serves it (web/), win32/ has none, its programs having their window.
#pragma once

#include <memory>
#include <string>

#include "station_session.h"
#include "station_view.h"

namespace kisshex::cli {

class StatusPage {
public:
    virtual ~StatusPage() = default;
    /// What the session tells the page.
    virtual station::StationView& view() = 0;
    /// Listens, before the session is prepared, and reads `session`'s counters from then on;
    /// the line that says where. Throws std::runtime_error with the message when it cannot.
    virtual std::string serve(station::StationSession& session) = 0;
    /// The session is prepared: its source can be named.
    virtual void prepared(const station::StationSession& session) = 0;
    /// Stops serving; called before the session ends.
    virtual void stop() = 0;
};

/// The page `settings.http` asks for, or nothing when none is. Throws std::runtime_error with
/// the message where the system serves none.
std::unique_ptr<StatusPage> makeStatusPage(const station::StationSettings& settings);

} // namespace kisshex::cli
