// The log of the tests' telemetry server (test_server.py): a line per request, tab-separated
// name=value pairs, each value escaped. Read alike by the tests of both systems.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex::test {

/// A logged request: its fields by name ("method", "form.frame", "answer", ...).
using Request = std::map<std::string, std::string>;

/// A value of the server's log with its escapes undone.
inline std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 't')
            out += '\t';
        else if (c == 'n')
            out += '\n';
        else if (c == 'r')
            out += '\r';
        else if (c == 'x') {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

/// The requests of the log's text, in the order they came.
inline std::vector<Request> parseRequests(const std::string& log) {
    std::vector<Request> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        Request r;
        std::size_t pos = 0;
        while (pos <= line.size()) {
            std::size_t tab = line.find('\t', pos);
            if (tab == std::string::npos)
                tab = line.size();
            const std::string pair = line.substr(pos, tab - pos);
            const std::size_t eq = pair.find('=');
            r[pair.substr(0, eq)] = unescape(pair.substr(eq + 1));
            pos = tab + 1;
        }
        out.push_back(r);
    }
    return out;
}

} // namespace kisshex::test
