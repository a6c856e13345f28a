// Plain models of the file formats, one byte or one line at a time and written for plainness
// rather than speed. Every expected .HEX line in the tests, the fuzz targets and the benchmark's
// generator comes from here, never from the code under test. No test framework, no Qt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex::model {

/// Bytes from a list of values: bytes({0xC0, 0x00}).
inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

/// The byte groups of `data`: two digits and a space per byte, uppercase unless asked.
inline std::string groups(std::string_view data, bool lowercase = false) {
    const char* digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string line;
    for (unsigned char b : data) {
        line += digits[b / 16];
        line += digits[b % 16];
        line += ' ';
    }
    return line;
}

/// The bytes of `data` as uppercase hexadecimal without spaces, as a frame log and a telemetry
/// server take them.
inline std::string hex(std::string_view data) {
    std::string out;
    for (unsigned char b : data) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

/// A time in milliseconds since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ", by the standard library's
/// calendar (Windows' C library has no gmtime past the year 3000).
inline std::string isoTime(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> t{milliseconds{ms}};
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{t - day};
    char text[64];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

/// True when `line` is nothing but uppercase byte groups.
inline bool isByteGroups(std::string_view line) {
    auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (line.size() % 3 != 0)
        return false;
    for (std::size_t i = 0; i < line.size(); i += 3) {
        if (!digit(line[i]) || !digit(line[i + 1]) || line[i + 2] != ' ')
            return false;
    }
    return true;
}

/// A frame's plain bytes as a capture stores them: C0 as DB DC, DB as DB DD.
inline std::string escape(std::string_view plain) {
    std::string out;
    for (unsigned char c : plain) {
        if (c == 0xC0)
            out += bytes({0xDB, 0xDC});
        else if (c == 0xDB)
            out += bytes({0xDB, 0xDD});
        else
            out += static_cast<char>(c);
    }
    return out;
}

/// One KISS frame: C0, the type byte, the data escaped, C0.
inline std::string kissFrame(int type, std::string_view data) {
    return bytes({0xC0, type}) + escape(data) + bytes({0xC0});
}

/// A timestamp frame as gr-satellites writes them: type 09, the milliseconds since 1970 as 8
/// bytes, big-endian.
inline std::string timestampFrame(std::uint64_t ms) {
    std::string data;
    for (int shift = 56; shift >= 0; shift -= 8)
        data += static_cast<char>((ms >> shift) & 0xFF);
    return kissFrame(0x09, data);
}

/// A capture of `frames` as a TNC capture tool stores them: each opened by C0 and the command
/// byte, escaped, and closed by C0.
inline std::string kissEncode(const std::vector<std::string>& frames, int command = 0x00) {
    std::string out;
    for (const std::string& frame : frames)
        out += kissFrame(command, frame);
    return out;
}

/// A frame's escaped bytes with the escapes undone: DB DC is C0, DB DD is DB, DB and any other
/// byte (or nothing) vanish.
inline std::string unescape(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(escaped[i]);
        if (b != 0xDB) {
            out += static_cast<char>(b);
            continue;
        }
        if (i + 1 < escaped.size()) {
            unsigned char t = static_cast<unsigned char>(escaped[i + 1]);
            if (t == 0xDC)
                out += '\xC0';
            else if (t == 0xDD)
                out += '\xDB';
        }
        ++i;
    }
    return out;
}

/// The frames a capture splits into, escapes kept, and whether it ends right after one.
struct Capture {
    std::vector<std::string> frames;
    bool complete = false; // false: the reader runs off the end
};

/// One byte, one more if it was C0, data up to the next C0; the end is tested after each frame.
inline Capture splitCapture(std::string_view c) {
    Capture m;
    std::size_t pos = 0;
    for (;;) {
        if (pos >= c.size())
            return m;
        if (static_cast<unsigned char>(c[pos++]) == 0xC0) {
            if (pos >= c.size())
                return m;
            ++pos;
        }
        std::size_t start = pos;
        while (pos < c.size() && static_cast<unsigned char>(c[pos]) != 0xC0)
            ++pos;
        if (pos >= c.size())
            return m;
        m.frames.emplace_back(c.substr(start, pos - start));
        ++pos;
        if (pos >= c.size()) {
            m.complete = true;
            return m;
        }
    }
}

/// The frame line of each frame: its escaped bytes as byte groups.
inline std::vector<std::string> frameLines(const Capture& capture) {
    std::vector<std::string> lines;
    for (const std::string& frame : capture.frames)
        lines.push_back(groups(frame));
    return lines;
}

/// The .HEX line of each frame: its plain bytes as byte groups.
inline std::vector<std::string> hexLines(const Capture& capture) {
    std::vector<std::string> lines;
    for (const std::string& frame : capture.frames)
        lines.push_back(groups(unescape(frame)));
    return lines;
}

/// Lines joined with CR LF after each, as a .HEX file holds them.
inline std::string crLfFile(const std::vector<std::string>& lines) {
    std::string file;
    for (const std::string& line : lines)
        file += line + "\r\n";
    return file;
}

/// The .HEX file of plain frames.
inline std::string hexFile(const std::vector<std::string>& plainFrames) {
    std::string file;
    for (const std::string& frame : plainFrames)
        file += groups(frame) + "\r\n";
    return file;
}

/// The text a 95-byte frame adds to the text view: bytes 29 to 57, a pair of zeros taken from
/// its first byte as CR LF (the pair test of byte 57 looks at byte 58), up to the first NUL.
inline std::string decodedText(std::string_view frame95) {
    std::string b(frame95.substr(28, 30));
    std::string text;
    for (std::size_t k = 0; k < 29; ++k) {
        if (b[k] == '\0' && b[k + 1] == '\0') {
            b[k] = '\r';
            b[k + 1] = '\n';
        }
        text += b[k];
    }
    return text.substr(0, text.find('\0'));
}

/// Reads lines one byte at a time by the text-file rules: LF ends a line, CR is dropped, and
/// Ctrl+Z ends the file as the first byte or where the end test meets it.
class TextFile {
public:
    explicit TextFile(std::string_view data) : data_(data) {}

    std::string readLine() {
        if (ended_)
            return "";
        if (first_) {
            first_ = false;
            if (pos_ < data_.size() && data_[pos_] == '\x1A') {
                ended_ = true;
                return "";
            }
        }
        std::string line;
        while (pos_ < data_.size() && data_[pos_] != '\n') {
            if (data_[pos_] != '\r')
                line += data_[pos_];
            ++pos_;
        }
        if (pos_ < data_.size())
            ++pos_;
        return line;
    }

    bool eof() {
        first_ = false;
        if (ended_ || pos_ >= data_.size() || data_[pos_] == '\x1A')
            ended_ = true;
        return ended_;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
    bool first_ = true;
    bool ended_ = false;
};

/// The lines a read loop (a line, then the end test) gets from a text file: at least one.
inline std::vector<std::string> readBack(std::string_view file) {
    TextFile in(file);
    std::vector<std::string> lines;
    do
        lines.push_back(in.readLine());
    while (!in.eof());
    return lines;
}

/// The letters a to z uppercased, every other byte as it is.
inline std::string upper(std::string line) {
    for (char& c : line) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return line;
}

/// What a kiss2hex text file becomes: the data lines after each marker line, uppercased.
struct TxtConversion {
    std::vector<std::string> dataLines;
    std::string hexFile;
};

inline TxtConversion convertTxt(std::string_view input) {
    TxtConversion m;
    TextFile in(input);
    do {
        std::string line = in.readLine();
        if (line.size() >= 2 && line[0] == ':' && line[1] == ':') {
            std::string data = upper(in.readLine());
            m.dataLines.push_back(data);
            m.hexFile += data + " \r\n";
        }
    } while (!in.eof());
    return m;
}

// ---------------------------------------------------------------------------------------------
// A live capture: frames as a KISS TCP server sends them, with their type byte.

/// A frame with its type byte, its data escaped as received.
struct TypedFrame {
    std::uint8_t type = 0;
    std::string escaped;
    bool operator==(const TypedFrame&) const = default;
};

struct Framing {
    std::vector<TypedFrame> frames;
    std::uint64_t unfinished = 0;
    std::uint64_t oversized = 0;
    std::uint64_t strayBytes = 0;
};

/// The live framing of the streams of one connection after another.
inline Framing liveFraming(const std::vector<std::string>& connections, std::size_t bound) {
    Framing out;
    for (const std::string& stream : connections) {
        bool seenFend = false;
        bool open = false;     // a type byte has come since the last FEND
        bool skipping = false; // the open frame grew past the bound
        TypedFrame frame;
        for (char c : stream) {
            const bool fend = static_cast<unsigned char>(c) == 0xC0;
            if (!seenFend) {
                if (fend)
                    seenFend = true;
                else
                    ++out.strayBytes;
            } else if (fend) {
                if (open && !skipping)
                    out.frames.push_back(frame);
                open = false;
                skipping = false;
            } else if (!open) {
                open = true;
                frame = TypedFrame{static_cast<std::uint8_t>(c), ""};
            } else if (!skipping) {
                frame.escaped += c;
                if (frame.escaped.size() > bound) {
                    ++out.oversized;
                    skipping = true;
                }
            }
        }
        if (open && !skipping)
            ++out.unfinished;
    }
    return out;
}

/// A capture read for submission, as a KISS receiver reads one connection: no bound on a frame.
inline Framing receiverFraming(const std::string& capture) {
    return liveFraming({capture}, static_cast<std::size_t>(-1));
}

/// A data frame to submit: its reception time and plain bytes.
struct Reception {
    std::int64_t ms = 0;
    std::string plain;
    int port = 0; // the high nibble of its type byte
    bool operator==(const Reception&) const = default;
};

/// The data frames (low nibble 0) of a receiver's frames, each with the time of the last
/// timestamp frame (low nibble 9, 8 bytes big-endian) before it, or `time` before the first.
inline std::vector<Reception> receptions(const Framing& framing, std::int64_t time) {
    std::vector<Reception> out;
    for (const TypedFrame& f : framing.frames) {
        const std::string plain = unescape(f.escaped);
        if ((f.type & 15) == 9) {
            time = 0;
            for (unsigned char b : plain)
                time = time * 256 + b;
        } else if ((f.type & 15) == 0) {
            out.push_back({time, plain, f.type >> 4});
        }
    }
    return out;
}

/// A stream that sends each frame with FENDs of its own: C0, type, escaped data, C0.
inline std::string stream(const std::vector<TypedFrame>& frames) {
    std::string out;
    for (const TypedFrame& f : frames) {
        out += '\xC0';
        out += static_cast<char>(f.type);
        out += f.escaped;
        out += '\xC0';
    }
    return out;
}

/// The .KSS file of a capture: the frames back to back.
inline std::string kssFile(const std::vector<TypedFrame>& frames) {
    return stream(frames);
}

/// The .HEX file of a capture.
inline std::string hexFile(const std::vector<TypedFrame>& frames) {
    std::string out;
    for (const TypedFrame& f : frames)
        out += groups(unescape(f.escaped)) + "\r\n";
    return out;
}

/// A .csv row without its time: ",port,command,bytes,hex".
inline std::string csvRowAfterTime(const TypedFrame& f) {
    std::string hex;
    for (char c : groups(unescape(f.escaped))) {
        if (c != ' ')
            hex += c;
    }
    return "," + std::to_string(f.type >> 4) + "," + std::to_string(f.type & 15) + "," +
           std::to_string(unescape(f.escaped).size()) + "," + hex;
}

/// A capture's files by the UTC time of a set's first frame: "2026-12-16_172301".
inline std::string captureName(std::int64_t ms) {
    const std::string iso = isoTime(ms); // 2026-12-16T17:23:01.123Z
    return iso.substr(0, 10) + "_" + iso.substr(11, 2) + iso.substr(14, 2) + iso.substr(17, 2);
}

/// A frame of a capture and when its closing FEND arrived.
struct Arrival {
    TypedFrame frame;
    std::int64_t ms;
};

/// The sets a capture that splits after `afterMs` without a frame records `frames` into, by
/// their first frames' indexes: a frame starts a new set when the set has frames, no timestamp
/// frame waits for it, and the last frame came `afterMs` or more before it or on another UTC day
/// than the set's first.
inline std::vector<std::size_t> splitSets(const std::vector<Arrival>& frames,
                                          std::int64_t afterMs) {
    std::vector<std::size_t> starts;
    auto day = [](std::int64_t ms) { return (ms >= 0 ? ms : ms - 86399999) / 86400000; };
    std::size_t first = 0;
    bool stampWaits = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool starts_here = i == 0 || (afterMs > 0 && !stampWaits &&
                                            (frames[i].ms - frames[i - 1].ms >= afterMs ||
                                             day(frames[i].ms) != day(frames[first].ms)));
        if (starts_here) {
            starts.push_back(i);
            first = i;
        }
        // Any frame but a timestamp frame of 8 bytes leaves no time waiting.
        const int command = frames[i].frame.type & 0x0F;
        stampWaits = command == 9 && unescape(frames[i].frame.escaped).size() == 8;
    }
    return starts;
}

// ---------------------------------------------------------------------------------------------
// A server's text in a message.

/// `text` as a message shows it: a backslash doubled, tab, LF and CR as \t \n \r, any other C0
/// control and DEL as \xNN, a C1 control (U+0080 to U+009F) as \u00NN, a byte that does not
/// start a valid UTF-8 sequence as \xNN, every other character as it is.
inline std::string shownText(std::string_view text) {
    static const unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        if (lead < 0x80)
            n = 1;
        else if ((lead & 0xE0) == 0xC0)
            n = 2;
        else if ((lead & 0xF0) == 0xE0)
            n = 3;
        else if ((lead & 0xF8) == 0xF0)
            n = 4;
        bool valid = n != 0 && i + n <= text.size();
        unsigned cp = valid ? lead & kLeadMask[n] : 0;
        for (std::size_t k = 1; valid && k < n; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        valid = valid && cp >= kSmallest[n] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        char code[8];
        if (!valid) {
            std::snprintf(code, sizeof code, "\\x%02X", lead);
            out += code;
            ++i;
            continue;
        }
        if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(code, sizeof code, "\\x%02X", cp);
            out += code;
        } else if (cp >= 0x80 && cp <= 0x9F) {
            std::snprintf(code, sizeof code, "\\u%04X", cp);
            out += code;
        } else {
            out += text.substr(i, n);
        }
        i += n;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// The submission's fields and its ledger.

/// A NORAD catalogue number as sent: 1 to 9 digits, not all zero, leading zeros dropped.
inline std::optional<std::string> noradId(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::size_t first = 0;
    while (first < text.size() && text[first] == '0')
        ++first;
    if (first == text.size())
        return std::nullopt;
    return std::string(text.substr(first));
}

/// A coordinate in the SiDS form: "-8.95564" or "8.95564W" (either case) gives "8.95564W";
/// 1 to 3 whole digits, 1 to 6 decimals after a point, at most 90 or 180 degrees; 0 is N or E.
inline std::optional<std::string> sidsCoordinate(std::string_view text, bool latitude) {
    const char plus = latitude ? 'N' : 'E';
    const char minus = latitude ? 'S' : 'W';
    char hemisphere = 0;
    bool negative = false;
    std::string_view number = text;
    if (!number.empty()) {
        const char last = number.back();
        if (last == plus || last == plus + 32)
            hemisphere = plus;
        else if (last == minus || last == minus + 32)
            hemisphere = minus;
        if (hemisphere)
            number.remove_suffix(1);
    }
    if (!hemisphere && !number.empty() && (number[0] == '-' || number[0] == '+')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    std::size_t i = 0;
    long long micro = 0; // millionths of a degree
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') {
        if (++i > 3)
            return std::nullopt;
        micro = micro * 10 + (number[i - 1] - '0');
    }
    if (i == 0)
        return std::nullopt;
    micro *= 1000000;
    if (i < number.size() && number[i] == '.') {
        long long scale = 100000;
        std::size_t decimals = 0;
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (++decimals > 6)
                return std::nullopt;
            micro += (number[i] - '0') * scale;
            scale /= 10;
        }
        if (decimals == 0)
            return std::nullopt;
    }
    if (i != number.size() || micro > (latitude ? 90 : 180) * 1000000LL)
        return std::nullopt;
    if (!hemisphere)
        hemisphere = negative && micro != 0 ? minus : plus;
    return std::string(number) + hemisphere;
}

/// `url` without the user-info of its authority (from after "//" to the last "@" before the
/// first "/", "?" or "#").
inline std::string urlWithoutUserInfo(std::string_view url) {
    const std::size_t slashes = url.find("//");
    if (slashes == std::string_view::npos)
        return std::string(url);
    std::size_t at = std::string_view::npos;
    for (std::size_t i = slashes + 2; i < url.size(); ++i) {
        if (url[i] == '/' || url[i] == '?' || url[i] == '#')
            break;
        if (url[i] == '@')
            at = i;
    }
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, slashes + 2)) + std::string(url.substr(at + 1));
}

/// A ledger line without its line end: the URL without user-info, in double quotes (doubled
/// inside) when it holds a comma, a quote, CR or LF.
inline std::string ledgerLine(std::string_view url, std::string_view noradId, std::int64_t received,
                              std::string_view frameHex, std::int64_t sent, int status) {
    std::string field = urlWithoutUserInfo(url);
    if (field.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : field) {
            if (c == '"')
                quoted += '"';
            quoted += c;
        }
        field = quoted + '"';
    }
    return field + ',' + std::string(noradId) + ',' + isoTime(received) + ',' +
           std::string(frameHex) + ',' + isoTime(sent) + ',' + std::to_string(status);
}

/// A Maidenhead square: its south-west corner and its size, in 1/4800 degree from 90 S and
/// 180 W (every edge of the grid down to 8 characters is a whole number of them), and its
/// locator as written normally ("JO31le34": the field's letters upper case, the subsquare's
/// lower case).
struct MaidenheadSquare {
    long long west, south, width, height;
    std::string normal;
};

/// The square a locator of 4, 6 or 8 characters names, letters in either case; nothing for any
/// other text.
inline std::optional<MaidenheadSquare> maidenheadSquare(std::string_view text) {
    if (text.size() != 4 && text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Per pair: the first symbol, how many there are, the size of one step east and north.
    struct Pair {
        char first;
        int count;
        long long width, height;
    };
    const Pair pairs[] = {{'A', 18, 20 * 4800, 10 * 4800},
                          {'0', 10, 2 * 4800, 4800},
                          {'A', 24, 400, 200},
                          {'0', 10, 40, 20}};
    MaidenheadSquare square{0, 0, 360 * 4800, 180 * 4800, ""};
    for (std::size_t p = 0; p < text.size() / 2; ++p) {
        const Pair& pair = pairs[p];
        int index[2];
        for (int axis = 0; axis < 2; ++axis) {
            char c = text[2 * p + axis];
            if (pair.first == 'A' && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
            if (c < pair.first || c >= pair.first + pair.count)
                return std::nullopt;
            index[axis] = c - pair.first;
            square.normal += p == 2 ? static_cast<char>(c + 32) : c;
        }
        square.west += index[0] * pair.width;
        square.south += index[1] * pair.height;
        square.width = pair.width;
        square.height = pair.height;
    }
    return square;
}

/// Millionths of a degree from 90 S or 180 W for a coordinate in the SiDS form ("51.1875N",
/// "6.958333E"); nothing for anything else.
inline std::optional<long long> sidsMicroFromCorner(std::string_view sids, bool latitude) {
    if (sids.size() < 2)
        return std::nullopt;
    const char hemisphere = sids.back();
    const char plus = latitude ? 'N' : 'E', minus = latitude ? 'S' : 'W';
    if (hemisphere != plus && hemisphere != minus)
        return std::nullopt;
    const auto valid = sidsCoordinate(sids, latitude);
    if (!valid || *valid != sids)
        return std::nullopt;
    long long micro = 0;
    int decimals = -1;
    for (char c : sids.substr(0, sids.size() - 1)) {
        if (c == '.') {
            decimals = 0;
            continue;
        }
        micro = micro * 10 + (c - '0');
        if (decimals >= 0)
            ++decimals;
    }
    for (int i = decimals < 0 ? 0 : decimals; i < 6; ++i)
        micro *= 10;
    const long long half = (latitude ? 90 : 180) * 1000000LL;
    return hemisphere == minus ? half - micro : half + micro;
}

// ---------------------------------------------------------------------------------------------
// The AGW protocol: frames as an AGW server (Dire Wolf, a soundmodem) sends them.

/// An AGW header: port, kind, PID, the calls from and to (up to 10 bytes each), the data
/// length as 32-bit little-endian; every reserved byte 0.
inline std::string agwHeader(int port, char kind, std::uint32_t length, int pid = 0,
                             std::string_view from = "", std::string_view to = "") {
    std::string h(36, '\0');
    h[0] = static_cast<char>(port);
    h[4] = kind;
    h[6] = static_cast<char>(pid);
    for (std::size_t i = 0; i < from.size() && i < 10; ++i)
        h[8 + i] = from[i];
    for (std::size_t i = 0; i < to.size() && i < 10; ++i)
        h[18 + i] = to[i];
    for (int i = 0; i < 4; ++i)
        h[28 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

/// An AGW frame: its header and its data.
inline std::string agwFrame(int port, char kind, std::string_view data, int pid = 0,
                            std::string_view from = "", std::string_view to = "") {
    return agwHeader(port, kind, static_cast<std::uint32_t>(data.size()), pid, from, to) +
           std::string(data);
}

/// A raw frame ('K') as Dire Wolf sends it: the TNC's byte (00) and the AX.25 frame.
inline std::string agwRaw(int port, std::string_view ax25, int tncByte = 0) {
    return agwFrame(port, 'K', std::string(1, static_cast<char>(tncByte)) + std::string(ax25));
}

/// A raw frame received: port and AX.25 bytes.
struct AgwRaw {
    std::uint8_t port = 0;
    std::string ax25;
    bool operator==(const AgwRaw&) const = default;
};

struct AgwReading {
    std::vector<AgwRaw> frames = {};
    std::vector<bool> versionAnswered = {}; // for each connection: an 'R' frame came whole
    std::uint64_t otherKinds = 0;
    std::uint64_t empty = 0;
    std::uint64_t highPorts = 0;
    std::uint64_t unfinished = 0;
    std::uint64_t broken = 0;
};

/// The AGW frames of the streams of one connection after another, a byte at a time. A data
/// length over `bound` ends the reading of its connection.
inline AgwReading agwReading(const std::vector<std::string>& connections, std::size_t bound) {
    AgwReading out;
    for (const std::string& stream : connections) {
        std::string header, data;
        std::uint64_t length = 0;
        bool inData = false, answered = false, broken = false;
        auto finish = [&] {
            const auto port = static_cast<std::uint8_t>(header[0]);
            if (header[4] == 'K') {
                if (port > 15)
                    ++out.highPorts;
                else if (data.size() < 2)
                    ++out.empty;
                else
                    out.frames.push_back({port, data.substr(1)});
            } else if (header[4] == 'R') {
                answered = true;
            } else {
                ++out.otherKinds;
            }
            header.clear();
            data.clear();
            inData = false;
        };
        for (char c : stream) {
            if (!inData) {
                header += c;
                if (header.size() < 36)
                    continue;
                length = 0;
                for (int i = 3; i >= 0; --i)
                    length = length * 256 + static_cast<unsigned char>(header[28 + i]);
                if (length > bound) {
                    ++out.broken;
                    broken = true;
                    break;
                }
                inData = true;
            } else {
                data += c;
            }
            if (data.size() == length)
                finish();
        }
        if (!broken && (inData || !header.empty()))
            ++out.unfinished;
        out.versionAnswered.push_back(answered);
    }
    return out;
}

/// The frame a live capture records for a raw frame: type byte port << 4, the AX.25 bytes
/// escaped.
inline TypedFrame kissOfAgw(const AgwRaw& raw) {
    return TypedFrame{static_cast<std::uint8_t>(raw.port << 4), escape(raw.ax25)};
}

// ---------------------------------------------------------------------------------------------
// The words that put a hardware TNC into KISS mode, as --tnc-init takes them.

/// A --tnc-init text for `bytes`: a printable byte as itself, a backslash as \\, CR as \r, LF as
/// \n, any other byte as \xNN; with `allHex` every byte as \xNN. Hex digits in either case.
inline std::string tncInitText(std::string_view bytes, bool allHex = false,
                               bool lowercase = false) {
    const char* digits = lowercase ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!allHex && b == '\\')
            text += "\\\\";
        else if (!allHex && b == '\r')
            text += "\\r";
        else if (!allHex && b == '\n')
            text += "\\n";
        else if (!allHex && b >= 0x20 && b < 0x7F)
            text += static_cast<char>(b);
        else
            text += std::string("\\x") + digits[b / 16] + digits[b % 16];
    }
    return text;
}

/// A summary kisshex-cli writes to standard error, in lines a console of 80 columns does not
/// break: "kisshex-cli: " and the head, then the items joined by ", "; an item that would make its
/// line longer than 79 characters goes to a new line indented by four spaces, the line before
/// ending in its comma (or, for the first item, the head without its trailing blank).
inline std::string summaryLines(const std::string& head, const std::vector<std::string>& items) {
    std::vector<std::string> lines = {"kisshex-cli: " + head};
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string& line = lines.back();
        const std::string joined = line + (i == 0 ? "" : ", ") + items[i];
        if (joined.size() <= 79) {
            line = joined;
            continue;
        }
        if (i > 0)
            line += ",";
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back("    " + items[i]);
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// ---------------------------------------------------------------------------------------------
// AX.25 address fields, as a TNC hands them on.

/// One address: the call's characters (at most six) shifted left by one and padded with
/// shifted spaces, then 0x60 with the SSID in bits 1 to 4 and, for the field's last address,
/// bit 0 set.
inline std::string ax25FieldAddress(std::string_view call, int ssid, bool last) {
    std::string out;
    for (std::size_t i = 0; i < 6; ++i)
        out += static_cast<char>((i < call.size() ? call[i] : ' ') << 1);
    out += static_cast<char>(0x60 | (ssid << 1) | (last ? 1 : 0));
    return out;
}

/// A UI frame: destination, source and digipeaters as {call, ssid}, then control 03, PID F0 and
/// `info`.
inline std::string ax25UiFrame(const std::vector<std::pair<std::string, int>>& addresses,
                               std::string_view info = "hello") {
    std::string out;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        out += ax25FieldAddress(addresses[i].first, addresses[i].second, i + 1 == addresses.size());
    return out + "\x03\xF0" + std::string(info);
}

// A plain model of the AX.25 UI frame a packet in monitor format ("SRC>DST,DIGI:info") stands
// for, as a KISS TNC passes it on (no flags, no FCS): the destination, the source and the
// digipeaters, each six characters shifted left one bit and an SSID byte; control 0x03, PID
// 0xF0, the information. The destination's and the source's top bits are both set, as Dire
// Wolf sets them for a packet written in monitor format; a digipeater's is clear (not yet
// repeated); the last address has its lowest bit set.

inline std::string ax25Address(const std::string& text, bool topBit, bool last) {
    const auto dash = text.find('-');
    std::string call = text.substr(0, dash);
    const int ssid = dash == std::string::npos ? 0 : std::stoi(text.substr(dash + 1));
    call.resize(6, ' ');
    std::string out;
    for (char c : call)
        out += static_cast<char>(c << 1);
    out += static_cast<char>((topBit ? 0x80 : 0) | 0x60 | (ssid << 1) | (last ? 1 : 0));
    return out;
}

inline std::string ax25Frame(const std::string& source, const std::string& destination,
                             const std::vector<std::string>& digipeaters, const std::string& info) {
    std::string frame = ax25Address(destination, true, false);
    frame += ax25Address(source, true, digipeaters.empty());
    for (std::size_t i = 0; i < digipeaters.size(); ++i)
        frame += ax25Address(digipeaters[i], false, i + 1 == digipeaters.size());
    frame += '\x03';
    frame += '\xF0';
    return frame + info;
}

} // namespace kisshex::model
