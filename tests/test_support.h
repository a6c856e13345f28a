// Helpers shared by the tests: a temporary directory, whole-file reads and writes, and a view
// that records what the commands do to it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands.h"
#include "files.h"
#include "io_error.h"
#include "models.h"
#include "open_handles.h"
#include "view_ops.h"

namespace kisshex::test {

namespace fs = std::filesystem;

/// A UTF-8 path for the standard library, which on Windows reads a plain string in the ANSI
/// code page.
inline fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

/// A path as the UTF-8 the program takes.
inline std::string utf8Of(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

class TempDir {
public:
    TempDir() {
        std::random_device random;
        const fs::path base = fs::temp_directory_path();
        for (int attempt = 0; path_.empty(); ++attempt) {
            const fs::path dir = base / ("kisshex-test-" + std::to_string(random()));
            if (fs::create_directory(dir))
                path_ = utf8Of(dir);
            else if (attempt == 100)
                throw std::runtime_error("cannot make a temporary folder");
        }
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(pathOf(path_), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(pathOf(path_), ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// A name in the folder, joined as the commands join the start folder and a name.
    std::string operator/(const std::string& name) const { return path_ + kPathSeparator + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// `text` without what the station says of this machine's clock: the lines that speak of the
/// system clock, and the link's "; system clock not synchronised". Whether they show is the
/// machine's (a container's host may never have set its clock); the clock's own tests fake it.
inline std::string withoutClockWords(const std::string& text) {
    static const std::string kLinkWords = "; system clock not synchronised";
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        if (line.find("the system clock") != std::string::npos)
            continue;
        for (std::size_t w; (w = line.find(kLinkWords)) != std::string::npos;)
            line.erase(w, kLinkWords.size());
        kept += line;
    }
    return kept;
}

/// The CR LF lines of a file, without their line ends; a last line without one is kept as it
/// is, so that it shows.
inline std::vector<std::string> crLfLines(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(file.substr(at));
            break;
        }
        lines.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

/// Runs `action` while `hook` sees every file event; the hook is removed afterwards.
template <typename Action> void withFileEvents(FileEventHook hook, Action&& action) {
    setFileEventHook(std::move(hook));
    struct Remove {
        ~Remove() { setFileEventHook({}); }
    } remove;
    action();
}

/// A view that keeps what the commands put into it. It starts out with visible leftovers of an
/// earlier command, so a test can tell what a failed command left alone, and it logs each
/// operation in order.
class RecordingView : public ViewOps {
public:
    std::string pathBox = "earlier path";
    std::string statusLine = "earlier status";
    std::vector<std::string> frames{"earlier frame"};
    bool framesViewTall = true; // the resize switch had made it tall
    std::vector<std::string> hexLines{"earlier hex"};
    std::string text = "Memo2";
    int startFolderReturns = 0;
    int paints = 0;
    /// Every operation by name, and what a test adds between them.
    std::vector<std::string> log;

    void setPathBox(std::string_view path) override {
        pathBox = path;
        log.push_back("setPathBox");
    }
    void setStatusLine(std::string_view s) override {
        statusLine = s;
        log.push_back("setStatusLine");
    }
    void clearFramesView() override {
        frames.clear();
        log.push_back("clearFramesView");
    }
    void appendFrameLine(std::string_view line) override {
        frames.emplace_back(line);
        log.push_back("appendFrameLine");
    }
    void framesViewAtNormalHeight() override {
        framesViewTall = false;
        log.push_back("framesViewAtNormalHeight");
    }
    void clearHexView() override {
        hexLines.clear();
        log.push_back("clearHexView");
    }
    void appendHexLine(std::string_view line) override {
        hexLines.emplace_back(line);
        log.push_back("appendHexLine");
    }
    void clearTextView() override {
        text.clear();
        log.push_back("clearTextView");
    }
    void appendText(std::string_view t) override {
        text += t;
        log.push_back("appendText");
    }
    void backToStartFolder() override {
        ++startFolderReturns;
        log.push_back("backToStartFolder");
    }
    void paintNow() override {
        ++paints;
        log.push_back("paintNow");
    }
};

using Command = void (*)(ViewOps&, CommandState&, const std::string&);

/// A command run against a recorder, with a start directory and a folder for the inputs. Each
/// test also checks that the command left no descriptor open.
class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        state.StartDir = start.path();
        descriptors_ = openDescriptors();
    }
    void TearDown() override {
        EXPECT_EQ(openDescriptors(), descriptors_) << "a descriptor was left open";
    }

    // Writes an input into the input folder and returns its path.
    std::string input(const std::string& name, const std::string& content) {
        std::string path = caps / name;
        writeFile(path, content);
        return path;
    }

    // Runs the command on `path` and returns the error box's text, empty when it succeeded.
    std::string run(Command command, const std::string& path) {
        try {
            command(view, state, path);
        } catch (const IoError& e) {
            return errorBoxText(e.what());
        }
        return "";
    }

    TempDir start;
    TempDir caps;
    RecordingView view;
    CommandState state;

private:
    int descriptors_ = 0;
};

} // namespace kisshex::test
