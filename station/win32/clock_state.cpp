#include "clock_state.h"

namespace kisshex::station {

namespace {

// Windows keeps its clock from the board's own through a restart and offers no call that says
// whether its time service has set it since: nothing is said.
class UntoldClock : public ClockState {
public:
    ClockSync sync() override { return ClockSync::Unknown; }
};

} // namespace

std::unique_ptr<ClockState> systemClockState() {
    return std::make_unique<UntoldClock>();
}

} // namespace kisshex::station
