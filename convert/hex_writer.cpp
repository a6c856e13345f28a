/*
 * Names the .HEX file and fills it. writeHexFile runs the second pass over the capture, skips
 * frames the chosen kinds exclude, undoes the escapes inside the read block and passes the plain
 * bytes on to writeHexLine.
 */
#include "hex_writer.h"

#include <algorithm>

#include "byte_groups.h"
#include "io_error.h"
#include "kiss.h"

namespace kisshex {

std::string hexFileName(std::string_view inputPath) {
    std::string_view name = inputPath;
    if (auto sep = name.find_last_of(kNameStarts); sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    // Only the last dot counts: cap.1.kss becomes cap.1.HEX, and a name without a dot is kept
    // whole.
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

void writeHexLine(TextWriter& out, std::string_view plain) {
    // Most lines go straight into the buffer: 3 bytes per byte, a spare byte and CR LF.
    if (char* room = out.reserve(3 * plain.size() + 3)) {
        char* end = putByteGroups(plain, room);
        end[0] = '\r';
        end[1] = '\n';
        out.commit(static_cast<std::size_t>(end + 2 - room));
        return;
    }
    // A frame longer than the buffer goes in pieces.
    constexpr std::size_t kPiece = 4096;
    std::string groups;
    // 5000 bytes go out as 4096 and then 904, with the line end written once after the loop.
    while (!plain.empty()) {
        groups.clear();
        appendByteGroups(plain.substr(0, kPiece), groups);
        out.write(groups);
        plain.remove_prefix(std::min(kPiece, plain.size()));
    }
    out.write("\r\n");
}

void writeHexFile(FileHandle& capture, const CaptureEnd& end, TextWriter& out, FrameKinds kinds) {
    try {
        rereadFrames(capture, end, [&](std::uint8_t command, char* escaped, std::size_t size) {
            if (!keepsFrame(kinds, command))
                return;
            writeHexLine(out, std::string_view(escaped, unescapeInPlace(escaped, size)));
        });
    } catch (const IoError& e) {
        // Lines already produced are dropped only when the capture no longer matches its first
        // pass; other errors go on to the caller without a discard.
        if (e.code() == kReadBeyondEnd)
            out.discard();
        throw;
    }
    out.close();
}

} // namespace kisshex
