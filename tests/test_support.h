// Helpers shared by the tests: a temporary directory, whole-file reads and writes, and a view
// that records what the commands do to it.
#pragma once

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_groups.h"
#include "commands.h"
#include "file_io.h"
#include "view_ops.h"

namespace kisshex::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kisshex-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Bytes from a list of values, for captures written in the tests.
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

/// A capture of `frames` as a TNC capture tool stores them: each opened by C0 00 and closed by
/// C0, with C0 and DB escaped.
inline std::string kissEncode(const std::vector<std::string>& frames) {
    std::string out;
    for (const std::string& frame : frames) {
        out += bytes({0xC0, 0x00});
        for (unsigned char c : frame) {
            if (c == 0xC0)
                out += bytes({0xDB, 0xDC});
            else if (c == 0xDB)
                out += bytes({0xDB, 0xDD});
            else
                out += static_cast<char>(c);
        }
        out += bytes({0xC0});
    }
    return out;
}

/// The bytes of a line of byte groups such as "DB DC 05 ".
inline std::string storedBytes(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i + 1 < line.size(); i += 3)
        out += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
    return out;
}

/// The descriptors this process has open.
inline int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count - 3; // ".", ".." and the one opendir holds
}

/// A view that keeps what the commands put into it. It starts out with visible leftovers of an
/// earlier command, so a test can tell what a failed command left alone.
class RecordingView : public ViewOps {
public:
    std::vector<std::optional<std::string>> answers; // dialog answers, one per run
    std::vector<std::string> filters;                // filters the dialog was run with
    std::string pathBox = "earlier path";
    std::string statusLine = "earlier status";
    std::vector<std::string> frames{"earlier frame"};
    int framesHeight = 393;
    std::vector<std::string> hexLines{"earlier hex"};
    std::string text = "Memo2";
    int repaints = 0;
    int hexClears = 0;
    /// Runs after the HEX view was cleared, with the count of clears so far.
    std::function<void(int)> onHexCleared;

    std::optional<std::string> runOpenDialog(std::string_view filter) override {
        filters.emplace_back(filter);
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void setPathBox(std::string_view path) override { pathBox = path; }
    void setStatusLine(std::string_view s) override { statusLine = s; }
    void clearFramesView() override { frames.clear(); }
    void appendFrameLine(std::string_view line) override { frames.emplace_back(line); }
    void setFramesViewHeight(int pixels) override { framesHeight = pixels; }
    void clearHexView() override {
        hexLines.clear();
        ++hexClears;
        if (onHexCleared)
            onHexCleared(hexClears);
    }
    void appendHexLine(std::string_view line) override { hexLines.emplace_back(line); }
    void clearTextView() override { text.clear(); }
    void appendText(std::string_view t) override { text += t; }
    void repaint() override { ++repaints; }
};

/// A command run against a recorder, with a start directory and a folder for the inputs. Each
/// test also checks that the command left no descriptor open.
class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = fs::current_path();
        state.StartDir = start.path();
        descriptors_ = openDescriptors();
    }
    void TearDown() override {
        fs::current_path(cwd_);
        EXPECT_EQ(openDescriptors(), descriptors_) << "a descriptor was left open";
    }

    // Writes an input into the input folder and answers the next dialog with it.
    std::string choose(const std::string& name, const std::string& content) {
        std::string path = caps / name;
        writeFile(path, content);
        view.answers.push_back(path);
        return path;
    }

    // Runs the command and returns the error box's text, empty when it succeeded.
    std::string runCommand(void (*command)(ViewOps&, CommandState&)) {
        try {
            command(view, state);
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
    fs::path cwd_;
    int descriptors_ = 0;
};

} // namespace kisshex::test
