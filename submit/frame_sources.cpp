/*
 * Turns an input file into frames pushed one by one to a caller's sink, each with its bytes,
 * reception time and place in the file. The dispatcher at the end picks one of four readers by the
 * input's kind. Each reader fills a single SubmitFrame again and again, so a sink must copy what
 * it wants to keep after it returns. A sink that returns false ends the reading early, and content
 * past that point goes unchecked. Bad content leaves as InputError, thrown through the reader.
 */
#include "frame_sources.h"

#include <limits>
#include <memory>

#include "byte_groups.h"
#include "kiss.h"
#include "live_framer.h"
#include "no_case.h"
#include "text_reader.h"
#include "txt_convert.h"

namespace kisshex::submit {

namespace {

// Nine digits at most, so the sum stays within 999999999 and cannot overflow even a 32-bit
// unsigned long. Signs and spaces are refused; leading zeros pass, so "007" gives 7.
std::optional<unsigned long> decimal(std::string_view text, unsigned long max) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

std::string lineWhere(std::int64_t line) {
    return "line " + std::to_string(line);
}

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
    throw InputError(where + ": " + what);
}

} // namespace

// The frame's bytes are overwritten before the last checks, while time, place and port are set
// only once the row has passed. After a throw the frame is therefore a mix of two rows and must
// not be used.
int frameLogRow(std::string_view line, std::string where, SubmitFrame& frame) {
    std::string_view field[5];
    std::size_t start = 0, n = 0;
    for (; n < 5; ++n) {
        const std::size_t comma = line.find(',', start);
        field[n] = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    // The loop breaks on the field with no comma after it, so n is 4 for exactly five fields;
    // three fields leave 2, and a sixth lets n run to 5.
    if (n != 4)
        refuse(where, "not a row of " + std::string(kFrameLogHeader));
    const auto time = parseIsoUtc(field[0]);
    if (!time)
        refuse(where, "time_utc is not an ISO 8601 UTC time");
    const auto port = decimal(field[1], 15);
    const auto command = decimal(field[2], 15);
    if (!port || !command)
        refuse(where, "kiss_port and kiss_command must be numbers from 0 to 15");
    const auto count = decimal(field[3], 999999999);
    if (!parseHexDigits(field[4], frame.plain))
        refuse(where, "hex is not hexadecimal bytes");
    // A row whose hex lost or gained bytes is caught here: a count of 12 with 22 hex digits, 11
    // bytes, is refused.
    if (!count || *count != frame.plain.size())
        refuse(where, "bytes does not match hex (" + std::to_string(frame.plain.size()) +
                          " bytes in hex)");
    frame.received = *time;
    frame.where = std::move(where);
    frame.port = static_cast<int>(*port);
    return static_cast<int>(*command);
}

namespace {

// A capture appends to its frame log as it goes: it is created empty, and its last line may be
// being written. What is not a whole line yet is not read (the next run gets it), and a file
// without a whole line has no frames yet.
void readFrameLog(const std::string& path, const FrameSink& onFrame) {
    TextReader in(path, FileHandle::Kind::Input);
    std::string scratch;
    if (in.eof())
        return;
    const std::string_view header = in.readLine(scratch);
    // A header still being written, such as "time_u", is a prefix of the real one and means no
    // frames yet; an unfinished line that differs from it goes on to be refused.
    if (!in.lastLineEnded() && kFrameLogHeader.starts_with(header))
        return;
    if (header != kFrameLogHeader)
        refuse(lineWhere(1), "the header " + std::string(kFrameLogHeader) + " is missing");
    std::int64_t lineNo = 1;
    SubmitFrame frame;
    while (!in.eof()) {
        const std::string_view line = in.readLine(scratch);
        if (!in.lastLineEnded())
            return;
        if (frameLogRow(line, lineWhere(++lineNo), frame) == 0 && !onFrame(frame))
            return;
    }
}

OutsideFrames readCapture(const std::string& path, std::optional<Millis> fallback,
                          const FrameSink& onFrame) {
    FileHandle capture = FileHandle::open(path, FileHandle::Kind::Input);
    // No bound: a frame is held whole, as the frame reader holds it.
    LiveFramer framer(std::numeric_limits<std::size_t>::max());
    std::optional<Millis> time = fallback;
    bool stamped = false;
    // The first data frame without a time. Whether the file is refused for it or for holding no
    // timestamp frames at all is known only at its end.
    std::string untimed;
    std::uint64_t number = 0;
    SubmitFrame frame;
    auto onLiveFrame = [&](const LiveFrame& live) {
        const std::string where = "frame " + std::to_string(++number);
        const int command = live.type & 0x0F;
        // Noted ahead of the early return below, because the check at the end needs to know of
        // timestamp frames that come after an untimed data frame.
        stamped = stamped || command == 9;
        if (!untimed.empty() || (command != 9 && command != 0))
            return true;
        frame.plain.assign(live.escaped);
        // Undoing the escapes never lengthens the data, so it is done within the frame's own copy,
        // which is then cut to the length returned.
        frame.plain.resize(unescapeInPlace(frame.plain.data(), frame.plain.size()));
        if (command == 9) {
            if (frame.plain.size() != 8)
                refuse(where, "a timestamp frame of " + std::to_string(frame.plain.size()) +
                                  " bytes; it must hold 8");
            // The first byte ends up highest: six zero bytes, then 01 and F4, give 1 * 256 + 244 =
            // 500 ms. The limit is tested while the value is unsigned, since a set top bit would
            // turn negative in the cast and slip under it.
            std::uint64_t ms = 0;
            for (unsigned char b : frame.plain)
                ms = ms << 8 | b;
            if (ms > static_cast<std::uint64_t>(kLastMillis))
                refuse(where, "a timestamp after the year 9999");
            time = static_cast<Millis>(ms);
            return true;
        }
        if (!time) {
            untimed = where;
            return true;
        }
        frame.received = *time;
        frame.where = where;
        // The high nibble is the port: a type byte of 0x20 is data from port 2.
        frame.port = live.type >> 4;
        return onFrame(frame);
    };
    constexpr std::size_t kBlock = 64 * 1024;
    const auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    while (const std::size_t n = capture.read(block.get(), kBlock)) {
        if (!framer.feed(std::string_view(block.get(), n), onLiveFrame))
            return {};
    }
    framer.connectionEnded();
    // Tested before the untimed frame so that a file without any timestamps gets the broader
    // message. Without a fallback, even an empty capture is refused here.
    if (!stamped && !fallback)
        throw InputError("it holds no timestamp frames; give the reception time with --time");
    if (!untimed.empty())
        refuse(untimed, "a data frame before the first timestamp frame; give its time with --time");
    return {framer.dropped().strayBytes, framer.dropped().unfinished};
}

// Each line must be a frame, and a last line without its line end is read like the others, unlike
// in a frame log.
void readHexFile(const std::string& path, Millis time, const FrameSink& onFrame) {
    TextReader in(path, FileHandle::Kind::Input);
    std::string scratch;
    SubmitFrame frame;
    frame.received = time;
    std::int64_t lineNo = 0;
    while (!in.eof()) {
        frame.where = lineWhere(++lineNo);
        if (!parseByteGroups(in.readLine(scratch), frame.plain))
            refuse(frame.where,
                   "not a .HEX line (two uppercase hexadecimal digits and a space a byte)");
        if (!onFrame(frame))
            return;
    }
}

// The data lines as the TXT command takes them: the line after a marker line, uppercased.
void readTextDump(const std::string& path, Millis time, const FrameSink& onFrame) {
    TextReader in(path, FileHandle::Kind::Input);
    SubmitFrame frame;
    frame.received = time;
    std::string groups;
    struct Stop {}; // forEachDataLine reads to the end unless unwound
    try {
        forEachDataLine(in, [&](std::string_view data, long lineNo) {
            groups.assign(data);
            // The parser wants a space after each byte, the last included, so "C0 01" is passed as
            // "C0 01 ".
            groups += ' ';
            frame.where = lineWhere(lineNo);
            if (!parseByteGroups(groups, frame.plain))
                refuse(frame.where,
                       "the data line is not hexadecimal bytes separated by single spaces");
            if (!onFrame(frame))
                throw Stop{};
        });
    } catch (const Stop&) {
    }
}

} // namespace

InputKind inputKindOf(std::string_view path) {
    if (endsWithNoCase(path, ".csv"))
        return InputKind::FrameLog;
    if (endsWithNoCase(path, ".hex"))
        return InputKind::HexFile;
    if (endsWithNoCase(path, ".txt"))
        return InputKind::TextDump;
    return InputKind::Capture;
}

// The fallback is ignored for a frame log, whose rows carry their times, and left to the capture
// reader to judge, as only reading shows whether timestamps exist. The other two kinds are refused
// without it before the file is opened.
OutsideFrames readFramesToSubmit(const std::string& path, InputKind kind,
                                 std::optional<Millis> fallback, const FrameSink& onFrame) {
    if (kind == InputKind::FrameLog) {
        readFrameLog(path, onFrame);
        return {};
    }
    if (kind == InputKind::Capture)
        return readCapture(path, fallback, onFrame);
    if (!fallback)
        throw InputError("it holds no reception times; give them with --time");
    if (kind == InputKind::HexFile)
        readHexFile(path, *fallback, onFrame);
    else
        readTextDump(path, *fallback, onFrame);
    return {};
}

} // namespace kisshex::submit
