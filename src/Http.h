// The web client: page fetches and downloads with a desktop browser's identity, the cookies of
// Netscape cookie files, and a WebSocket client.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Web.h"

namespace http {

// The desktop browser the program presents itself as, to pages and to the debugging socket alike.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

struct Response {
    bool ok = false;      // the fetch completed with a status from 200 to 299
    int status = 0;       // 0 when no response came
    std::string body;     // as received, after gzip or deflate decoding
    std::string finalUrl; // the address after redirects
    std::string error;    // one line when !ok
};

// The time limits of a page fetch: the request's own, and one deadline for the whole fetch.
inline constexpr platform::WebTimeouts kPageTimeouts{.totalMs = 120000};

// One GET with the browser-like header block; `cookieHeader` is the Cookie value, "" for none. A
// value holding CR, LF or NUL is refused unsent; a body over 64 MiB ends the fetch, keeping none.
// A set `cancel` (may be null) ends the fetch within 200 ms, in any stage, with the error "Cancelled".
Response get(const std::string& url, const std::string& cookieHeader = "",
             const platform::WebTimeouts& timeouts = kPageTimeouts, const std::atomic<bool>* cancel = nullptr);

// Bytes done and bytes in total (0 when unknown: no length, or an encoded body whose length counts
// other bytes), after every block.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// The bounds of one download to file.
struct DownloadLimits {
    uint64_t maxBytes = 0;                       // of the body; 0 for none
    std::string tooLarge = "Download too large"; // the reason when the body outgrows maxBytes
    // Of a body the server sends content-encoded, once decoded; 0 for none. No media host sends a
    // file that way, so a small encoded body never becomes a huge one.
    uint64_t maxEncodedBytes = uint64_t(64) << 20;
};

// A picture of a page (a photo post's image, a Facebook photo): no more than `maxBytes`.
constexpr uint64_t kMaxImageBytes = uint64_t(64) << 20;
inline DownloadLimits imageLimits(uint64_t maxBytes = kMaxImageBytes)
{
    return {maxBytes, "Image too large"};
}

// Streams one GET into `path`: true when the whole body is there. The body goes to `path` +
// ".part" first (made new, never through a link), so a failure leaves no new file and an existing
// one as it was. `cancel` (may be null) is read at least every 200 ms while the response or a
// block is awaited. `extraHeaders` are whole lines, each ended by CR LF; a bare CR or LF or a NUL
// in them refuses the request unsent. A body over a bound of `limits` fails the download with
// `limits.tooLarge`, or for an encoded body with "Encoded body too large: " and the path.
bool downloadToFile(const std::string& url, const std::string& path, const Progress& progress,
                    const std::atomic<bool>* cancel, std::string& error, const std::string& extraHeaders = "",
                    const platform::WebTimeouts& timeouts = {}, const DownloadLimits& limits = {});

struct Cookie {
    std::string domain; // leading dot included
    std::string name;
    std::string value;
    bool secure = false;
};

// The cookies of a Netscape cookie file's text, in line order (CR LF and LF alike).
std::vector<Cookie> parseNetscapeCookies(const std::string& text);
// The same for a plain file; empty when it cannot be read.
std::vector<Cookie> loadNetscapeCookies(const std::string& path);

// The host of an absolute address as written (letter case kept, no port); "" when there is none.
std::string hostOf(const std::string& url);

// The Cookie header's value for a request to `host`; "" when no cookie applies.
std::string cookieHeaderFor(const std::vector<Cookie>& cookies, const std::string& host, bool https);

// One GET as `get` does, with a Cookie header made anew for every hop, redirects included, from
// the cookies that belong to that hop's host and scheme: no other host gets any.
Response getWithCookies(const std::string& url, const std::vector<Cookie>& cookies,
                        const platform::WebTimeouts& timeouts = kPageTimeouts,
                        const std::atomic<bool>* cancel = nullptr);

// One GET to a server on this machine (the browser's debugging endpoint) over plain HTTP, done
// within `timeoutMs` in all however slowly the server answers; a body over 64 MiB is refused.
Response getLocal(const std::string& url, int timeoutMs);

// The bounds of one WebSocket connection.
struct WebSocketSettings {
    int closeWaitMs = 3000;                    // ms close() waits for the peer's closing frame
    int handshakeTimeoutMs = 60000;            // ms connect() waits for the whole handshake reply
    size_t maxMessageBytes = size_t(64) << 20; // bytes of the largest message receive() takes
};

// One WebSocket conversation with a peer on this machine (the browser's debugging sockets): whole
// text messages out, whole messages in. Every call blocks; one thread uses an object at a time.
class WebSocket {
public:
    explicit WebSocket(WebSocketSettings settings = {});
    ~WebSocket(); // close(), then everything released
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Opens a ws:// address on the loopback host, closing an open connection first.
    bool connect(const std::string& wsUrl, std::string& error);
    // Sends `text` as one text message within `timeoutMs`. A failed send ends the connection
    // (a frame cut short cannot be followed by another).
    bool send(const std::string& text, std::string& error, int timeoutMs = 30000);
    // The next whole text or binary message within `timeoutMs` in all. A time-out leaves the
    // connection usable: the message still arrives on a later call. On failure `message` holds
    // the parts received so far. A message over the size limit ends the connection.
    bool receive(std::string& message, int timeoutMs, std::string& error);
    // Sends the closing frame (status 1000), waits a little for the peer's, and disconnects.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace http
