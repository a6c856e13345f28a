// The two commands, from the chosen path to the status line, written once against the view
// operations. A failure throws (IoError for file operations) and leaves the views as they were
// at that moment; every file the command opened is closed on the way out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "io_error.h"
#include "view_ops.h"

namespace kisshex {

/// A file no .HEX file may be written over, and what the refusal says.
struct ProtectedFile {
    FileId id;
    std::string message;
};

/// The state the commands share between runs.
struct CommandState {
    std::string StartDir; // every .HEX file goes here
    /// Why StartDir could not be read at start-up, if it could not: no .HEX file is made then.
    std::optional<IoError> startDirUnknown;
    std::string HexFileName; // the KSS command keeps the full path, the TXT command the name
    std::int64_t FrameCount = 0;
    std::int64_t DataLineCount = 0;
    /// The KSS command keeps data frames only (low nibble of the command byte 0, any port).
    bool dataOnly = false;
    /// Frames of the last KSS command whose command byte's low nibble is 9: the timestamp frames
    /// that decoders write before each data frame, whether kept or not.
    std::int64_t timestampFrames = 0;
    /// Besides the input itself, which is always refused as a .HEX path.
    std::vector<ProtectedFile> protectedFiles;
};

/// .KSS capture at `path` to .HEX file, with the frames, the .HEX lines and the decoded text
/// shown. Memory does not grow with the capture beyond what the view keeps.
void runKssCommand(ViewOps& view, CommandState& state, const std::string& path);

/// kiss2hex text file at `path` to .HEX file, with the data lines and the .HEX lines shown. The
/// text view, the frames view's height and the working directory are left alone.
void runTxtCommand(ViewOps& view, CommandState& state, const std::string& path);

/// The KSS command's status line for a .HEX file of `lines` lines.
std::string kssStatusLine(std::string_view hexPath, std::int64_t lines);

} // namespace kisshex
