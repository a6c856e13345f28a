// Sends one request per frame with WinHTTP, Windows' own HTTP stack: HTTP and HTTPS only, the
// system's certificate store and proxy settings (automatic proxy where the system has it, else
// the user's Internet settings), redirects never followed, each step of a request bounded by
// the timeout. As with libcurl, a 2xx whose header came whole is an answer even when its body is
// cut short; a request that failed before a connection was made surely did not reach the server.
// A request is given up (`abandon`) between its steps: each step ends within the timeout.
//
// --cacert is refused: WinHTTP offers no point between its own check of the server's chain and
// the request going out where a check of ours could stop it (under wine, closing the request
// from its SENDING_REQUEST callback does not stop the send), and certificate checks are never
// turned off without one. A private authority goes into the Windows certificate store instead.
#include "http_poster.h"

#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

// winsock2.h before windows.h, for WINHTTP_CONNECTION_INFO.
#include <winsock2.h>

#include <windows.h>
#include <winhttp.h>

#include "io_error.h"
#include "shown_text.h"
#include "utf16.h"

namespace kisshex::submit {

namespace {

constexpr std::size_t kBodyStart = 200; // bytes of an answer's body kept for messages

class Internet {
public:
    Internet() = default;
    explicit Internet(HINTERNET h) : h_(h) {}
    ~Internet() { close(); }
    Internet(const Internet&) = delete;
    Internet& operator=(Internet&& other) noexcept {
        close();
        h_ = std::exchange(other.h_, nullptr);
        return *this;
    }
    HINTERNET get() const { return h_; }
    void close() {
        if (h_)
            ::WinHttpCloseHandle(std::exchange(h_, nullptr));
    }

private:
    HINTERNET h_ = nullptr;
};

// The server's certificate, or the TLS channel it opens, refused: trying again will not help.
bool isRefusedCertificate(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return true;
    default:
        return false;
    }
}

std::string messageOf(DWORD code) {
    if (isRefusedCertificate(code))
        return "the server's certificate was refused (WinHTTP error " + std::to_string(code) + ")";
    const char* text;
    switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "the server's name was not resolved";
        break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "could not connect to the server";
        break;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: // what wine gives for a timeout
        text = "no answer in time";
        break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "the connection was closed before a whole answer came";
        break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        text = "the server's answer was not HTTP";
        break;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = "the URL cannot be used";
        break;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
        text = "the server asks for a client certificate";
        break;
    default:
        text = "the request failed";
        break;
    }
    return std::string(text) + " (WinHTTP error " + std::to_string(code) + ")";
}

PostResult notAnswered(PostResult::Transport transport, std::string error) {
    PostResult result;
    result.transport = transport;
    result.error = std::move(error);
    return result;
}

// User-info as libcurl takes it: percent escapes decoded.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// A header's value as the server sent it: WinHTTP hands it over decoded from the ANSI code page.
std::string queryHeader(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    value.resize(size / sizeof(wchar_t));
    const int n = ::WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_ACP, 0, value.data(), static_cast<int>(value.size()), bytes.data(),
                              n, nullptr, nullptr);
    return bytes;
}

class WinHttpPoster : public Poster {
public:
    explicit WinHttpPoster(HttpSettings settings)
        : timeoutMs_(static_cast<DWORD>(settings.timeout.count())),
          abandon_(std::move(settings.abandon)) {
        if (!settings.cacert.empty())
            throw std::runtime_error(*cacertRefusal());
        // Automatic proxy (the system's settings, WPAD, a PAC file) came with Windows 8.1;
        // before it the user's Internet settings are looked up for each request.
        session_ = Internet(::WinHttpOpen(L"kisshex-cli", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_.get()) {
            session_ = Internet(::WinHttpOpen(L"kisshex-cli", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
            userProxySettings_ = true;
        }
        if (!session_.get())
            throw std::runtime_error("WinHTTP could not be set up (error " +
                                     std::to_string(::GetLastError()) + ")");
        const int ms = static_cast<int>(timeoutMs_);
        ::WinHttpSetTimeouts(session_.get(), ms, ms, ms, ms);
    }

    PostResult post(const std::string& url, const std::string& formBody) override {
        std::wstring wideUrl;
        try {
            wideUrl = toUtf16(url);
        } catch (const IoError&) {
            return notAnswered(PostResult::Transport::Unsendable, "the URL is not UTF-8");
        }
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
            parts.dwExtraInfoLength = parts.dwUserNameLength = parts.dwPasswordLength = DWORD(-1);
        if (!::WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts))
            return notAnswered(PostResult::Transport::Unsendable, messageOf(::GetLastError()));
        const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty())
            target = L"/";

        Internet connection(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
        if (!connection.get())
            return notAnswered(PostResult::Transport::Unsendable, messageOf(::GetLastError()));
        Internet request(::WinHttpOpenRequest(connection.get(), L"POST", target.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request.get())
            return notAnswered(PostResult::Transport::Unsendable, messageOf(::GetLastError()));
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        // The wait for the answer's header has a limit of its own, apart from each receive's.
        DWORD timeout = timeoutMs_;
        ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &timeout,
                           sizeof timeout);
        if (userProxySettings_)
            useUserProxy(request.get(), wideUrl);

        std::wstring headers = L"Content-Type: application/x-www-form-urlencoded\r\n";
        if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0) {
            const std::string user =
                toUtf8(std::wstring_view(parts.lpszUserName, parts.dwUserNameLength));
            const std::string password =
                toUtf8(std::wstring_view(parts.lpszPassword, parts.dwPasswordLength));
            headers += L"Authorization: Basic " +
                       toUtf16(base64(percentDecoded(user) + ":" + percentDecoded(password))) +
                       L"\r\n";
        }
        const DWORD length = static_cast<DWORD>(formBody.size());
        if (abandoned())
            return notAnswered(PostResult::Transport::NotReached, "given up before it was sent");
        if (!::WinHttpSendRequest(request.get(), headers.c_str(), DWORD(-1),
                                  const_cast<char*>(formBody.data()), length, length, 0)) {
            const DWORD code = ::GetLastError();
            return notAnswered(sendFailure(request.get(), code), messageOf(code));
        }
        if (abandoned())
            return notAnswered(PostResult::Transport::Unknown, "given up before the answer came");
        if (!::WinHttpReceiveResponse(request.get(), nullptr))
            return notAnswered(PostResult::Transport::Unknown, messageOf(::GetLastError()));

        PostResult result;
        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(
                request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return notAnswered(PostResult::Transport::Unknown, messageOf(::GetLastError()));
        result.status = static_cast<int>(status);
        result.location = queryHeader(request.get(), WINHTTP_QUERY_LOCATION);
        std::string body;
        char buf[4096];
        for (;;) {
            DWORD n = 0;
            if (!::WinHttpReadData(request.get(), buf, sizeof buf, &n)) {
                // A 2xx whose whole header came is the server's acceptance, however its body
                // ended.
                if (status >= 200 && status <= 299)
                    break;
                return notAnswered(PostResult::Transport::Unknown, messageOf(::GetLastError()));
            }
            if (n == 0)
                break;
            if (abandoned()) {
                if (status >= 200 && status <= 299)
                    break;
                return notAnswered(PostResult::Transport::Unknown,
                                   "given up before the whole answer came");
            }
            if (body.size() < kBodyStart)
                body.append(buf, std::min<std::size_t>(n, kBodyStart - body.size()));
        }
        result.bodyStart = trimmed(body);
        return result;
    }

private:
    bool abandoned() const { return abandon_ && abandon_(); }

    // A send that failed: nothing reached the server when no connection was made.
    static PostResult::Transport sendFailure(HINTERNET request, DWORD code) {
        if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED || code == ERROR_WINHTTP_CANNOT_CONNECT)
            return PostResult::Transport::NotReached;
        if (isRefusedCertificate(code) || code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED ||
            code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME)
            return PostResult::Transport::Unsendable;
        if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
            WINHTTP_CONNECTION_INFO info{};
            info.cbSize = sizeof info;
            DWORD size = sizeof info;
            if (!::WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size))
                return PostResult::Transport::NotReached;
        }
        // Whatever else went wrong may have happened after the request was sent.
        return PostResult::Transport::Unknown;
    }

    // The user's Internet settings: a proxy named there, or one a PAC file or WPAD names.
    void useUserProxy(HINTERNET request, const std::wstring& url) {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
        if (!::WinHttpGetIEProxyConfigForCurrentUser(&user))
            return;
        WINHTTP_PROXY_INFO proxy{};
        bool found = false;
        if (user.fAutoDetect || user.lpszAutoConfigUrl) {
            WINHTTP_AUTOPROXY_OPTIONS options{};
            options.dwFlags = (user.lpszAutoConfigUrl ? WINHTTP_AUTOPROXY_CONFIG_URL : 0) |
                              (user.fAutoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0);
            options.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            options.lpszAutoConfigUrl = user.lpszAutoConfigUrl;
            options.fAutoLogonIfChallenged = TRUE;
            found = ::WinHttpGetProxyForUrl(session_.get(), url.c_str(), &options, &proxy);
            if (found)
                ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
            for (wchar_t* text : {proxy.lpszProxy, proxy.lpszProxyBypass})
                if (text)
                    ::GlobalFree(text);
        }
        if (!found && user.lpszProxy) {
            proxy = {};
            proxy.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
            proxy.lpszProxy = user.lpszProxy;
            proxy.lpszProxyBypass = user.lpszProxyBypass;
            ::WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
        }
        for (wchar_t* text : {user.lpszAutoConfigUrl, user.lpszProxy, user.lpszProxyBypass})
            if (text)
                ::GlobalFree(text);
    }

    DWORD timeoutMs_;
    std::function<bool()> abandon_;
    Internet session_;
    bool userProxySettings_ = false;
};

} // namespace

SystemHttp::SystemHttp() = default;
SystemHttp::~SystemHttp() = default;

std::unique_ptr<Poster> makeSystemPoster(HttpSettings settings) {
    return std::make_unique<WinHttpPoster>(std::move(settings));
}

std::optional<std::string> cacertRefusal() {
    return "--cacert is not available on Windows; add the authority to the Windows certificate "
           "store instead (certutil -user -addstore Root FILE)";
}

} // namespace kisshex::submit
