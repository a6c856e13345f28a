// What a station running as a service tells its manager: ready once prepared, its state in a
// line whenever that changes, that it is alive from the capture's loop (so that a hung loop
// is restarted, frames or none), and that it is stopping.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "service_manager.h"
#include "station_session.h"

namespace kisshex::station {

class ServiceNotifier {
public:
    ServiceNotifier(ServiceManager& manager, StationSession& session);

    /// How often the capture's loop must beat for the watchdog, or nothing when not watched.
    std::optional<LiveClock::duration> beatEvery() const;

    void ready();
    /// From the capture's loop: alive, and the state when it changed.
    void beat();
    void stopping();
    /// The session could not start: why, for the manager's status.
    void failed(const std::string& why);

private:
    std::string status() const;

    ServiceManager& manager_;
    StationSession& session_;
    std::optional<std::chrono::microseconds> watchdog_;
    std::string shown_;
};

} // namespace kisshex::station
