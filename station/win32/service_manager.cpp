#include "service_manager.h"

namespace kisshex::station {

namespace {

// A Windows service speaks to its manager through a service main of its own, which kisshex-cli
// has not: run from a console or the task scheduler, nothing listens.
class NoManager : public ServiceManager {
public:
    void notify(const std::string&) override {}
    std::optional<std::chrono::microseconds> watchdog() override { return std::nullopt; }
};

} // namespace

std::unique_ptr<ServiceManager> systemServiceManager() {
    return std::make_unique<NoManager>();
}

} // namespace kisshex::station
