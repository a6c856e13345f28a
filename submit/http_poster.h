// Sends one request per frame with the system's HTTP client: libcurl on Linux (posix/), WinHTTP
// on Windows (win32/). HTTP and HTTPS only, certificates checked, redirects never followed. A
// 2xx whose header came whole is an answer even when its body is cut short: the server took
// the frame. One connection is kept for the next frame where the server allows it.
//
// Linux: the system's authorities or a private one with `cacert` (for the server and an HTTPS
// proxy), proxies from the usual environment variables (http_proxy, https_proxy, all_proxy,
// no_proxy) as libcurl reads them. Windows: the certificate store's authorities (`cacert` is
// refused: WinHTTP has no sound point to check a chain against a file), the system's proxy
// settings (automatic detection, a PAC file, the user's Internet settings).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "retry.h"

namespace kisshex::submit {

/// Sends a form to a URL; the seam between the submission and the HTTP client.
class Poster {
public:
    virtual ~Poster() = default;
    virtual PostResult post(const std::string& url, const std::string& formBody) = 0;
};

struct HttpSettings {
    std::string cacert; // a file of trusted certificates, empty for the system's
    std::chrono::milliseconds timeout{10000}; // each attempt's, at most a day
    /// Asked while a request is under way; true gives it up (its outcome is then unknown once
    /// the connection was made).
    std::function<bool()> abandon;
};

/// The HTTP client's process-wide set-up, for as long as it lives; made once, before any thread
/// and any poster.
class SystemHttp {
public:
    SystemHttp();
    ~SystemHttp();
    SystemHttp(const SystemHttp&) = delete;
    SystemHttp& operator=(const SystemHttp&) = delete;
};

/// The system's HTTP client for `settings`. Throws when it cannot be made.
std::unique_ptr<Poster> makeSystemPoster(HttpSettings settings);

/// Why the system's HTTP client cannot trust a file of certificates (--cacert), as a usage
/// error's message; nothing where it can.
std::optional<std::string> cacertRefusal();

} // namespace kisshex::submit
