/*
 * Answers HTTP requests for the status page by running one libmicrohttpd daemon on a socket opened
 * beforehand. The library calls the static Impl::answer on its own thread, more than once per
 * request. Once the request is whole, the member answer matches the path and either has the board
 * make a text or points at embedded page bytes. Every answer then leaves through send, which sets
 * the common headers and gives up the response. The board is only referenced, so it must outlive
 * the server.
 */
#include "status_server.h"

#include <cstring>
#include <microhttpd.h>
#include <string_view>

#include "json_writer.h"
#include "listener.h"
#include "page_files.h"

namespace kisshex::web {

namespace {

// What an answer holds until the library has sent it.
void freeText(void* text) {
    delete static_cast<std::string*>(text);
}

// Moves the body to the heap because the library sends it after the handler has returned. The
// response owns the string from then on and freeText deletes it; if no response was made, nothing
// else would, so it is deleted here.
MHD_Response* responseOf(std::string body) {
    auto* text = new std::string(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(), &freeText, text);
    if (!response)
        delete text;
    return response;
}

// Takes over the caller's reference to `response`, which must not be used afterwards. A null
// response gives MHD_NO, on which the library closes the connection; a null `type` leaves out
// Content-Type, as the 304 needs.
MHD_Result send(MHD_Connection* connection, unsigned status, MHD_Response* response,
                const char* type) {
    if (!response)
        return MHD_NO;
    if (type)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Queuing took a reference of its own, so this drops only ours and the response lives until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result sendText(MHD_Connection* connection, unsigned status, std::string body,
                    const char* type) {
    return send(connection, status, responseOf(std::move(body)), type);
}

constexpr const char* kJson = "application/json";
constexpr const char* kPlain = "text/plain; charset=utf-8";

// Paths and arguments are compared as they were sent: "%2e%2e" stays what it is.
std::size_t keepEscapes(void*, MHD_Connection*, char* text) {
    // The library takes the returned value as the length after unescaping, so untouched text must
    // report its full length.
    return std::strlen(text);
}

// A whole number of digits only, or nothing.
std::optional<std::uint64_t> wholeNumber(const char* text) {
    // At most 18 digits keeps the value below 10^18, so neither the sum here nor a later cast to
    // std::int64_t can overflow.
    if (!text || !*text || std::strlen(text) > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        // "42" goes 0, 4, 42; a sign, space or point anywhere has already given nothing.
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return value;
}

} // namespace

// The daemon keeps this object's address for its callbacks, so it must stay in place while the
// daemon runs.
struct StatusServer::Impl {
    StatusBoard& board;
    MHD_Daemon* daemon = nullptr;
    Listener listener{};

    explicit Impl(StatusBoard& b) : board(b) {}

    static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, std::size_t* uploadSize,
                             void** request) {
        const std::string_view m = method;
        // Tested before the request is marked, so another method gets its 405 on the first call,
        // without its body being awaited.
        if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD)
            return sendText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "GET or HEAD only\n", kPlain);
        // An answer queued before the request is whole closes the connection after it: the
        // first call only marks the request, and a body (which a GET has no use for) is let go.
        static char seen;
        if (!*request) {
            *request = &seen;
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        return static_cast<Impl*>(self)->answer(connection, url);
    }

    MHD_Result answer(MHD_Connection* connection, std::string_view url) {
        auto argument = [&](const char* name) {
            return MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
        };
        if (url == "/api/status") {
            // A missing or malformed `since` becomes nothing, which gets the full status and not a
            // 304.
            std::optional<std::string> status = board.statusJson(wholeNumber(argument("since")));
            if (!status)
                return send(connection, MHD_HTTP_NOT_MODIFIED, responseOf(""), nullptr);
            return sendText(connection, MHD_HTTP_OK, std::move(*status), kJson);
        }
        if (url == "/api/frame") {
            const std::optional<std::uint64_t> n = wholeNumber(argument("n"));
            // Stands as the error when `n` is missing, malformed or 0, since the board is not
            // asked then.
            std::string why = "n takes a frame's number (its No., from 1)";
            std::optional<std::string> frame;
            if (n && *n > 0)
                frame = board.frameJson(static_cast<std::int64_t>(*n), why);
            if (!frame) {
                std::string error = "{\"error\":";
                appendJsonString(error, why);
                return sendText(connection, MHD_HTTP_NOT_FOUND, error + "}", kJson);
            }
            return sendText(connection, MHD_HTTP_OK, std::move(*frame), kJson);
        }
        if (url == "/metrics")
            return sendText(connection, MHD_HTTP_OK, board.metricsText(),
                            "text/plain; version=0.0.4; charset=utf-8");
        for (std::size_t i = 0; i < kPageFileCount; ++i) {
            const PageFile& file = kPageFiles[i];
            if (url != file.path)
                continue;
            // The embedded bytes last as long as the program, so they are sent without a copy and
            // need no free callback.
            MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
                file.size, const_cast<unsigned char*>(file.data), nullptr, nullptr);
            if (response && url == "/")
                MHD_add_response_header(response, "Content-Security-Policy",
                                        "default-src 'self'; frame-ancestors 'none'");
            return send(connection, MHD_HTTP_OK, response, file.type);
        }
        return sendText(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
    }
};

StatusServer::StatusServer(const std::string& typed, const HostPort& where, StatusBoard& board)
    : impl_(std::make_unique<Impl>(board)) {
    const std::string failure = "--http " + typed + ": cannot listen: ";
    try {
        impl_->listener = listenOn(where);
    } catch (const std::runtime_error& e) {
        throw StatusServerError(failure + e.what());
    }
    const Listener& l = impl_->listener;
    unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD;
    if (l.ipv6)
        flags |= MHD_USE_IPv6;
    withoutSignals([&] {
        // The port is 0 because the daemon takes the socket already listening.
        impl_->daemon = MHD_start_daemon(
            flags, 0, nullptr, nullptr, &Impl::answer, impl_.get(), MHD_OPTION_LISTEN_SOCKET,
            l.socket, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            kRequestMemory, MHD_OPTION_UNESCAPE_CALLBACK, &keepEscapes, nullptr, MHD_OPTION_END);
    });
    if (!impl_->daemon) {
        // A constructor that throws never reaches the destructor, so the socket is closed here.
        closeListener(l.socket);
        throw StatusServerError(failure + "the HTTP server did not start");
    }
}

StatusServer::~StatusServer() {
    // Waits for the library's thread to end, which must happen before impl_ is freed because the
    // callbacks use it.
    MHD_stop_daemon(impl_->daemon);
}

int StatusServer::port() const {
    return impl_->listener.port;
}

std::string StatusServer::url() const {
    const Listener& l = impl_->listener;
    return "http://" + (l.ipv6 ? "[" + l.host + "]" : l.host) + ":" + std::to_string(l.port) + "/";
}

bool StatusServer::local() const {
    return impl_->listener.loopback;
}

} // namespace kisshex::web
