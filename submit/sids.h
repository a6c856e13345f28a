// The SiDS convention for telemetry servers: one form-encoded POST per frame, with the
// satellite, the station, the reception time and the frame's bytes.
//
// Coordinates are sent as unsigned degrees with a hemisphere letter ("8.95564E", "49.73145N")
// and keep exactly the digits given; they are taken in that form or as signed decimal degrees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_log.h"
#include "norad_rules.h"

namespace kisshex::submit {

enum class Axis { Latitude, Longitude };

/// The SiDS form of a coordinate given as signed decimal degrees ("-8.95564") or in that form
/// ("8.95564W"): up to 3 integer digits and up to 6 decimals, within 90 or 180 degrees. Nothing
/// when `text` is neither.
std::optional<std::string> sidsCoordinate(std::string_view text, Axis axis);

/// A NORAD catalogue number as sent: 1 to 9 decimal digits, leading zeros dropped; nothing for
/// anything else or zero.
std::optional<std::string> noradIdOf(std::string_view text);

/// The station's part of every request.
struct Station {
    std::string noradId; // for every frame no rule picks another for; may be empty with rules
    std::string callsign;
    std::string latitude;  // SiDS form
    std::string longitude; // SiDS form
    std::vector<NoradRule> noradRules;
};

/// The NORAD ID `station` sends `frame` from KISS port `port` with (norad_rules.h).
inline std::optional<std::string> noradIdFor(const Station& station, std::string_view frame,
                                             std::optional<int> port) {
    return noradIdFor(station.noradRules, station.noradId, frame, port);
}

using Fields = std::vector<std::pair<std::string, std::string>>;

/// The fields of one frame's request in the order they are sent; `plain` is the frame's bytes
/// with the escapes undone, `port` its KISS port where the input tells it (tncPort).
Fields sidsFields(const Station& station, const std::string& noradId, Millis received,
                  std::string_view plain, std::optional<int> port);

/// application/x-www-form-urlencoded: letters, digits and "-._~" stay, a space is "+", every
/// other byte "%XX".
std::string formEncode(const Fields& fields);

} // namespace kisshex::submit
