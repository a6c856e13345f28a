// The station window's settings between runs: one INI file with the same keys on both systems,
// written only when the user starts a capture or changes a setting.
//
// The keys (groups before the "/"): source/kind (kiss-tcp, agw, serial), source/address,
// source/device, source/baud, source/rtscts, source/tnc-init, capture/folder, capture/name,
// capture/split-after (90s, 10m, 1h; empty: never),
// station/callsign, station/latitude, station/longitude, station/locator, station/grid,
// station/norad, station/norad-rules (the rules as --norad-rule takes them, separated by
// spaces), station/dry-run, station/ledger, station/timeout (seconds), page/http (the status
// page's [HOST:]PORT, only written when set), and servers/size with servers/N/url and
// servers/N/enabled for N from 1, as Qt's QSettings writes an array.
//
// The file is written as QSettings writes its INI format ([group] sections, "\" in array keys, a
// value in double quotes with \" and \\ inside when it holds what the format gives a meaning,
// UTF-8), so that the Qt window (through QSettings) and the Windows window (through IniFile
// here) read each other's. A value that is not one of its key's is reported and its default
// taken; a file that cannot be read, or is not INI, is reported and all defaults taken.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "station_settings.h"

namespace kisshex::station {

/// Keys ("group/key") and their values as text.
using SettingsKeys = std::map<std::string, std::string>;

SettingsKeys keysOf(const StationSettings& settings);
/// The settings the keys give; a missing key keeps the default, a value that is not one of the
/// key's adds a problem (naming the key) and keeps the default.
StationSettings settingsOf(const SettingsKeys& keys, std::vector<std::string>& problems);

/// The INI format as QSettings writes and reads it, for keys of the form above.
namespace ini {
std::string text(const SettingsKeys& keys);
/// The keys of `text`; nothing, with `error` set, when it is not such a file.
std::optional<SettingsKeys> parse(std::string_view text, std::string& error);
} // namespace ini

/// The settings file of this user: $XDG_CONFIG_HOME/kisshex/station.ini (or ~/.config/...) on
/// Linux, %APPDATA%\kisshex\station.ini on Windows (settings_place.cpp of each system).
std::string settingsFilePath();

/// The settings file as a window last read or wrote it: its text, or nothing when there was none.
using SettingsSeen = std::optional<std::string>;

/// Reads the file at `path` into settings: the defaults, with what went wrong in `problems`,
/// when it is missing (no problem then), unreadable or damaged. `seen`, when given, gets the
/// file as read.
StationSettings readSettingsFile(const std::string& path, std::vector<std::string>& problems,
                                 SettingsSeen* seen = nullptr);
/// Writes the file whole (through a file beside it of its own, renamed over it), making its
/// folder; writers of one file take turns. Throws IoError.
void writeSettingsFile(const std::string& path, const StationSettings& settings);
/// The same in place of the file `seen`: when another writer (a window, a service) has changed
/// it since, nothing is written, `seen` becomes what is there (so that the next write replaces
/// it) and the result is false.
bool writeSettingsFile(const std::string& path, const StationSettings& settings,
                       SettingsSeen& seen);
/// What a window says when writeSettingsFile found the file changed by another.
std::string settingsChangedText(const std::string& path);

} // namespace kisshex::station
