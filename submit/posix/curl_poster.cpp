#include "curl_poster.h"

#include "no_case.h"
#include "shown_text.h"

#include <curl/curl.h>
#include <stdexcept>
#include <string_view>

namespace kisshex::submit {

namespace {

constexpr std::size_t kBodyStart = 200; // bytes of an answer's body kept for messages

struct Answer {
    std::string body;
    std::string location;
    bool headerEnded = false; // the blank line after the final answer's header came
    bool requestSent = false; // bytes of the request went out, on whatever connection
};

// With 150 bytes kept, a chunk of 100 adds 50. The full size is returned even so: a smaller number
// would make libcurl end the transfer with a write error.
std::size_t onBody(char* data, std::size_t, std::size_t size, void* user) {
    auto* answer = static_cast<Answer*>(user);
    if (answer->body.size() < kBodyStart)
        answer->body.append(data, std::min(size, kBodyStart - answer->body.size()));
    return size;
}

std::size_t onHeader(char* data, std::size_t, std::size_t size, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::string_view line(data, size);
    if (startsWithNoCase(line, "http/")) // a new answer (after a 100 Continue, say)
        *answer = Answer{{}, {}, false, answer->requestSent};
    else if (startsWithNoCase(line, "location:"))
        answer->location = trimmed(line.substr(9));
    else if (trimmed(line).empty())
        answer->headerEnded = true;
    return size;
}

// libcurl tells what it wrote to the connection: from the first byte of the request on, the
// server may have it, whether the connection was new or kept from the request before.
int onDebug(CURL*, curl_infotype type, char*, std::size_t size, void* user) {
    if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && size > 0)
        static_cast<Answer*>(user)->requestSent = true;
    return 0;
}

// A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* abandon, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(abandon))() ? 1 : 0;
}

PostResult::Transport transportOf(CURLcode code, bool requestSent) {
    // Once a byte of the request went, the server may have taken it (a connection kept open
    // and reused shows no connect time, so that says nothing).
    if (requestSent)
        return PostResult::Transport::Unknown;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
        return PostResult::Transport::NotReached;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return PostResult::Transport::Unsendable;
    default:
        // Whatever else went wrong may have happened after the request was sent.
        return PostResult::Transport::Unknown;
    }
}

} // namespace

// Both frees accept null, so a CurlPoster constructor that throws halfway leaks nothing: handle_
// is already built and is destroyed with what it holds.
struct CurlPoster::Handle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    ~Handle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

CurlPoster::CurlPoster(HttpSettings settings)
    : handle_(std::make_unique<Handle>()), settings_(std::move(settings)) {
    handle_->curl = curl_easy_init();
    if (!handle_->curl)
        throw std::runtime_error("libcurl could not make a request");
    for (const char* header : {"Content-Type: application/x-www-form-urlencoded",
                               "Expect:"}) { // no waiting for a "100 Continue" on large frames
        // A failed append returns null and leaves the old list as it was, so handle_ keeps owning
        // that list until the new one is known to be good.
        curl_slist* list = curl_slist_append(handle_->headers, header);
        if (!list)
            throw std::bad_alloc();
        handle_->headers = list;
    }
}

CurlPoster::~CurlPoster() = default;

PostResult CurlPoster::post(const std::string& url, const std::string& formBody) {
    CURL* curl = handle_->curl;
    Answer answer;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.cacert.empty()) {
        // A station's own authority often vouches for its HTTPS proxy too.
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.cacert.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, settings_.cacert.c_str());
    }
    const long timeoutMs = static_cast<long>(settings_.timeout.count());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "kisshex-cli");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, formBody.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(formBody.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L); // for onDebug; nothing is printed
    if (settings_.abandon) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &settings_.abandon);
    }

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    PostResult result;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A 2xx whose whole header came is the server's acceptance, however its body ended.
    const bool accepted = status >= 200 && status <= 299 && answer.headerEnded;
    if (code != CURLE_OK && !accepted) {
        result.transport = transportOf(code, answer.requestSent);
        result.error = error[0] ? error : curl_easy_strerror(code);
        return result;
    }
    result.status = static_cast<int>(status);
    result.location = std::move(answer.location);
    result.bodyStart = trimmed(answer.body);
    return result;
}

} // namespace kisshex::submit
