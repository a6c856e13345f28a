#include "station_options.h"

#include <cerrno>
#include <cstdlib>

#include "http_poster.h"
#include "norad_rules.h"
#include "server_url.h"

namespace kisshex::station {

namespace {

using submit::serverOf;
using submit::urlForMessages;
using submit::urlWithoutUserInfo;

enum : int {
    kConnect = 0x300,
    kAgw,
    kSerial,
    kBaud,
    kRtsCts,
    kTncInit,
    kName,
    kSplitAfter,
    kForward,
    kNorad,
    kNoradRule,
    kCallsign,
    kLatitude,
    kLongitude,
    kLocator,
    kGrid,
    kDryRun,
    kLedger,
    kTimeout,
    kCacert,
    kHttp,        // the command line's page, not forwarding's: after kCacert
    kOwn = 0x400, // the front end's own, in its order
};

const option kOptions[] = {
    {"connect", required_argument, nullptr, kConnect},
    {"agw", required_argument, nullptr, kAgw},
    {"serial", required_argument, nullptr, kSerial},
    {"baud", required_argument, nullptr, kBaud},
    {"rtscts", no_argument, nullptr, kRtsCts},
    {"tnc-init", required_argument, nullptr, kTncInit},
    {"name", required_argument, nullptr, kName},
    {"split-after", required_argument, nullptr, kSplitAfter},
    {"forward", required_argument, nullptr, kForward},
    {"norad", required_argument, nullptr, kNorad},
    {"norad-rule", required_argument, nullptr, kNoradRule},
    {"callsign", required_argument, nullptr, kCallsign},
    {"latitude", required_argument, nullptr, kLatitude},
    {"longitude", required_argument, nullptr, kLongitude},
    {"locator", required_argument, nullptr, kLocator},
    {"grid", no_argument, nullptr, kGrid},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"ledger", required_argument, nullptr, kLedger},
    {"timeout", required_argument, nullptr, kTimeout},
    {"cacert", required_argument, nullptr, kCacert},
    {"http", required_argument, nullptr, kHttp},
};

} // namespace

std::optional<std::string> takeServerOption(std::string_view name, std::string_view value,
                                            StationSettings& s) {
    std::optional<std::string> problem;
    if (name == "norad") {
        problem = noradIdProblem(value);
        s.noradId = value;
    } else if (name == "norad-rule") {
        auto rule = submit::parseNoradRule(value);
        if (auto* error = std::get_if<std::string>(&rule))
            return *error;
        s.noradRules.push_back(std::get<submit::NoradRule>(rule));
    } else if (name == "callsign") {
        problem = callsignProblem(value);
        s.callsign = value;
    } else if (name == "latitude") {
        problem = latitudeProblem(value);
        s.latitude = value;
    } else if (name == "longitude") {
        problem = longitudeProblem(value);
        s.longitude = value;
    } else if (name == "locator") {
        problem = locatorProblem(value);
        s.locator = value;
    } else if (name == "grid") {
        s.grid = true;
    } else if (name == "dry-run") {
        s.dryRun = true;
    } else if (name == "ledger") {
        if (value.empty())
            problem = "takes a file";
        s.ledger = value;
    } else if (name == "timeout") {
        problem = timeoutProblem(value);
        if (!problem)
            s.timeout = millisecondsOf(value);
    } else if (name == "cacert") {
        if (value.empty())
            problem = "takes a file";
        s.cacert = value;
    }
    if (problem)
        return "--" + std::string(name) + " " + *problem;
    return std::nullopt;
}

std::string sourceOption(SourceKind kind) {
    switch (kind) {
    case SourceKind::KissTcp:
        return "--connect";
    case SourceKind::Agw:
        return "--agw";
    case SourceKind::Serial:
        return "--serial";
    }
    return "";
}

std::vector<option> stationOptionTable(const std::vector<FrontEndOption>& own) {
    std::vector<option> table(std::begin(kOptions), std::end(kOptions));
    for (std::size_t i = 0; i < own.size(); ++i)
        table.push_back({own[i].name, own[i].takesValue ? required_argument : no_argument, nullptr,
                         kOwn + static_cast<int>(i)});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

OptionsRead readStationOptions(int argc, char** argv, StationSettings& s,
                               const std::vector<FrontEndOption>& own, bool sourceNeeded) {
    const std::vector<option> table = stationOptionTable(own);
    OptionsRead read;
    std::string serialOnly;     // the first option given that only a serial line takes
    std::string firstForwardOf; // the first of forwarding's options given
    bool forwarding = false;
    auto fail = [&](std::string message) {
        read.usageError = std::move(message);
        return read;
    };
    opterr = 0;
    optind = 1;
    for (;;) {
        int index = -1;
        const int c = ::getopt_long(argc, argv, ":o:", table.data(), &index);
        if (c == -1)
            break;
        // The option as its full name, whatever prefix or "=VALUE" was typed.
        const std::string name = index >= 0 ? std::string("--") + table[index].name : "";
        const std::string_view value = optarg ? optarg : "";
        if (c == 'o' || (index >= 0 && c != ':'))
            read.given.push_back(c == 'o' ? "-o" : name);
        std::optional<std::string> problem;
        switch (c) {
        case kConnect:
        case kAgw:
            s.source = c == kConnect ? SourceKind::KissTcp : SourceKind::Agw;
            s.address = value;
            ++read.sources;
            break;
        case kSerial:
            s.source = SourceKind::Serial;
            s.serial.device = value;
            ++read.sources;
            break;
        case kBaud:
            if (auto p = baudProblem(value))
                return fail("--baud " + *p);
            s.serial.baud = static_cast<unsigned>(std::strtoul(optarg, nullptr, 10));
            serialOnly = serialOnly.empty() ? "--baud" : serialOnly;
            break;
        case kRtsCts:
            s.serial.rtscts = true;
            serialOnly = serialOnly.empty() ? "--rtscts" : serialOnly;
            break;
        case kTncInit:
            if (auto p = tncInitProblem(value))
                return fail("--tnc-init: " + *p);
            s.tncInit = value;
            serialOnly = serialOnly.empty() ? "--tnc-init" : serialOnly;
            break;
        case 'o':
            s.folder = value;
            break;
        case kName:
            if (auto p = nameProblem(value))
                return fail("--name " + *p);
            s.name = value;
            break;
        case kSplitAfter:
            if (auto p = splitAfterProblem(value))
                return fail("--split-after " + *p);
            s.splitAfter = durationOf(value);
            break;
        case kForward: {
            forwarding = true;
            if (auto p = urlProblem(value))
                return fail("--forward " + *p);
            // Two senders of one server would each send every frame: the ledger keys it without
            // the user-info, its scheme and host in any case.
            for (const ServerEntry& server : s.servers) {
                if (serverOf(server.url) == serverOf(value)) {
                    std::string message = "--forward " + urlForMessages(value) + " given twice";
                    if (urlWithoutUserInfo(server.url) != urlWithoutUserInfo(value))
                        message += " (as " + urlForMessages(server.url) + ")";
                    return fail(message);
                }
            }
            s.servers.push_back({std::string(value), true});
            break;
        }
        case kHttp:
            if (auto p = httpProblem(value))
                return fail("--http " + *p);
            s.http = value;
            break;
        case ':':
            return fail(std::string(argv[optind - 1]) + " needs a value");
        default:
            if (c >= kOwn && c < kOwn + static_cast<int>(own.size())) {
                if (auto p = own[static_cast<std::size_t>(c - kOwn)].take(optarg))
                    return fail(*p);
                break;
            }
            if (c >= kNorad && c <= kCacert) {
                if (firstForwardOf.empty())
                    firstForwardOf = name;
                if (auto p = takeServerOption(table[index].name, value, s))
                    return fail(*p);
                break;
            }
            return fail(std::string("unknown option ") + argv[optind - 1] +
                        (sourceNeeded ? " with " + sourceOption(s.source) : ""));
        }
    }
    if (read.sources > 1)
        return fail("one source at a time: --connect, --agw or --serial");
    if (!serialOnly.empty() && read.sources > 0 && s.source != SourceKind::Serial)
        return fail(serialOnly + " goes with --serial");
    if (optind < argc)
        return fail(read.sources > 0 ? sourceOption(s.source) + " takes no FILE"
                                     : "no FILE with --station");
    if (sourceNeeded && read.sources == 0)
        return fail("one source is needed: --connect, --agw or --serial");
    // The station's options given alone forward nothing.
    if (!forwarding && !firstForwardOf.empty() && sourceNeeded)
        return fail(firstForwardOf + " goes with --forward");
    if (forwarding) {
        if (auto p = stationProblem(s))
            return fail(p->starts_with("needs") ? "--forward " + *p : *p);
        if (!s.cacert.empty()) {
            if (auto refusal = submit::cacertRefusal())
                return fail(*refusal);
        }
    }
    return read;
}

} // namespace kisshex::station
