/*
 * Maps the end of one HTTP attempt to what happens next, and words it for a message. The status
 * counts when the transport is Answered; otherwise the verdict follows from the transport and the
 * text from the client library's error.
 */
#include "retry.h"

#include "shown_text.h"

namespace kisshex::submit {

Verdict verdictOf(const PostResult& result) {
    switch (result.transport) {
    case PostResult::Transport::NotReached:
        return Verdict::Retry;
    case PostResult::Transport::Unknown:
        return Verdict::Unknown;
    case PostResult::Transport::Unsendable:
        return Verdict::Failed;
    case PostResult::Transport::Answered:
        break;
    }
    if (result.status >= 200 && result.status <= 299)
        return Verdict::Accepted;
    if (result.status >= 500 && result.status <= 599)
        return Verdict::Retry;
    // A 3xx or 4xx lands here: 302 and 404 both fail the frame.
    return Verdict::Failed;
}

std::string describe(const PostResult& result) {
    if (result.transport != PostResult::Transport::Answered)
        return escapedText(result.error);
    std::string text = "HTTP " + std::to_string(result.status);
    if (result.status >= 300 && result.status <= 399)
        text +=
            result.location.empty() ? " without a Location" : " to " + escapedText(result.location);
    else if (!result.bodyStart.empty())
        text += ": " + escapedText(result.bodyStart);
    return text;
}

} // namespace kisshex::submit
