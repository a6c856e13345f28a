// What the three ways of running kisshex-cli share (converting files, --connect, --submit):
// which way the arguments ask for, how a usage error and a message look, the folder relative
// names are taken from, and the last check that standard output got everything.
#pragma once

#include <getopt.h>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex::cli {

/// True when `name` ("--submit") is one of the arguments before any "--", alone or as
/// "name=value", or abbreviated as getopt_long takes it: a prefix of it that is no prefix of any
/// other of `options`' names (which end in the all-zero entry).
bool optionGiven(int argc, char** argv, std::string_view name,
                 const std::vector<const option*>& options);

/// Writes "kisshex-cli: MESSAGE" to standard error.
void report(const std::string& message);

/// A summary as standard error shows it, in lines under 80 columns that a console does not break:
/// "kisshex-cli: ", `head`, then the items with ", " between them; an item that would reach
/// column 80 begins a line of its own, indented by 4, and so does the first when the head is
/// long (a server's URL). Ends in a newline.
std::string summaryLines(std::string_view head, const std::vector<std::string>& items);

/// Reports `message` and `usage`; the exit status of a usage error.
int usageError(std::string_view usage, const std::string& message);

/// `dir` as an absolute path: the working directory for an empty one, below it for a relative
/// one. Only those need the working directory, so a removed one stops nothing else; throws
/// IoError when it is needed and gone.
std::string absoluteFolder(const std::string& dir);

/// Hands standard output on; false, after saying so, when anything written to it was lost.
bool standardOutputWhole();

} // namespace kisshex::cli
