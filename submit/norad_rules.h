// Which NORAD ID a frame is sent with. A station hears several satellites, and a frame sent under
// the wrong ID is wrong data on the server: rules pick the ID by the frame's AX.25 source call
// sign (a rule without an SSID matches every SSID of the call) or by the KISS port it came on.
// The first rule that matches wins, then the one ID given for every frame. A frame that matches
// nothing when no such ID was given has no NORAD ID: it is recorded as ever, and sent to no
// server until a later --submit gives it one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kisshex::submit {

struct NoradRule {
    enum class By { Callsign, Port };
    By by = By::Callsign;
    std::string callsign; // upper case, "DP0ABC" or "DP0ABC-2"
    int port = 0;         // 0 to 15
    std::string noradId;  // as sent: digits, no leading zero
    bool operator==(const NoradRule&) const = default;
};

/// A rule as given, "CALLSIGN=N" or "port:P=N"; the message of what is wrong otherwise.
std::variant<NoradRule, std::string> parseNoradRule(std::string_view text);
/// A rule as it is given.
std::string noradRuleText(const NoradRule& rule);

/// The NORAD ID of a frame (its bytes with the escapes undone) from KISS port `port` (none when
/// the input does not tell it): the first rule that matches, else `single`, else none.
std::optional<std::string> noradIdFor(const std::vector<NoradRule>& rules,
                                      const std::string& single, std::string_view frame,
                                      std::optional<int> port);

} // namespace kisshex::submit
