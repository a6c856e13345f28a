#include "status_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "json_writer.h"
#include "page_files.h"

namespace kisshex::web {

namespace {

// What an answer holds until the library has sent it.
void freeText(void* text) {
    delete static_cast<std::string*>(text);
}

MHD_Response* responseOf(std::string body) {
    auto* text = new std::string(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(), &freeText, text);
    if (!response)
        delete text;
    return response;
}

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
    return std::strlen(text);
}

// A whole number of digits only, or nothing.
std::optional<std::uint64_t> wholeNumber(const char* text) {
    if (!text || !*text || std::strlen(text) > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    return value;
}

std::string numericHost(const sockaddr_storage& address) {
    char host[NI_MAXHOST] = "";
    ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, host, sizeof host,
                  nullptr, 0, NI_NUMERICHOST);
    return host;
}

bool loopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

} // namespace

struct StatusServer::Impl {
    StatusBoard& board;
    MHD_Daemon* daemon = nullptr;
    sockaddr_storage bound{};

    explicit Impl(StatusBoard& b) : board(b) {}

    static MHD_Result answer(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char*, std::size_t* uploadSize,
                             void** request) {
        const std::string_view m = method;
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
            std::optional<std::string> status = board.statusJson(wholeNumber(argument("since")));
            if (!status)
                return send(connection, MHD_HTTP_NOT_MODIFIED, responseOf(""), nullptr);
            return sendText(connection, MHD_HTTP_OK, std::move(*status), kJson);
        }
        if (url == "/api/frame") {
            const std::optional<std::uint64_t> n = wholeNumber(argument("n"));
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
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(where.host.c_str(), where.port.c_str(), &hints, &found))
        throw StatusServerError(failure + ::gai_strerror(e));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            found->ai_protocol);
    if (fd < 0)
        throw StatusServerError(failure + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::] is the IPv6 addresses only, as 0.0.0.0 is the IPv4 ones.
    if (found->ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    socklen_t size = sizeof impl_->bound;
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&impl_->bound), &size) != 0) {
        const int e = errno;
        ::close(fd);
        throw StatusServerError(failure + std::strerror(e));
    }
    unsigned flags = MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD;
    if (found->ai_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    // The server's thread takes no signal: a stop (SIGTERM, Ctrl+C) is the capture's, which
    // blocks it only later, for the threads it starts then.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    impl_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Impl::answer, impl_.get(), MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_UNESCAPE_CALLBACK,
        &keepEscapes, nullptr, MHD_OPTION_END);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!impl_->daemon) {
        ::close(fd);
        throw StatusServerError(failure + "the HTTP server did not start");
    }
}

StatusServer::~StatusServer() {
    MHD_stop_daemon(impl_->daemon);
}

int StatusServer::port() const {
    if (impl_->bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(impl_->bound).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(impl_->bound).sin_port);
}

std::string StatusServer::url() const {
    const std::string host = numericHost(impl_->bound);
    const bool v6 = impl_->bound.ss_family == AF_INET6;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port()) + "/";
}

bool StatusServer::local() const {
    return loopback(impl_->bound);
}

} // namespace kisshex::web
