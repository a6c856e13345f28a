#include "commands.h"

#include <functional>

#include "decode_text.h"
#include "file_io.h"
#include "frame_reader.h"
#include "hex_writer.h"
#include "txt_convert.h"

namespace kisshex {

namespace {

constexpr std::string_view kKssSaved = "HEX file saved:     ";
constexpr std::string_view kTxtSaved = " HEX file saved:    ";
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

// Reads the written .HEX file into the HEX view, at least one line, as the file may be empty.
void readBack(TextReader& back, ViewOps& view,
              const std::function<void(std::string_view)>& eachLine) {
    std::string scratch;
    do {
        std::string_view line = back.readLine(scratch);
        view.appendHexLine(line);
        eachLine(line);
    } while (!back.eof());
    back.close();
}

} // namespace

void ViewOps::appendFrame(std::string_view stored) {
    appendFrameLine(frameLine(stored));
}

std::string kssStatusLine(std::string_view hexPath, std::int64_t lines) {
    return statusText(kKssSaved, hexPath, lines);
}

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

    // The frames stay where they were read, so the store never holds more than the capture.
    FrameStore frames;
    readFrames(in, frames, [&](std::string_view stored) {
        view.appendFrame(stored);
        ++state.FrameCount;
    });
    in.close();
    writeHexFile(frames, out);

    view.clearHexView();
    TextReader back(state.HexFileName);
    view.clearTextView();
    const bool decode = view.showsText();
    readBack(back, view, [&](std::string_view hexLine) {
        if (!decode)
            return;
        if (auto text = decodedTextOf(hexLine))
            view.appendText(*text);
    });

    view.setStatusLine(statusText(kKssSaved, state.HexFileName, state.FrameCount));
}

void runTxtCommand(ViewOps& view, CommandState& state) {
    auto chosen = view.runOpenDialog(kTxtFilter);
    if (!chosen)
        return;
    const std::string& path = *chosen;
    view.clearHexView();
    view.setPathBox(path);

    TextReader in(path);
    view.clearFramesView();
    view.repaint();
    state.DataLineCount = 0;
    state.HexFileName = hexFileName(path);
    const std::string hexPath = joinStartDir(state.StartDir, state.HexFileName);
    refuseToOverwrite(in.id(), hexPath);
    TextWriter out(hexPath);
    view.clearHexView();

    convertTxt(in, out, [&](std::string_view dataLine) {
        view.appendFrameLine(dataLine);
        ++state.DataLineCount;
    });
    in.close();
    out.close();
    view.setStatusLine(statusText(kTxtSaved, hexPath, state.DataLineCount));

    view.clearHexView();
    TextReader back(hexPath);
    readBack(back, view, [](std::string_view) {});
}

} // namespace kisshex
