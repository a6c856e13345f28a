#include "server_options.h"

#include <cstdint>

#include "files.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger_file.h"
#include "locator.h"
#include "no_case.h"
#include "norad_rules.h"
#include "shown_text.h"
#include "system_texts.h"

namespace kisshex::cli {

namespace {

using namespace submit;

bool hasControl(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// Seconds with up to 3 decimals, more than 0 and at most a day.
std::optional<std::int64_t> millisecondsOf(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() || whole.size() > 5 || fraction.size() > 3 ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t ms = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    std::int64_t scale = 100;
    ms *= 1000;
    for (char c : fraction) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms += (c - '0') * scale;
        scale /= 10;
    }
    if (ms <= 0 || ms > 86400000)
        return std::nullopt;
    return ms;
}

const option kShared[] = {
    {"norad", required_argument, nullptr, kNoradOption},
    {"callsign", required_argument, nullptr, kCallsignOption},
    {"latitude", required_argument, nullptr, kLatitudeOption},
    {"longitude", required_argument, nullptr, kLongitudeOption},
    {"locator", required_argument, nullptr, kLocatorOption},
    {"grid", no_argument, nullptr, kGridOption},
    {"dry-run", no_argument, nullptr, kDryRunOption},
    {"ledger", required_argument, nullptr, kLedgerOption},
    {"timeout", required_argument, nullptr, kTimeoutOption},
    {"cacert", required_argument, nullptr, kCacertOption},
    {"norad-rule", required_argument, nullptr, kNoradRuleOption},
};

} // namespace

// LEDGER stands for the system's default ledger.
constexpr std::string_view kSharedHelp =
    "  --norad ID          the satellite's NORAD catalogue number, for every frame\n"
    "                      no rule gives one\n"
    "  --norad-rule CALL=ID, --norad-rule port:P=ID\n"
    "                      frames from the AX.25 source CALL (with or without an\n"
    "                      SSID), or from KISS port P, go with NORAD ID; given\n"
    "                      more than once, the first that matches wins; a frame\n"
    "                      no rule matches, without --norad, is not sent\n"
    "  --callsign CALL     the station, sent as the source\n"
    "  --latitude LAT      decimal degrees, north positive (49.73145 or 49.73145N)\n"
    "  --longitude LON     decimal degrees, east positive (-8.95564 or 8.95564W)\n"
    "  --locator LOC       the station's Maidenhead locator (JO31, JO31le or\n"
    "                      JO31le34) instead of --latitude and --longitude; its\n"
    "                      centre is sent\n"
    "  --grid              send the centre of the station's 6-character square\n"
    "                      (about 5 km across) instead of its exact position\n"
    "  --dry-run           show what would be sent; send and write nothing\n"
    "  --ledger FILE       the record of frames sent\n"
    "                      (default LEDGER)\n"
    "  --timeout SECONDS   the longest wait for one request, at most 86400\n"
    "                      (default 10)\n";

std::string serverOptionsHelp() {
    std::string help(kSharedHelp);
    help.replace(help.find("LEDGER"), 6, submit::defaultLedgerShown());
    return help + std::string(kCacertHelp);
}

std::vector<option> withServerOptions(const option* own) {
    std::vector<option> all;
    for (; own->name != nullptr; ++own)
        all.push_back(*own);
    all.insert(all.end(), std::begin(kShared), std::end(kShared));
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
}

std::optional<std::string> takeServerUrl(std::string_view name, std::string_view value,
                                         ServerOptions& options) {
    if ((!startsWithNoCase(value, "http://") && !startsWithNoCase(value, "https://")) ||
        hasControl(value) || value.find(' ') != std::string_view::npos)
        return std::string(name) + " takes an http:// or https:// URL";
    // It would pass every check and then fail every frame.
    if (urlHost(value).empty())
        return std::string(name) + " " + urlForMessages(value) + ": the URL names no server";
    // Two senders of one server would each send every frame: the ledger keys it without the
    // user-info, its scheme and host in any case.
    for (const std::string& url : options.urls) {
        if (serverOf(url) == serverOf(value)) {
            std::string message = std::string(name) + " " + urlForMessages(value) + " given twice";
            if (urlWithoutUserInfo(url) != urlWithoutUserInfo(value))
                message += " (as " + urlForMessages(url) + ")";
            return message;
        }
    }
    options.urls.emplace_back(value);
    return std::nullopt;
}

std::optional<std::string> takeServerOption(int opt, std::string_view value,
                                            ServerOptions& options) {
    Station& s = options.station;
    switch (opt) {
    case kNoradOption:
        if (auto id = noradIdOf(value))
            s.noradId = *id;
        else
            return "--norad takes a NORAD catalogue number (digits)";
        break;
    case kCallsignOption:
        if (value.empty() || hasControl(value))
            return "--callsign takes the station's call sign";
        s.callsign = value;
        break;
    case kLatitudeOption:
        if (auto lat = sidsCoordinate(value, Axis::Latitude))
            s.latitude = *lat;
        else
            return "--latitude takes degrees from -90 to 90 with up to 6 decimals, or the form "
                   "49.73145N";
        break;
    case kLongitudeOption:
        if (auto lon = sidsCoordinate(value, Axis::Longitude))
            s.longitude = *lon;
        else
            return "--longitude takes degrees from -180 to 180 with up to 6 decimals, or the "
                   "form 8.95564E";
        break;
    case kLocatorOption:
        if (!locatorCentre(value))
            return "--locator takes a Maidenhead locator of 4, 6 or 8 characters (JO31, JO31le, "
                   "JO31le34)";
        options.locator = value;
        break;
    case kGridOption:
        options.grid = true;
        break;
    case kDryRunOption:
        options.dryRun = true;
        break;
    case kLedgerOption:
        if (value.empty())
            return "--ledger takes a file";
        options.ledger = value;
        break;
    case kTimeoutOption:
        if (auto ms = millisecondsOf(value))
            options.timeout = std::chrono::milliseconds(*ms);
        else
            return "--timeout takes seconds (more than 0, at most 86400)";
        break;
    case kCacertOption:
        if (value.empty())
            return "--cacert takes a file";
        options.cacert = value;
        break;
    case kNoradRuleOption: {
        auto rule = parseNoradRule(value);
        if (auto* error = std::get_if<std::string>(&rule))
            return *error;
        s.noradRules.push_back(std::get<NoradRule>(rule));
        break;
    }
    }
    return std::nullopt;
}

std::optional<std::string> finishServerOptions(std::string_view name, ServerOptions& options) {
    Station& s = options.station;
    const bool exact = !s.latitude.empty() || !s.longitude.empty();
    if (exact && !options.locator.empty())
        return "give --locator or --latitude and --longitude, not both";
    std::string missing;
    auto need = [&](bool given, std::string_view what) {
        if (!given)
            missing += (missing.empty() ? "" : ", ") + std::string(what);
    };
    need(!s.noradId.empty() || !s.noradRules.empty(), "--norad");
    need(!s.callsign.empty(), "--callsign");
    if (!exact && options.locator.empty()) {
        missing += missing.empty() ? "" : ", ";
        missing += "--latitude and --longitude (or --locator)";
    } else if (exact) {
        need(!s.latitude.empty(), "--latitude");
        need(!s.longitude.empty(), "--longitude");
    }
    if (!missing.empty())
        return std::string(name) + " needs " + missing;
    if (!options.cacert.empty()) {
        if (auto refusal = cacertRefusal())
            return refusal;
    }
    if (!options.locator.empty()) {
        const GridPosition centre = *locatorCentre(options.locator);
        s.latitude = centre.latitude;
        s.longitude = centre.longitude;
    }
    if (options.grid) {
        // A 4-character locator is coarser already; a longer one is cut to its square.
        const GridPosition centre = options.locator.empty()
                                        ? *gridCentreOf(s.latitude, s.longitude)
                                        : *locatorCentre(options.locator.substr(0, 6));
        s.latitude = centre.latitude;
        s.longitude = centre.longitude;
    }
    return std::nullopt;
}

void checkCacert(const std::string& cacert) {
    if (cacert.empty())
        return;
    // Checked as inputs are: a FIFO or a device is refused without waiting on it.
    try {
        FileHandle::open(cacert, FileHandle::Kind::Input);
    } catch (const IoError& e) {
        throw IoError(e.code(), "--cacert " + cacert + ": " + e.what());
    }
}

} // namespace kisshex::cli
