// What a file is to Windows, and how its paths are put together.
#pragma once

#include <cstdint>
#include <string_view>

namespace kisshex {

/// An open file: a HANDLE, kept as a number so that this header needs no <windows.h>; -1 is
/// INVALID_HANDLE_VALUE.
using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

/// The separator put between a folder and a name.
inline constexpr char kPathSeparator = '\\';
/// The characters after which a path's last name starts: the folder separator and the drive's
/// colon, and "/", which the system takes as a separator too.
inline constexpr std::string_view kNameStarts = "\\:/";

} // namespace kisshex
