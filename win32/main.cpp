// Start-up of the window program on Windows: the main window first, then About and Help,
// hidden; a FILE given on the command line is opened once the window is shown. With --station,
// the station window instead, its fields filled from the settings file and the options.

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "error_box.h"
#include "settings_file.h"
#include "station_form.h"
#include "station_launch.h"
#include "version.h"

using namespace kisshex;
using namespace kisshex::win32;

namespace {

constexpr std::string_view kUsage = "Usage: kisshex [FILE]\n"
                                    "       kisshex --station [OPTIONS] [--start]\n";
constexpr std::string_view kHelp =
    "Turns captured KISS frames into .HEX files, in a window.\n"
    "\n"
    "FILE, a .KSS capture or a kiss2hex .txt file (a name ending in .txt in any case), is\n"
    "converted at once, as if chosen in the open-file dialog. The .HEX file goes to the folder\n"
    "kisshex was started in.\n"
    "\n"
    "  --station        the station window: a capture from a TNC forwarded to\n"
    "                   telemetry servers (kisshex --station --help tells more)\n"
    "  --help           show this help\n"
    "  --version        show the version\n";

// A window program has a console only when one was handed to it (a terminal, a pipe); without
// one the answer shows in a message box.
void tell(const std::string& text, bool error) {
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out && out != INVALID_HANDLE_VALUE &&
        WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        return;
    MessageBoxW(nullptr, widen(text).c_str(), L"kisshex",
                MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

int usageError(const std::string& message) {
    tell("kisshex: " + message + "\n" + std::string(kUsage), true);
    return 2;
}

// At most one FILE, --help and --version; the exit status when the program is to stop here.
std::optional<int> parseArguments(const std::vector<std::string>& args,
                                  std::optional<std::string>& file) {
    bool endOfOptions = false;
    for (const std::string& arg : args) {
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            if (file)
                return usageError("only one FILE can be opened");
            file = arg;
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help") {
            tell(std::string(kUsage) + std::string(kHelp), false);
            return 0;
        } else if (arg == "--version") {
            tell("kisshex " + std::string(kVersion) + "\n", false);
            return 0;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    return std::nullopt;
}

// A relative FILE names a file in the folder the program was started in; the path is written
// out whole, as the dialog would give it.
std::string fullPath(const std::string& file) {
    const std::wstring wide = widen(file);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return file;
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
    return narrow(full);
}

// The dialog manager gives Tab and Shift+Tab to each window's controls.
void runLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        HWND window = GetAncestor(msg.hwnd, GA_ROOT);
        if (window && IsDialogMessageW(window, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int stationMain(const std::vector<std::string>& args, int showCommand) {
    const std::string path = station::settingsFilePath();
    const StationLaunch launch = readStationLaunch(args, path);
    if (launch.exitStatus) {
        tell(launch.message, *launch.exitStatus != 0);
        return *launch.exitStatus;
    }
    StationForm form(path, launch.settings, launch.notes, launch.seen);
    form.Show(showCommand);
    if (launch.start)
        guarded([&] { form.StartButtonClick(); });
    runLoop();
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    LocalFree(argv);
    if (asksForStation(args))
        return stationMain(args, showCommand);
    std::optional<std::string> file;
    if (auto status = parseArguments(args, file))
        return *status;
    if (file)
        file = fullPath(*file);

    TForm1 Form1;
    TForm2 Form2;
    TForm3 Form3;
    Form1.setSecondaryWindows(&Form2, &Form3);
    Form1.Show(showCommand);
    if (file)
        guarded([&] { Form1.openFile(*file); });

    runLoop();
    return 0;
}
