// kisshex-cli --connect, --agw and --serial: a live capture from a TNC. The options, the messages
// and the summary the user reads, around the live library's capture loop.
#pragma once

#include <getopt.h>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex {

/// The usage of the live capture.
std::string liveUsage();
/// The help of the live capture; its serial examples and stop keys are the system's.
std::string liveHelp();

/// The live capture's long options, ending in the all-zero entry.
std::vector<option> liveOptionTable();

/// The whole run of kisshex-cli --connect; returns the exit status.
int liveCaptureMain(int argc, char** argv);

} // namespace kisshex
