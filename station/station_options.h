// The options of a station as every front end takes them, with getopt_long: kisshex-cli's live
// capture (--connect, --agw, --serial and forwarding), and the station window started with them
// (kisshex --station ... [--start]). A front end adds options of its own (--print-frames,
// --start) and is told of each it is given.
//
// As getopt_long reads them: --name VALUE or --name=VALUE, in any order, an unambiguous prefix
// of a name (--lat), a value that starts with "-" (--longitude -8.95564), "--" ending them. The
// usage errors name the option and say what it takes, word for word as kisshex-cli has always
// given them.
#pragma once

#include <functional>
#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "station_settings.h"

namespace kisshex::station {

/// An option of the front end's own.
struct FrontEndOption {
    const char* name;
    bool takesValue;
    /// Takes the option (its value, or nothing); the usage error's message, or nothing.
    std::function<std::optional<std::string>(const char* value)> take;
};

struct OptionsRead {
    std::optional<std::string> usageError; // the message; nothing when the options are whole
    int sources = 0;                       // how many of --connect, --agw, --serial were given
    std::vector<std::string> given;        // the options read, by full name ("--agw", "-o")
};

/// Reads `argv` into `settings` (which keeps what no option changes). With `sourceNeeded`, one
/// source must be given (the command line's live capture); without it, none may be (a window
/// that opens with fields filled). FILE arguments are a usage error.
OptionsRead readStationOptions(int argc, char** argv, StationSettings& settings,
                               const std::vector<FrontEndOption>& own, bool sourceNeeded);

/// Takes one of the options a station forwards with, by its long name ("norad", "norad-rule",
/// "callsign", "latitude", "longitude", "locator", "grid", "dry-run", "ledger", "timeout",
/// "cacert"); the usage error's message when its value is wrong.
std::optional<std::string> takeServerOption(std::string_view name, std::string_view value,
                                            StationSettings& settings);

/// The option that names a source kind: "--connect", "--agw", "--serial".
std::string sourceOption(SourceKind kind);

/// The long options with the front end's own, ending in the all-zero entry, as getopt_long
/// takes them (kisshex-cli tells its ways apart by them).
std::vector<option> stationOptionTable(const std::vector<FrontEndOption>& own);

} // namespace kisshex::station
