#include "frame_reader.h"

#include "hex_writer.h"

#include <cstdio>

#include "test_support.h"

namespace kisshex {
namespace {

using test::bytes;
using test::storedBytes;
using test::TempDir;
using test::writeFile;

TEST(ByteToHex, AllByteValuesGiveTwoUppercaseDigits) {
    for (int b = 0; b < 256; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(b)), expected);
    }
}

TEST(FrameLine, IsOneByteGroupPerStoredByte) {
    EXPECT_EQ(frameLine(""), "");
    EXPECT_EQ(frameLine(test::bytes({0x0A, 0xDB, 0xDC, 0xFF})), "0A DB DC FF ");
}

// The escape rule one byte at a time, to hold the block-wise version to.
std::string unescapedByTheRule(const std::string& stored) {
    std::string out;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (static_cast<std::uint8_t>(stored[i]) != FESC) {
            out += stored[i];
            continue;
        }
        if (i + 1 < stored.size()) {
            if (static_cast<std::uint8_t>(stored[i + 1]) == TFEND)
                out += static_cast<char>(FEND);
            else if (static_cast<std::uint8_t>(stored[i + 1]) == TFESC)
                out += static_cast<char>(FESC);
        }
        ++i;
    }
    return out;
}

TEST(UnescapeInPlace, EscapesAnywhereInLongFrames) {
    // Frames longer than a block, with each kind of escape at every position.
    const std::string kinds[] = {bytes({0xDB, 0xDC}), bytes({0xDB, 0xDD}), bytes({0xDB, 0x41}),
                                 bytes({0xDB, 0xDB}), bytes({0xDB})};
    for (std::size_t length : {15u, 16u, 17u, 40u, 95u}) {
        for (const std::string& kind : kinds) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string frame;
                for (std::size_t i = 0; i < length; ++i)
                    frame += static_cast<char>('a' + i % 26);
                frame.insert(at, kind);
                frame.insert(frame.size() / 3, bytes({0xDB, 0xDC})); // and one more before it
                std::string copy = frame;
                copy.resize(unescapeInPlace(copy.data(), copy.size()));
                ASSERT_EQ(copy, unescapedByTheRule(frame)) << length << " at " << at;
            }
        }
    }
}

struct ReadResult {
    std::vector<std::string> frames;
    std::string error;
};

ReadResult readCapture(const std::string& capture, std::size_t buffer) {
    TempDir dir;
    writeFile(dir / "c.kss", capture);
    ByteReader in(dir / "c.kss", buffer);
    FrameStore store;
    ReadResult result;
    try {
        readFrames(in, store,
                   [&](std::string_view stored) { result.frames.push_back(frameLine(stored)); });
        for (std::size_t i = 0; i < store.size(); ++i) {
            std::string hex;
            hexLine(storedBytes(result.frames[i]), hex);
            EXPECT_EQ(frameLine(store[i]), hex) << "the store keeps each frame, escapes undone";
        }
        EXPECT_EQ(store.size(), result.frames.size());
    } catch (const IoError& e) {
        result.error = e.what();
    }
    return result;
}

TEST(FrameReader, FramingIsDroppedAndEscapesKept) {
    using Frames = std::vector<std::string>;
    const std::string beyond = "Read beyond end of file";
    struct Case {
        const char* name;
        std::string capture;
        Frames frames;
        std::string error;
    } cases[] = {
        {"one frame", test::bytes({0xC0, 0x00, 0x41, 0x42, 0xC0}), {"41 42 "}, ""},
        {"empty frame", test::bytes({0xC0, 0x00, 0xC0}), {""}, ""},
        {"two empty frames", test::bytes({0xC0, 0x00, 0xC0, 0xC0, 0x00, 0xC0}), {"", ""}, ""},
        {"shared frame ends",
         test::bytes({0xC0, 0x00, 0x11, 0xC0, 0x00, 0x22, 0xC0}),
         {"11 ", "22 "},
         ""},
        {"doubled opening FEND keeps the command byte",
         test::bytes({0xC0, 0xC0, 0x00, 0x41, 0xC0}),
         {"00 41 "},
         ""},
        {"three FENDs between frames",
         test::bytes({0xC0, 0x00, 0x11, 0xC0, 0xC0, 0xC0, 0x00, 0x22, 0xC0}),
         {"11 ", "00 22 "},
         ""},
        {"no opening FEND drops the first byte", test::bytes({0x41, 0x42, 0xC0}), {"42 "}, ""},
        {"escapes stay", test::bytes({0xC0, 0x00, 0xDB, 0xDC, 0x05, 0xC0}), {"DB DC 05 "}, ""},
        {"command byte other than 00 is dropped",
         test::bytes({0xC0, 0x10, 0x41, 0xC0}),
         {"41 "},
         ""},
        {"empty capture", "", {}, beyond},
        {"lone FEND", test::bytes({0xC0}), {}, beyond},
        {"only FEND and command", test::bytes({0xC0, 0x00}), {}, beyond},
        {"unclosed frame", test::bytes({0xC0, 0x00, 0x41}), {}, beyond},
        {"unclosed last frame",
         test::bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0, 0x00, 0x42}),
         {"41 "},
         beyond},
        {"trailing 00", test::bytes({0xC0, 0x00, 0x41, 0xC0, 0x00}), {"41 "}, beyond},
        {"trailing FEND", test::bytes({0xC0, 0x00, 0x41, 0xC0, 0xC0}), {"41 "}, beyond},
    };
    for (const auto& c : cases) {
        for (std::size_t buffer : {1u, 2u, 65536u}) {
            ReadResult r = readCapture(c.capture, buffer);
            EXPECT_EQ(r.frames, c.frames) << c.name << ", buffer " << buffer;
            EXPECT_EQ(r.error, c.error) << c.name << ", buffer " << buffer;
        }
    }
}

} // namespace
} // namespace kisshex
