#include "host_port.h"

namespace kisshex {

std::optional<HostPort> splitHostPort(std::string_view text, std::string_view defaultPort,
                                      std::string& error) {
    const std::string quoted(text);
    HostPort hp{"", std::string(defaultPort)};
    std::string_view rest;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            error = "no ']' after the IPv6 address in " + quoted;
            return std::nullopt;
        }
        hp.host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            error = "unexpected text after ']' in " + quoted;
            return std::nullopt;
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        hp.host = text.substr(0, colon);
        rest = text.substr(colon);
    } else {
        hp.host = text;
    }
    if (hp.host.empty()) {
        error = text.empty() ? "no host in an empty address (HOST:PORT)" : "no host in " + quoted;
        return std::nullopt;
    }
    if (hp.host.find_first_of("[]") != std::string::npos) {
        error = "unexpected '[' or ']' in " + quoted;
        return std::nullopt;
    }
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        int value = 0;
        bool digits = !port.empty() && port.size() <= 5;
        for (std::size_t i = 0; digits && i < port.size(); ++i) {
            digits = port[i] >= '0' && port[i] <= '9';
            value = value * 10 + (port[i] - '0');
        }
        if (!digits || value < 1 || value > 65535) {
            error = "bad port \"" + std::string(port) + "\" in " + quoted +
                    " (a number from 1 to 65535)";
            return std::nullopt;
        }
        hp.port = std::to_string(value);
    }
    return hp;
}

} // namespace kisshex
