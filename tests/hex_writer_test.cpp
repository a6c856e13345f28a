#include "hex_writer.h"

#include "test_support.h"

namespace kisshex {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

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

// The writing pass over a capture, with write buffers from one byte to many lines.
TEST(WriteHexFile, OneCrLfLinePerFrameWithEscapesUndone) {
    const std::string capture =
        model::bytes({0xC0, 0x00, 0x41, 0xDB, 0xDC, 0xC0, 0xC0, 0x00, 0xC0, 0xC0, 0x00,
                      0xDB, 0xDD, 0xC0, 0xC0, 0x00, 0xDB, 0x41, 0x42, 0xDB, 0xC0});
    const std::string expected = "41 C0 \r\n\r\nDB \r\n42 \r\n";
    ASSERT_EQ(model::crLfFile(model::hexLines(model::splitCapture(capture))), expected);
    TempDir dir;
    writeFile(dir / "c.kss", capture);
    for (std::size_t buffer : {1u, 4u, 7u, 1u << 20}) {
        FileHandle file = FileHandle::open(dir / "c.kss", FileHandle::Kind::Input);
        const CaptureEnd end = readFrames(file, [](std::uint8_t, char*, std::size_t) {});
        TextWriter out(dir / "c.HEX", buffer);
        writeHexFile(file, end, out);
        EXPECT_EQ(readFile(dir / "c.HEX"), expected) << buffer;
    }
}

TEST(WriteHexFile, FramesLongerThanTheBuffer) {
    TempDir dir;
    std::string frame;
    for (int i = 0; i < 20000; ++i)
        frame += static_cast<char>(i * 7);
    for (std::size_t buffer : {1u, 100u, 4096u}) {
        TextWriter out(dir / "c.HEX", buffer);
        writeHexLine(out, frame);
        writeHexLine(out, "");
        out.close();
        EXPECT_TRUE(readFile(dir / "c.HEX") == model::hexFile({frame, ""})) << buffer;
    }
}

TEST(WriteHexFile, ACaptureChangedSinceItsFramesWereCountedLeavesAnEmptyFile) {
    TempDir dir;
    const std::string capture = model::kissEncode({std::string(5000, 'a'), "b"});
    writeFile(dir / "c.kss", capture);
    FileHandle file = FileHandle::open(dir / "c.kss", FileHandle::Kind::Input);
    const CaptureEnd end = readFrames(file, [](std::uint8_t, char*, std::size_t) {});
    writeFile(dir / "c.kss", capture.substr(0, 5003)); // the second frame is gone
    TextWriter out(dir / "c.HEX", 64);
    try {
        writeHexFile(file, end, out);
        ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "Read beyond end of file");
    }
    out.close();
    EXPECT_EQ(readFile(dir / "c.HEX"), "");
}

} // namespace
} // namespace kisshex
