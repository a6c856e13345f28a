#include "service_manager.h"

#include <cstdint>
#include <systemd/sd-daemon.h>

namespace kisshex::station {

namespace {

class Systemd : public ServiceManager {
public:
    void notify(const std::string& state) override {
        // Not run by systemd, or it went away: there is no one to tell.
        (void)sd_notify(0, state.c_str());
    }
    std::optional<std::chrono::microseconds> watchdog() override {
        std::uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
            return std::nullopt;
        return std::chrono::microseconds(usec);
    }
};

} // namespace

std::unique_ptr<ServiceManager> systemServiceManager() {
    return std::make_unique<Systemd>();
}

} // namespace kisshex::station
