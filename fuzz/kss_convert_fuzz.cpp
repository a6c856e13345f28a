// The KSS command on fuzzed bytes: the frame reader, the writing pass and the read-back with its
// decoding. Each input is tried two ways: as a capture as it stands, through the command and
// through the frame reader fed in small blocks; and as frames that are KISS-encoded and must
// come back exactly, whole and cut inside their last frame.

#include <cstdint>
#include <string>
#include <vector>

#include "byte_groups.h"
#include "commands.h"
#include "frame_reader.h"
#include "fuzz_support.h"
#include "io_error.h"
#include "kiss.h"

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
    run.state.StartDir = dir.path();
    try {
        runKssCommand(run.view, run.state, input);
    } catch (const IoError& e) {
        run.error = e.what();
    }
    require(run.error.empty() || run.error == "Read beyond end of file",
            "a capture fails only by running off its end");
    require(readBytes(input) == capture, "the input is left as it was");
    run.hexFile = readBytes(dir / "in.HEX");
    return run;
}

// The frames the reader finds in memory, fed `block` bytes at a time, each also undone.
struct Fed {
    std::vector<std::string> escaped, plain;
    bool complete = false;
};

Fed feed(std::string capture, std::size_t block) {
    FrameReader reader;
    Fed fed;
    for (std::size_t at = 0; at < capture.size(); at += block) {
        reader.feed(capture.data() + at, std::min(block, capture.size() - at),
                    [&](std::uint8_t, char* escaped, std::size_t size) {
                        fed.escaped.emplace_back(escaped, size);
                        fed.plain.emplace_back(escaped, unescapeInPlace(escaped, size));
                    });
    }
    fed.complete = reader.atFrameEnd();
    return fed;
}

void checkCapture(const std::string& capture, std::size_t block) {
    Run run = convert(capture);
    const model::Capture model = model::splitCapture(capture);

    require(run.view.frames == model::frameLines(model),
            "the frames view holds every frame read, escapes kept");
    const Fed fed = feed(capture, block);
    require(fed.escaped == model.frames && fed.complete == model.complete,
            "the frames do not depend on the blocks they come in");

    if (!model.complete) {
        require(!run.error.empty(), "a capture that runs off its end fails");
        require(run.hexFile.empty(), "a failed capture leaves an empty .HEX file");
        require(run.view.hexLines.empty() && run.view.status == "untouched",
                "a failed capture shows no .HEX lines and no status");
        return;
    }
    require(run.error.empty(), "a whole capture converts");

    const std::vector<std::string> hexLines = model::hexLines(model);
    std::string text;
    for (const std::string& frame : model.frames) {
        const std::string plain = model::unescape(frame);
        if (plain.size() == 95)
            text += model::decodedText(plain);
    }
    require(run.hexFile == model::crLfFile(hexLines),
            "the .HEX file holds each frame with escapes undone");
    for (const std::string& line : hexLines)
        require(model::isByteGroups(line), "every .HEX line is whole byte groups");
    require(run.state.FrameCount == static_cast<std::int64_t>(model.frames.size()),
            "the count is the number of frames read");
    require(run.view.hexLines == model::readBack(run.hexFile),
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

Encoded encode(const std::vector<std::string>& frames, bool sharedEnds, std::uint8_t command) {
    Encoded e;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        e.starts.push_back(e.capture.size());
        if (i == 0 || !sharedEnds)
            e.capture += '\xC0';
        e.capture += static_cast<char>(command);
        e.capture += model::escape(frames[i]);
        e.capture += '\xC0';
        e.ends.push_back(e.capture.size());
    }
    return e;
}

void checkRoundTrip(ByteSource& src) {
    const std::uint8_t layout = src.byte();
    const bool sharedEnds = layout & 1;
    // With shared frame ends a command byte of C0 would be read as a frame's opening FEND.
    std::uint8_t command = src.byte();
    if (sharedEnds && command == FEND)
        command = 0;
    const std::size_t block = 1 + src.byte() % 9;
    std::vector<std::string> frames;
    while (src.remaining() > 0) {
        std::size_t length = src.byte();
        if (length == 255) // now and then a frame longer than one length byte
            length = 255 + 4 * static_cast<std::size_t>(src.byte());
        frames.push_back(src.bytes(length));
    }
    if (frames.empty())
        return; // the empty capture is one of the truncated ones
    const Encoded encoded = encode(frames, sharedEnds, command);

    const Fed fed = feed(encoded.capture, block);
    require(fed.complete && fed.plain == frames, "KISS-encoded frames come back exactly");
    std::vector<std::string> lines;
    for (const std::string& plain : fed.plain) {
        lines.emplace_back();
        appendByteGroups(plain, lines.back());
    }
    std::vector<std::string> expected;
    for (const std::string& frame : frames)
        expected.push_back(model::groups(frame));
    require(lines == expected, "their .HEX lines are the frames' byte groups");

    // Cut anywhere from just after the last frame's first byte to just before its closing FEND.
    const std::size_t first = encoded.starts.back() + 1;
    const std::size_t span = encoded.ends.back() - first;
    const std::size_t cut = first + (layout >> 1) % span;
    const Fed truncated = feed(encoded.capture.substr(0, cut), block);
    require(!truncated.complete, "a truncated capture does not end after a frame");
    require(truncated.plain.size() == frames.size() - 1,
            "a truncated capture gives the frames before the cut");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string capture(reinterpret_cast<const char*>(data), size);
    checkCapture(capture, size == 0 ? 1 : 1 + data[0] % 7);
    ByteSource src(data, size);
    checkRoundTrip(src);
    return 0;
}
