#include "settings_file.h"

#include <cctype>
#include <cstdio>

#include "files.h"

#include "io_error.h"
#include "norad_rules.h"
#include "settings_place.h"

namespace kisshex::station {

namespace {

const char* kindText(SourceKind kind) {
    switch (kind) {
    case SourceKind::KissTcp:
        return "kiss-tcp";
    case SourceKind::Agw:
        return "agw";
    case SourceKind::Serial:
        return "serial";
    }
    return "";
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Where the format gives a character a meaning, the value goes in double quotes.
bool needsQuotes(std::string_view value) {
    return !value.empty() && (value.front() == ' ' || value.back() == ' ' ||
                              value.find_first_of(",;#=\"") != std::string_view::npos);
}

std::string escaped(std::string_view value) {
    // QSettings reads a value that starts with "@" as a type of its own, "@@" as one "@".
    std::string out = value.starts_with('@') ? "@" : "";
    bool afterHexEscape = false; // a hex digit here would be read as part of the escape
    for (unsigned char c : value) {
        if (afterHexEscape && std::isxdigit(c)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%x", c);
            out += code;
            continue;
        }
        afterHexEscape = false;
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\x%x", c);
                out += code;
                afterHexEscape = true;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return needsQuotes(value) ? "\"" + out + "\"" : out;
}

// A value as the format reads it: escapes undone, quotes taken away, a comment cut off.
std::string unescaped(std::string_view text) {
    std::string out;
    bool quoted = false;
    std::size_t kept = 0; // up to the last closing quote
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            kept = out.size();
            continue;
        }
        if (c == ';' && !quoted)
            break;
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
            unsigned value = static_cast<unsigned>(e - '0');
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7')
                value = value * 8 + static_cast<unsigned>(text[++i] - '0');
            out += static_cast<char>(value);
            break;
        }
        case 'x': {
            unsigned value = 0;
            while (i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                value = value * 16 +
                        static_cast<unsigned>(std::stoi(std::string(1, text[++i]), nullptr, 16));
            out += static_cast<char>(value);
            break;
        }
        default:
            out += e;
        }
    }
    // Spaces at the end are the format's, unless they were in quotes.
    while (out.size() > kept && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    if (out.starts_with("@@"))
        out.erase(0, 1);
    return out;
}

} // namespace

SettingsKeys keysOf(const StationSettings& s) {
    SettingsKeys keys = {
        {"source/kind", kindText(s.source)},
        {"source/address", s.address},
        {"source/device", s.serial.device},
        {"source/baud", std::to_string(s.serial.baud)},
        {"source/rtscts", boolText(s.serial.rtscts)},
        {"source/tnc-init", s.tncInit},
        {"capture/folder", s.folder},
        {"capture/name", s.name},
        {"capture/split-after", durationText(s.splitAfter)},
        {"station/callsign", s.callsign},
        {"station/latitude", s.latitude},
        {"station/longitude", s.longitude},
        {"station/locator", s.locator},
        {"station/grid", boolText(s.grid)},
        {"station/norad", s.noradId},
        {"station/dry-run", boolText(s.dryRun)},
        {"station/ledger", s.ledger},
        {"station/timeout", secondsText(s.timeout)},
        {"servers/size", std::to_string(s.servers.size())},
    };
    std::string rules;
    for (const submit::NoradRule& rule : s.noradRules)
        rules += (rules.empty() ? "" : " ") + submit::noradRuleText(rule);
    keys["station/norad-rules"] = rules;
    // Only when set: a window's file without a page keeps its keys as they were.
    if (!s.http.empty())
        keys["page/http"] = s.http;
    for (std::size_t i = 0; i < s.servers.size(); ++i) {
        const std::string at = "servers/" + std::to_string(i + 1) + "/";
        keys[at + "url"] = s.servers[i].url;
        keys[at + "enabled"] = boolText(s.servers[i].enabled);
    }
    return keys;
}

StationSettings settingsOf(const SettingsKeys& keys, std::vector<std::string>& problems) {
    StationSettings s;
    auto text = [&](const std::string& key, std::string& into) {
        if (const auto it = keys.find(key); it != keys.end())
            into = it->second;
    };
    auto flag = [&](const std::string& key, bool& into) {
        const auto it = keys.find(key);
        if (it == keys.end())
            return;
        if (it->second == "true" || it->second == "false")
            into = it->second == "true";
        else
            problems.push_back(key + ": \"" + it->second + "\" is not true or false");
    };
    if (const auto it = keys.find("source/kind"); it != keys.end()) {
        if (it->second == "kiss-tcp")
            s.source = SourceKind::KissTcp;
        else if (it->second == "agw")
            s.source = SourceKind::Agw;
        else if (it->second == "serial")
            s.source = SourceKind::Serial;
        else
            problems.push_back("source/kind: \"" + it->second +
                               "\" is not kiss-tcp, agw or serial");
    }
    text("source/address", s.address);
    text("source/device", s.serial.device);
    if (const auto it = keys.find("source/baud"); it != keys.end()) {
        if (baudProblem(it->second))
            problems.push_back("source/baud: \"" + it->second + "\" is no serial line's speed");
        else
            s.serial.baud = static_cast<unsigned>(std::stoul(it->second));
    }
    flag("source/rtscts", s.serial.rtscts);
    text("source/tnc-init", s.tncInit);
    text("capture/folder", s.folder);
    text("capture/name", s.name);
    if (const auto it = keys.find("capture/split-after"); it != keys.end() && !it->second.empty()) {
        if (splitAfterProblem(it->second))
            problems.push_back("capture/split-after: \"" + it->second +
                               "\" is no time without frames (90s, 10m, 1h)");
        else
            s.splitAfter = durationOf(it->second);
    }
    text("station/callsign", s.callsign);
    text("station/latitude", s.latitude);
    text("station/longitude", s.longitude);
    text("station/locator", s.locator);
    flag("station/grid", s.grid);
    text("station/norad", s.noradId);
    if (const auto it = keys.find("station/norad-rules"); it != keys.end()) {
        std::string_view rules = it->second;
        while (!rules.empty()) {
            const std::size_t space = std::min(rules.find(' '), rules.size());
            if (space > 0) {
                auto rule = submit::parseNoradRule(rules.substr(0, space));
                if (auto* r = std::get_if<submit::NoradRule>(&rule))
                    s.noradRules.push_back(*r);
                else
                    problems.push_back("station/norad-rules: \"" +
                                       std::string(rules.substr(0, space)) + "\" is no rule");
            }
            rules.remove_prefix(std::min(space + 1, rules.size()));
        }
    }
    flag("station/dry-run", s.dryRun);
    text("station/ledger", s.ledger);
    if (const auto it = keys.find("station/timeout"); it != keys.end()) {
        if (timeoutProblem(it->second))
            problems.push_back("station/timeout: \"" + it->second + "\" is no timeout");
        else
            s.timeout = millisecondsOf(it->second);
    }
    if (const auto it = keys.find("page/http"); it != keys.end() && !it->second.empty()) {
        if (httpProblem(it->second))
            problems.push_back("page/http: \"" + it->second +
                               "\" is no PORT or HOST:PORT for the status page");
        else
            s.http = it->second;
    }
    if (const auto it = keys.find("servers/size"); it != keys.end()) {
        const std::string& size = it->second;
        if (size.empty() || size.size() > 3 ||
            size.find_first_not_of("0123456789") != std::string::npos) {
            problems.push_back("servers/size: \"" + size + "\" is no number of servers");
        } else {
            for (int i = 1; i <= std::stoi(size); ++i) {
                const std::string at = "servers/" + std::to_string(i) + "/";
                ServerEntry server;
                text(at + "url", server.url);
                flag(at + "enabled", server.enabled);
                if (!server.url.empty())
                    s.servers.push_back(server);
            }
        }
    }
    return s;
}

namespace ini {

std::string text(const SettingsKeys& keys) {
    // As QSettings writes it: a section per group, in order, each key of a group's array with
    // "\" for its "/".
    std::map<std::string, std::map<std::string, std::string>> groups;
    for (const auto& [key, value] : keys) {
        const std::size_t slash = key.find('/');
        std::string group = slash == std::string::npos ? "General" : key.substr(0, slash);
        std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
        for (char& c : name) {
            if (c == '/')
                c = '\\';
        }
        groups[group][name] = value;
    }
    std::string out;
    for (const auto& [group, entries] : groups) {
        out += (out.empty() ? "[" : "\n[") + group + "]\n";
        for (const auto& [name, value] : entries)
            out += name + "=" + escaped(value) + "\n";
    }
    return out;
}

std::optional<SettingsKeys> parse(std::string_view text, std::string& error) {
    // Editors on Windows may begin a UTF-8 file with a byte-order mark; Qt's reader skips it.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    SettingsKeys keys;
    std::string group;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                error = "line " + std::to_string(lineNo) + " is not INI: a section without ]";
                return std::nullopt;
            }
            group = std::string(line.substr(1, close - 1));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = "line " + std::to_string(lineNo) + " is not INI: no key=value";
            return std::nullopt;
        }
        std::string name(line.substr(0, equals));
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.pop_back();
        for (char& c : name) {
            if (c == '\\')
                c = '/';
        }
        std::string_view value = line.substr(equals + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        keys[group.empty() || group == "General" ? name : group + "/" + name] = unescaped(value);
    }
    return keys;
}

} // namespace ini

std::string settingsFilePath() {
    return settingsFolder() + kPathSeparator + "station.ini";
}

StationSettings readSettingsFile(const std::string& path, std::vector<std::string>& problems,
                                 SettingsSeen* seen) {
    std::optional<std::string> text;
    try {
        text = readWholeFile(path);
    } catch (const IoError& e) {
        problems.push_back(path + ": " + errorBoxText(e.what()) + " The defaults are taken.");
        return {};
    }
    if (seen)
        *seen = text;
    if (!text)
        return {};
    std::string error;
    const auto keys = ini::parse(*text, error);
    if (!keys) {
        problems.push_back(path + ": " + error + "; the defaults are taken");
        return {};
    }
    std::vector<std::string> found;
    StationSettings settings = settingsOf(*keys, found);
    for (const std::string& problem : found)
        problems.push_back(path + ": " + problem + "; its default is taken");
    return settings;
}

void writeSettingsFile(const std::string& path, const StationSettings& settings) {
    replaceFile(path, ini::text(keysOf(settings)));
}

bool writeSettingsFile(const std::string& path, const StationSettings& settings,
                       SettingsSeen& seen) {
    const std::string text = ini::text(keysOf(settings));
    const bool written = replaceFile(path, text, [&](const FileText& now) {
        if (now == seen)
            return true;
        seen = now;
        return false;
    });
    if (written)
        seen = text;
    return written;
}

std::string settingsChangedText(const std::string& path) {
    return path + ": another window or a service changed it since this window read it; this "
                  "change is not saved (the next one replaces what is there)";
}

} // namespace kisshex::station
