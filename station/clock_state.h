// Whether the system clock is set: a station without a clock of its own (a Raspberry Pi) stamps
// every frame with a wrong time until the network has set it, and the servers keep that time.
#pragma once

#include <memory>

namespace kisshex::station {

enum class ClockSync {
    Unknown,        // the system does not tell
    Synchronised,   // set from a time source and kept so
    NotSynchronised // the kernel says it is not (no time source has set it yet, or lost)
};

class ClockState {
public:
    virtual ~ClockState() = default;
    virtual ClockSync sync() = 0;
};

/// The system's own: on Linux the kernel's word (adjtimex), elsewhere Unknown.
std::unique_ptr<ClockState> systemClockState();

} // namespace kisshex::station
