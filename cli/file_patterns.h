// FILE arguments with wildcards (* and ?) as each system's programs take them: a POSIX shell has
// expanded them already; on Windows the program expands them itself, as cmd leaves them.
#pragma once

#include <string>
#include <vector>

namespace kisshex::cli {

/// The files `arg` names: `arg` itself when it is no pattern, else the files whose names match
/// it, in order of name (folders left out), none when nothing matches.
std::vector<std::string> filesNamedBy(const std::string& arg);

} // namespace kisshex::cli
