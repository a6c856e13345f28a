#include "ax25_address.h"

namespace kisshex::submit {

namespace {

constexpr std::size_t kAddressBytes = 7;
constexpr std::size_t kMostAddresses = 10;

// The call sign and SSID at `at`, as "CALL-SSID" ("CALL" for SSID 0), or nothing.
std::optional<std::string> addressAt(std::string_view frame, std::size_t at) {
    std::string call;
    bool padding = false;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto b = static_cast<unsigned char>(frame[at + i]);
        const char c = static_cast<char>(b >> 1);
        if (b & 1)
            return std::nullopt;
        if (c == ' ') {
            padding = true;
            continue;
        }
        if (padding || !((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
        call += c;
    }
    if (call.empty())
        return std::nullopt;
    const unsigned ssid = (static_cast<unsigned char>(frame[at + 6]) >> 1) & 0x0F;
    if (ssid != 0)
        call += "-" + std::to_string(ssid);
    return call;
}

} // namespace

std::optional<Ax25Addresses> ax25Addresses(std::string_view frame) {
    // The field ends at the address whose seventh byte has its lowest bit set.
    std::size_t addresses = 0;
    for (;;) {
        const std::size_t end = (addresses + 1) * kAddressBytes;
        if (end > frame.size() || addresses == kMostAddresses)
            return std::nullopt;
        const bool last = static_cast<unsigned char>(frame[end - 1]) & 1;
        ++addresses;
        if (last)
            break;
    }
    if (addresses < 2)
        return std::nullopt;
    Ax25Addresses found;
    for (std::size_t i = 0; i < addresses; ++i) {
        const auto address = addressAt(frame, i * kAddressBytes);
        if (!address)
            return std::nullopt;
        if (i == 0)
            found.destination = *address;
        else if (i == 1)
            found.source = *address;
    }
    return found;
}

} // namespace kisshex::submit
