// The .HEX file's name and place with POSIX paths: "/" separates, and is joined.
#include "hex_writer.h"

#include <gtest/gtest.h>

namespace kisshex {
namespace {

TEST(HexFileName, ReplacesTheExtensionOfTheBaseName) {
    struct Case {
        const char* input;
        const char* name;
    } cases[] = {
        {"/caps/pass 1.kss", "pass 1.HEX"},
        {"capture", "capture.HEX"},
        {"a.b.kss", "a.b.HEX"},
        {".kss", ".HEX"},
        {"Capture.Kss", "Capture.HEX"},
        {"/my.dir/capture", "capture.HEX"},
        {"/caps/capture.hex", "capture.HEX"},
        {"/caps/trailing.", "trailing.HEX"},
        {"/caps/", ".HEX"},
        {"/caps/x\xE9\xFF.kss", "x\xE9\xFF.HEX"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexFileName(c.input), c.name) << c.input;
}

TEST(HexFileName, JoinAlwaysAddsOneSeparator) {
    EXPECT_EQ(joinStartDir("/tools", "pass 1.HEX"), "/tools/pass 1.HEX");
    EXPECT_EQ(joinStartDir("/", "capture.HEX"), "//capture.HEX");
    EXPECT_EQ(joinStartDir("/tools/", "c.HEX"), "/tools//c.HEX");
}

} // namespace
} // namespace kisshex
