// Writes the inputs of the window's end-to-end test into the current folder, each with the
// .HEX file the plain models make of it: capture.kss and capture.expected.HEX, dump.txt and
// dump.expected.HEX.

#include <fstream>
#include <string>

#include "models.h"

namespace model = kisshex::model;

namespace {

void write(const char* name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main() {
    // An empty frame, escapes of both kinds, and a 95-byte frame with a text field.
    std::string frame95(95, '\x07');
    frame95.replace(28, 29, "KISSHEX ON WINDOWS, SEEN FROM");
    const std::string capture =
        model::kissEncode({"", model::bytes({0x41, 0xC0, 0xDB, 0x00, 0xFF}), frame95, "end"});
    write("capture.kss", capture);
    write("capture.expected.HEX", model::crLfFile(model::hexLines(model::splitCapture(capture))));

    const std::string dump = "kiss2hex\r\n::0001\r\n0a c0 ff\r\nskip\r\n::0002\r\nde ad be ef\r\n";
    write("dump.txt", dump);
    write("dump.expected.HEX", model::convertTxt(dump).hexFile);
    return 0;
}
