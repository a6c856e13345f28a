/*
 * Finds the user-info and host in a URL's text by its delimiters, to strip or mask a password,
 * give the host, or put scheme and host in lower case. The parts are neither decoded nor
 * validated. Text without "//" comes back unchanged, or as an empty host.
 */
#include "server_url.h"

#include <algorithm>

namespace kisshex::submit {

namespace {

// Where the user-info of `url` lies: from after "//" to its "@", or nothing.
bool findUserInfo(std::string_view url, std::size_t& start, std::size_t& at) {
    const std::size_t slashes = url.find("//");
    if (slashes == std::string_view::npos)
        return false;
    start = slashes + 2;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string_view authority =
        url.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t last = authority.rfind('@');
    if (last == std::string_view::npos)
        return false;
    at = start + last;
    return true;
}

// Where the host of `url` lies, after its user-info and before its port.
bool findHost(std::string_view url, std::size_t& start, std::size_t& end) {
    const std::size_t slashes = url.find("//");
    if (slashes == std::string_view::npos)
        return false;
    start = slashes + 2;
    end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos)
        start += at + 1;
    // This comes before the port search because the address has colons of its own; the brackets
    // stay part of the host.
    if (start < end && url[start] == '[') { // an IPv6 address
        const std::size_t close = url.substr(start, end - start).find(']');
        if (close != std::string_view::npos)
            end = start + close + 1;
        return true;
    }
    const std::size_t colon = url.substr(start, end - start).find(':');
    if (colon != std::string_view::npos)
        end = start + colon;
    return true;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string urlWithoutUserInfo(std::string_view url) {
    std::size_t start, at;
    if (!findUserInfo(url, start, at))
        return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

std::string urlForMessages(std::string_view url) {
    std::size_t start, at;
    if (!findUserInfo(url, start, at))
        return std::string(url);
    // "//me:pw@h" becomes "//me:***@h"; without a colon the whole user-info is masked.
    const std::size_t colon = url.substr(start, at - start).find(':');
    const std::size_t kept = colon == std::string_view::npos ? start : start + colon + 1;
    return std::string(url.substr(0, kept)) + "***" + std::string(url.substr(at));
}

std::string_view urlHost(std::string_view url) {
    std::size_t start, end;
    if (!findHost(url, start, end))
        return {};
    // The view points into the caller's text and must not outlive it.
    return url.substr(start, end - start);
}

std::string serverOf(std::string_view url) {
    std::string server = urlWithoutUserInfo(url);
    std::size_t start, end;
    if (!findHost(server, start, end))
        return server;
    for (std::size_t i = 0; i < end; ++i)
        server[i] = lower(server[i]);
    return server;
}

} // namespace kisshex::submit
