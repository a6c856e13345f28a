// .HEX writer: where the .HEX file goes, what it is called, and the writing pass that turns
// stored KISS frames into .HEX lines.
//
// A .HEX file holds one frame per line, every byte as two uppercase hexadecimal digits and a
// space, each line ending in CR LF, the KISS escapes undone (unescapeInPlace).
#pragma once

#include <string>
#include <string_view>

#include "file_io.h"
#include "frame_reader.h"

namespace kisshex {

inline constexpr char kPathSeparator = '/';

/// The .HEX name for an input path: its name without directory, cut at the last "." and
/// followed by ".HEX".
std::string hexFileName(std::string_view inputPath);

/// `startDir`, one separator and `name`; the separator is added whatever `startDir` ends with.
std::string joinStartDir(std::string_view startDir, std::string_view name);

/// Replaces `line` with the .HEX line of one stored frame, without the line end.
void hexLine(std::string_view stored, std::string& line);

/// Writes the .HEX line of one stored frame at `out`, which must have room for 3 bytes per
/// stored byte and one more; returns the end of what was written.
char* putHexLine(std::string_view stored, char* out);

/// Writes one .HEX line per frame of the store and closes the file.
void writeHexFile(const FrameStore& frames, TextWriter& out);

} // namespace kisshex
