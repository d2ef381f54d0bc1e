// HTTP(S) GET requests (libcurl on Linux, WinHTTP on Windows), driven one step at a time: send and
// wait for the final response's status and headers, then pull the body block by block.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The name of the codes that WebRequest::errorCode gives, for error texts.
#ifdef _WIN32
inline constexpr const char* kWebErrorCodes = "WinHTTP";
#else
inline constexpr const char* kWebErrorCodes = "curl";
#endif

// The parts of an absolute http or https address that the web client needs.
struct WebAddress {
    bool ok = false; // the text is an absolute http or https address
    bool https = false;
    std::string host; // exactly as written: letter case kept, no port
    int port = 0;     // the scheme's default when the address has none
};

// Blanks in the path, query or fragment are accepted (they are sent as %20).
WebAddress crackWebAddress(const std::string& url);

// The host names of this machine that requests reach directly, never through a proxy: exactly
// "127.0.0.1" and "localhost".
bool isLoopbackHost(const std::string& host);

// The time limits of one request.
struct WebTimeouts {
    long connectMs = 30000; // ms for name resolution plus connect
    long receiveMs = 60000; // ms without a byte, once the request is out
    long totalMs = 0;       // ms for the whole request, body included, however its bytes trickle; 0: none
};

// One GET request. Redirects (at most 10) are followed to http and https only, never from https
// to http; a redirect that may not be followed is the final response. HTTP/1.1, gzip and deflate
// bodies decoded, proxies from the environment except for the hosts "127.0.0.1" and "localhost".
class WebRequest {
public:
    enum class Failure { None, InvalidUrl, Setup, Send, Response, Read, Cancelled };

    explicit WebRequest(WebTimeouts timeouts = {});
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Header lines for one hop of the request, made from that hop's address: whole lines, each
    // ended by CR LF.
    using HopHeaders = std::function<std::string(const std::string& hopUrl)>;

    // `headerLines` are whole lines, each ended by CR LF. A "Cookie:" line among them is sent only
    // while the request stays on the scheme, host and port of `url`; `hopHeaders` (may be empty)
    // adds lines of its own to every hop. True once the final response's status and headers are in.
    // A set `cancel` (may be null) ends the wait within 200 ms with the failure Cancelled.
    bool open(const std::string& url, const std::string& userAgent, const std::string& headerLines,
              const HopHeaders& hopHeaders = {}, const std::atomic<bool>* cancel = nullptr);

    int status() const;             // of the final response; 0 before one
    uint64_t contentLength() const; // its Content-Length; 0 when it has none or the body is encoded
    bool encoded() const;           // its body comes content-encoded, so its decoded size is unknown
    std::string finalUrl() const;   // the address that gave the final response

    // Up to `size` bytes of the decoded body into `buf`: the count, 0 at its end, -1 on failure.
    // Waits at most the receive time-out for a byte; a set `cancel` (may be null) ends the wait
    // within 200 ms with the failure Cancelled.
    long long read(char* buf, size_t size, const std::atomic<bool>* cancel = nullptr);

    Failure failure() const; // what the last failing step was
    int errorCode() const;   // the libcurl or WinHTTP code of that failure

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
