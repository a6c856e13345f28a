/*
 * Checks how a fixed text field is read out of a line of hexadecimal byte groups. Lines are filled
 * with one letter and a few bytes replaced by position, so the expected text shows which bytes
 * were read and what became of zeros. DecodeText gets a field already cut out and a character
 * count, while decodedTextOf gets the whole line, accepts it by its length and ends the text at
 * the first NUL.
 */
#include "decode_text.h"

#include "io_error.h"
#include "test_support.h"

namespace kisshex {
namespace {

// A .HEX line of `n` bytes, all 'x' (0x78) except those given by their 1-based position.
std::string hexLineOf(std::size_t n, std::initializer_list<std::pair<int, int>> set = {}) {
    std::string data(n, 'x');
    // Positions must lie within 1 to n, as the index is not checked; position 29 is index 28.
    for (auto [pos, value] : set)
        data[static_cast<std::size_t>(pos - 1)] = static_cast<char>(value);
    return model::groups(data);
}

// The decoded text of bytes 29 to 57 of a 95-byte line, with the given bytes set.
std::string decoded(std::initializer_list<std::pair<int, int>> set) {
    std::string line = hexLineOf(95, set);
    return DecodeText(line.substr(kFieldStart, kFieldLength), kFieldChars);
}

// Pairs are taken from the left without overlap, so zeros in 29 to 31 give CR LF and one NUL. A
// pair in 57 and 58 straddles the 29-character limit, so only its CR is kept.
TEST(DecodeText, ZeroPairsBecomeCrLf) {
    const std::string x = "x";
    auto xs = [](std::size_t n) { return std::string(n, 'x'); };
    // Built by count, as the literal "\0" alone would give an empty string.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::initializer_list<std::pair<int, int>> set;
        std::string text;
    } cases[] = {
        {"no zeros", {}, xs(29)},
        {"pair at 30 and 31", {{30, 0}, {31, 0}}, x + "\r\n" + xs(26)},
        {"pair at 29 and 30, then a lone zero", {{29, 0}, {30, 0}, {31, 0}}, "\r\n" + nul + xs(26)},
        {"four zeros", {{29, 0}, {30, 0}, {31, 0}, {32, 0}}, "\r\n\r\n" + xs(25)},
        {"five zeros", {{29, 0}, {30, 0}, {31, 0}, {32, 0}, {33, 0}}, "\r\n\r\n" + nul + xs(24)},
        {"single zero stays NUL", {{35, 0}}, xs(6) + nul + xs(22)},
        {"pair reaching into byte 58", {{57, 0}, {58, 0}}, xs(28) + "\r"},
        {"three zeros at the end", {{56, 0}, {57, 0}, {58, 0}}, xs(27) + "\r\n"},
        {"zero in byte 58 alone is not read", {{58, 0}}, xs(29)},
        {"8-bit bytes pass", {{29, 0xE9}, {57, 0xFF}}, "\xE9" + xs(27) + "\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.set), c.text) << c.name;
}

TEST(DecodeText, CountAndFieldEdges) {
    EXPECT_EQ(DecodeText("41 42 ", 0), "");
    EXPECT_EQ(DecodeText("41 42 ", -3), "");
    EXPECT_EQ(DecodeText("41 42 ", 2), "AB");
    EXPECT_EQ(DecodeText("4a 6B ", 2), "Jk") << "lowercase digits read as hexadecimal";
    EXPECT_EQ(DecodeText("41 4", 2), "A\x04") << "a group cut short reads as far as it goes";
    // Caught by hand because EXPECT_THROW checks the type but not the message.
    try {
        DecodeText("41 ZZ ", 2);
        FAIL() << "no error for a group that is not hexadecimal";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "Invalid numeric input");
    }
    EXPECT_THROW(DecodeText("41 ", 2), IoError) << "a missing group";
}

TEST(DecodedTextOf, OnlyLinesOf95BytesUpToTheFirstNul) {
    std::string text(29, 'A');
    for (int i = 0; i < 29; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>('A' + i % 26);
    std::string data(95, '-');
    // Offset 28 is byte 29; a dash in the result would mean the field was cut in the wrong place.
    data.replace(28, 29, text);
    EXPECT_EQ(decodedTextOf(model::groups(data)), text);

    EXPECT_EQ(decodedTextOf(hexLineOf(94)), std::nullopt);
    EXPECT_EQ(decodedTextOf(hexLineOf(96)), std::nullopt);
    EXPECT_EQ(decodedTextOf(""), std::nullopt);
    EXPECT_EQ(decodedTextOf(hexLineOf(95, {{35, 0}})), std::string(6, 'x'));
    EXPECT_EQ(decodedTextOf(hexLineOf(95, {{29, 0}})), "");
    // The first two zeros become CR LF, so only the third ends the text.
    EXPECT_EQ(decodedTextOf(hexLineOf(95, {{29, 0}, {30, 0}, {31, 0}})), "\r\n");
}

} // namespace
} // namespace kisshex
