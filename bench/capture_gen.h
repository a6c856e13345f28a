// Deterministic synthetic captures: a .KSS capture, the kiss2hex dump of the same frames and
// the .HEX file both must become. The mix is what a station logs: mostly 95-byte telemetry
// frames carrying a text field, frames of 0 to 300 bytes, escaped bytes and empty frames.
#pragma once

#include <cstdint>
#include <string>

namespace kisshex::bench {

struct CaptureFiles {
    std::string kssPath; // empty: not written
    std::string txtPath;
    std::string hexPath;    // the .HEX file of the .KSS capture
    std::string txtHexPath; // the .HEX file of the dump: empty frames are a single space
};

struct CaptureStats {
    std::uint64_t frames = 0;
    std::uint64_t kssBytes = 0;
    std::uint64_t txtBytes = 0;
    std::uint64_t hexBytes = 0;
};

/// Writes frames until the .KSS capture reaches `kssBytes`; the same seed gives the same files.
CaptureStats writeCapture(const CaptureFiles& files, std::uint64_t kssBytes,
                          std::uint32_t seed = 1);

/// Writes a .KSS capture as gr-satellites logs a pass of small frames: a timestamp frame for
/// each second, then 1 to 8 data frames of 1 to `maxFrame` bytes, until it reaches `kssBytes`.
/// Returns the data frames written.
std::uint64_t writeStampedCapture(const std::string& kssPath, std::uint64_t kssBytes,
                                  std::uint32_t maxFrame, std::uint32_t seed = 1);

} // namespace kisshex::bench
