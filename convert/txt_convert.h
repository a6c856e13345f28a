// TXT line conversion: a kiss2hex text file holds each frame as a line of hexadecimal text
// directly after a marker line that begins with "::". Each data line is copied with the
// letters a to z uppercased (nothing else changes) and one space added, which makes it a .HEX
// line as long as the data line is two-digit bytes separated by single spaces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text_reader.h"
#include "text_writer.h"

namespace kisshex {

inline bool isMarkerLine(std::string_view line) {
    return line.starts_with("::");
}

/// True when `path` ends in `lowerExt` (".txt"), its letters in any case.
inline bool hasExtension(std::string_view path, std::string_view lowerExt) {
    if (path.size() < lowerExt.size())
        return false;
    const std::string_view ext = path.substr(path.size() - lowerExt.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) != lowerExt[i])
            return false;
    }
    return true;
}

/// True for a path that names a kiss2hex text file rather than a capture: it ends in ".txt"
/// in any case.
inline bool hasTxtExtension(std::string_view path) {
    return hasExtension(path, ".txt");
}

/// Uppercases the ASCII letters a to z only; bytes 128 to 255 stay as they are.
void upperAscii(std::string& text);

/// Reads the input to its end and hands each data line, uppercased, to `onDataLine` with its
/// line number (counted from 1). The line after a marker is taken as data without an end test,
/// so a marker followed by a marker makes the second one data, and a marker at the end gives an
/// empty data line.
void forEachDataLine(TextReader& in,
                     const std::function<void(std::string_view dataLine, long lineNo)>& onDataLine);

/// Reads the input to its end, writes one .HEX line per data line (the data line and a space)
/// and hands each uppercased data line (without the space) to `onDataLine`.
void convertTxt(TextReader& in, TextWriter& out,
                const std::function<void(std::string_view dataLine)>& onDataLine);

} // namespace kisshex
