/*
 * Sorts the command line into what this program acts on and what Qt will read, ending either with
 * an exit status or with nothing, which tells the caller to go on. A first look through argv picks
 * one of two readings. The plain one checks the arguments itself and steps over Qt's options,
 * which stay in argv. The station one splits argv into two lists, Qt's options and the rest, and
 * hands the second to the station's parser. Both readings share the tables of Qt's option names.
 */
#include "arguments.h"

#include <array>
#include <cstring>
#include <string_view>

#include "station_options.h"
#include "version.h"

namespace kisshex::app {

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
    "  --station        open the station window instead: it records frames live from a\n"
    "                   TNC (KISS TCP, AGW or a serial line) and forwards each to\n"
    "                   telemetry servers as it arrives; kisshex-cli's capture and\n"
    "                   forwarding options (--connect, --agw, --serial, -o, --name,\n"
    "                   --forward, --norad, --norad-rule, --callsign, --locator, ...)\n"
    "                   fill its fields over the settings kept from the last run\n"
    "  --start          with --station: start capturing at once\n"
    "  --help           show this help\n"
    "  --version        show the version\n"
    "\n"
    "Qt's options are taken as well, e.g. -platform NAME, -style NAME, -reverse.\n";

// Qt's own options, which Qt takes out of the arguments once it starts.
constexpr std::array kQtWithValue = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowicon",
    "icon",
    "qwindowtitle",
    "title",
    "display",
    "style",
    "stylesheet",
    "session",
    "name",
    "visual",
    "fontengine",
    "qmljsdebugger",
    "dialogs",
    "cmap",
    "ncols",
};
// Matched only when no "=value" is attached: without --station, "-reverse=1" is refused as an
// unknown option.
constexpr std::array kQtFlags = {"reverse", "widgetcount", "nograb",
                                 "dograb",  "sync",        "testability"};

template <std::size_t N>
bool listed(const std::array<const char*, N>& names, std::string_view name) {
    for (const char* n : names) {
        if (name == n)
            return true;
    }
    return false;
}

int usageError(std::FILE* err, const std::string& message) {
    std::fprintf(err, "kisshex: %s\n%.*s", message.c_str(), static_cast<int>(kUsage.size()),
                 kUsage.data());
    return 2;
}

int help(std::FILE* out) {
    std::fprintf(out, "%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(),
                 static_cast<int>(kHelp.size()), kHelp.data());
    return 0;
}

int version(std::FILE* out) {
    std::fprintf(out, "kisshex %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
}

// An option of the station window's, given without --station.
bool isStationOption(std::string_view arg) {
    if (!arg.starts_with("--"))
        return false;
    // Without "=", find gives npos, and npos - 2 is still longer than any name, so the rest is
    // taken whole; "--name=X" has it at 6 and gives 4 characters, "name".
    const std::string_view name = arg.substr(2, arg.find('=') - 2);
    // --start is added because it is this program's own. Entries with a null name are passed over,
    // since a string_view cannot be compared with a null pointer.
    for (const option& o : station::stationOptionTable({{"start", false, {}}})) {
        if (o.name && name == o.name)
            return true;
    }
    return false;
}

// With --station: Qt's options (one dash; two dashes are the station's, such as --name) go to
// Qt, everything else to the station's one option parser.
std::optional<int> parseStation(int argc, char** argv, Arguments& arguments, std::FILE* out,
                                std::FILE* err) {
    arguments.station = true;
    // Both lists begin with the program's name, as an argv does.
    std::vector<std::string> rest = {argv[0]};
    arguments.qtArguments = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            // The "--" goes along with what follows it, so nothing after it is looked up among
            // Qt's options.
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        // A lone "-" and one-dash options that are not Qt's, such as -o, fall through to `rest`.
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            std::string_view name = arg.substr(1);
            const bool hasValue = name.find('=') != std::string_view::npos;
            name = name.substr(0, name.find('='));
            if (listed(kQtFlags, name) && !hasValue) {
                arguments.qtArguments.emplace_back(arg);
                continue;
            }
            if (listed(kQtWithValue, name)) {
                arguments.qtArguments.emplace_back(arg);
                if (!hasValue) {
                    // The next argument is the value whatever it looks like; stepping i over it
                    // keeps it out of `rest`.
                    if (++i == argc)
                        return usageError(err, std::string(arg) + " needs a value");
                    arguments.qtArguments.emplace_back(argv[i]);
                }
                continue;
            }
        }
        rest.emplace_back(arg);
    }
    bool helpAsked = false, versionAsked = false;
    // Makes a handler that raises one flag. It holds the flag by reference, so the flag has to
    // outlive the parser's run.
    auto set = [](bool& flag) {
        return [&flag](const char*) -> std::optional<std::string> {
            flag = true;
            return std::nullopt;
        };
    };
    // --station is still in `rest`, so the parser has to know it; arguments.station is already set
    // above.
    bool station = false;
    const std::vector<station::FrontEndOption> own = {{"station", false, set(station)},
                                                      {"start", false, set(arguments.start)},
                                                      {"help", false, set(helpAsked)},
                                                      {"version", false, set(versionAsked)}};
    // The pointers lead into the strings of `rest`, which must not change from here until the
    // parser is done. The closing null is left out of the count passed on, as with main's argc.
    std::vector<char*> args;
    for (std::string& a : rest)
        args.push_back(a.data());
    args.push_back(nullptr);
    const station::OptionsRead read = station::readStationOptions(
        static_cast<int>(rest.size()), args.data(), arguments.stationOptions, own, false);
    // Help and version come before the usage error: when the parser has noted both --help and a
    // mistake, the help is shown and the status is 0.
    if (helpAsked)
        return help(out);
    if (versionAsked)
        return version(out);
    if (read.usageError)
        return usageError(err, *read.usageError);
    arguments.given = read.given;
    return std::nullopt;
}

} // namespace

std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments, std::FILE* out,
                                  std::FILE* err) {
    // --station counts wherever it stands before "--", so it is looked for before anything is
    // judged: "--connect HOST --station" is not turned down for its first option.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--station") == 0)
            return parseStation(argc, argv, arguments, out, err);
    }
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An empty argument and a lone "-" are taken as FILE too, and after "--" so is a name that
        // begins with a dash, such as "-a.KSS".
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            if (arguments.file)
                return usageError(err, "only one FILE can be opened");
            arguments.file = std::string(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help") {
            // Answers at once, so what follows is not checked, while a mistake before it has
            // already ended the reading with 2.
            return help(out);
        } else if (arg == "--version") {
            return version(out);
        } else {
            // Qt takes "-name", "--name" and "-name=value" alike.
            std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
            const bool hasValue = name.find('=') != std::string_view::npos;
            name = name.substr(0, name.find('='));
            if (listed(kQtFlags, name) && !hasValue)
                continue;
            // Qt's table is asked first because --name is in both: without --station it is Qt's.
            // The message drops the value, so "--connect=X" is answered with "--connect goes with
            // --station".
            if (!listed(kQtWithValue, name) && isStationOption(arg))
                return usageError(err, std::string(arg.substr(0, arg.find('='))) +
                                           " goes with --station");
            if (!listed(kQtWithValue, name))
                return usageError(err, "unknown option " + std::string(arg));
            // i moves only when the value is a separate argument, so that it is not taken for
            // FILE: "-style fusion a.KSS" leaves a.KSS as the one file.
            if (!hasValue && ++i == argc)
                return usageError(err, std::string(arg) + " needs a value");
        }
    }
    return std::nullopt;
}

} // namespace kisshex::app
