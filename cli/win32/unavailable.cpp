// What the Windows build of kisshex-cli does not do yet: the submission.

#include <string>

#include "submit_command.h"
#include "terminal.h"

namespace kisshex {

int runSubmitCommand(int, char**) {
    cli::report("--submit is not available on Windows yet");
    return 2;
}

} // namespace kisshex
