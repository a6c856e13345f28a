#include "terminal.h"

#include <cstdio>

#include "files.h"

namespace kisshex::cli {

bool optionGiven(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == name || (arg.starts_with(name) && arg.substr(name.size()).starts_with('=')))
            return true;
    }
    return false;
}

void report(const std::string& message) {
    std::fprintf(stderr, "kisshex-cli: %s\n", message.c_str());
}

int usageError(std::string_view usage, const std::string& message) {
    report(message);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
}

std::string absoluteFolder(const std::string& dir) {
    return absolutePath(dir);
}

bool standardOutputWhole() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    report("error writing to standard output");
    return false;
}

} // namespace kisshex::cli
