// The HOST[:PORT] of a server, as a user types it: a name or an IPv4 address with an optional
// ":PORT", or an IPv6 address in brackets with an optional ":PORT"; an IPv6 address without
// brackets takes no port. Brackets are only ever the IPv6 address's own, so every result joins
// back into text that splits to the same. No sockets here: resolving the name is the caller's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kisshex {

struct HostPort {
    std::string host; // without brackets
    std::string port; // a number from 1 to 65535, without leading zeros
};

/// Splits `text`, taking `defaultPort` when it names none; nothing, with `error` set to what
/// the user reads, when it is not a HOST[:PORT].
std::optional<HostPort> splitHostPort(std::string_view text, std::string_view defaultPort,
                                      std::string& error);

} // namespace kisshex
