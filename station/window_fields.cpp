#include "window_fields.h"

#include <algorithm>

#include "stream.h"

namespace kisshex::station {

namespace {

bool named(const std::vector<std::string>& given, std::initializer_list<std::string_view> names) {
    return std::any_of(given.begin(), given.end(), [&](const std::string& g) {
        return std::find(names.begin(), names.end(), g) != names.end();
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

StationSettings optionsOverSaved(const StationSettings& saved, const StationSettings& o,
                                 const std::vector<std::string>& given) {
    StationSettings s = saved;
    if (named(given, {"--connect", "--agw"})) {
        s.source = o.source;
        s.address = o.address;
    }
    if (named(given, {"--serial"})) {
        s.source = SourceKind::Serial;
        s.serial.device = o.serial.device;
    }
    if (named(given, {"--baud"}))
        s.serial.baud = o.serial.baud;
    if (named(given, {"--rtscts"}))
        s.serial.rtscts = o.serial.rtscts;
    if (named(given, {"--tnc-init"}))
        s.tncInit = o.tncInit;
    if (named(given, {"-o"}))
        s.folder = o.folder;
    if (named(given, {"--name"}))
        s.name = o.name;
    if (named(given, {"--split-after"}))
        s.splitAfter = o.splitAfter;
    if (named(given, {"--forward"}))
        s.servers = o.servers;
    if (named(given, {"--norad", "--norad-rule"})) {
        s.noradId = o.noradId;
        s.noradRules = o.noradRules;
    }
    if (named(given, {"--callsign"}))
        s.callsign = o.callsign;
    // A saved locator beside a latitude given would be a position given twice.
    if (named(given, {"--latitude", "--longitude", "--locator"})) {
        s.latitude = o.latitude;
        s.longitude = o.longitude;
        s.locator = o.locator;
    }
    if (named(given, {"--grid"}))
        s.grid = o.grid;
    if (named(given, {"--dry-run"}))
        s.dryRun = o.dryRun;
    if (named(given, {"--ledger"}))
        s.ledger = o.ledger;
    if (named(given, {"--timeout"}))
        s.timeout = o.timeout;
    if (named(given, {"--cacert"}))
        s.cacert = o.cacert;
    if (named(given, {"--http"}))
        s.http = o.http;
    return s;
}

StationSettings fieldsShown(StationSettings settings) {
    if (settings.address.empty())
        settings.address = addressForKind("", settings.source);
    return settings;
}

std::string addressForKind(std::string_view address, SourceKind to) {
    if (to == SourceKind::Serial)
        return std::string(address);
    const std::string port = ":" + std::string(defaultPort(to));
    if (address.empty())
        return "127.0.0.1" + port;
    for (SourceKind kind : {SourceKind::KissTcp, SourceKind::Agw}) {
        const std::string other = ":" + std::string(defaultPort(kind));
        if (address.ends_with(other))
            return std::string(address.substr(0, address.size() - other.size())) + port;
    }
    return std::string(address);
}

RuleCells cellsOf(const submit::NoradRule& rule) {
    const std::string text = submit::noradRuleText(rule);
    const std::size_t equals = text.rfind('=');
    return {text.substr(0, equals), text.substr(equals + 1)};
}

std::variant<submit::NoradRule, std::string> ruleOfCells(std::string_view who,
                                                         std::string_view noradId) {
    who = trimmed(who);
    noradId = trimmed(noradId);
    const std::string form =
        "takes a call sign (DP0ABC, DP0ABC-2) or port:P (0 to 15), and a NORAD ID";
    // An "=" in a cell would move the split between the two.
    if (who.empty() || noradId.empty() || who.find('=') != std::string_view::npos ||
        noradId.find('=') != std::string_view::npos)
        return form;
    auto rule = submit::parseNoradRule(std::string(who) + "=" + std::string(noradId));
    if (std::holds_alternative<std::string>(rule))
        return form;
    return rule;
}

std::vector<unsigned> offeredBauds() {
    std::vector<unsigned> bauds;
    for (unsigned baud : {1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u}) {
        if (serialBaudSupported(baud))
            bauds.push_back(baud);
    }
    return bauds;
}

} // namespace kisshex::station
