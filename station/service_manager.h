// The service manager a station runs under, when it runs as a service: systemd's notification
// of readiness, state and liveness (sd_notify). Run otherwise, it hears nothing.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kisshex::station {

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    /// Sends newline-separated assignments ("READY=1\nSTATUS=..."); nothing when no manager
    /// listens.
    virtual void notify(const std::string& state) = 0;
    /// The time within which the manager wants to hear WATCHDOG=1, when it watches this process.
    virtual std::optional<std::chrono::microseconds> watchdog() = 0;
};

/// The system's: systemd's on Linux, none elsewhere.
std::unique_ptr<ServiceManager> systemServiceManager();

} // namespace kisshex::station
