// kisshex-cli --connect, --agw and --serial: a live capture from a TNC, a front end over the
// station session. What it prints (the frames, the messages, the summary) and its own options
// (--print-frames, --frames, --seconds) are its; the station's options and what they do are the
// session's.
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

/// kisshex-cli --station [--settings FILE]: the station of a settings file, the window's by
/// default, with the live capture's options over it; the same run, messages and exit statuses.
std::string stationUsage();
std::string stationHelp();
int stationMain(int argc, char** argv);

} // namespace kisshex
