/*
 * Sets libcurl up for the process and makes CurlPoster the system's poster; a SystemHttp must
 * exist before the first poster and outlive the last.
 */
#include <curl/curl.h>
#include <stdexcept>

#include "curl_poster.h"

namespace kisshex::submit {

SystemHttp::SystemHttp() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("libcurl could not be set up");
}

SystemHttp::~SystemHttp() {
    curl_global_cleanup();
}

std::unique_ptr<Poster> makeSystemPoster(HttpSettings settings) {
    return std::make_unique<CurlPoster>(std::move(settings));
}

std::optional<std::string> cacertRefusal() {
    return std::nullopt;
}

} // namespace kisshex::submit
