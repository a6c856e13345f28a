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

char* putHexLine(std::string_view stored, char* out) {
    thread_local std::string plain;
    plain.assign(stored);
    plain.resize(unescapeInPlace(plain.data(), plain.size()));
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
        const std::string_view bytes = frames[i];
        // The line and its end fit in 3 bytes per byte, a spare byte and CR LF.
        if (char* room = out.reserve(3 * bytes.size() + 3)) {
            char* end = putByteGroups(bytes, room);
            end[0] = '\r';
            end[1] = '\n';
            out.commit(static_cast<std::size_t>(end + 2 - room));
        } else {
            line.clear();
            appendByteGroups(bytes, line);
            out.writeLine(line);
        }
    }
    out.close();
}

} // namespace kisshex
