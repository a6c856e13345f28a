// What a station session runs with, as one value that the command line, both windows and the
// settings file fill in alike: where the frames come from (a KISS TCP server, an AGW server or a
// serial TNC), where they are recorded, and the telemetry servers they are forwarded to with the
// station's call sign, position and NORAD IDs.
//
// Each field has a check of its own, which gives what is wrong as the words that follow the
// option's name ("takes a Maidenhead locator of 4, 6 or 8 characters ..."): the command line
// puts the option before them, a window shows them beside the field.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_port.h"
#include "norad_rules.h"
#include "sids.h"
#include "stream.h"

namespace kisshex::station {

enum class SourceKind { KissTcp, Agw, Serial };

/// A telemetry server and whether frames go to it.
struct ServerEntry {
    std::string url;
    bool enabled = true;
    bool operator==(const ServerEntry&) const = default;
};

struct StationSettings {
    SourceKind source = SourceKind::KissTcp;
    std::string address;   // HOST[:PORT] of a KISS TCP or AGW server
    SerialSettings serial; // device, baud, RTS/CTS
    std::string tncInit;   // as typed, with its escapes (\r, \n, \xNN, \\)
    std::string folder;    // empty: the current folder
    std::string name;      // empty: the UTC time the capture starts
    // After this long without a frame the next one starts new files (0: never), which end at
    // 00:00 UTC too.
    std::chrono::seconds splitAfter{0};

    std::vector<ServerEntry> servers;
    std::string callsign;
    std::string latitude, longitude; // as typed: signed degrees or the SiDS form
    std::string locator;
    bool grid = false;
    std::string noradId; // for every frame no rule gives one to; may be empty with rules
    std::vector<submit::NoradRule> noradRules;
    bool dryRun = false;
    std::string ledger; // empty: the system's default
    std::chrono::milliseconds timeout{10000};
    std::string cacert;
    // The status page's [HOST:]PORT as typed; empty: none.
    std::string http;

    bool operator==(const StationSettings&) const = default;
};

/// The port a source takes when its HOST[:PORT] names none: 8001 for KISS TCP, 8000 for AGW.
std::string_view defaultPort(SourceKind kind);

/// The servers frames go to: the enabled ones.
std::vector<std::string> serverUrls(const StationSettings& settings);

// Checks of single fields: the words after the option's name, or nothing when it is right.
std::optional<std::string> addressProblem(SourceKind kind, std::string_view address);
std::optional<std::string> baudProblem(std::string_view baud);
std::optional<std::string> tncInitProblem(std::string_view text);
std::optional<std::string> nameProblem(std::string_view name);
std::optional<std::string> urlProblem(std::string_view url);
std::optional<std::string> callsignProblem(std::string_view callsign);
std::optional<std::string> latitudeProblem(std::string_view latitude);
std::optional<std::string> longitudeProblem(std::string_view longitude);
std::optional<std::string> locatorProblem(std::string_view locator);
std::optional<std::string> noradIdProblem(std::string_view noradId);
std::optional<std::string> timeoutProblem(std::string_view seconds);
std::optional<std::string> splitAfterProblem(std::string_view duration);
std::optional<std::string> httpProblem(std::string_view address);

/// The address the status page listens on: PORT alone is this machine's (127.0.0.1). Only for
/// an address without problems.
HostPort httpAddress(std::string_view address);

/// What a whole station still lacks to forward, or how its position is given twice: the
/// message, or nothing. Only asked when a server is given.
std::optional<std::string> stationProblem(const StationSettings& settings);

/// A problem of the settings as a whole, for the field it belongs to.
struct SettingProblem {
    enum class Field {
        Address,
        Device,
        Baud,
        TncInit,
        Folder,
        Name,
        Servers,
        Callsign,
        Latitude,
        Longitude,
        Locator,
        Norad,
        Timeout,
        SplitAfter,
        Http,
    };
    Field field;
    std::string message; // words a window shows beside the field
    bool operator==(const SettingProblem&) const = default;
};

/// Every problem that would keep a session from starting, checked without recording anything:
/// a window shows them and keeps Start disabled while there are any. The folder is checked to be
/// one that files can be made in.
std::vector<SettingProblem> settingsProblems(const StationSettings& settings);

/// The station as the submission sends it: the position as sent (a locator's centre, or the
/// centre of its 6-character square with --grid), the NORAD ID and rules. Only for settings
/// without problems.
submit::Station stationOf(const StationSettings& settings);

/// "40", "0.5": seconds as --timeout takes them.
std::string secondsText(std::chrono::milliseconds ms);
/// The milliseconds of seconds that timeoutProblem() takes.
std::chrono::milliseconds millisecondsOf(std::string_view seconds);

/// The shortest and longest --split-after: a pass lasts minutes; 00:00 UTC ends a day's set.
inline constexpr std::chrono::seconds kShortestSplit{1}, kLongestSplit{86400};
/// "90s", "10m", "1h": a duration as --split-after takes it and the settings file keeps it; ""
/// for none.
std::string durationText(std::chrono::seconds duration);
/// The duration that splitAfterProblem() takes; none for "".
std::chrono::seconds durationOf(std::string_view text);

} // namespace kisshex::station
