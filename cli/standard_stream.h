// Standard output and standard error written straight to the system, for the threads that print
// a live capture's lines (posix/, win32/): one blocking write each call, which a stalled reader
// holds up, so no thread that records or stops calls it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kisshex::cli {

enum class StandardStream { Output, Error };

/// Writes some of `size` bytes: how many, or nothing when the write failed.
std::optional<std::size_t> writeStandard(StandardStream stream, const char* data, std::size_t size);

/// Writes 8-bit text of the commands (the decoded text, Windows Latin-1 as the window shows it)
/// to standard output through the C library's buffer: as it is to a file or a pipe, and on a
/// Windows console as the characters the window shows.
void printCodePageText(std::string_view text);

} // namespace kisshex::cli
