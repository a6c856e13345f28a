/*
 * Checks the pass that turns a capture's frames into lines of hex text. readFrames must run first,
 * since writeHexFile takes its CaptureEnd, and the text goes through a TextWriter whose buffer
 * size must not change the result.
 */
#include "hex_writer.h"

#include "test_support.h"

namespace kisshex {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// The writing pass over a capture, with write buffers from one byte to many lines.
TEST(WriteHexFile, OneCrLfLinePerFrameWithEscapesUndone) {
    // In the last frame DB 41 is no known escape pair and yields nothing, and neither does the
    // final DB, which has no partner, so only 42 is left.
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
        // `out` has not been closed here, so writeHexFile itself must have brought the text to the
        // file, even from a 1 MB buffer that 20 characters do not fill.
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
    // The first frame alone would make 15002 characters, so the empty file expected below cannot
    // come from text still waiting in a 64 byte buffer.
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
