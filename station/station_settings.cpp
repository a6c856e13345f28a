#include "station_settings.h"

#include "capture_folder.h"
#include "files.h"
#include "host_port.h"
#include "io_error.h"
#include "locator.h"
#include "no_case.h"
#include "server_url.h"
#include "tnc_init.h"

namespace kisshex::station {

namespace {

using namespace submit;

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// "'/'" on POSIX, "'\\', ':' or '/'" on Windows.
std::string namePartsRefused() {
    std::string text;
    for (std::size_t i = 0; i < kNameStarts.size(); ++i) {
        if (i > 0)
            text += i + 1 == kNameStarts.size() ? " or " : ", ";
        text += std::string("'") + kNameStarts[i] + "'";
    }
    return text;
}

} // namespace

std::string_view defaultPort(SourceKind kind) {
    return kind == SourceKind::Agw ? "8000" : "8001";
}

std::vector<std::string> serverUrls(const StationSettings& settings) {
    std::vector<std::string> urls;
    for (const ServerEntry& server : settings.servers) {
        if (server.enabled)
            urls.push_back(server.url);
    }
    return urls;
}

std::optional<std::string> addressProblem(SourceKind kind, std::string_view address) {
    std::string error;
    if (splitHostPort(address, defaultPort(kind), error))
        return std::nullopt;
    return error;
}

std::optional<std::string> baudProblem(std::string_view baud) {
    unsigned long value = 0;
    bool digits = !baud.empty() && baud.size() <= 9;
    for (char c : baud) {
        digits = digits && c >= '0' && c <= '9';
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (digits && value > 0 && serialBaudSupported(static_cast<unsigned>(value)))
        return std::nullopt;
    return std::string(baud) +
           ": not a speed this system's serial lines take (1200, 9600, 19200, 38400, 57600, "
           "115200, ...)";
}

std::optional<std::string> tncInitProblem(std::string_view text) {
    try {
        tncInitBytes(text);
    } catch (const TncInitError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> nameProblem(std::string_view name) {
    if (name.empty() || name.find_first_of(kNameStarts) != std::string_view::npos)
        return "takes a file name without " + namePartsRefused();
    return std::nullopt;
}

std::optional<std::string> urlProblem(std::string_view url) {
    if ((!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://")) ||
        hasControl(url) || url.find(' ') != std::string_view::npos)
        return "takes an http:// or https:// URL";
    // It would pass every check and then fail every frame.
    if (urlHost(url).empty())
        return urlForMessages(url) + ": the URL names no server";
    return std::nullopt;
}

std::optional<std::string> callsignProblem(std::string_view callsign) {
    if (callsign.empty() || hasControl(callsign))
        return "takes the station's call sign";
    return std::nullopt;
}

std::optional<std::string> latitudeProblem(std::string_view latitude) {
    if (sidsCoordinate(latitude, Axis::Latitude))
        return std::nullopt;
    return "takes degrees from -90 to 90 with up to 6 decimals, or the form 49.73145N";
}

std::optional<std::string> longitudeProblem(std::string_view longitude) {
    if (sidsCoordinate(longitude, Axis::Longitude))
        return std::nullopt;
    return "takes degrees from -180 to 180 with up to 6 decimals, or the form 8.95564E";
}

std::optional<std::string> locatorProblem(std::string_view locator) {
    if (locatorCentre(locator))
        return std::nullopt;
    return "takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, JO31le34)";
}

std::optional<std::string> noradIdProblem(std::string_view noradId) {
    if (noradIdOf(noradId))
        return std::nullopt;
    return "takes a NORAD catalogue number (digits)";
}

std::optional<std::string> timeoutProblem(std::string_view text) {
    // Seconds with up to 3 decimals, more than 0 and at most a day.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const std::string message = "takes seconds (more than 0, at most 86400)";
    if (whole.empty() || whole.size() > 5 || fraction.size() > 3 ||
        (point != std::string_view::npos && fraction.empty()))
        return message;
    std::int64_t ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return message;
        ms = ms * 10 + (c - '0');
    }
    std::int64_t scale = 100;
    ms *= 1000;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return message;
        ms += (c - '0') * scale;
        scale /= 10;
    }
    if (ms <= 0 || ms > 86400000)
        return message;
    return std::nullopt;
}

namespace {

// A whole number of seconds, minutes or hours: "90s", "10m", "1h".
std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
    if (text.size() < 2 || text.size() > 7)
        return std::nullopt;
    const char unit = text.back();
    const std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    std::int64_t n = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9' || scale == 0)
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return std::chrono::seconds(n * scale);
}

} // namespace

std::optional<std::string> splitAfterProblem(std::string_view text) {
    const auto d = parseDuration(text);
    if (!d || *d < kShortestSplit || *d > kLongestSplit)
        return "takes a time without frames from 1s to 24h, in seconds, minutes or hours "
               "(90s, 10m, 1h)";
    return std::nullopt;
}

namespace {

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::optional<std::string> httpProblem(std::string_view text) {
    const std::string message =
        "takes PORT (1 to 65535, this machine only) or HOST:PORT, an IPv6 address in brackets "
        "([::1]:8080)";
    if (allDigits(text)) {
        if (text.size() > 5 || std::stoi(std::string(text)) < 1 ||
            std::stoi(std::string(text)) > 65535)
            return message;
        return std::nullopt;
    }
    std::string error;
    const auto address = splitHostPort(text, "", error);
    if (!address || address->port.empty() || hasControl(text))
        return message;
    return std::nullopt;
}

HostPort httpAddress(std::string_view text) {
    if (allDigits(text))
        return {"127.0.0.1", std::to_string(std::stoi(std::string(text)))};
    std::string error;
    return splitHostPort(text, "", error).value_or(HostPort{});
}

std::string durationText(std::chrono::seconds d) {
    const auto s = d.count();
    if (s <= 0)
        return "";
    if (s % 3600 == 0)
        return std::to_string(s / 3600) + "h";
    if (s % 60 == 0)
        return std::to_string(s / 60) + "m";
    return std::to_string(s) + "s";
}

std::chrono::seconds durationOf(std::string_view text) {
    return parseDuration(text).value_or(std::chrono::seconds(0));
}

std::optional<std::string> stationProblem(const StationSettings& s) {
    const bool exact = !s.latitude.empty() || !s.longitude.empty();
    if (exact && !s.locator.empty())
        return "give --locator or --latitude and --longitude, not both";
    std::string missing;
    auto need = [&](bool given, std::string_view what) {
        if (!given)
            missing += (missing.empty() ? "" : ", ") + std::string(what);
    };
    need(!s.noradId.empty() || !s.noradRules.empty(), "--norad");
    need(!s.callsign.empty(), "--callsign");
    if (!exact && s.locator.empty()) {
        missing += missing.empty() ? "" : ", ";
        missing += "--latitude and --longitude (or --locator)";
    } else if (exact) {
        need(!s.latitude.empty(), "--latitude");
        need(!s.longitude.empty(), "--longitude");
    }
    if (!missing.empty())
        return "needs " + missing;
    return std::nullopt;
}

std::vector<SettingProblem> settingsProblems(const StationSettings& s) {
    using Field = SettingProblem::Field;
    std::vector<SettingProblem> problems;
    auto add = [&](Field field, const std::optional<std::string>& problem) {
        if (problem)
            problems.push_back({field, *problem});
    };
    if (s.source == SourceKind::Serial) {
        if (s.serial.device.empty())
            problems.push_back({Field::Device, "takes the serial line's device"});
        add(Field::Baud, baudProblem(std::to_string(s.serial.baud)));
        add(Field::TncInit, tncInitProblem(s.tncInit));
    } else {
        add(Field::Address, addressProblem(s.source, s.address));
    }
    if (!s.name.empty())
        add(Field::Name, nameProblem(s.name));
    if (s.splitAfter.count() != 0)
        add(Field::SplitAfter, splitAfterProblem(durationText(s.splitAfter)));
    if (!s.http.empty())
        add(Field::Http, httpProblem(s.http));
    try {
        // A folder that files can be made in; nothing is made in it here.
        CaptureFolder folder(absolutePath(s.folder));
    } catch (const IoError& e) {
        problems.push_back({Field::Folder, errorBoxText(e.what())});
    }
    const std::vector<std::string> urls = serverUrls(s);
    for (std::size_t i = 0; i < s.servers.size(); ++i) {
        if (auto problem = urlProblem(s.servers[i].url)) {
            problems.push_back({Field::Servers, *problem});
            continue;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (serverOf(s.servers[j].url) == serverOf(s.servers[i].url))
                problems.push_back(
                    {Field::Servers, urlForMessages(s.servers[i].url) + " given twice"});
        }
    }
    if (urls.empty())
        return problems;
    add(Field::Callsign, s.callsign.empty() ? std::nullopt : callsignProblem(s.callsign));
    if (!s.latitude.empty())
        add(Field::Latitude, latitudeProblem(s.latitude));
    if (!s.longitude.empty())
        add(Field::Longitude, longitudeProblem(s.longitude));
    if (!s.locator.empty())
        add(Field::Locator, locatorProblem(s.locator));
    if (!s.noradId.empty())
        add(Field::Norad, noradIdProblem(s.noradId));
    if (auto problem = stationProblem(s)) {
        // Beside the first field it names; a position given twice goes with the locator.
        Field field = Field::Locator;
        if (problem->starts_with("needs")) {
            if (s.noradId.empty() && s.noradRules.empty())
                field = Field::Norad;
            else if (s.callsign.empty())
                field = Field::Callsign;
            else if (s.latitude.empty() != s.longitude.empty())
                field = s.latitude.empty() ? Field::Latitude : Field::Longitude;
            *problem = "forwarding " + *problem;
        }
        problems.push_back({field, *problem});
    }
    return problems;
}

submit::Station stationOf(const StationSettings& s) {
    submit::Station station;
    station.noradId = s.noradId.empty() ? std::string() : noradIdOf(s.noradId).value_or("");
    station.callsign = s.callsign;
    station.noradRules = s.noradRules;
    if (!s.locator.empty()) {
        const GridPosition centre = *locatorCentre(s.locator);
        station.latitude = centre.latitude;
        station.longitude = centre.longitude;
    } else {
        station.latitude = sidsCoordinate(s.latitude, Axis::Latitude).value_or("");
        station.longitude = sidsCoordinate(s.longitude, Axis::Longitude).value_or("");
    }
    if (s.grid) {
        // A 4-character locator is coarser already; a longer one is cut to its square.
        const auto centre = s.locator.empty() ? gridCentreOf(station.latitude, station.longitude)
                                              : locatorCentre(s.locator.substr(0, 6));
        if (centre) {
            station.latitude = centre->latitude;
            station.longitude = centre->longitude;
        }
    }
    return station;
}

std::chrono::milliseconds millisecondsOf(std::string_view text) {
    const std::size_t point = text.find('.');
    std::int64_t ms = 0;
    for (char c : text.substr(0, point))
        ms = ms * 10 + (c - '0');
    ms *= 1000;
    if (point != std::string_view::npos) {
        std::int64_t scale = 100;
        for (char c : text.substr(point + 1)) {
            ms += (c - '0') * scale;
            scale /= 10;
        }
    }
    return std::chrono::milliseconds(ms);
}

std::string secondsText(std::chrono::milliseconds ms) {
    std::string text = std::to_string(ms.count() / 1000);
    if (const auto part = ms.count() % 1000) {
        std::string decimals = std::to_string(1000 + part).substr(1);
        while (decimals.back() == '0')
            decimals.pop_back();
        text += "." + decimals;
    }
    return text;
}

} // namespace kisshex::station
