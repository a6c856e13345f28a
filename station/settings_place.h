// Where and how each system keeps the settings file (posix/, win32/).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex::station {

/// The user's folder for this program's settings, without a separator at its end.
std::string settingsFolder();
/// The whole file, or nothing when it is missing; throws IoError when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
/// Puts `text` in place of the file at `path` at once (written beside it and renamed over it),
/// making the folders on the way; throws IoError.
void replaceFile(const std::string& path, std::string_view text);

} // namespace kisshex::station
