// Plain models for the submission tests, written for plainness: a frame's hex, a time in ISO
// 8601 from the C library's calendar, KISS frames with any type byte. (To fold into the
// tests' shared models.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace kisshex::test {

/// Uppercase hex of `bytes`, no spaces, one byte at a time.
inline std::string hexModel(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

/// "YYYY-MM-DDTHH:MM:SS.mmmZ" by gmtime_r.
inline std::string isoModel(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

/// One KISS frame: C0, the type byte, the data with C0 and DB escaped, C0.
inline std::string kissFrame(unsigned char type, const std::string& data) {
    std::string out{'\xC0', static_cast<char>(type)};
    for (unsigned char c : data) {
        if (c == 0xC0)
            out += "\xDB\xDC";
        else if (c == 0xDB)
            out += "\xDB\xDD";
        else
            out += static_cast<char>(c);
    }
    return out + '\xC0';
}

/// A gr-satellites timestamp frame: type 09, the milliseconds as 8 bytes, big-endian.
inline std::string timestampFrame(std::uint64_t ms) {
    std::string data;
    for (int shift = 56; shift >= 0; shift -= 8)
        data += static_cast<char>((ms >> shift) & 0xFF);
    return kissFrame(0x09, data);
}

} // namespace kisshex::test
