/*
 * Checks the conversions between raw bytes and hexadecimal text, and the removal of KISS escapes
 * in place, against the versions in model and against tables written by hand. Sweeps over lengths
 * and positions compare the functions with model, while the tables fix single rules with known
 * results. The text form also serves as notation: parseByteGroups turns a written frame into
 * bytes, unescapeInPlace shortens them, and model::groups makes them readable again for the
 * comparison.
 */
#include "byte_groups.h"

#include <cstdio>

#include "kiss.h"
#include "test_support.h"

namespace kisshex {
namespace {

TEST(ByteToHex, AllByteValuesGiveTwoUppercaseDigits) {
    for (int b = 0; b < 256; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(b)), expected);
    }
}

// Every length up to a few blocks of the fast kernel, every byte value in every position.
TEST(ByteGroups, MatchTheRuleForEveryLengthAndValue) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (std::size_t length = 0; length <= 100; ++length) {
        // Seven starting points, 0 to 222. The step of 7 below shares no factor with 256, so the
        // bytes of one run all differ: length 3 at shift 37 gives 37, 44 and 51, that is "25 2C 33
        // ".
        for (std::size_t shift = 0; shift < 256; shift += 37) {
            std::string data;
            for (std::size_t i = 0; i < length; ++i)
                data += all[(i * 7 + shift) % 256];
            std::string line = "kept:";
            appendByteGroups(data, line);
            ASSERT_EQ(line, "kept:" + model::groups(data)) << length << ", " << shift;
        }
    }
    std::string line;
    appendByteGroups(all, line);
    EXPECT_EQ(line, model::groups(all));
}

TEST(ByteGroups, HexDigitsWithoutSpaces) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(hexDigits(all), model::hex(all));
    EXPECT_EQ(hexDigits(""), "");

    std::string bytes;
    ASSERT_TRUE(parseHexDigits(model::hex(all), bytes));
    EXPECT_EQ(bytes, all);
    // Has to replace the 256 bytes left by the call before, and takes a digit in either case.
    ASSERT_TRUE(parseHexDigits("0aFf", bytes));
    EXPECT_EQ(bytes, model::bytes({0x0A, 0xFF}));
    for (const char* bad : {"0", "0G", "0a ", " 0a", "0x"})
        EXPECT_FALSE(parseHexDigits(bad, bytes)) << bad;
}

TEST(ByteGroups, CheckedAndReadBack) {
    struct Case {
        const char* name;
        // A std::string, because a plain C string would end the NUL case right after its 4.
        std::string line;
        bool groups;
    } cases[] = {
        {"empty", "", true},
        {"one", "0A ", true},
        {"several", "00 C0 DB FF ", true},
        {"lowercase digits", "0a ", false},
        {"no space after the last", "41 42", false},
        {"two spaces", "41  ", false},
        {"tab for space", "41\t", false},
        {"not a digit", "4G ", false},
        {"NUL", std::string("4\0 ", 3), false},
        {"8-bit",
         "\xC1"
         "1 ",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isByteGroups(c.line), c.groups) << c.name;
        EXPECT_EQ(model::isByteGroups(c.line), c.groups) << c.name << " (the model)";
        // Old content shows whether the output is replaced: the empty line must leave no bytes at
        // all. After a refused line the content is not checked.
        std::string bytes = "stale";
        EXPECT_EQ(parseByteGroups(c.line, bytes), c.groups) << c.name;
        if (c.groups) {
            EXPECT_EQ(model::groups(bytes), c.line) << c.name;
        }
    }
    std::string all, bytes;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    ASSERT_TRUE(parseByteGroups(model::groups(all), bytes));
    EXPECT_EQ(bytes, all);
}

TEST(ByteGroups, DigitValuesInEitherCase) {
    const std::string digits = "0123456789ABCDEF", lower = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const auto at = digits.find(ch), low = lower.find(ch);
        const int expected = at != std::string::npos    ? static_cast<int>(at)
                             : low != std::string::npos ? static_cast<int>(low)
                                                        : -1;
        EXPECT_EQ(hexDigitValue(ch), expected) << c;
    }
}

TEST(UnescapeInPlace, EscapesAnywhereInFramesOfAnyLength) {
    const std::string kinds[] = {model::bytes({0xDB, 0xDC}), model::bytes({0xDB, 0xDD}),
                                 model::bytes({0xDB, 0x41}), model::bytes({0xDB, 0xDB}),
                                 model::bytes({0xDB})};
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 40u, 95u}) {
        for (const std::string& kind : kinds) {
            // Goes up to length itself, so that each kind also lands at the end, where a lone DB
            // has nothing after it to take along.
            for (std::size_t at = 0; at <= length; ++at) {
                std::string frame;
                for (std::size_t i = 0; i < length; ++i)
                    frame += static_cast<char>('a' + i % 26);
                frame.insert(at, kind);
                // The place is counted after the first insertion and may split it: with 4 letters
                // and DB DC at 1, the frame becomes a DB DB DC DC b c d, which unescapes to a DC
                // DC b c d.
                frame.insert(frame.size() / 3, model::bytes({0xDB, 0xDC})); // and one more
                std::string copy = frame;
                // The call returns the new length, and the string is cut there to drop what is
                // left of the longer input.
                copy.resize(unescapeInPlace(copy.data(), copy.size()));
                ASSERT_EQ(copy, model::unescape(frame)) << length << " at " << at;
            }
        }
    }
}

TEST(UnescapeInPlace, TheEscapeRules) {
    struct Case {
        const char* frameLine; // escaped, as the frames view shows it
        const char* hexLine;   // plain, as the .HEX file holds it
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
        std::string escaped;
        ASSERT_TRUE(parseByteGroups(c.frameLine, escaped));
        // A byte put in place of an escape is not read again as one: DB DD DB DD DB gives DB DB,
        // with just the last, unpaired DB dropped.
        escaped.resize(unescapeInPlace(escaped.data(), escaped.size()));
        EXPECT_EQ(model::groups(escaped), c.hexLine) << c.frameLine;
    }
}

} // namespace
} // namespace kisshex
