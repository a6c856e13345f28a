/*
 * Turns the text of a NORAD rule into a NoradRule and back, and picks the ID for a frame from a
 * list of such rules. Parsing upper-cases the call sign and checks its form, and the choice relies
 * on that: it compares call signs exactly, with no folding of its own. Rules are tried in list
 * order, so a narrow rule has to stand before a wider one that matches the same frame.
 */
#include "norad_rules.h"

#include "ax25_address.h"
#include "sids.h"

namespace kisshex::submit {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A call sign as AX.25 carries one: 1 to 6 letters and digits, an SSID of 1 to 15 after "-".
bool isCallsign(std::string_view text) {
    const std::size_t dash = text.find('-');
    const std::string_view call = text.substr(0, dash);
    if (call.empty() || call.size() > 6)
        return false;
    for (char c : call) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    if (dash == std::string_view::npos)
        return true;
    const std::string_view ssid = text.substr(dash + 1);
    // A leading zero is refused, so "DP0ABC-0" and "DP0ABC-02" both fail and an SSID has a single
    // spelling to compare.
    if (ssid.empty() || ssid.size() > 2 || ssid[0] == '0')
        return false;
    int n = 0;
    for (char c : ssid) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 15;
}

} // namespace

std::variant<NoradRule, std::string> parseNoradRule(std::string_view text) {
    const std::string form = "--norad-rule takes CALLSIGN=NORAD or port:P=NORAD (DP0ABC=43880, "
                             "DP0ABC-2=43880, port:1=43880)";
    const std::size_t equals = text.rfind('=');
    if (equals == std::string_view::npos)
        return form;
    NoradRule rule;
    const auto id = noradIdOf(text.substr(equals + 1));
    if (!id)
        return form;
    rule.noradId = *id;
    const std::string what = upper(text.substr(0, equals));
    if (what.starts_with("PORT:")) {
        const std::string_view port = std::string_view(what).substr(5);
        // Two digits at most keep p far from overflow; "07" passes and is stored as 7.
        if (port.empty() || port.size() > 2)
            return form;
        int p = 0;
        for (char c : port) {
            if (c < '0' || c > '9')
                return form;
            p = p * 10 + (c - '0');
        }
        if (p > 15)
            return "--norad-rule: a KISS port is 0 to 15";
        rule.by = NoradRule::By::Port;
        rule.port = p;
        return rule;
    }
    if (!isCallsign(what))
        return form;
    rule.by = NoradRule::By::Callsign;
    rule.callsign = what;
    return rule;
}

std::string noradRuleText(const NoradRule& rule) {
    if (rule.by == NoradRule::By::Port)
        return "port:" + std::to_string(rule.port) + "=" + rule.noradId;
    return rule.callsign + "=" + rule.noradId;
}

std::optional<std::string> noradIdFor(const std::vector<NoradRule>& rules,
                                      const std::string& single, std::string_view frame,
                                      std::optional<int> port) {
    std::optional<Ax25Addresses> addresses;
    bool decoded = false;
    for (const NoradRule& rule : rules) {
        if (rule.by == NoradRule::By::Port) {
            if (port && *port == rule.port)
                return rule.noradId;
            continue;
        }
        // The frame is decoded at the first call sign rule and at most once. The flag is separate
        // from the optional so that a frame that failed to decode is not decoded again for the
        // next rule.
        if (!decoded) {
            addresses = ax25Addresses(frame);
            decoded = true;
        }
        if (!addresses)
            continue;
        const std::string& source = addresses->source;
        const bool withSsid = rule.callsign.find('-') != std::string::npos;
        const std::string call = source.substr(0, source.find('-'));
        // From source "DP0ABC-2", call is "DP0ABC": a rule for "DP0ABC" matches it, and a rule for
        // "DP0ABC-2" matches the whole source, but one for "DP0ABC-3" does not.
        if (withSsid ? source == rule.callsign : call == rule.callsign)
            return rule.noradId;
    }
    if (!single.empty())
        return single;
    return std::nullopt;
}

} // namespace kisshex::submit
