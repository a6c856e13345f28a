#include "txt_convert.h"

namespace kisshex {

void upperAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

void convertTxt(TextReader& in, TextWriter& out,
                const std::function<void(std::string_view dataLine)>& onDataLine) {
    std::string line;
    do {
        in.readLine(line);
        if (isMarkerLine(line)) {
            in.readLine(line);
            upperAscii(line);
            out.write(line);
            out.write(" \r\n");
            onDataLine(line);
        }
    } while (!in.eof());
}

} // namespace kisshex
