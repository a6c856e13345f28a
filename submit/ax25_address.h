// The source and destination of an AX.25 frame, read from its address field when the frame has
// one that is whole and well formed, and never guessed otherwise.
//
// The address field is two to ten addresses of 7 bytes (destination, source, up to eight
// digipeaters); the last address's seventh byte has its lowest bit set, the others' clear. An
// address is a call sign of six characters, each shifted left by one (so its lowest bit is
// clear), upper-case letters and digits padded with spaces at the end, and a byte whose bits 1
// to 4 are the SSID. Anything else (a frame too short, no end bit in the field, a character
// that is not a letter, a digit or a trailing space) is no AX.25 address field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex::submit {

struct Ax25Addresses {
    std::string destination; // "CQ", "APRS-1"
    std::string source;      // "DL1ABC-7"
};

/// The addresses of `frame` (its bytes with the KISS escapes undone, without the type byte).
std::optional<Ax25Addresses> ax25Addresses(std::string_view frame);

} // namespace kisshex::submit
