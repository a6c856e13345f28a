// What an attempt to send a frame ended in, and what is done next.
//
// A request that surely never reached the server (the name not resolved, the connection
// refused) and a 5xx answer are tried again, up to 3 more times, 1, 2 and 4 s apart. When the
// request may have reached the server but no whole answer came back (a timeout, a connection
// closed early), the outcome is unknown: it is not tried again in this run, so a frame is
// never sent twice in a run, and it is not in the ledger, so a later run sends it again. A
// 2xx answer is acceptance; any other answer, and a server whose certificate is refused, fail
// the frame for good.
#pragma once

#include <array>
#include <string>

namespace kisshex::submit {

/// How one HTTP attempt ended.
struct PostResult {
    enum class Transport {
        Answered,   // a whole answer came back; `status` holds its code
        NotReached, // the request surely did not reach the server
        Unsendable, // nothing was sent and trying again will not help (a refused certificate)
        Unknown,    // the request may have reached the server; no whole answer came back
    };
    Transport transport = Transport::Answered;
    int status = 0; // the HTTP status when answered
    // As the server sent them, bytes and all; describe() escapes them.
    std::string location;  // the Location header of a 3xx answer
    std::string bodyStart; // the start of the answer's body
    std::string error;     // the client library's message when not answered
};

enum class Verdict { Accepted, Retry, Unknown, Failed };

Verdict verdictOf(const PostResult& result);

/// Whether the server refused the frame itself (a 4xx): no run sends it there again unless
/// asked.
inline bool isRefusal(const PostResult& result) {
    return result.transport == PostResult::Transport::Answered && result.status >= 400 &&
           result.status <= 499;
}

/// Seconds to wait before each retry; the number of retries is its size.
inline constexpr std::array<int, 3> kRetryWaitSeconds = {1, 2, 4};

/// What an attempt ended in, for a message: "HTTP 400: unknown satellite", "HTTP 302 to
/// https://...", "connection refused (...)"; the server's text with its controls escaped.
std::string describe(const PostResult& result);

} // namespace kisshex::submit
