// The --tnc-init text: the words TNC manuals give for entering KISS mode, their escapes, and
// the mistakes refused with the position they are at.

#include <gtest/gtest.h>

#include "models.h"
#include "tnc_init.h"

namespace kisshex {
namespace {

using model::bytes;

// The raw strings keep their backslashes as typed, so the text is what tncInitBytes parses and
// expected is the bytes it must give. \x takes exactly two hex digits: \x414 is 0x41 and then a
// plain 4, giving A4. In \\r the first backslash takes the second, so the r stays a letter.
TEST(TncInit, TurnsTheTextIntoItsBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing", "", ""},
        {"words and CRs", R"(KISS ON\rRESTART\r)", "KISS ON\rRESTART\r"},
        {"a hex escape", R"(\x1b@K\r)", bytes({0x1B, '@', 'K', '\r'})},
        {"hex digits in either case", R"(\xC0\xc0\xFf\x00)", bytes({0xC0, 0xC0, 0xFF, 0x00})},
        {"LF", R"(INTFACE KISS\nRESET\n)", "INTFACE KISS\nRESET\n"},
        {"a backslash", R"(a\\b\\)", "a\\b\\"},
        {"a backslash before an escape letter", R"(\\r)", "\\r"},
        {"a hex escape followed by a hex digit", R"(\x414)", "A4"},
        {"bytes as typed, control characters and UTF-8 too", "\x01\r\xC3\xA9 x",
         "\x01\r\xC3\xA9 x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model::groups(tncInitBytes(c.text)), model::groups(c.expected)) << c.name;
}

TEST(TncInit, RefusesAMistakeNamingItsPosition) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // Each refusal ends with this same list, so a full message is the position, the mistake and
    // this tail.
    const std::string escapes = "; the escapes are \\r, \\n, \\xNN and \\\\";
    // Positions count from 1 and point at the backslash, not at the character that fails: in
    // KISS\tON the backslash is the fifth character, and \x1g is refused at 1 although the g is
    // what breaks it.
    const Case cases[] = {
        {"an unknown escape", R"(KISS\tON)", R"(position 5: \t is not an escape)" + escapes},
        {"an escape of a byte that is not printable", "ab\\\x1B",
         "position 3: a backslash before byte 0x1B is not an escape" + escapes},
        {"a backslash at the end", R"(KISS ON\)",
         "position 8: a backslash ends the text" + escapes},
        {"\\x without digits", R"(\x)", R"(position 1: \x needs two hex digits)" + escapes},
        {"\\x with one digit", R"(a\x1)", R"(position 2: \x needs two hex digits)" + escapes},
        {"\\x with a digit that is not hex", R"(\x1g)",
         R"(position 1: \x needs two hex digits)" + escapes},
        {"\\X in upper case", R"(\X1B)", R"(position 1: \X is not an escape)" + escapes},
        {"the first mistake of two", R"(\q\z)", R"(position 1: \q is not an escape)" + escapes},
    };
    for (const Case& c : cases) {
        try {
            const std::string got = tncInitBytes(c.text);
            // Reached only when nothing was thrown. The failure is recorded without ending the
            // loop, so the later cases still run.
            ADD_FAILURE() << c.name << ": taken as " << model::groups(got);
        } catch (const TncInitError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
}

TEST(TncInit, EveryByteComesBackFromTheTextThatWritesIt) {
    std::string all;
    // The counter is an int because a char could not reach 256 to end the loop.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Two switches give four spellings of the same 256 bytes, and each must parse back to them.
    for (bool allHex : {false, true}) {
        for (bool lowercase : {false, true}) {
            EXPECT_EQ(model::groups(tncInitBytes(model::tncInitText(all, allHex, lowercase))),
                      model::groups(all))
                << "all hex " << allHex << ", lowercase " << lowercase;
        }
    }
}

} // namespace
} // namespace kisshex
