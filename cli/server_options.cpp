#include "server_options.h"

#include "files.h"
#include "http_poster.h"
#include "io_error.h"
#include "ledger_file.h"
#include "shown_text.h"
#include "station_options.h"
#include "system_texts.h"

namespace kisshex::cli {

namespace {

using namespace submit;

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
    "                      no rule gives one; --norad, --norad-rule or both are\n"
    "                      needed\n"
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
    if (auto problem = station::urlProblem(value))
        return std::string(name) + " " + *problem;
    // Two senders of one server would each send every frame: the ledger keys it without the
    // user-info, its scheme and host in any case.
    for (const station::ServerEntry& server : options.settings.servers) {
        if (serverOf(server.url) == serverOf(value)) {
            std::string message = std::string(name) + " " + urlForMessages(value) + " given twice";
            if (urlWithoutUserInfo(server.url) != urlWithoutUserInfo(value))
                message += " (as " + urlForMessages(server.url) + ")";
            return message;
        }
    }
    options.settings.servers.push_back({std::string(value), true});
    return std::nullopt;
}

std::optional<std::string> takeServerOption(int opt, std::string_view value,
                                            ServerOptions& options) {
    for (const option& o : kShared) {
        if (o.val == opt)
            return station::takeServerOption(o.name, value, options.settings);
    }
    return std::nullopt;
}

std::optional<std::string> finishServerOptions(std::string_view name, ServerOptions& options) {
    if (auto problem = station::stationProblem(options.settings))
        return problem->starts_with("needs") ? std::string(name) + " " + *problem : *problem;
    if (!options.settings.cacert.empty()) {
        if (auto refusal = cacertRefusal())
            return refusal;
    }
    options.urls = station::serverUrls(options.settings);
    options.station = station::stationOf(options.settings);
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
