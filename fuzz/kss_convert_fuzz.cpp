// The KSS command on fuzzed bytes: the frame reader, the writing pass and the read-back with its
// decoding. Each input is tried three ways: as a capture as it stands, through the command; as
// frames that are KISS-encoded and must come back exactly, through the stages with small
// buffers; and as that capture cut inside its last frame, through the command again.

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "decode_text.h"
#include "file_io.h"
#include "frame_reader.h"
#include "fuzz_support.h"
#include "hex_writer.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

const std::string kStale = "an earlier .HEX file\r\n";

struct Run {
    MemoryView view;
    CommandState state;
    std::string error; // empty when the command succeeded
    std::string hexFile;
};

// Runs the KSS command on `capture` over a stale .HEX file, and checks what holds whatever
// the capture: the input is left as it was, and only "Read beyond end of file" can fail it.
Run convert(const std::string& capture) {
    static ScratchDir dir;
    const std::string input = dir / "in.kss";
    writeBytes(input, capture);
    writeBytes(dir / "in.HEX", kStale);

    Run run;
    run.view.answer = input;
    run.state.StartDir = dir.path();
    try {
        runKssCommand(run.view, run.state);
    } catch (const IoError& e) {
        run.error = e.what();
    }
    require(run.error.empty() || run.error == "Read beyond end of file",
            "a capture fails only by running off its end");
    require(readBytes(input) == capture, "the input is left as it was");
    run.hexFile = readBytes(dir / "in.HEX");
    return run;
}

// The frames a small buffer reads must be those the command's buffer read.
void checkBuffering(const std::string& path, const CaptureModel& model, std::size_t buffer) {
    ByteReader in(path, buffer);
    FrameStore store;
    std::vector<std::string> frames;
    bool complete = true;
    try {
        readFrames(in, store, [&](std::string_view stored) { frames.emplace_back(stored); });
    } catch (const IoError&) {
        complete = false;
    }
    require(frames == model.frames && complete == model.complete,
            "the frames do not depend on the read buffer");
}

void checkCapture(const std::string& capture, std::size_t buffer) {
    Run run = convert(capture);
    CaptureModel model = modelCapture(capture);

    std::vector<std::string> frameLines;
    for (const std::string& stored : model.frames)
        frameLines.push_back(groupsOf(stored));
    require(run.view.frames == frameLines, "the frames view holds every frame read, escapes kept");
    checkBuffering(run.state.StartDir + "/in.kss", model, buffer);

    if (!model.complete) {
        require(!run.error.empty(), "a capture that runs off its end fails");
        require(run.hexFile.empty(), "a failed capture leaves an empty .HEX file");
        require(run.view.hexLines.empty() && run.view.status == "untouched",
                "a failed capture shows no .HEX lines and no status");
        return;
    }
    require(run.error.empty(), "a whole capture converts");

    std::string expectedFile;
    std::vector<std::string> hexLines;
    std::string text;
    for (const std::string& stored : model.frames) {
        std::string bytes = modelUnescape(stored);
        hexLines.push_back(groupsOf(bytes));
        expectedFile += hexLines.back() + "\r\n";
        if (bytes.size() == 95)
            text += modelDecodedText(bytes);
    }
    require(run.hexFile == expectedFile, "the .HEX file holds each frame with escapes undone");
    for (const std::string& line : hexLines)
        require(isByteGroups(line), "every .HEX line is whole byte groups");
    require(run.state.FrameCount == static_cast<std::int64_t>(model.frames.size()),
            "the count is the number of frames read");
    require(run.view.hexLines == modelReadBack(run.hexFile),
            "the HEX view holds the file as read back");
    require(run.view.hexLines.size() == model.frames.size(),
            "the file has one .HEX line per frame read");
    require(run.view.text == text, "the text view holds the decoded text of the 95-byte lines");
    require(run.view.status == "HEX file saved:     " + run.state.HexFileName + "       " +
                                   std::to_string(model.frames.size()) + " lines",
            "the status line reports the file and the count");
}

// KISS-encodes frames, each with its own FEND pair or sharing the FEND before it, and notes
// where each frame's bytes begin and end in the capture.
struct Encoded {
    std::string capture;
    std::vector<std::size_t> starts, ends;
};

Encoded kissEncode(const std::vector<std::string>& frames, bool sharedEnds, std::uint8_t command) {
    Encoded e;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        e.starts.push_back(e.capture.size());
        if (i == 0 || !sharedEnds)
            e.capture += '\xC0';
        e.capture += static_cast<char>(command);
        for (char c : frames[i]) {
            if (c == '\xC0')
                e.capture += "\xDB\xDC";
            else if (c == '\xDB')
                e.capture += "\xDB\xDD";
            else
                e.capture += c;
        }
        e.capture += '\xC0';
        e.ends.push_back(e.capture.size());
    }
    return e;
}

// The stages of the command, with small buffers so that frames cross every buffer boundary:
// the frames read, the .HEX file written and the lines read back with their decoded text.
struct Stages {
    std::vector<std::string> frames;
    std::string hexFile;
    std::vector<std::string> readBack;
    std::string text;
};

Stages runStages(const std::string& capture, std::size_t buffer) {
    static ScratchDir dir;
    writeBytes(dir / "stages.kss", capture);
    Stages out;
    ByteReader in(dir / "stages.kss", buffer);
    FrameStore store;
    readFrames(in, store, [&](std::string_view stored) { out.frames.emplace_back(stored); });
    TextWriter hex(dir / "stages.HEX", buffer);
    writeHexFile(store, hex);
    out.hexFile = readBytes(dir / "stages.HEX");
    TextReader back(dir / "stages.HEX", buffer);
    std::string scratch;
    do {
        std::string_view line = back.readLine(scratch);
        out.readBack.emplace_back(line);
        if (auto text = decodedTextOf(line))
            out.text += *text;
    } while (!back.eof());
    return out;
}

void checkRoundTrip(ByteSource& src) {
    const std::uint8_t layout = src.byte();
    const bool sharedEnds = layout & 1;
    // With shared frame ends a command byte of C0 would be read as a frame's opening FEND.
    std::uint8_t command = src.byte();
    if (sharedEnds && command == FEND)
        command = 0;
    const std::size_t buffer = 1 + src.byte() % 9;
    std::vector<std::string> frames;
    while (src.remaining() > 0) {
        std::size_t length = src.byte();
        if (length == 255) // now and then a frame longer than one length byte
            length = 255 + 4 * static_cast<std::size_t>(src.byte());
        frames.push_back(src.bytes(length));
    }
    if (frames.empty())
        return; // the empty capture is one of the truncated ones
    Encoded encoded = kissEncode(frames, sharedEnds, command);

    Stages stages = runStages(encoded.capture, buffer);
    std::string expectedFile;
    std::vector<std::string> expectedLines;
    std::string expectedText;
    for (const std::string& frame : frames) {
        expectedLines.push_back(groupsOf(frame));
        expectedFile += expectedLines.back() + "\r\n";
        if (frame.size() == 95)
            expectedText += modelDecodedText(frame);
    }
    require(stages.frames.size() == frames.size(), "KISS-encoded frames are counted exactly");
    require(stages.hexFile == expectedFile, "KISS-encoded frames come back exactly");
    require(stages.readBack == expectedLines, "the .HEX lines read back are the frames");
    require(stages.text == expectedText, "the decoded text is that of the 95-byte frames");

    // Cut anywhere from just after the last frame's first byte to just before its closing FEND.
    const std::size_t first = encoded.starts.back() + 1;
    const std::size_t span = encoded.ends.back() - first;
    const std::size_t cut = first + (layout >> 1) % span;
    Run truncated = convert(encoded.capture.substr(0, cut));
    require(truncated.error == "Read beyond end of file",
            "a truncated capture ends in Read beyond end of file");
    require(truncated.hexFile.empty(), "a truncated capture leaves an empty .HEX file");
    require(truncated.view.frames.size() == frames.size() - 1,
            "a truncated capture shows the frames before the cut");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string capture(reinterpret_cast<const char*>(data), size);
    checkCapture(capture, size == 0 ? 1 : 1 + data[0] % 7);
    ByteSource src(data, size);
    checkRoundTrip(src);
    return 0;
}
