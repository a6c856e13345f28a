// Plain byte-at-a-time models of what a live capture records, for its tests: the byte groups,
// the KISS escapes, the live framing and the three files. Free of any test framework.
// (These belong with the shared models in tests/models.h once that lands.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex::model {

/// "HH " for every byte.
inline std::string groups(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    return out;
}

/// The plain bytes of a frame's escaped data: FESC TFEND is FEND, FESC TFESC is FESC, FESC and
/// any other byte are both dropped, a FESC at the end is dropped.
inline std::string unescape(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (static_cast<unsigned char>(escaped[i]) != 0xDB) {
            out += escaped[i];
            continue;
        }
        if (i + 1 < escaped.size()) {
            if (static_cast<unsigned char>(escaped[i + 1]) == 0xDC)
                out += '\xC0';
            else if (static_cast<unsigned char>(escaped[i + 1]) == 0xDD)
                out += '\xDB';
        }
        ++i;
    }
    return out;
}

/// The escaped form of plain bytes.
inline std::string escape(std::string_view plain) {
    std::string out;
    for (char c : plain) {
        if (static_cast<unsigned char>(c) == 0xC0)
            out += "\xDB\xDC";
        else if (static_cast<unsigned char>(c) == 0xDB)
            out += "\xDB\xDD";
        else
            out += c;
    }
    return out;
}

struct Frame {
    std::uint8_t type = 0;
    std::string escaped;
    bool operator==(const Frame&) const = default;
};

struct Framing {
    std::vector<Frame> frames;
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
        Frame frame;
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
                frame = Frame{static_cast<std::uint8_t>(c), ""};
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

/// A stream that sends each frame with FENDs of its own: C0, type, escaped data, C0.
inline std::string stream(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& f : frames) {
        out += '\xC0';
        out += static_cast<char>(f.type);
        out += f.escaped;
        out += '\xC0';
    }
    return out;
}

/// The .KSS file of a capture: the frames back to back.
inline std::string kssFile(const std::vector<Frame>& frames) {
    return stream(frames);
}

/// The .HEX file of a capture.
inline std::string hexFile(const std::vector<Frame>& frames) {
    std::string out;
    for (const Frame& f : frames)
        out += groups(unescape(f.escaped)) + "\r\n";
    return out;
}

/// A .csv row without its time: ",port,command,bytes,hex".
inline std::string csvRowAfterTime(const Frame& f) {
    std::string hex;
    for (char c : groups(unescape(f.escaped))) {
        if (c != ' ')
            hex += c;
    }
    return "," + std::to_string(f.type >> 4) + "," + std::to_string(f.type & 15) + "," +
           std::to_string(unescape(f.escaped).size()) + "," + hex;
}

} // namespace kisshex::model
