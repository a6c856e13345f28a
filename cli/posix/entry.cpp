// kisshex-cli's entry point on POSIX systems.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "cli_main.h"
#include "live_capture_main.h"
#include "system_texts.h"

namespace {

// A standard descriptor left closed by the caller would be given to the first file opened, and
// what goes to standard output would land in it, a .HEX file included. Each is taken by
// /dev/null read-only, so that writes to it still fail and are reported as before.
bool takeClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (::open("/dev/null", O_RDONLY) != fd)
            return false;
    }
    return true;
}

} // namespace

namespace kisshex {
const std::string_view kSerialExamples = "/dev/ttyUSB0, /dev/rfcomm0";
const std::string_view kStopKeys = "Ctrl+C, SIGTERM or SIGHUP";
const std::string_view kSettingsFileShown = "$XDG_CONFIG_HOME/kisshex/station.ini";
const std::string_view kCacertUsage = " [--cacert FILE]";
const std::string_view kCacertHelp =
    "  --cacert FILE       trust the certificates in FILE (a private authority)\n";
const std::string_view kFileArgumentsHelp = "";
} // namespace kisshex

int main(int argc, char** argv) {
    if (!takeClosedStandardDescriptors()) {
        std::fputs("kisshex-cli: cannot open /dev/null\n", stderr);
        return 1;
    }
    // Standard output only reports; a reader that goes away (`| head`) must not kill a
    // conversion halfway, which would leave its .HEX file cut short and say nothing. The write
    // then fails and is reported at the end like any other.
    std::signal(SIGPIPE, SIG_IGN);
    return kisshex::cliMain(argc, argv);
}
