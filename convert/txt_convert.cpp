#include "txt_convert.h"

namespace kisshex {

void upperAscii(std::string& text) {
    // Without a branch the loop is vectorised.
    for (char& c : text) {
        auto u = static_cast<unsigned char>(c);
        u ^= static_cast<unsigned char>((static_cast<unsigned char>(u - 'a') < 26) << 5);
        c = static_cast<char>(u);
    }
}

void convertTxt(TextReader& in, TextWriter& out,
                const std::function<void(std::string_view dataLine)>& onDataLine) {
    std::string scratch, data;
    do {
        if (isMarkerLine(in.readLine(scratch))) {
            data.assign(in.readLine(scratch));
            upperAscii(data);
            out.write(data);
            out.write(" \r\n");
            onDataLine(data);
        }
    } while (!in.eof());
}

} // namespace kisshex
