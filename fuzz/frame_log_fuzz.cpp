// The frame log as the submission reads it, and its ISO 8601 times.
//
// The fuzzer's bytes are read three ways: as a time (whatever parses is a time of the range
// that formats back to the same date, time and milliseconds; a time from the bytes formats as
// the C library's calendar says and parses back), as the rows of a frame log after its header
// (refused naming a line of the file, or read as the model splits its whole lines: a last line
// without its end is a row still being written), and as the rows of a frame log written from
// them, which must come back frame for frame.

#include <cstdint>
#include <string>
#include <vector>

#include "frame_sources.h"
#include "fuzz_support.h"
#include "io_error.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

const ScratchDir scratch;

std::vector<submit::SubmitFrame> readFrameLog(const std::string& path) {
    std::vector<submit::SubmitFrame> frames;
    submit::readFramesToSubmit(path, submit::InputKind::FrameLog, std::nullopt,
                               [&](const submit::SubmitFrame& f) {
                                   frames.push_back(f);
                                   return true;
                               });
    return frames;
}

void checkTimeText(std::string_view text) {
    const auto t = parseIsoUtc(text);
    if (!t)
        return;
    require(*t >= 0 && *t <= kLastMillis, "a time read is in the range");
    const std::string formatted = formatIsoMillis(*t);
    require(formatted == model::isoTime(*t), "a time formats as the calendar says");
    require(text.substr(0, 19) == std::string_view(formatted).substr(0, 19),
            "a time read keeps its date and time of day");
    std::string ms = "000";
    if (text[19] == '.') {
        for (std::size_t i = 0;
             i < 3 && 20 + i < text.size() && text[20 + i] >= '0' && text[20 + i] <= '9'; ++i)
            ms[i] = text[20 + i];
    }
    require(formatted.substr(20, 3) == ms, "a fraction is cut to its first three digits");
}

void checkTimeRoundTrip(ByteSource& in) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | in.byte();
    const Millis t = static_cast<Millis>(bits % (static_cast<std::uint64_t>(kLastMillis) + 1));
    const std::string text = formatIsoMillis(t);
    require(text == model::isoTime(t), "a time formats as the calendar says");
    require(parseIsoUtc(text) == t, "a formatted time reads back");
    require(parseIsoUtc(text.substr(0, 23) + "+00:00") == t, "+00:00 is UTC");
}

struct ModelRow {
    std::vector<std::string> fields;
};

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Any rows after the header: refused naming one of its lines, or read as the model says.
void checkAnyRows(std::string_view rows) {
    const std::string file = std::string(kFrameLogHeader) + "\n" + std::string(rows);
    const std::string path = scratch / "any.csv";
    writeBytes(path, file);
    std::vector<submit::SubmitFrame> frames;
    try {
        frames = readFrameLog(path);
    } catch (const submit::InputError& e) {
        const std::string message = e.what();
        require(message.starts_with("line ") && message.find(": ") != std::string::npos,
                "a refused frame log names the line");
        const long line = std::stol(message.substr(5));
        require(line >= 2 && static_cast<std::size_t>(line) <= model::readBack(file).size(),
                "the line named is one of the file's rows");
        return;
    } catch (const IoError&) {
        require(false, "a frame log in a scratch file can be read");
    }
    // A last line without its end is a row still being written: not read yet.
    // TextFile keeps a view, so the whole lines must outlive it.
    const std::string whole = file.substr(0, file.rfind('\n') + 1);
    model::TextFile in(whole);
    in.readLine(); // the header
    std::size_t next = 0;
    for (long lineNo = 2; !in.eof(); ++lineNo) {
        const std::vector<std::string> fields = splitFields(in.readLine());
        require(fields.size() == 5, "an accepted row has five fields");
        if (fields[2].find_first_not_of('0') != std::string::npos)
            continue; // a TNC command, not a frame
        require(next < frames.size(), "every row of command 0 is a frame");
        const submit::SubmitFrame& f = frames[next++];
        require(f.where == "line " + std::to_string(lineNo), "a frame names its row");
        require(parseIsoUtc(fields[0]) == f.received, "a frame takes its row's time");
        require(model::hex(f.plain) == model::upper(fields[4]), "a frame holds its row's hex");
    }
    require(next == frames.size(), "no frame comes from elsewhere");
}

// Rows written from the bytes, with LF or CR LF: every row of command 0 comes back.
void checkWrittenRows(ByteSource& in) {
    const bool crLf = in.byte() & 1;
    const std::string end = crLf ? "\r\n" : "\n";
    std::string file = std::string(kFrameLogHeader) + end;
    std::vector<submit::SubmitFrame> expected;
    for (long lineNo = 2; in.remaining() > 0 && lineNo < 40; ++lineNo) {
        const std::uint8_t type = in.byte();
        std::uint64_t bits = 0;
        for (int i = 0; i < 5; ++i)
            bits = bits << 8 | in.byte();
        const Millis t = static_cast<Millis>(bits % (static_cast<std::uint64_t>(kLastMillis) + 1));
        const model::TypedFrame frame{type, model::escape(in.bytes(in.byte() % 24))};
        file += model::isoTime(t) + model::csvRowAfterTime(frame) + end;
        if ((type & 15) == 0)
            expected.push_back(
                {t, model::unescape(frame.escaped), "line " + std::to_string(lineNo), type >> 4});
    }
    const std::string path = scratch / "written.csv";
    writeBytes(path, file);
    const auto frames = readFrameLog(path);
    require(frames.size() == expected.size(), "every written frame is read");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        require(frames[i].received == expected[i].received &&
                    frames[i].plain == expected[i].plain && frames[i].where == expected[i].where &&
                    frames[i].port == expected[i].port,
                "a written frame reads back as it was written");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkTimeText(text);
    checkAnyRows(text);
    ByteSource in(data, size);
    checkTimeRoundTrip(in);
    checkWrittenRows(in);
    return 0;
}
