#include "terminal.h"

#include <cstdio>

#include "files.h"

namespace kisshex::cli {

bool optionGiven(int argc, char** argv, std::string_view name,
                 const std::vector<const option*>& options) {
    const std::string_view wanted = name.substr(2);
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--")
            return false;
        if (!arg.starts_with("--") || arg.size() == 2)
            continue;
        arg = arg.substr(2, arg.find('=') == std::string_view::npos ? std::string_view::npos
                                                                    : arg.find('=') - 2);
        if (arg == wanted)
            return true;
        if (!wanted.starts_with(arg))
            continue;
        bool other = false;
        for (const option* table : options) {
            for (const option* o = table; o->name != nullptr; ++o)
                other = other || (o->name != wanted && std::string_view(o->name).starts_with(arg));
        }
        if (!other)
            return true;
    }
    return false;
}

std::string summaryLines(std::string_view head, const std::vector<std::string>& items) {
    constexpr std::size_t kColumns = 79;
    std::string text = "kisshex-cli: " + std::string(head);
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string_view sep = i == 0 ? "" : ", ";
        if (text.size() - lineStart + sep.size() + items[i].size() > kColumns) {
            if (i > 0)
                text += ',';
            while (text.back() == ' ')
                text.pop_back();
            text += '\n';
            lineStart = text.size();
            text += "    ";
        } else {
            text += sep;
        }
        text += items[i];
    }
    return text + '\n';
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
