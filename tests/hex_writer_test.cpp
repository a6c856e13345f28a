#include "hex_writer.h"

#include "test_support.h"

namespace kisshex {
namespace {

using test::TempDir;

using test::storedBytes;

TEST(HexLine, UndoesTheEscapes) {
    struct Case {
        const char* frameLine;
        const char* hexLine;
    } cases[] = {
        {"", ""},
        {"41 42 ", "41 42 "},
        {"DB DC 05 ", "C0 05 "},
        {"DB DD ", "DB "},
        {"01 DB DC DB DD 02 ", "01 C0 DB 02 "},
        {"DB DC DB DC ", "C0 C0 "},
        {"DB 41 42 ", "42 "}, // an unexpected group after an escape goes with it
        {"41 DB ", "41 "},    // an escape at the end is dropped
        {"DB DB DC ", "DC "}, // the second escape is the escaped group
        {"DB ", ""},
        {"DC DD C0 ", "DC DD C0 "},
        {"DB DD DB DD DB ", "DB DB "},
    };
    for (const auto& c : cases) {
        std::string line;
        hexLine(storedBytes(c.frameLine), line);
        EXPECT_EQ(line, c.hexLine) << c.frameLine;
    }
}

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

TEST(WriteHexFile, OneCrLfLinePerFrameInOrder) {
    TempDir dir;
    test::writeFile(dir / "c.kss", test::bytes({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0, 0xC0, 0x00,
                                                0xC0, 0xC0, 0x00, 0xDB, 0xDD, 0xC0}));
    ByteReader in(dir / "c.kss");
    FrameStore frames;
    readFrames(in, frames, [](std::string_view) {});
    TextWriter out(dir / "c.HEX");
    writeHexFile(frames, out);
    EXPECT_EQ(test::readFile(dir / "c.HEX"), "41 C0 \r\n\r\nDB \r\n");
}

} // namespace
} // namespace kisshex
