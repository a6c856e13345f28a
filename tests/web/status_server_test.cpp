// The status page's HTTP server over a board of the test's own, on 127.0.0.1 and a port the
// system picks: what each path and method gets, byte-level requests a browser would never send
// (dots, escapes, a NUL, an over-long path or header), keep-alive, and the addresses it cannot
// listen on, with the message the user reads.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "page_files.h"
#include "status_server.h"

namespace kisshex::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using namespace std::string_literals;

// A connection of the test's own to 127.0.0.1, every wait bounded.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    ~Client() { ::close(fd_); }

    /// Sends all it can of `bytes`; false once the server has closed or reset the connection.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    struct Reply {
        int status = 0;                             // 0: none came
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };

    /// One whole answer (by its Content-Length, or up to the close); `head` when it has no body.
    Reply read(bool head = false) {
        Reply reply;
        std::size_t end;
        while ((end = got_.find("\r\n\r\n")) == std::string::npos) {
            if (!more())
                return reply;
        }
        const std::string lines = got_.substr(0, end);
        got_.erase(0, end + 4);
        reply.status = std::atoi(lines.substr(9, 3).c_str());
        std::size_t at = lines.find("\r\n");
        while (at != std::string::npos) {
            const std::size_t next = lines.find("\r\n", at + 2);
            const std::string line = lines.substr(at + 2, next - at - 2);
            std::string name = line.substr(0, line.find(':'));
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = line.substr(line.find(':') + 2);
            at = next;
        }
        std::size_t length = 0;
        if (reply.headers.count("content-length"))
            length = std::stoul(reply.headers["content-length"]);
        if (head || reply.status == 304)
            length = 0;
        while (got_.size() < length && more()) {
        }
        reply.body = got_.substr(0, length);
        got_.erase(0, length);
        return reply;
    }

    /// The server closed the connection within `wait`.
    bool closed(std::chrono::milliseconds wait = 5s) {
        while (more(wait)) {
        }
        return eof_;
    }

private:
    bool more(std::chrono::milliseconds wait = 5s) {
        pollfd p{fd_, POLLIN, 0};
        if (eof_ || ::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string got_;
    bool eof_ = false;
};

class Server : public ::testing::Test {
protected:
    station::StationSettings settings;
    web::StatusBoard board{settings, [] { return Millis{1798992000000}; }};
    web::StatusServer server{"127.0.0.1:0", {"127.0.0.1", "0"}, board};

    Client::Reply get(const std::string& request, bool head = false) {
        Client c(server.port());
        c.send(request);
        return c.read(head);
    }
};

TEST_F(Server, EachPathOfThePageAndNothingElse) {
    const std::string version =
        std::to_string(json::parse(*board.statusJson()).at("version").get<int>());
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string type; // "" when there is no body
    } cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 200, "text/html; charset=utf-8"},
        {"the status", "GET /api/status HTTP/1.1\r\n\r\n", 200, "application/json"},
        {"the status unchanged", "GET /api/status?since=" + version + " HTTP/1.1\r\n\r\n", 304, ""},
        {"the status since another version", "GET /api/status?since=0 HTTP/1.1\r\n\r\n", 200,
         "application/json"},
        {"a version that is not a number", "GET /api/status?since=%31 HTTP/1.1\r\n\r\n", 200,
         "application/json"},
        {"a frame not known", "GET /api/frame?n=1 HTTP/1.1\r\n\r\n", 404, "application/json"},
        {"a frame without a number", "GET /api/frame?n=x HTTP/1.1\r\n\r\n", 404,
         "application/json"},
        {"the metrics", "GET /metrics HTTP/1.1\r\n\r\n", 200,
         "text/plain; version=0.0.4; charset=utf-8"},
        {"HEAD of the page", "HEAD / HTTP/1.1\r\n\r\n", 200, "text/html; charset=utf-8"},
        {"the page by its file's name", "GET /index.html HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"dots", "GET /../etc/passwd HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"escaped dots", "GET /%2e%2e/%2E%2E/etc/passwd HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"dots after a path of the page", "GET /api/status/../../x HTTP/1.1\r\n\r\n", 404,
         "text/plain"},
        {"an escaped NUL", "GET /api/status%00.json HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"two slashes", "GET //etc/passwd HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"a slash after a file", "GET /metrics/ HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"a whole URL", "GET http://x/etc/passwd HTTP/1.1\r\n\r\n", 404, "text/plain"},
        {"a POST", "POST /api/status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405, "text/plain"},
        {"a PUT", "PUT /page.js HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, "text/plain"},
        {"a DELETE", "DELETE / HTTP/1.1\r\n\r\n", 405, "text/plain"},
        {"OPTIONS", "OPTIONS * HTTP/1.1\r\n\r\n", 405, "text/plain"},
    };
    for (const Case& c : cases) {
        const bool head = c.request.starts_with("HEAD");
        Client::Reply r = get(c.request, head);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.type.empty()) {
            EXPECT_EQ(r.body, "") << c.name;
            EXPECT_EQ(r.headers.count("content-type"), 0u) << c.name;
        } else {
            EXPECT_EQ(r.headers["content-type"].substr(0, c.type.size()), c.type) << c.name;
        }
        EXPECT_EQ(r.headers["cache-control"], "no-store") << c.name;
        EXPECT_EQ(r.headers["x-content-type-options"], "nosniff") << c.name;
        if (c.status == 405) {
            EXPECT_EQ(r.headers["allow"], "GET, HEAD") << c.name;
        }
        if (c.status == 200 && !head && c.type == "application/json") {
            EXPECT_NO_THROW(json::parse(r.body)) << c.name;
        }
        if (head) {
            EXPECT_NE(r.headers["content-length"], "0") << c.name << ": the page's length";
        }
    }
    const json error = json::parse(get("GET /api/frame?n=7 HTTP/1.1\r\n\r\n").body);
    EXPECT_EQ(error, json::parse(R"({"error": "frame 7 is not known"})"));
}

// The page's files as they were when the program was built, byte for byte.
TEST_F(Server, ThePagesFilesAsBuiltIn) {
    ASSERT_GT(web::kPageFileCount, 0u);
    for (std::size_t i = 0; i < web::kPageFileCount; ++i) {
        const web::PageFile& f = web::kPageFiles[i];
        const Client::Reply r = get("GET " + std::string(f.path) + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(r.status, 200) << f.path;
        EXPECT_EQ(r.headers.at("content-type"), f.type) << f.path;
        EXPECT_EQ(r.body, std::string(reinterpret_cast<const char*>(f.data), f.size)) << f.path;
    }
    EXPECT_EQ(get("GET / HTTP/1.1\r\n\r\n").headers["content-security-policy"],
              "default-src 'self'; frame-ancestors 'none'");
}

// Requests no browser sends: each gets an error or is cut off, and the server answers the next.
TEST_F(Server, HostileRequestsAreRefusedAndTheServerGoesOn) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a path of 100 KB", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n"},
        {"a header of 10 MB",
         "GET /api/status HTTP/1.1\r\nX-Big: " + std::string(10 * 1024 * 1024, 'b') + "\r\n\r\n"},
        {"no HTTP at all", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n"s},
        {"a header without a colon", "GET / HTTP/1.1\r\nnonsense\r\n\r\n"},
    };
    for (const Case& c : cases) {
        Client client(server.port());
        client.send(c.bytes); // the server may close before it is all sent
        const Client::Reply r = client.read();
        // An error of the request's own, never a page or the status.
        EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500)) << c.name << r.status;
        EXPECT_TRUE(client.closed()) << c.name;
        EXPECT_EQ(get("GET /api/status HTTP/1.1\r\n\r\n").status, 200) << c.name;
    }
}

// libmicrohttpd 0.9 ends the path at a NUL byte sent as it is (%00 is 404, above): what is
// before it is answered, never a file, and never more than that path's answer.
TEST_F(Server, ANulByteEndsThePath) {
    for (const std::string& path :
         {std::string("/api/status\0/../../etc/passwd", 29), std::string("/\0/etc/passwd", 13),
          std::string("/nothing\0/", 10)}) {
        const std::string shown(path.c_str());
        Client::Reply before = get("GET " + shown + " HTTP/1.1\r\n\r\n");
        Client::Reply r = get("GET " + path + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(r.status == before.status || r.status == 400) << shown << " " << r.status;
        EXPECT_EQ(r.headers["content-type"], before.headers["content-type"]) << shown;
        EXPECT_EQ(r.body.find("root:"), std::string::npos) << shown;
    }
}

TEST_F(Server, OneConnectionTakesRequestAfterRequest) {
    Client c(server.port());
    for (const char* path : {"/api/status", "/metrics", "/nothing", "/"}) {
        ASSERT_TRUE(c.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n")) << path;
        EXPECT_NE(c.read().status, 0) << path;
    }
    EXPECT_FALSE(c.closed(1s));
}

// A client that never finishes its request holds nothing for long.
TEST_F(Server, AnUnfinishedRequestIsClosedWhenIdle) {
    Client c(server.port());
    ASSERT_TRUE(c.send("GET /api/sta"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closed(std::chrono::seconds(web::StatusServer::kIdleSeconds + 5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(web::StatusServer::kIdleSeconds - 1));
}

TEST(ServerAddress, WhereItListensAndWhereItCannot) {
    station::StationSettings settings;
    web::StatusBoard board(settings);
    web::StatusServer local("8080", {"127.0.0.1", "0"}, board);
    EXPECT_TRUE(local.local());
    EXPECT_EQ(local.url(), "http://127.0.0.1:" + std::to_string(local.port()) + "/");

    // Its port, taken.
    const std::string taken = std::to_string(local.port());
    try {
        web::StatusServer again("127.0.0.1:" + taken, {"127.0.0.1", taken}, board);
        ADD_FAILURE() << "listened on a port taken";
    } catch (const web::StatusServerError& e) {
        EXPECT_STREQ(
            e.what(),
            ("--http 127.0.0.1:" + taken + ": cannot listen: Address already in use").c_str());
    }
    // An address of no interface here (TEST-NET-1).
    try {
        web::StatusServer elsewhere("192.0.2.1:8080", {"192.0.2.1", "8080"}, board);
        ADD_FAILURE() << "listened on 192.0.2.1";
    } catch (const web::StatusServerError& e) {
        EXPECT_STREQ(e.what(),
                     "--http 192.0.2.1:8080: cannot listen: Cannot assign requested address");
    }
    // IPv6's loopback, where the system has it.
    try {
        web::StatusServer six("[::1]:0", {"::1", "0"}, board);
        EXPECT_TRUE(six.local());
        EXPECT_EQ(six.url(), "http://[::1]:" + std::to_string(six.port()) + "/");
    } catch (const web::StatusServerError& e) {
        GTEST_LOG_(INFO) << "no IPv6 here: " << e.what();
    }
}

} // namespace
} // namespace kisshex::test
