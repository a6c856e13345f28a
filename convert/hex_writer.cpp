#include "hex_writer.h"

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

void hexLine(std::string_view stored, std::string& line) {
    line.clear();
    std::string_view::size_type i = 0;
    const std::size_t n = stored.size();
    while (i < n) {
        // Copy the run up to the next escape in one go.
        std::size_t esc = stored.find(static_cast<char>(FESC), i);
        if (esc == std::string_view::npos)
            esc = n;
        appendByteGroups(stored.substr(i, esc - i), line);
        if (esc == n)
            break;
        if (esc + 1 < n) {
            auto t = static_cast<std::uint8_t>(stored[esc + 1]);
            if (t == TFEND)
                line += "C0 ";
            else if (t == TFESC)
                line += "DB ";
        }
        i = esc + 2;
    }
}

void writeHexFile(const FrameStore& frames, TextWriter& out) {
    std::string line;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        hexLine(frames[i], line);
        line += "\r\n";
        out.write(line);
    }
    out.close();
}

} // namespace kisshex
