// The options --submit shares with a station's forwarding: the servers, the station and how
// requests go out, read into the station's settings and checked by the station's own checks,
// so that both say the same. --submit hands the options getopt_long finds to takeServerOption
// and checks the whole with finishServerOptions once the arguments are read.
#pragma once

#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sids.h"
#include "station_settings.h"

namespace kisshex::cli {

struct ServerOptions {
    station::StationSettings settings; // the servers and the station as given
    std::vector<std::string> urls;     // the servers, once the options are whole
    submit::Station station;           // the position as sent, after --grid
};

/// The shared options' values in getopt_long's `val`, above any a front end uses.
enum ServerOption : int {
    kNoradOption = 0x200,
    kCallsignOption,
    kLatitudeOption,
    kLongitudeOption,
    kLocatorOption,
    kGridOption,
    kDryRunOption,
    kLedgerOption,
    kTimeoutOption,
    kCacertOption,
    kNoradRuleOption,
    kLastServerOption = kNoradRuleOption
};

/// `own` (ending in the all-zero entry) followed by the shared options.
std::vector<option> withServerOptions(const option* own);

/// Takes the URL of --submit (`name`); the usage error's message when it is not an http:// or
/// https:// URL naming a server, or names one given already.
std::optional<std::string> takeServerUrl(std::string_view name, std::string_view value,
                                         ServerOptions& options);

/// Takes one of the shared options (`opt` from kNoradOption to kLastServerOption); the usage
/// error's message when its value is wrong.
std::optional<std::string> takeServerOption(int opt, std::string_view value,
                                            ServerOptions& options);

/// After the last argument: the usage error's message when the station is not whole or its
/// position given twice, nothing otherwise. `name` is "--submit".
std::optional<std::string> finishServerOptions(std::string_view name, ServerOptions& options);

/// Throws IoError naming --cacert when its file cannot be read: it would fail every frame.
void checkCacert(const std::string& cacert);

/// The --help lines of the shared options.
std::string serverOptionsHelp();

} // namespace kisshex::cli
