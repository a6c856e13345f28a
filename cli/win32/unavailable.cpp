// What the Windows build of kisshex-cli does not do yet: a live capture.

#include <string>

#include "live_capture_main.h"
#include "terminal.h"

namespace kisshex {

int liveCaptureMain(int, char**) {
    cli::report("--connect is not available on Windows yet");
    return 2;
}

} // namespace kisshex
