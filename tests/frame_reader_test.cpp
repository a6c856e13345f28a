/*
 * Checks FrameReader, readFrames and rereadFrames against captures written out by hand and against
 * the model. Captures held in memory are cut into blocks of several sizes and must give the same
 * frames at each size, which shows that the reader carries its state from one feed call to the
 * next. The file tests go through a FileHandle instead: readFrames makes the first pass and
 * returns a CaptureEnd, and rereadFrames needs that value to hand over the same frames again or to
 * fail when the file no longer holds them.
 */
#include "frame_reader.h"

#include "test_support.h"

namespace kisshex {
namespace {

using model::bytes;
using test::TempDir;
using test::writeFile;

struct Split {
    std::vector<std::string> frames; // frame lines
    bool complete = false;
};

// Feeds the capture in blocks of `block` bytes from memory.
Split feedInBlocks(const std::string& capture, std::size_t block) {
    FrameReader reader;
    Split split;
    // The callback receives a writable pointer, so the reader works on a copy and the const
    // capture can serve the next block size.
    std::string copy = capture;
    for (std::size_t at = 0; at < copy.size(); at += block) {
        // The last block may be short: 5 bytes in blocks of 3 are fed as 3 and then 2.
        reader.feed(copy.data() + at, std::min(block, copy.size() - at),
                    [&](std::uint8_t, char* escaped, std::size_t size) {
                        split.frames.push_back(model::groups(std::string_view(escaped, size)));
                    });
    }
    split.complete = reader.atFrameEnd();
    EXPECT_EQ(reader.frames(), split.frames.size());
    return split;
}

TEST(FrameReader, FramingIsDroppedAndEscapesKept) {
    using Frames = std::vector<std::string>;
    // The byte after an opening FEND is taken as the command byte whatever its value. In C0 C0 00
    // 41 C0 the second C0 is that byte, so 00 stays in the data. After a closing FEND one more
    // FEND may open the next frame or be left out, so of three FENDs in a row the third becomes
    // the command byte.
    struct Case {
        const char* name;
        std::string capture;
        Frames frames;
        bool complete;
    } cases[] = {
        {"one frame", bytes({0xC0, 0x00, 0x41, 0x42, 0xC0}), {"41 42 "}, true},
        {"empty frame", bytes({0xC0, 0x00, 0xC0}), {""}, true},
        {"two empty frames", bytes({0xC0, 0x00, 0xC0, 0xC0, 0x00, 0xC0}), {"", ""}, true},
        {"shared frame ends",
         bytes({0xC0, 0x00, 0x11, 0xC0, 0x00, 0x22, 0xC0}),
         {"11 ", "22 "},
         true},
        {"doubled opening FEND keeps the command byte",
         bytes({0xC0, 0xC0, 0x00, 0x41, 0xC0}),
         {"00 41 "},
         true},
        {"three FENDs between frames",
         bytes({0xC0, 0x00, 0x11, 0xC0, 0xC0, 0xC0, 0x00, 0x22, 0xC0}),
         {"11 ", "00 22 "},
         true},
        {"no opening FEND drops the first byte", bytes({0x41, 0x42, 0xC0}), {"42 "}, true},
        {"escapes stay", bytes({0xC0, 0x00, 0xDB, 0xDC, 0x05, 0xC0}), {"DB DC 05 "}, true},
        {"command byte other than 00 is dropped", bytes({0xC0, 0x10, 0x41, 0xC0}), {"41 "}, true},
        {"empty capture", "", {}, false},
        {"lone FEND", bytes({0xC0}), {}, false},
        {"only FEND and command", bytes({0xC0, 0x00}), {}, false},
        {"unclosed frame", bytes({0xC0, 0x00, 0x41}), {}, false},
        {"unclosed last frame", bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42}), {"41 "}, false},
        {"trailing 00", bytes({0xC0, 0x00, 0x41, 0xC0, 0x00}), {"41 "}, false},
        {"trailing FEND", bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0}), {"41 "}, false},
    };
    for (const auto& c : cases) {
        // The model is checked first and with ASSERT, because other tests take their expected
        // frames from it.
        const model::Capture m = model::splitCapture(c.capture);
        ASSERT_EQ(model::frameLines(m), c.frames) << c.name << " (the model)";
        ASSERT_EQ(m.complete, c.complete) << c.name << " (the model)";
        // Blocks of 1 put a boundary between every two neighbouring bytes, while 65536 holds any
        // of these captures whole.
        for (std::size_t block : {1u, 2u, 3u, 65536u}) {
            Split split = feedInBlocks(c.capture, block);
            EXPECT_EQ(split.frames, c.frames) << c.name << ", blocks of " << block;
            EXPECT_EQ(split.complete, c.complete) << c.name << ", blocks of " << block;
        }
    }
}

// Frames longer than a block and frames that end exactly at a block's end.
TEST(FrameReader, FramesAcrossBlocks) {
    std::vector<std::string> frames;
    for (std::size_t length : {0u, 1u, 6u, 7u, 8u, 100u, 5000u}) {
        std::string frame;
        // Byte values run from 0 to 250 and start over, so the 5000 byte frame also holds C0 and
        // DB, which need escaping.
        for (std::size_t i = 0; i < length; ++i)
            frame += static_cast<char>(i % 251);
        frames.push_back(frame);
    }
    const std::string capture = model::kissEncode(frames);
    const model::Capture m = model::splitCapture(capture);
    for (std::size_t block : {1u, 7u, 8u, 9u, 4096u}) {
        Split split = feedInBlocks(capture, block);
        // Compared with the model's lines and not with `frames`, since the reader keeps the
        // escapes that kissEncode added.
        EXPECT_EQ(split.frames, model::frameLines(m)) << block;
        EXPECT_TRUE(split.complete) << block;
    }
}

// The byte the reader takes right before a frame's data: what a TNC calls the frame's type.
TEST(FrameReader, HandsOverEachFramesCommandByte) {
    struct Case {
        const char* name;
        std::string capture;
        std::vector<int> commands;
    } cases[] = {
        {"own FENDs", bytes({0xC0, 0x10, 0x41, 0xC0, 0xC0, 0x09, 0x42, 0xC0}), {0x10, 0x09}},
        {"shared FENDs", bytes({0xC0, 0x00, 0x11, 0xC0, 0x05, 0x22, 0xC0}), {0x00, 0x05}},
        {"doubled FEND", bytes({0xC0, 0xC0, 0x00, 0x41, 0xC0}), {0xC0}},
        {"a long frame", model::kissFrame(0x07, std::string(300, 'a')), {0x07}},
    };
    for (const auto& c : cases) {
        // The 300 byte frame does not fit in blocks of 1, 2 or 100, so its command byte arrives
        // some calls before its closing FEND and the reader has to remember it.
        for (std::size_t block : {1u, 2u, 100u, 4096u}) {
            FrameReader reader;
            std::vector<int> commands;
            std::string copy = c.capture;
            for (std::size_t at = 0; at < copy.size(); at += block)
                reader.feed(
                    copy.data() + at, std::min(block, copy.size() - at),
                    [&](std::uint8_t command, char*, std::size_t) { commands.push_back(command); });
            EXPECT_EQ(commands, c.commands) << c.name << ", blocks of " << block;
        }
    }
}

TEST(ReadFrames, ReadsTheFileThenRereadsTheSameFrames) {
    TempDir dir;
    // Each of the 3000 FEND bytes is stored as an escape pair, 6000 bytes in the file, and the
    // last frame is empty.
    const std::string capture = model::kissEncode({"AB", std::string(3000, '\xC0'), ""});
    writeFile(dir / "c.kss", capture);
    FileHandle file = FileHandle::open(dir / "c.kss", FileHandle::Kind::Input);
    std::vector<std::string> first, second;
    const CaptureEnd end = readFrames(file, [&](std::uint8_t, char* escaped, std::size_t size) {
        first.emplace_back(escaped, size);
    });
    EXPECT_EQ(end.frames, 3u);
    EXPECT_EQ(end.bytes, capture.size());
    rereadFrames(file, end, [&](std::uint8_t, char* escaped, std::size_t size) {
        second.emplace_back(escaped, size);
    });
    EXPECT_EQ(first, model::splitCapture(capture).frames);
    EXPECT_EQ(second, first);
}

TEST(ReadFrames, ACaptureCutShortSinceItWasReadFails) {
    TempDir dir;
    const std::string capture = model::kissEncode({"AB", "CD"});
    writeFile(dir / "c.kss", capture);
    FileHandle file = FileHandle::open(dir / "c.kss", FileHandle::Kind::Input);
    const CaptureEnd end = readFrames(file, [](std::uint8_t, char*, std::size_t) {});
    // The first two rows hold too little and the third too much: its shared FENDs make three
    // frames where `end` counted two. Each must end in the same IoError.
    struct Case {
        const char* name;
        std::string now;
    } cases[] = {
        {"cut inside a frame", capture.substr(0, 7)},
        {"one frame less", capture.substr(0, 5)},
        {"three frames where two were",
         bytes({0xC0, 0x00, 0x41, 0xC0, 0x00, 0x42, 0xC0, 0x00, 0x43, 0xC0})},
    };
    for (const auto& c : cases) {
        // The handle stays open while the file under it is rewritten, so the test relies on
        // writeFile changing the file in place.
        writeFile(dir / "c.kss", c.now);
        try {
            rereadFrames(file, end, [](std::uint8_t, char*, std::size_t) {});
            ADD_FAILURE() << c.name << ": no error";
        } catch (const IoError& e) {
            EXPECT_STREQ(e.what(), "Read beyond end of file") << c.name;
        }
    }
}

} // namespace
} // namespace kisshex
