// A telemetry server's URL: what names the server and what may be shown of it. The user-info
// of a URL (https://user:password@host/) authenticates with the server: it names no server, is
// kept out of the ledger and is shown in messages without the password. Scheme and host are the
// same server in any case ("HTTPS://DB.example.org/x" is "https://db.example.org/x"); the path
// is the server's own and keeps its case.
#pragma once

#include <string>
#include <string_view>

namespace kisshex::submit {

/// `url` without the user-info of its authority: https://host/path.
std::string urlWithoutUserInfo(std::string_view url);

/// `url` for a message: the password as *** (https://user:***@host/path), the whole user-info
/// as *** when it has no password (it may be a token).
std::string urlForMessages(std::string_view url);

/// The host of `url` as written (an IPv6 address with its brackets), empty when it has none.
std::string_view urlHost(std::string_view url);

/// `url` as it names a server: without user-info, its scheme and host in lower case.
std::string serverOf(std::string_view url);

} // namespace kisshex::submit
