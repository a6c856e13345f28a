// The frame log (.csv) a live capture writes and the submission reads back: its header, and
// its reception times, milliseconds since 1970-01-01 UTC, written and read as ISO 8601 UTC
// with milliseconds ("2026-12-16T17:23:01.123Z"), as telemetry servers take them too.
//
// Only what telemetry servers take is read: "YYYY-MM-DDTHH:MM:SS", an optional fraction of any
// length (digits past the millisecond are dropped, never rounded up, so a time never moves
// later), then "Z" or "+00:00". Years run from 1970 to 9999; no leap second.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kisshex {

/// The frame log's first line, without its line end.
inline constexpr std::string_view kFrameLogHeader = "time_utc,kiss_port,kiss_command,bytes,hex";

using Millis = std::int64_t;

/// 9999-12-31T23:59:59.999Z, the last time that has four year digits.
inline constexpr Millis kLastMillis = 253402300799999;

/// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a time from 0 to kLastMillis.
std::string formatIsoMillis(Millis t);

/// The time `text` gives, or nothing when it is not an ISO 8601 UTC time as above.
std::optional<Millis> parseIsoUtc(std::string_view text);

/// The system clock.
Millis nowMillis();

/// A time of the system clock, cut (never rounded up) to the millisecond.
inline Millis millisOf(const timespec& t) {
    return Millis{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

} // namespace kisshex
