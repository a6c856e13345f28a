// The .HEX file's name and place with Windows paths: the name starts after the last "\", ":"
// or "/", and the start folder is joined with "\".
#include "files.h"
#include "hex_writer.h"

#include <gtest/gtest.h>

namespace kisshex {
namespace {

TEST(HexFileName, ReplacesTheExtensionOfTheBaseName) {
    struct Case {
        const char* input;
        const char* name;
    } cases[] = {
        {"C:\\caps\\pass 1.kss", "pass 1.HEX"},
        {"capture", "capture.HEX"},
        {"a.b.kss", "a.b.HEX"},
        {".kss", ".HEX"},
        {"Capture.Kss", "Capture.HEX"},
        {"C:\\my.dir\\capture", "capture.HEX"},
        {"C:capture.kss", "capture.HEX"},
        {"C:/caps/capture.kss", "capture.HEX"},
        {"caps\\sub/c.kss", "c.HEX"},
        {"\\\\station\\caps\\pass.kss", "pass.HEX"},
        {"C:\\caps\\", ".HEX"},
        {"C:\\caps\\\xC3\xA9t\xC3\xA9.kss", "\xC3\xA9t\xC3\xA9.HEX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexFileName(c.input), c.name) << c.input;
}

TEST(HexFileName, JoinAlwaysAddsOneBackslash) {
    EXPECT_EQ(joinStartDir("C:\\tools", "pass 1.HEX"), "C:\\tools\\pass 1.HEX");
    EXPECT_EQ(joinStartDir("C:\\", "capture.HEX"), "C:\\\\capture.HEX");
    EXPECT_EQ(joinStartDir("C:\\tools\\", "c.HEX"), "C:\\tools\\\\c.HEX");
}

// An output folder from the drive's root ("\\captures") is not below the working folder.
TEST(AbsolutePath, KeepsAbsolutePathsAndRootsTheOthersAtTheWorkingFolder) {
    const std::string here = currentDir(); // Z:\work\... under wine
    ASSERT_GE(here.size(), 3u);
    ASSERT_EQ(here[1], ':');
    const std::string drive = here.substr(0, 2);
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"C:\\caps", "C:\\caps"},
        {"C:/caps", "C:\\caps"}, // shown with one kind of separator
        {"caps/pass", here + "\\caps\\pass"},
        {"\\\\station\\caps", "\\\\station\\caps"},
        {"\\caps\\pass", drive + "\\caps\\pass"},
        {"/caps/pass", drive + "\\caps\\pass"},
        {"caps", here + "\\caps"},
        {"", here},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolutePath(c.input), c.expected) << c.input;
}

} // namespace
} // namespace kisshex
