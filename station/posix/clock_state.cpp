#include "clock_state.h"

#include <sys/timex.h>

namespace kisshex::station {

namespace {

// The kernel keeps STA_UNSYNC set, and its estimate of the error at the most, until a time
// daemon (systemd-timesyncd, chrony, ntpd) disciplines the clock. timedatectl reads the error
// alone, since a daemon may leave the flag set on purpose (to keep the kernel off a local-time
// RTC): both are asked, so that the two never disagree.
constexpr long kMaxErrorUnsynced = 16000000; // µs: the kernel's limit

class KernelClock : public ClockState {
public:
    ClockSync sync() override {
        timex t{};
        t.modes = 0; // read only: no privilege needed
        if (::adjtimex(&t) == -1)
            return ClockSync::Unknown;
        return (t.status & STA_UNSYNC) && t.maxerror >= kMaxErrorUnsynced
                   ? ClockSync::NotSynchronised
                   : ClockSync::Synchronised;
    }
};

} // namespace

std::unique_ptr<ClockState> systemClockState() {
    return std::make_unique<KernelClock>();
}

} // namespace kisshex::station
