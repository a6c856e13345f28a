// kisshex-cli: converts captures to .HEX files in a batch, with the window's own commands.

#include <cstdio>
#include <exception>
#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_main.h"
#include "commands.h"
#include "file_patterns.h"
#include "files.h"
#include "io_error.h"
#include "live_capture_main.h"
#include "standard_stream.h"
#include "submit_command.h"
#include "system_texts.h"
#include "terminal.h"
#include "txt_convert.h"
#include "version.h"

namespace {

using namespace kisshex;

enum class Kind { ByExtension, Kss, Txt };

struct Options {
    Kind kind = Kind::ByExtension;
    std::string outDir;
    bool printFrames = false;
    bool printText = false;
    bool dataOnly = false;
    std::vector<std::string> files;
    std::vector<std::string> unmatched; // patterns that match no file
};

constexpr std::string_view kUsage =
    "Usage: kisshex-cli [--kss | --txt] [--data-only] [-o DIR] [--print-frames]\n"
    "                   [--print-text] FILE...\n";

constexpr std::string_view kHelp =
    "Converts captured KISS frames into .HEX files, one frame per line.\n"
    "\n"
    "  --kss            read every FILE as a .KSS capture\n"
    "  --txt            read every FILE as a kiss2hex text file (default: by\n"
    "                   extension: .txt in any case is text, .hex and .csv are\n"
    "                   refused, all else .KSS)\n"
    "  --data-only      write a capture's data frames only (KISS command 0, any\n"
    "                   port), leaving out timestamp frames and TNC commands\n"
    "  -o DIR           write the .HEX files to DIR (default: the current folder)\n"
    "  --print-frames   print the frames as read before the status line\n"
    "  --print-text     print the decoded text after the status line\n"
    "  --help           show this help\n"
    "  --version        show the version\n"
    "  --submit URL ... send frames to a telemetry server (--submit --help)\n";

constexpr std::string_view kHelpEnd =
    "\n"
    "Exit status: 0 when every file was converted, 1 when any failed, 2 for a\n"
    "usage error.\n";

void put(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
}

// The terminal's views: the frames and the text go to standard output when asked for, the rest
// is not shown.
class TerminalView : public ViewOps {
public:
    TerminalView(const Options& options, std::FILE* out) : options_(options), out_(out) {}

    const std::string& text() const { return text_; }
    const std::string& status() const { return status_; }

    void setPathBox(std::string_view) override {}
    void setStatusLine(std::string_view text) override { status_ = text; }
    void clearFramesView() override {}
    void appendFrameLine(std::string_view line) override {
        if (!options_.printFrames)
            return;
        put(out_, line);
        std::fputc('\n', out_);
    }
    void appendFrame(std::string_view escaped) override {
        if (options_.printFrames)
            ViewOps::appendFrame(escaped);
    }
    void framesViewAtNormalHeight() override {}
    void clearHexView() override {}
    void appendHexLine(std::string_view) override {}
    void clearTextView() override { text_.clear(); }
    void appendText(std::string_view text) override { text_ += text; }
    bool showsText() const override { return options_.printText; }
    void backToStartFolder() override {}
    void paintNow() override {}

private:
    const Options& options_;
    std::FILE* out_;
    std::string text_;
    std::string status_;
};

int usageError(const std::string& message) {
    return cli::usageError(kUsage, message);
}

// `kisshex-cli *` in a capture's folder also names the capture's .HEX file and its live frame
// log: taken as captures, they would empty the .HEX file before failing. Only the guess by
// extension refuses them; --kss and --txt say the user means it.
std::optional<std::string> notACapture(const std::string& file) {
    const char* const asked = "; give --kss or --txt to convert it all the same";
    if (hasExtension(file, ".hex"))
        return std::string("A .HEX file is no capture") + asked;
    if (hasExtension(file, ".csv"))
        return std::string("A .csv file is a frame log, no capture") + asked;
    return std::nullopt;
}

enum { Kss = 256, Txt, DataOnly, PrintFrames, PrintText, Help, Version };
const option longOptions[] = {
    {"kss", no_argument, nullptr, Kss},
    {"txt", no_argument, nullptr, Txt},
    {"data-only", no_argument, nullptr, DataOnly},
    {"print-frames", no_argument, nullptr, PrintFrames},
    {"print-text", no_argument, nullptr, PrintText},
    {"help", no_argument, nullptr, Help},
    {"version", no_argument, nullptr, Version},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit status for a usage error or an early exit, or nothing to go on.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
    opterr = 0; // the messages are ours
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, ":o:", longOptions, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case Kss:
            options.kind = Kind::Kss;
            break;
        case Txt:
            options.kind = Kind::Txt;
            break;
        case DataOnly:
            options.dataOnly = true;
            break;
        case PrintFrames:
            options.printFrames = true;
            break;
        case PrintText:
            options.printText = true;
            break;
        case 'o':
            options.outDir = optarg;
            break;
        case Help:
            put(stdout, kUsage);
            put(stdout, kHelp);
            put(stdout, kFileArgumentsHelp);
            put(stdout, kHelpEnd);
            std::fputc('\n', stdout);
            put(stdout, liveUsage());
            put(stdout, liveHelp());
            return 0;
        case Version:
            std::printf("kisshex-cli %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
            return 0;
        case ':':
            return usageError("-o needs a directory");
        default:
            return usageError("unknown option " + (optopt != 0 ? "-" + std::string(1, optopt)
                                                               : std::string(argv[previous])));
        }
    }
    for (int i = optind; i < argc; ++i) {
        std::vector<std::string> named = cli::filesNamedBy(argv[i]);
        if (named.empty())
            options.unmatched.emplace_back(argv[i]);
        for (std::string& file : named)
            options.files.push_back(std::move(file));
    }
    if (options.files.empty() && options.unmatched.empty())
        return usageError("no input file");
    return std::nullopt;
}

} // namespace

int kisshex::cliMain(int argc, char** argv) {
    // The way is chosen by its option, which may be abbreviated as any other: --subm, --conn.
    static const std::vector<option> submit = submitOptionTable(), live = liveOptionTable();
    const std::vector<const option*> all = {longOptions, submit.data(), live.data()};
    if (cli::optionGiven(argc, argv, "--submit", all))
        return runSubmitCommand(argc, argv);
    if (cli::optionGiven(argc, argv, "--station", all))
        return stationMain(argc, argv);
    if (cli::optionGiven(argc, argv, "--connect", all) ||
        cli::optionGiven(argc, argv, "--agw", all) || cli::optionGiven(argc, argv, "--serial", all))
        return liveCaptureMain(argc, argv);

    Options options;
    if (auto status = parseArguments(argc, argv, options))
        return *status;

    CommandState state;
    state.dataOnly = options.dataOnly;
    try {
        // Where the .HEX files go.
        state.StartDir = cli::absoluteFolder(options.outDir);
    } catch (const std::exception& e) {
        cli::report(errorBoxText(e.what()));
        return 1;
    }
    // `kisshex-cli a.kss > a.HEX`: the shell has already emptied the file; writing the .HEX
    // file there would also mix it with the status lines.
    if (auto out = standardOutputFileId())
        state.protectedFiles.push_back({*out, "The .HEX file is the standard output"});

    int status = 0;
    for (const std::string& pattern : options.unmatched) {
        std::fprintf(stderr, "kisshex-cli: %s: %s\n", pattern.c_str(),
                     errorBoxText(ioMessage(kFileNotFound)).c_str());
        status = 1;
    }
    TerminalView view(options, stdout);
    for (const std::string& file : options.files) {
        if (options.kind == Kind::ByExtension) {
            if (auto refusal = notACapture(file)) {
                std::fflush(stdout);
                std::fprintf(stderr, "kisshex-cli: %s: %s.\n", file.c_str(), refusal->c_str());
                status = 1;
                continue;
            }
        }
        const bool txt = options.kind == Kind::Txt ||
                         (options.kind == Kind::ByExtension && hasTxtExtension(file));
        try {
            if (txt)
                runTxtCommand(view, state, file);
            else
                runKssCommand(view, state, file);
            put(stdout, view.status());
            std::fputc('\n', stdout);
            // A telemetry server would take each timestamp line for a frame.
            if (!txt && !options.dataOnly && state.timestampFrames > 0) {
                std::fflush(stdout);
                std::fprintf(stderr,
                             "kisshex-cli: %s: warning: %lld timestamp frames (KISS command 9) "
                             "are lines of the .HEX file; --data-only leaves them out.\n",
                             file.c_str(), static_cast<long long>(state.timestampFrames));
            }
            // A dump has no decoded text: the text view still holds the last capture's.
            if (options.printText && !txt && !view.text().empty()) {
                cli::printCodePageText(view.text());
                if (view.text().back() != '\n')
                    std::fputc('\n', stdout); // not to leave the shell's prompt behind it
            }
            std::fflush(stdout);
        } catch (const std::exception& e) {
            // The .HEX file (or its folder) that could not be made is named, not the input.
            const auto* io = dynamic_cast<const IoError*>(&e);
            const std::string& named = io && !io->path().empty() ? io->path() : file;
            std::fflush(stdout);
            std::fprintf(stderr, "kisshex-cli: %s: %s\n", named.c_str(),
                         errorBoxText(e.what()).c_str());
            status = 1;
        }
    }
    return cli::standardOutputWhole() ? status : 1;
}
