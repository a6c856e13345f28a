// kisshex-cli --submit: sends the frames of captures and frame logs to a telemetry server.
#pragma once

#include <getopt.h>
#include <vector>

namespace kisshex {

/// The submission's long options, ending in the all-zero entry.
std::vector<option> submitOptionTable();

/// Parses the submission's options, runs it and returns the exit status: 0 when every frame
/// was sent or already sent, 1 when any file was refused or any frame failed, is unknown or
/// was not tried, 2 for a usage error.
int runSubmitCommand(int argc, char** argv);

} // namespace kisshex
