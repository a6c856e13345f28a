// The system's HTTP client on Linux: libcurl (see http_poster.h for what it does).
#pragma once

#include <memory>

#include "http_poster.h"

namespace kisshex::submit {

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
