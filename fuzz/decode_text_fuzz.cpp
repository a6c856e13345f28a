// DecodeText on fuzzed fields and counts, and the read-back's decoding of 95-byte lines checked
// against a model that works on the bytes rather than on their text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "decode_text.h"
#include "fuzz_support.h"
#include "io_error.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

// The decoded text, or nothing when DecodeText refused the field; any other failure stops.
std::optional<std::string> decode(const std::string& field, int count) {
    try {
        std::string text = DecodeText(field, count);
        require(text.size() == static_cast<std::size_t>(std::max(count, 0)),
                "DecodeText gives one character per group asked for");
        return text;
    } catch (const IoError& e) {
        require(e.code() == kInvalidNumericInput &&
                    std::string(e.what()) == "Invalid numeric input",
                "DecodeText fails only with Invalid numeric input");
        return std::nullopt;
    }
}

void checkAnyField(const std::string& field, int count) {
    std::optional<std::string> text = decode(field, count);

    // Lowercase hexadecimal digits read like uppercase ones.
    std::string lower = field;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
    require(decode(lower, count) == text, "the case of the digits does not matter");

    // Fewer groups give the beginning of the same text.
    if (count > 0) {
        std::optional<std::string> shorter = decode(field, count - 1);
        require(!text || (shorter && text->starts_with(*shorter)),
                "fewer groups give a beginning of the text");
    }
}

void checkFrame(const std::string& frame95) {
    const std::string line = model::groups(frame95);
    const std::optional<std::string> text = decodedTextOf(line);
    require(text == model::decodedText(frame95), "a 95-byte line decodes its bytes 29 to 57");
    require(decode(line.substr(kFieldStart, kFieldLength), kFieldChars).has_value(),
            "the field of a written .HEX line always decodes");
    require(!decodedTextOf(line.substr(3)) && !decodedTextOf(line + "41 "),
            "lines of 94 and 96 bytes are not decoded");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const int count = static_cast<std::int8_t>(data[0]);
    checkAnyField(std::string(reinterpret_cast<const char*>(data + 1), size - 1), count);

    std::string frame(95, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<char>(data[i % size]);
    checkFrame(frame);
    return 0;
}
