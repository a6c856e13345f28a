// The HOST[:PORT] splitter of --connect on fuzzed text. It never fails but with a message that
// quotes the text; what it takes has a host without brackets and a port from 1 to 65535
// without leading zeros; joined back (the host in brackets when it holds a colon) it splits to
// the same, and without the port to the same host and the default port.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host_port.h"

namespace {

using namespace kisshex;
using namespace kisshex::fuzz;

bool isPort(const std::string& port) {
    if (port.empty() || port.size() > 5 || port[0] == '0')
        return false;
    long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto split = splitHostPort(text, "8001", error);
    if (!split) {
        require(error.find(" in " + text) != std::string::npos, "a refusal quotes the text");
        return 0;
    }
    require(!split->host.empty(), "a host is never empty");
    require(split->host.find_first_of("[]") == std::string::npos, "a host has no brackets");
    require(isPort(split->port), "a port is a number from 1 to 65535 without leading zeros");

    const bool ipv6 = split->host.find(':') != std::string::npos;
    const std::string bare = ipv6 ? "[" + split->host + "]" : split->host;
    const auto again = splitHostPort(bare + ":" + split->port, "1", error);
    require(again && again->host == split->host && again->port == split->port,
            "HOST:PORT joined back splits to the same");
    const auto noPort = splitHostPort(bare, "8001", error);
    require(noPort && noPort->host == split->host && noPort->port == "8001",
            "the host alone takes the default port");
    return 0;
}
