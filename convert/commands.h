// The two commands, from the open-file dialog to the status line, written once against the
// view operations. A failure throws (IoError for file operations) and leaves the views as
// they were at that moment; every file the command opened is closed on the way out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "view_ops.h"

namespace kisshex {

inline constexpr std::string_view kVersion = "v0.3b";
inline constexpr std::string_view kKssFilter = "Kiss files (*.kss)|*.KSS";
inline constexpr std::string_view kTxtFilter = "txt files (*.txt)|*.txt";
inline constexpr int kFramesViewHeight = 113;

/// The state the commands share between runs.
struct CommandState {
    std::string StartDir;    // every .HEX file goes here
    std::string HexFileName; // the KSS command keeps the full path, the TXT command the name
    std::int64_t FrameCount = 0;
    std::int64_t DataLineCount = 0;
};

/// .KSS capture to .HEX file, with the frames, the .HEX lines and the decoded text shown.
void runKssCommand(ViewOps& view, CommandState& state);

/// kiss2hex text file to .HEX file, with the data lines and the .HEX lines shown. The text
/// view, the frames view's height and the HEX view's visibility are left alone.
void runTxtCommand(ViewOps& view, CommandState& state);

/// The KSS command's status line for a .HEX file of `lines` lines.
std::string kssStatusLine(std::string_view hexPath, std::int64_t lines);

/// The error box's text for a message: a "." is added unless the message is empty or ends in
/// a character that sorts at or before ".".
std::string errorBoxText(std::string_view message);

} // namespace kisshex
