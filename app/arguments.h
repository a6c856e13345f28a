// The window program's own arguments: at most one FILE to open as if chosen in the dialog,
// --help and --version; or --station, the station window, with kisshex-cli's capture and
// forwarding options to fill its fields and --start to start at once. Qt's options (-platform,
// -style ...) are left for Qt. Everything is decided before Qt starts, so that answers and usage
// errors need no display.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "station_settings.h"

namespace kisshex::app {

struct Arguments {
    std::optional<std::string> file; // as given
    bool station = false;
    bool start = false;
    station::StationSettings stationOptions; // what the options set, over the defaults
    std::vector<std::string> given;          // the station's options given, by full name
    /// With --station, what Qt is given: the program and Qt's options, none of the station's
    /// (Qt would take --name as its own).
    std::vector<std::string> qtArguments;
};

/// Reads argv; returns the exit status when the program is to stop here (0 after --help or
/// --version on `out`, 2 after a usage error on `err`), or nothing to go on with `arguments`.
std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments, std::FILE* out,
                                  std::FILE* err);

} // namespace kisshex::app
