// The window program's own arguments: at most one FILE to open as if chosen in the dialog,
// --help and --version. Qt's options (-platform, -style ...) are left for Qt. Everything is
// decided before Qt starts, so that answers and usage errors need no display.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kisshex::app {

struct Arguments {
    std::optional<std::string> file; // as given
};

/// Reads argv; returns the exit status when the program is to stop here (0 after --help or
/// --version on `out`, 2 after a usage error on `err`), or nothing to go on with `arguments`.
std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments, std::FILE* out,
                                  std::FILE* err);

} // namespace kisshex::app
