// kisshex-cli's entry point on Windows: the arguments come as UTF-16 and go on as UTF-8, and
// what it prints is UTF-8 with LF line ends as on Linux, shown right in a console.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include "cli_main.h"
#include "live_capture_main.h"
#include "system_texts.h"
#include "utf16.h"

namespace {

UINT consoleCodePage = 0;

// The console's code page is the console's, shared with the shell that started the program.
void restoreConsoleCodePage() {
    ::SetConsoleOutputCP(consoleCodePage);
}

} // namespace

namespace kisshex {
const std::string_view kSerialExamples = "COM5, \\\\.\\COM12";
const std::string_view kStopKeys = "Ctrl+C, Ctrl+Break or closing the console";
const std::string_view kSettingsFileShown = "%APPDATA%\\kisshex\\station.ini";
// WinHTTP trusts the certificate store, where a private authority goes instead.
const std::string_view kCacertUsage = "";
const std::string_view kCacertHelp = "";
const std::string_view kFileArgumentsHelp =
    "  FILE             may hold * and ? (*.kss, pass??.txt); -h and /? show this\n"
    "                   help too\n";
} // namespace kisshex

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(kisshex::toUtf8(argv[i]));
        // Windows programs answer /? with their help, and -h is kisshex-cli's no other way.
        if (i > 0 && (args.back() == "/?" || args.back() == "-h"))
            args.back() = "--help";
    }
    std::vector<char*> argvUtf8;
    for (std::string& arg : args)
        argvUtf8.push_back(arg.data());
    argvUtf8.push_back(nullptr);

    // Text mode would turn each LF into CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if ((consoleCodePage = ::GetConsoleOutputCP()) != 0 && consoleCodePage != CP_UTF8) {
        ::SetConsoleOutputCP(CP_UTF8);
        std::atexit(restoreConsoleCodePage);
    }
    return kisshex::cliMain(argc, argvUtf8.data());
}
