// kisshex.exe --station [OPTIONS] [--start]: the station window's settings from the settings
// file, with the options of kisshex-cli's capture and forwarding in place of what they name, as
// the core's one option parser reads them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings_file.h"
#include "station_settings.h"

namespace kisshex::win32 {

/// Whether the arguments ask for the station window.
bool asksForStation(const std::vector<std::string>& args);

/// What the command line comes to before the window shows.
struct StationLaunch {
    std::optional<int> exitStatus; // the program ends here: 0 after --help, 2 after a usage error
    std::string message;           // what it says then
    station::StationSettings settings;
    std::vector<std::string> notes; // what went wrong with the settings file
    station::SettingsSeen seen;     // the settings file as read
    bool start = false;
};

/// Reads the settings file at `settingsPath`, then `args` (UTF-8, without the program's name).
StationLaunch readStationLaunch(const std::vector<std::string>& args,
                                const std::string& settingsPath);

} // namespace kisshex::win32
