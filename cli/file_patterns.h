// FILE arguments with wildcards (* and ?) as each system's programs take them: a POSIX shell has
// expanded them already; on Windows the program expands them itself, as cmd leaves them.
#pragma once

#include <string>
#include <vector>

namespace kisshex::cli {

/// The files `arg` names: `arg` itself when it is no pattern, else the files whose names match
/// it, in order of name (folders left out), none when nothing matches.
std::vector<std::string> filesNamedBy(const std::string& arg);

/// The files in `folder` whose names end in `extension` (".csv", in this case), in order of
/// name, each as `folder` and its name; none when the folder cannot be read.
std::vector<std::string> filesEndingIn(const std::string& folder, const std::string& extension);

} // namespace kisshex::cli
