// The frames of an input file to submit, each with its reception time.
//
// - A frame log (.csv, from a live capture): every row with kiss_command 0 is a frame and takes
//   its time_utc; other rows are not frames. The header must be there and every row whole.
// - A capture (.KSS, and any name not listed here): split by the KSS command's frame reader. A
//   frame whose type byte has the low nibble 9 is a timestamp frame: its 8 bytes (escapes
//   undone) are the reception time in milliseconds since 1970, big-endian, for the data frames
//   (low nibble 0) after it. Frames with other low nibbles are TNC commands, not frames.
// - A .HEX file (lines of byte groups) or a kiss2hex .txt dump (its data lines, uppercased as
//   the TXT command does, must be byte groups) holds no times.
// Frames without a time of their own take `fallback` (--time); with none, the file is refused.
// A file that cannot be read whole as above is refused as a whole, nothing of it submitted.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame_log.h"

namespace kisshex::submit {

/// A file's content that cannot be submitted; the message names the line or frame.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class InputKind { FrameLog, Capture, HexFile, TextDump };

/// By the name's extension in any case: .csv, .hex, .txt, anything else a capture.
InputKind inputKindOf(std::string_view path);

struct SubmitFrame {
    Millis received = 0;
    std::string plain; // escapes undone, as in the .HEX line
    std::string where; // "line 12" or "frame 3", for messages
};

/// The frames of `path` to submit, in file order. Throws IoError when the file cannot be read,
/// InputError when its content cannot be submitted.
std::vector<SubmitFrame> loadFrames(const std::string& path, InputKind kind,
                                    std::optional<Millis> fallback);

/// The frames of a capture as the KSS command reads them: the type byte and the data with
/// escapes undone. The one place where submission meets the frame reader.
void readCaptureFrames(
    const std::string& path,
    const std::function<void(unsigned char type, std::string_view plain)>& onFrame);

} // namespace kisshex::submit
