// What a file is to a POSIX system, and how its paths are put together.
#pragma once

#include <string_view>

namespace kisshex {

/// An open file: a descriptor.
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;

/// The separator put between a folder and a name.
inline constexpr char kPathSeparator = '/';
/// The characters after which a path's last name starts.
inline constexpr std::string_view kNameStarts = "/";

} // namespace kisshex
