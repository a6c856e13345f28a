#include "hex_writer.h"

#include <algorithm>

namespace kisshex {

std::string hexFileName(std::string_view inputPath) {
    std::string_view name = inputPath;
    if (auto sep = name.rfind(kPathSeparator); sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    if (auto dot = name.rfind('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    std::string result(name);
    result += ".HEX";
    return result;
}

std::string joinStartDir(std::string_view startDir, std::string_view name) {
    std::string path(startDir);
    path += kPathSeparator;
    path += name;
    return path;
}

char* putHexLine(std::string_view stored, char* out) {
    std::size_t esc = stored.find(static_cast<char>(FESC));
    if (esc == std::string_view::npos)
        return putByteGroups(stored, out);
    // Undo the escapes first, so that the digits are made in one run.
    thread_local std::string plain;
    plain.clear();
    std::size_t i = 0;
    const std::size_t n = stored.size();
    while (esc != std::string_view::npos) {
        plain.append(stored.data() + i, esc - i);
        if (esc + 1 < n) {
            auto t = static_cast<std::uint8_t>(stored[esc + 1]);
            if (t == TFEND)
                plain += static_cast<char>(FEND);
            else if (t == TFESC)
                plain += static_cast<char>(FESC);
        }
        i = std::min(esc + 2, n);
        esc = stored.find(static_cast<char>(FESC), i);
    }
    plain.append(stored.data() + i, n - i);
    return putByteGroups(plain, out);
}

void hexLine(std::string_view stored, std::string& line) {
    line.resize(3 * stored.size() + 1);
    char* end = putHexLine(stored, line.data());
    line.resize(static_cast<std::size_t>(end - line.data()));
}

void writeHexFile(const FrameStore& frames, TextWriter& out) {
    std::string line;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::string_view stored = frames[i];
        // The line and its end fit in 3 bytes per stored byte, a spare byte and CR LF.
        if (char* room = out.reserve(3 * stored.size() + 3)) {
            char* end = putHexLine(stored, room);
            end[0] = '\r';
            end[1] = '\n';
            out.commit(static_cast<std::size_t>(end + 2 - room));
        } else {
            hexLine(stored, line);
            out.writeLine(line);
        }
    }
    out.close();
}

} // namespace kisshex
