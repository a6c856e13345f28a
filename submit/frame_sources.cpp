#include "frame_sources.h"

#include "byte_groups.h"
#include "frame_reader.h"
#include "kiss.h"
#include "no_case.h"
#include "text_reader.h"
#include "txt_convert.h"

namespace kisshex::submit {

namespace {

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

std::string lineWhere(long line) {
    return "line " + std::to_string(line);
}

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
    throw InputError(where + ": " + what);
}

std::vector<SubmitFrame> loadFrameLog(const std::string& path) {
    TextReader in(path, FileHandle::Kind::Input);
    std::string scratch;
    std::vector<SubmitFrame> frames;
    if (in.eof() || in.readLine(scratch) != kFrameLogHeader)
        refuse(lineWhere(1), "the header " + std::string(kFrameLogHeader) + " is missing");
    long lineNo = 1;
    while (!in.eof()) {
        const std::string_view line = in.readLine(scratch);
        const std::string where = lineWhere(++lineNo);
        std::string_view field[5];
        std::size_t start = 0, n = 0;
        for (; n < 5; ++n) {
            const std::size_t comma = line.find(',', start);
            field[n] = line.substr(start, comma == std::string_view::npos ? comma : comma - start);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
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
        std::string plain;
        if (!parseHexDigits(field[4], plain))
            refuse(where, "hex is not hexadecimal bytes");
        if (!count || *count != plain.size())
            refuse(where,
                   "bytes does not match hex (" + std::to_string(plain.size()) + " bytes in hex)");
        if (*command == 0)
            frames.push_back({*time, std::move(plain), where});
    }
    return frames;
}

std::vector<SubmitFrame> loadCapture(const std::string& path, std::optional<Millis> fallback) {
    struct Read {
        unsigned char type;
        std::string plain;
    };
    std::vector<Read> read;
    bool stamped = false;
    readCaptureFrames(path, [&](unsigned char type, std::string_view plain) {
        read.push_back({type, std::string(plain)});
        stamped = stamped || (type & 0x0F) == 9;
    });
    if (!stamped && !fallback)
        throw InputError("it holds no timestamp frames; give the reception time with --time");

    std::vector<SubmitFrame> frames;
    std::optional<Millis> time = fallback;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::string where = "frame " + std::to_string(i + 1);
        const std::string& plain = read[i].plain;
        if ((read[i].type & 0x0F) == 9) {
            if (plain.size() != 8)
                refuse(where, "a timestamp frame of " + std::to_string(plain.size()) +
                                  " bytes; it must hold 8");
            std::uint64_t ms = 0;
            for (unsigned char b : plain)
                ms = ms << 8 | b;
            if (ms > static_cast<std::uint64_t>(kLastMillis))
                refuse(where, "a timestamp after the year 9999");
            time = static_cast<Millis>(ms);
        } else if ((read[i].type & 0x0F) == 0) {
            if (!time)
                refuse(where,
                       "a data frame before the first timestamp frame; give its time with --time");
            frames.push_back({*time, plain, where});
        }
    }
    return frames;
}

std::vector<SubmitFrame> loadHexFile(const std::string& path, Millis time) {
    TextReader in(path, FileHandle::Kind::Input);
    std::string scratch;
    std::vector<SubmitFrame> frames;
    long lineNo = 0;
    while (!in.eof()) {
        const std::string where = lineWhere(++lineNo);
        std::string bytes;
        if (!parseByteGroups(in.readLine(scratch), bytes))
            refuse(where, "not a .HEX line (two uppercase hexadecimal digits and a space a byte)");
        frames.push_back({time, std::move(bytes), where});
    }
    return frames;
}

// The data lines as the TXT command takes them: the line after a marker line, uppercased.
std::vector<SubmitFrame> loadTextDump(const std::string& path, Millis time) {
    TextReader in(path, FileHandle::Kind::Input);
    std::vector<SubmitFrame> frames;
    std::string groups, bytes;
    forEachDataLine(in, [&](std::string_view data, long lineNo) {
        groups.assign(data);
        groups += ' ';
        if (!parseByteGroups(groups, bytes))
            refuse(lineWhere(lineNo),
                   "the data line is not hexadecimal bytes separated by single spaces");
        frames.push_back({time, bytes, lineWhere(lineNo)});
    });
    return frames;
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

void readCaptureFrames(const std::string& path,
                       const std::function<void(unsigned char, std::string_view)>& onFrame) {
    FileHandle capture = FileHandle::open(path, FileHandle::Kind::Input);
    readFrames(capture, [&](std::uint8_t command, char* escaped, std::size_t size) {
        onFrame(command, std::string_view(escaped, unescapeInPlace(escaped, size)));
    });
}

std::vector<SubmitFrame> loadFrames(const std::string& path, InputKind kind,
                                    std::optional<Millis> fallback) {
    if (kind == InputKind::FrameLog)
        return loadFrameLog(path);
    if (kind == InputKind::Capture)
        return loadCapture(path, fallback);
    if (!fallback)
        throw InputError("it holds no reception times; give them with --time");
    if (kind == InputKind::HexFile)
        return loadHexFile(path, *fallback);
    return loadTextDump(path, *fallback);
}

} // namespace kisshex::submit
