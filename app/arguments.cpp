#include "arguments.h"

#include <array>
#include <string_view>

#include "version.h"

namespace kisshex::app {

namespace {

constexpr std::string_view kUsage = "Usage: kisshex [FILE]\n";

constexpr std::string_view kHelp =
    "Turns captured KISS frames into .HEX files, in a window.\n"
    "\n"
    "FILE, a .KSS capture or a kiss2hex .txt file (a name ending in .txt in any case), is\n"
    "converted at once, as if chosen in the open-file dialog. The .HEX file goes to the folder\n"
    "kisshex was started in.\n"
    "\n"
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

} // namespace

std::optional<int> parseArguments(int argc, char** argv, Arguments& arguments, std::FILE* out,
                                  std::FILE* err) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            if (arguments.file)
                return usageError(err, "only one FILE can be opened");
            arguments.file = std::string(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help") {
            std::fprintf(out, "%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(),
                         static_cast<int>(kHelp.size()), kHelp.data());
            return 0;
        } else if (arg == "--version") {
            std::fprintf(out, "kisshex %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
            return 0;
        } else {
            // Qt takes "-name", "--name" and "-name=value" alike.
            std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
            const bool hasValue = name.find('=') != std::string_view::npos;
            name = name.substr(0, name.find('='));
            if (listed(kQtFlags, name) && !hasValue)
                continue;
            if (!listed(kQtWithValue, name))
                return usageError(err, "unknown option " + std::string(arg));
            if (!hasValue && ++i == argc)
                return usageError(err, std::string(arg) + " needs a value");
        }
    }
    return std::nullopt;
}

} // namespace kisshex::app
