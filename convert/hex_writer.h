// .HEX writer: where the .HEX file goes, what it is called, and the writing pass that turns a
// capture's frames into .HEX lines.
//
// A .HEX file holds one frame per line, in capture order: the frame's plain bytes (escapes
// undone, kiss.h) as byte groups, each line ending in CR LF, the last one too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files.h"
#include "frame_reader.h"
#include "text_writer.h"

namespace kisshex {

/// The .HEX name for an input path: its name without directory (the part after the last of
/// kNameStarts), cut at the last "." and followed by ".HEX".
std::string hexFileName(std::string_view inputPath);

/// `startDir`, one kPathSeparator and `name`; the separator is added whatever `startDir` ends
/// with.
std::string joinStartDir(std::string_view startDir, std::string_view name);

/// Writes the .HEX line of a frame's plain bytes, with its line end.
void writeHexLine(TextWriter& out, std::string_view plain);

/// Which frames of a capture become .HEX lines: all of them, or the data frames only (low
/// nibble of the command byte 0, any port), leaving out the timestamp frames decoders add and
/// any TNC command.
enum class FrameKinds { All, DataOnly };

inline bool keepsFrame(FrameKinds kinds, std::uint8_t command) {
    return kinds == FrameKinds::All || (command & 0x0F) == 0;
}

/// A frame that decoders such as gr-satellites write before each data frame, holding its
/// reception time.
inline bool isTimestampCommand(std::uint8_t command) {
    return (command & 0x0F) == 9;
}

/// The writing pass: reads the frames of `capture` again up to `end`, writes one .HEX line per
/// frame of `kinds` and closes the file. A capture that changed since its frames were counted
/// fails with "Read beyond end of file" and leaves the .HEX file empty.
void writeHexFile(FileHandle& capture, const CaptureEnd& end, TextWriter& out,
                  FrameKinds kinds = FrameKinds::All);

} // namespace kisshex
