// Sends one request per frame with libcurl: HTTP and HTTPS only, certificates checked (a
// private authority with `cacert`, for the server and an HTTPS proxy), redirects never
// followed, proxies taken from the usual environment variables (http_proxy, https_proxy,
// all_proxy, no_proxy) as libcurl reads them. A 2xx whose header came whole is an answer even
// when its body is cut short: the server took the frame. One connection is kept for the next
// frame where the server allows it.
#pragma once

#include <functional>
#include <memory>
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
    long timeoutMs = 10000;
    /// Asked while a request is under way; true gives it up (its outcome is then unknown once
    /// the connection was made).
    std::function<bool()> abandon;
};

/// libcurl's process-wide set-up, for as long as it lives; made once, before any thread.
class CurlLibrary {
public:
    CurlLibrary();
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

class CurlPoster : public Poster {
public:
    explicit CurlPoster(HttpSettings settings);
    ~CurlPoster() override;
    PostResult post(const std::string& url, const std::string& formBody) override;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    HttpSettings settings_;
};

} // namespace kisshex::submit
