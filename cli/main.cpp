// kisshex-cli: converts captures to .HEX files in a batch, with the window's own commands.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "file_io.h"
#include "submit_command.h"

namespace {

using namespace kisshex;

enum class Kind { ByExtension, Kss, Txt };

struct Options {
    Kind kind = Kind::ByExtension;
    std::string outDir;
    bool printFrames = false;
    bool printText = false;
    std::vector<std::string> files;
};

constexpr std::string_view kUsage =
    "Usage: kisshex-cli [--kss | --txt] [-o DIR] [--print-frames] [--print-text] FILE...\n";

constexpr std::string_view kHelp =
    "Converts captured KISS frames into .HEX files, one frame per line.\n"
    "\n"
    "  --kss            read every FILE as a .KSS capture\n"
    "  --txt            read every FILE as a kiss2hex text file\n"
    "                   (default: by extension, .txt in any case is text, all else .KSS)\n"
    "  -o DIR           write the .HEX files to DIR (default: the current directory)\n"
    "  --print-frames   print the frames as read before the status line\n"
    "  --print-text     print the decoded text after the status line\n"
    "  --help           show this help\n"
    "  --version        show the version\n"
    "  --submit URL ... send frames to a telemetry server (see kisshex-cli --submit --help)\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when any failed, 2 for a usage error.\n";

std::string absolutePath(const std::string& path, const std::string& base) {
    if (!path.empty() && path.front() == '/')
        return path;
    return base + "/" + path;
}

bool hasTxtExtension(std::string_view path) {
    if (path.size() < 4)
        return false;
    std::string_view ext = path.substr(path.size() - 4);
    return ext[0] == '.' && (ext[1] | 0x20) == 't' && (ext[2] | 0x20) == 'x' &&
           (ext[3] | 0x20) == 't';
}

// The terminal's views: the dialog answers with the file in hand, the frames and the text go
// to standard output when asked for, the rest is not shown.
class TerminalView : public ViewOps {
public:
    TerminalView(const Options& options, std::FILE* out) : options_(options), out_(out) {}

    void choose(std::string path) { chosen_ = std::move(path); }
    const std::string& text() const { return text_; }
    const std::string& status() const { return status_; }

    std::optional<std::string> runOpenDialog(std::string_view) override { return chosen_; }
    void setPathBox(std::string_view) override {}
    void setStatusLine(std::string_view text) override { status_ = text; }
    void clearFramesView() override {}
    void appendFrameLine(std::string_view line) override {
        if (!options_.printFrames)
            return;
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fputc('\n', out_);
    }
    void appendFrame(std::string_view stored) override {
        if (options_.printFrames)
            ViewOps::appendFrame(stored);
    }
    void setFramesViewHeight(int) override {}
    void clearHexView() override {}
    void appendHexLine(std::string_view) override {}
    void clearTextView() override { text_.clear(); }
    void appendText(std::string_view text) override { text_ += text; }
    bool showsText() const override { return options_.printText; }
    void repaint() override {}

private:
    const Options& options_;
    std::FILE* out_;
    std::string chosen_;
    std::string text_;
    std::string status_;
};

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

// Returns the exit status for a usage error or an early exit, or nothing to go on.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--kss") {
            options.kind = Kind::Kss;
        } else if (arg == "--txt") {
            options.kind = Kind::Txt;
        } else if (arg == "--print-frames") {
            options.printFrames = true;
        } else if (arg == "--print-text") {
            options.printText = true;
        } else if (arg == "-o") {
            if (++i == argc) {
                std::cerr << "kisshex-cli: -o needs a directory\n" << kUsage;
                return 2;
            }
            options.outDir = argv[i];
        } else if (arg.starts_with("-o")) {
            options.outDir = arg.substr(2);
        } else if (arg == "--help") {
            std::cout << kUsage << kHelp;
            return 0;
        } else if (arg == "--version") {
            std::cout << "kisshex-cli " << kVersion << '\n';
            return 0;
        } else {
            std::cerr << "kisshex-cli: unknown option " << arg << '\n' << kUsage;
            return 2;
        }
    }
    if (options.files.empty()) {
        std::cerr << "kisshex-cli: no input file\n" << kUsage;
        return 2;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (!takeClosedStandardDescriptors()) {
        std::cerr << "kisshex-cli: cannot open /dev/null\n";
        return 1;
    }
    // Standard output only reports; a reader that goes away (`| head`) must not kill a
    // conversion halfway, which would leave its .HEX file cut short and say nothing. The
    // write then fails and is reported at the end like any other.
    std::signal(SIGPIPE, SIG_IGN);
    if (isSubmitCommand(argc, argv))
        return runSubmitCommand(argc, argv);

    Options options;
    if (auto status = parseArguments(argc, argv, options))
        return *status;

    std::ios::sync_with_stdio(false);
    int status = 0;
    try {
        // The commands move the working directory to the start directory, so every path is
        // made absolute first.
        const std::string invoked = currentDir();
        CommandState state;
        state.StartDir = options.outDir.empty() ? invoked : absolutePath(options.outDir, invoked);

        std::FILE* out = stdout;
        TerminalView view(options, out);
        for (const std::string& file : options.files) {
            view.choose(absolutePath(file, invoked));
            bool txt = options.kind == Kind::Txt ||
                       (options.kind == Kind::ByExtension && hasTxtExtension(file));
            try {
                if (txt)
                    runTxtCommand(view, state);
                else
                    runKssCommand(view, state);
                std::fwrite(view.status().data(), 1, view.status().size(), out);
                std::fputc('\n', out);
                if (options.printText)
                    std::fwrite(view.text().data(), 1, view.text().size(), out);
                std::fflush(out);
            } catch (const std::exception& e) {
                std::fflush(out);
                std::cerr << "kisshex-cli: " << file << ": " << errorBoxText(e.what()) << '\n';
                status = 1;
            }
        }
        if (std::fflush(out) != 0 || std::ferror(out)) {
            std::cerr << "kisshex-cli: error writing to standard output\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "kisshex-cli: " << errorBoxText(e.what()) << '\n';
        return 1;
    }
    return status;
}
