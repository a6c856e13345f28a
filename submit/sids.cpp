#include "sids.h"

#include "byte_groups.h"
#include "version.h"

namespace kisshex::submit {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<std::string> sidsCoordinate(std::string_view text, Axis axis) {
    const bool latitude = axis == Axis::Latitude;
    char hemisphere = 0;
    if (!text.empty()) {
        const char last = static_cast<char>(text.back() & ~0x20); // either case
        if (last == (latitude ? 'N' : 'E') || last == (latitude ? 'S' : 'W')) {
            hemisphere = last;
            text.remove_suffix(1);
        }
    }
    bool negative = false;
    if (!hemisphere && !text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 3 ||
        (point != std::string_view::npos && fraction.empty()) || fraction.size() > 6)
        return std::nullopt;
    unsigned degrees = 0;
    for (char c : whole) {
        if (!isDigit(c))
            return std::nullopt;
        degrees = degrees * 10 + static_cast<unsigned>(c - '0');
    }
    bool fractionZero = true;
    for (char c : fraction) {
        if (!isDigit(c))
            return std::nullopt;
        fractionZero = fractionZero && c == '0';
    }
    const unsigned limit = latitude ? 90 : 180;
    if (degrees > limit || (degrees == limit && !fractionZero))
        return std::nullopt;
    if (!hemisphere) {
        // Zero lies in no hemisphere; it is written as north or east.
        const bool zero = degrees == 0 && fractionZero;
        hemisphere = latitude ? (negative && !zero ? 'S' : 'N') : (negative && !zero ? 'W' : 'E');
    }
    std::string out(text);
    out += hemisphere;
    return out;
}

std::optional<std::string> noradIdOf(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    for (char c : text) {
        if (!isDigit(c))
            return std::nullopt;
    }
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(first));
}

Fields sidsFields(const Station& station, const std::string& noradId, Millis received,
                  std::string_view plain, std::optional<int> port) {
    Fields fields = {
        {"noradID", noradId},
        {"source", station.callsign},
        {"timestamp", formatIsoMillis(received)},
        {"frame", hexDigits(plain)},
        {"locator", "longLat"},
        {"longitude", station.longitude},
        {"latitude", station.latitude},
        {"version", std::string(kVersion)},
    };
    // The TNC's port the frame came on, as forwarders of other programs send it too; servers
    // that do not know the field leave it.
    if (port)
        fields.emplace_back("tncPort", std::to_string(*port));
    return fields;
}

std::string formEncode(const Fields& fields) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    auto append = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(static_cast<char>(c)) ||
                c == '-' || c == '.' || c == '_' || c == '~') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kDigits[c >> 4];
                out += kDigits[c & 15];
            }
        }
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        append(body, name);
        body += '=';
        append(body, value);
    }
    return body;
}

} // namespace kisshex::submit
