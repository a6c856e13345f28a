#include "station_launch.h"

#include "settings_file.h"
#include "station_options.h"
#include "version.h"
#include "window_fields.h"

namespace kisshex::win32 {

namespace {

constexpr const char* kUsage = "Usage: kisshex [FILE]\n"
                               "       kisshex --station [OPTIONS] [--start]\n";
constexpr const char* kHelp =
    "\n"
    "The station window: a capture from a TNC, recorded as kisshex-cli records it and\n"
    "forwarded to telemetry servers, watched and steered in a window. Its fields are\n"
    "kept in %APPDATA%\\kisshex\\station.ini; kisshex-cli's capture and forwarding\n"
    "options (--connect, --agw, --serial, -o, --name, --forward, --norad, ...) fill\n"
    "them in place of what was kept.\n"
    "\n"
    "  --start          start the capture at once, as a station does at log-on\n"
    "  --help           show this help\n"
    "  --version        show the version\n";

// The options as getopt_long takes them: argv[0] first, and room for its permutation.
struct Argv {
    explicit Argv(const std::vector<std::string>& args) : texts(args) {
        texts.insert(texts.begin(), "kisshex");
        for (std::string& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(texts.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};

} // namespace

bool asksForStation(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--station")
            return true;
    }
    return false;
}

StationLaunch readStationLaunch(const std::vector<std::string>& args,
                                const std::string& settingsPath) {
    StationLaunch launch;
    const station::StationSettings kept =
        station::readSettingsFile(settingsPath, launch.notes, &launch.seen);
    bool help = false, version = false;
    const std::vector<station::FrontEndOption> own = {
        {"station", false, [](const char*) { return std::optional<std::string>(); }},
        {"start", false,
         [&](const char*) {
             launch.start = true;
             return std::optional<std::string>();
         }},
        {"help", false,
         [&](const char*) {
             help = true;
             return std::optional<std::string>();
         }},
        {"version", false,
         [&](const char*) {
             version = true;
             return std::optional<std::string>();
         }},
    };
    station::StationSettings options;
    Argv argv(args);
    const station::OptionsRead read =
        station::readStationOptions(argv.argc(), argv.argv(), options, own, false);
    launch.settings = station::optionsOverSaved(kept, options, read.given);
    if (help) {
        launch.exitStatus = 0;
        launch.message = std::string(kUsage) + kHelp;
    } else if (version) {
        launch.exitStatus = 0;
        launch.message = "kisshex " + std::string(kVersion) + "\n";
    } else if (read.usageError) {
        launch.exitStatus = 2;
        launch.message = "kisshex: " + *read.usageError + "\n" + kUsage;
    }
    return launch;
}

} // namespace kisshex::win32
