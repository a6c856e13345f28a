#include "commands.h"

#include "decode_text.h"
#include "file_io.h"
#include "frame_reader.h"
#include "hex_writer.h"

namespace kisshex {

namespace {

constexpr std::string_view kKssSaved = "HEX file saved:     ";
constexpr std::string_view kCountGap = "       ";
constexpr std::string_view kLines = " lines";

// Creating the .HEX file would empty the input before it is read, or while it is read.
void refuseToOverwrite(const FileId& input, const std::string& hexPath) {
    if (fileIdOf(hexPath) == input)
        throw IoError(32, "The .HEX file would overwrite the input file");
}

std::string statusText(std::string_view saved, std::string_view hexPath, std::int64_t count) {
    std::string text(saved);
    text += hexPath;
    text += kCountGap;
    text += std::to_string(count);
    text += kLines;
    return text;
}

} // namespace

std::string errorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.')
        text += '.';
    return text;
}

void runKssCommand(ViewOps& view, CommandState& state) {
    auto chosen = view.runOpenDialog(kKssFilter);
    if (!chosen)
        return;
    const std::string& path = *chosen;
    view.clearHexView();
    view.setPathBox(path);

    ByteReader in(path);
    view.clearFramesView();
    view.setFramesViewHeight(kFramesViewHeight);
    state.FrameCount = 0;
    state.HexFileName = joinStartDir(state.StartDir, hexFileName(path));
    setCurrentDir(state.StartDir);
    refuseToOverwrite(in.id(), state.HexFileName);
    TextWriter out(state.HexFileName);

    // The frames are kept as stored, so the store never holds more than the capture itself.
    FrameStore frames;
    frames.reserve(static_cast<std::size_t>(in.size()));
    std::string line;
    readFrames(in, frames, [&](std::string_view stored) {
        line.clear();
        appendByteGroups(stored, line);
        view.appendFrameLine(line);
        ++state.FrameCount;
    });
    in.close();
    writeHexFile(frames, out);

    view.clearHexView();
    TextReader back(state.HexFileName);
    view.clearTextView();
    do {
        back.readLine(line);
        view.appendHexLine(line);
        if (auto text = decodedTextOf(line))
            view.appendText(*text);
    } while (!back.eof());
    back.close();

    view.setStatusLine(statusText(kKssSaved, state.HexFileName, state.FrameCount));
}

} // namespace kisshex
