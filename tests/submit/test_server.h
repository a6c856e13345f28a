// The tests' own telemetry server (test_server.py, SUBMIT_TEST_SERVER) run on 127.0.0.1 on a
// port it picks, and the requests it logged; for the submission's tests and for forwarding
// from a real TNC. It is stopped by its process id. Programs that talk to it get an
// environment without proxies, so that nothing but the test server is reached.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "models.h"
#include "request_log.h"
#include "test_support.h"

extern char** environ;

namespace kisshex::test {

/// The summary of forwarding to `url` (its URL as messages show it).
inline std::string forwardedSummary(const std::string& url, long sent, long skipped, long unknown,
                                    long failed, long left) {
    std::vector<std::string> items = {
        std::to_string(sent) + " sent", std::to_string(skipped) + " skipped as already sent",
        std::to_string(unknown) + " unknown", std::to_string(failed) + " failed",
        std::to_string(left) + " left"};
    if (unknown > 0 || left > 0)
        items.back() += " (kisshex-cli --submit sends them)";
    return model::summaryLines("forwarded to " + url + ": ", items);
}

/// The summary of --submit to a server, its URL and ": " as `head` when there are several.
inline std::string submittedSummary(const std::string& head, long sent, long skipped, long unknown,
                                    long failed, const std::vector<std::string>& more = {}) {
    std::vector<std::string> items = {
        std::to_string(sent) + " sent", std::to_string(skipped) + " skipped as already sent",
        std::to_string(unknown) + " unknown", std::to_string(failed) + " failed"};
    items.insert(items.end(), more.begin(), more.end());
    return model::summaryLines(head, items);
}

/// The environment without proxies, XDG folders or the real home; `extra` added.
inline std::vector<std::string> cleanEnvironment(const std::string& home,
                                                 const std::vector<std::string>& extra) {
    static const std::vector<std::string> dropped = {
        "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
        "ALL_PROXY",  "no_proxy",    "NO_PROXY",   "HOME",        "XDG_DATA_HOME"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end())
            env.push_back(entry);
    }
    env.push_back("HOME=" + home);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

struct ServerOptions {
    std::string answers = "201";
    std::string knownNorad;
    std::string location;
    std::string delay = "0";
    std::string cert, key;
    std::optional<std::string> body; // backslash escapes for any byte
    std::string outage;              // "N,S": 503 from the N-th request on for S seconds
};

inline ServerOptions answering(std::string answers, std::string knownNorad = "",
                               std::string location = "", std::string delay = "0",
                               std::string cert = "", std::string key = "") {
    return {std::move(answers), std::move(knownNorad), std::move(location), std::move(delay),
            std::move(cert),    std::move(key),        std::nullopt,        ""};
}

// test_server.py on a port it picks; stopped by its process id.
class TestServer {
public:
    TestServer(const std::string& dir, const ServerOptions& o) : dir_(dir) {
        std::vector<std::string> args = {"python3",       SUBMIT_TEST_SERVER,
                                         "--port-file",   dir + "/port",
                                         "--log",         dir + "/requests.log",
                                         "--answers",     o.answers,
                                         "--known-norad", o.knownNorad,
                                         "--location",    o.location,
                                         "--delay",       o.delay,
                                         "--lifetime",    "120"};
        if (!o.cert.empty())
            args.insert(args.end(), {"--tls", o.cert, o.key});
        if (o.body)
            args.insert(args.end(), {"--body", *o.body});
        if (!o.outage.empty())
            args.insert(args.end(), {"--outage", o.outage});
        writeFile(dir + "/requests.log", "");
        CliOptions options;
        options.environment = cleanEnvironment(dir, {});
        options.stdoutPath = dir + "/server.out";
        options.stderrPath = dir + "/server.err";
        child_ = startProgram(args[0], {args.begin() + 1, args.end()}, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(dir + "/port")) {
            if (std::chrono::steady_clock::now() > deadline ||
                ::waitpid(child_.pid, nullptr, WNOHANG) != 0)
                throw std::runtime_error("the test server did not start: " +
                                         readFile(dir + "/server.err"));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port_ = std::stoi(readFile(dir + "/port"));
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() {
        ::kill(child_.pid, SIGTERM);
        ::waitpid(child_.pid, nullptr, 0);
    }
    int port() const { return port_; }
    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/api/telemetry/";
    }
    std::vector<Request> requests() const {
        return parseRequests(readFile(dir_ + "/requests.log"));
    }

private:
    std::string dir_;
    Running child_;
    int port_ = 0;
};

} // namespace kisshex::test
