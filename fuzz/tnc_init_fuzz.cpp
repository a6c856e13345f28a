// The --tnc-init text on fuzzed bytes. As a text: it is refused only with the position of a
// backslash, and otherwise stands for no more bytes than it has characters, a text without a
// backslash for itself. As bytes: the text the model writes for them, with escapes, all in hex
// or in lowercase hex, comes back as exactly those bytes.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tnc_init.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

void checkText(const std::string& text) {
    std::string bytes;
    try {
        bytes = tncInitBytes(text);
    } catch (const TncInitError& e) {
        const std::string message = e.what();
        require(message.starts_with("position "), "a mistake names its position");
        const std::size_t at = std::stoul(message.substr(9));
        require(at >= 1 && at <= text.size() && text[at - 1] == '\\',
                "the position named is a backslash of the text");
        return;
    }
    require(bytes.size() <= text.size(), "a text stands for no more bytes than it has");
    if (text.find('\\') == std::string::npos)
        require(bytes == text, "a text without a backslash stands for itself");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    checkText(input);
    for (bool allHex : {false, true}) {
        for (bool lowercase : {false, true}) {
            require(tncInitBytes(model::tncInitText(input, allHex, lowercase)) == input,
                    "the text written for any bytes comes back as those bytes");
        }
    }
    return 0;
}
