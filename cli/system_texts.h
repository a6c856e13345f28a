// What kisshex-cli says differently on each system (posix/entry.cpp, win32/entry.cpp): how it
// names a serial line and is stopped, whether it takes --cacert, and how FILE may be given.
#pragma once

#include <string_view>

namespace kisshex {

/// "/dev/ttyUSB0, /dev/rfcomm0"; "COM5, \\.\COM12".
extern const std::string_view kSerialExamples;
/// What stops a live capture, to end a sentence.
extern const std::string_view kStopKeys;
/// Where the station window keeps its settings, as a user writes it.
extern const std::string_view kSettingsFileShown;
/// " [--cacert FILE]" where the HTTP client takes it, else nothing.
extern const std::string_view kCacertUsage;
/// The --help lines of --cacert, or nothing.
extern const std::string_view kCacertHelp;
/// The --help lines on how FILE and --help are given beyond a plain name, or nothing.
extern const std::string_view kFileArgumentsHelp;

} // namespace kisshex
