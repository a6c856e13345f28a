#include "commands.h"

#include <algorithm>

#include "byte_groups.h"
#include "decode_text.h"
#include "frame_reader.h"
#include "hex_writer.h"
#include "io_error.h"
#include "text_reader.h"
#include "text_writer.h"
#include "txt_convert.h"

namespace kisshex {

namespace {

constexpr std::string_view kKssSaved = "HEX file saved:     ";
constexpr std::string_view kTxtSaved = " HEX file saved:    ";
constexpr std::string_view kCountGap = "       ";
constexpr std::string_view kLines = " lines";
constexpr std::uint64_t kWriteBuffer = 1024 * 1024;

// Creating the .HEX file would empty the input before it is read, or a file that must stay, or
// it would land wherever an unknown start folder happens to point.
void checkHexPath(const FileId& input, const CommandState& state, const std::string& hexPath) {
    if (state.startDirUnknown)
        throw *state.startDirUnknown;
    const auto hex = fileIdOf(hexPath);
    if (!hex)
        return;
    if (*hex == input)
        throw IoError(32, "The .HEX file would overwrite the input file");
    for (const ProtectedFile& kept : state.protectedFiles) {
        if (*hex == kept.id)
            throw IoError(32, kept.message);
    }
}

// A write buffer no larger than the .HEX file is likely to need.
std::size_t writeBufferFor(std::uint64_t expectedBytes) {
    return static_cast<std::size_t>(std::min(kWriteBuffer, expectedBytes + 4096));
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
template <typename EachLine> void readBack(TextReader& back, ViewOps& view, EachLine&& eachLine) {
    std::string scratch;
    do {
        std::string_view line = back.readLine(scratch);
        view.appendHexLine(line);
        eachLine(line);
    } while (!back.eof());
    back.close();
}

} // namespace

void ViewOps::appendFrame(std::string_view escaped) {
    std::string line;
    appendByteGroups(escaped, line);
    appendFrameLine(line);
}

std::string kssStatusLine(std::string_view hexPath, std::int64_t lines) {
    return statusText(kKssSaved, hexPath, lines);
}

void runKssCommand(ViewOps& view, CommandState& state, const std::string& path) {
    view.clearHexView();
    view.setPathBox(path);

    FileHandle capture = FileHandle::open(path, FileHandle::Kind::Input);
    view.clearFramesView();
    view.framesViewAtNormalHeight();
    state.FrameCount = 0;
    state.timestampFrames = 0;
    state.HexFileName = joinStartDir(state.StartDir, hexFileName(path));
    view.backToStartFolder();
    checkHexPath(capture.id(), state, state.HexFileName);
    TextWriter out(state.HexFileName, writeBufferFor(3 * capture.size()));

    // Two passes over the capture, so that only the frame in hand is ever kept: the first
    // finds and shows the frames, the second writes them.
    const FrameKinds kinds = state.dataOnly ? FrameKinds::DataOnly : FrameKinds::All;
    const CaptureEnd end =
        readFrames(capture, [&](std::uint8_t command, char* escaped, std::size_t size) {
            if (isTimestampCommand(command))
                ++state.timestampFrames;
            if (!keepsFrame(kinds, command))
                return;
            view.appendFrame(std::string_view(escaped, size));
            ++state.FrameCount;
        });
    writeHexFile(capture, end, out, kinds);
    capture.close();

    view.clearHexView();
    TextReader back(state.HexFileName, FileHandle::Kind::ReadBack);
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

void runTxtCommand(ViewOps& view, CommandState& state, const std::string& path) {
    view.clearHexView();
    view.setPathBox(path);

    FileHandle file = FileHandle::open(path, FileHandle::Kind::Input);
    const std::uint64_t inputSize = file.size();
    TextReader in(std::move(file));
    view.clearFramesView();
    view.paintNow();
    state.DataLineCount = 0;
    state.HexFileName = hexFileName(path);
    const std::string hexPath = joinStartDir(state.StartDir, state.HexFileName);
    checkHexPath(in.id(), state, hexPath);
    TextWriter out(hexPath, writeBufferFor(inputSize + inputSize / 2));
    view.clearHexView();

    convertTxt(in, out, [&](std::string_view dataLine) {
        view.appendFrameLine(dataLine);
        ++state.DataLineCount;
    });
    in.close();
    out.close();
    view.setStatusLine(statusText(kTxtSaved, hexPath, state.DataLineCount));

    view.clearHexView();
    TextReader back(hexPath, FileHandle::Kind::ReadBack);
    readBack(back, view, [](std::string_view) {});
}

} // namespace kisshex
