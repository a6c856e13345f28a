// Where and how each system keeps the settings file (posix/, win32/).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kisshex::station {

/// The user's folder for this program's settings, without a separator at its end.
std::string settingsFolder();
/// The whole file, or nothing when it is missing; throws IoError when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);
/// The file as a writer finds it: its text, or nothing when there is none.
using FileText = std::optional<std::string>;

/// Puts `text` in place of the file at `path` at once (written beside it under a name of its
/// own and renamed over it), making the folders on the way. Writers of one file take turns (a
/// lock on PATH.lock), and `stillAsSeen`, when given, is asked within the turn with the file as
/// it is: false leaves it so and returns false. Throws IoError.
bool replaceFile(const std::string& path, std::string_view text,
                 const std::function<bool(const FileText& now)>& stillAsSeen = {});

} // namespace kisshex::station
