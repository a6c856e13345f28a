// KISS framing bytes and transparency. In a capture a frame's data is stored *escaped*: a data
// byte FEND as FESC TFEND, a data byte FESC as FESC TFESC. Its *plain* bytes have the escapes
// undone. A FESC before any other byte is dropped together with that byte, and a FESC that ends
// the frame is dropped: a damaged escape never turns into data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kisshex {

inline constexpr std::uint8_t FEND = 0xC0;
inline constexpr std::uint8_t FESC = 0xDB;
inline constexpr std::uint8_t TFEND = 0xDC;
inline constexpr std::uint8_t TFESC = 0xDD;

/// Turns a frame's escaped bytes into its plain bytes where they lie; returns the new length.
std::size_t unescapeInPlace(char* data, std::size_t size);

} // namespace kisshex
