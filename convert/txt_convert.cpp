/*
 * Takes the line after each marker, uppercases a copy and passes it on; convertTxt() writes it to
 * the output before its own callback sees it.
 */
#include "txt_convert.h"

namespace kisshex {

void upperAscii(std::string& text) {
    // Without a branch the loop is vectorised.
    for (char& c : text) {
        auto u = static_cast<unsigned char>(c);
        // 'a' (0x61) gives 0, so 0x20 is flipped and 0x41 results; 'A' gives -32, which wraps to
        // 224 and stays unchanged.
        u ^= static_cast<unsigned char>((static_cast<unsigned char>(u - 'a') < 26) << 5);
        c = static_cast<char>(u);
    }
}

void forEachDataLine(
    TextReader& in, const std::function<void(std::string_view dataLine, long lineNo)>& onDataLine) {
    std::string scratch, data;
    long lineNo = 0;
    do {
        ++lineNo;
        if (isMarkerLine(in.readLine(scratch))) {
            // The copy is needed because the view may point into the reader's buffer, while
            // upperAscii() changes its text in place.
            data.assign(in.readLine(scratch));
            upperAscii(data);
            onDataLine(data, ++lineNo);
        }
    } while (!in.eof());
}

void convertTxt(TextReader& in, TextWriter& out,
                const std::function<void(std::string_view dataLine)>& onDataLine) {
    forEachDataLine(in, [&](std::string_view data, long) {
        out.write(data);
        out.write(" \r\n");
        onDataLine(data);
    });
}

} // namespace kisshex
