// The WebSocket client over a loopback TCP connection, and the plain loopback GET beside it.
#include "Http.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/Net.h"
#include "platform/Text.h"
#include "platform/Web.h"

namespace http {
namespace {

constexpr int kSendTimeoutMs = 30000;
constexpr size_t kReceiveBlock = 65536;
constexpr size_t kMaxHandshakeReply = 65536;
// A reply of the debugging endpoint is held whole; none comes near this.
constexpr uint64_t kMaxLocalBody = uint64_t(64) << 20;
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Error numbers, as the socket layer reports them, for what it cannot report itself.
constexpr int kProtocolError = static_cast<int>(std::errc::protocol_error);
constexpr int kNoRandom = static_cast<int>(std::errc::io_error);
constexpr int kTooLarge = static_cast<int>(std::errc::message_size);
constexpr int kTimedOut = static_cast<int>(std::errc::timed_out);
// Also for an orderly end of the stream.
constexpr int kPeerGone = static_cast<int>(std::errc::connection_reset);

enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

struct WsAddress {
    std::string host; // as written, for the Host header
    int port = 80;
    std::string path; // with the query
};

// Reads "http://host[:port][/path]". The debugging sockets never leave this machine, so any other
// host (and any other scheme, such as the https form of wss://) is refused.
bool parseWsAddress(const std::string& url, WsAddress& out)
{
    const std::string scheme = "http://";
    if (!url.starts_with(scheme))
        return false;
    const size_t hostStart = scheme.size();
    const size_t pathStart = std::min(url.find_first_of("/?", hostStart), url.size());
    const std::string authority = url.substr(hostStart, pathStart - hostStart);
    const size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    out.port = 80;
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out.port = std::stoi(port);
        if (out.port < 1 || out.port > 65535)
            return false;
    }
    out.path = url.substr(pathStart);
    if (out.path.empty() || out.path[0] != '/')
        out.path = "/" + out.path;
    // The path goes into the request line as it is: no blank or line break may end it early.
    for (unsigned char c : out.path)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return platform::isLoopbackHost(out.host);
}

// The request line, Host and User-Agent of a GET on the loopback socket; the caller adds the rest.
std::string requestHead(const WsAddress& a)
{
    std::string head = "GET " + a.path + " HTTP/1.1\r\n";
    head += "Host: " + a.host + ":" + std::to_string(a.port) + "\r\n";
    head += "User-Agent: " + std::string(kUserAgent) + "\r\n";
    return head;
}

// The value of header `name` (compared without letter case) in a reply's header block; "" when absent.
std::string headerValue(const std::string& head, const std::string& name)
{
    const std::string wanted = platform::asciiLower(name) + ":";
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const size_t start = pos + 2;
        const size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (platform::asciiLower(line.substr(0, wanted.size())) == wanted) {
            const size_t b = line.find_first_not_of(" \t", wanted.size());
            const size_t e = line.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
        }
        pos = end;
    }
    return "";
}

// The status code of "HTTP/1.1 101 Switching Protocols"; 0 when the line is not one.
int statusOf(const std::string& head)
{
    if (!head.starts_with("HTTP/"))
        return 0;
    const size_t sp = head.find(' ');
    if (sp == std::string::npos || head.size() < sp + 4)
        return 0;
    const std::string code = head.substr(sp + 1, 3);
    return code.find_first_not_of("0123456789") == std::string::npos ? std::stoi(code) : 0;
}

struct Frame {
    bool fin = false;
    int opcode = 0;
    std::string payload;
};

enum FrameResult { kTaken = 1, kNeedMore = 0, kBroken = -1, kTooLong = -2 };

// Reads the frame that starts at `pos` in `in` and moves `pos` past it: kBroken when the bytes
// break the protocol (a server never masks its frames; control frames are short and whole),
// kTooLong as soon as the header announces a data frame over `room` bytes, before its payload is
// waited for.
int takeFrame(const std::string& in, size_t& pos, Frame& f, uint64_t room)
{
    const size_t avail = in.size() - pos;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[pos + i]); };
    if (avail < 2)
        return kNeedMore;
    if ((byte(0) & 0x70) != 0 || (byte(1) & 0x80) != 0)
        return kBroken;
    uint64_t len = byte(1) & 0x7f;
    size_t head = 2;
    if (len == 126) {
        if (avail < 4)
            return kNeedMore;
        len = (uint64_t(byte(2)) << 8) | byte(3);
        head = 4;
    } else if (len == 127) {
        if (avail < 10)
            return kNeedMore;
        len = 0;
        for (size_t i = 2; i < 10; ++i)
            len = (len << 8) | byte(i);
        if (len >> 63)
            return kBroken;
        head = 10;
    }
    f.fin = (byte(0) & 0x80) != 0;
    f.opcode = byte(0) & 0x0f;
    if (f.opcode >= kClose && (!f.fin || len > 125))
        return kBroken;
    if (len > room)
        return kTooLong;
    if (avail - head < len)
        return kNeedMore;
    f.payload.assign(in, pos + head, static_cast<size_t>(len));
    pos += head + static_cast<size_t>(len);
    return kTaken;
}

// Milliseconds from now to `deadline`, rounded up so that 0 means it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
    return us > 0 ? static_cast<int>(std::min<long long>((us + 999) / 1000, INT32_MAX)) : 0;
}

// One masked client frame.
bool makeFrame(int opcode, const std::string& payload, std::string& frame)
{
    const std::string mask = platform::randomBytes(4);
    if (mask.size() != 4)
        return false;
    frame.clear();
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>(0x80 | opcode);
    const uint64_t len = payload.size();
    if (len < 126) {
        frame += static_cast<char>(0x80 | len);
    } else if (len <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(len >> 8);
        frame += static_cast<char>(len & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((len >> shift) & 0xff);
    }
    frame += mask;
    const size_t start = frame.size();
    frame += payload;
    for (size_t i = 0; i < payload.size(); ++i)
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
    return true;
}

// The length a reply's header block announces; false when it gives none.
bool contentLengthOf(const std::string& head, uint64_t& length)
{
    const std::string v = headerValue(head, "Content-Length");
    if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = std::stoull(v);
    return true;
}

} // namespace

Response getLocal(const std::string& url, int timeoutMs)
{
    Response r;
    r.finalUrl = url;
    WsAddress a;
    if (!parseWsAddress(url, a)) {
        r.error = "Invalid URL: " + url;
        return r;
    }
    int e = 0;
    const platform::SocketHandle fd = platform::connectLoopback(a.port, e);
    if (fd == platform::SocketHandle::None) {
        r.error = "Could not connect (error " + platform::errnoText(e) + ")";
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string request = requestHead(a) + "Connection: close\r\n\r\n";
    e = platform::sendAll(fd, request.data(), request.size(), timeoutMs);
    std::string in;
    size_t headEnd = std::string::npos;
    uint64_t length = 0;
    bool hasLength = false;
    while (!e) {
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos)
            hasLength = contentLengthOf(in.substr(0, headEnd + 2), length);
        const size_t body = headEnd == std::string::npos ? 0 : in.size() - headEnd - 4;
        if (hasLength && body >= length)
            break;
        if (headEnd == std::string::npos ? in.size() > kMaxHandshakeReply
                                         : (hasLength ? length : body) > kMaxLocalBody) {
            e = kTooLarge;
            break;
        }
        const int left = msUntil(deadline);
        e = left == 0 ? kTimedOut : platform::receiveSome(fd, in, kReceiveBlock, left);
    }
    platform::closeSocket(fd);
    // Without a length the body ends with the connection.
    const bool whole = !e || (e == kPeerGone && headEnd != std::string::npos && !hasLength);
    if (!whole) {
        r.error = "No response (error " + platform::errnoText(e) + ")";
        return r;
    }
    r.status = statusOf(in);
    r.body = in.substr(headEnd + 4, hasLength ? static_cast<size_t>(length) : std::string::npos);
    r.ok = r.status >= 200 && r.status <= 299;
    if (!r.ok)
        r.error = "HTTP " + std::to_string(r.status);
    return r;
}

struct WebSocket::Impl {
    explicit Impl(const WebSocketSettings& s) : settings(s) {}

    const WebSocketSettings settings;
    // The connection; None when not connected.
    platform::SocketHandle fd = platform::SocketHandle::None;
    std::string in; // bytes received; those before inPos are taken as frames
    size_t inPos = 0;
    std::string pending;     // the parts of a message still being received
    bool inMessage = false;  // a fragmented message has begun
    bool peerClosed = false; // the peer's closing frame has arrived
    bool givenUp = false;    // the stream broke; what is still queued in the socket is never read

    // 0, or the errno of the failed send.
    int sendFrame(int opcode, const std::string& payload, int timeoutMs)
    {
        std::string frame;
        if (!makeFrame(opcode, payload, frame))
            return kNoRandom;
        const int e = platform::sendAll(fd, frame.data(), frame.size(), timeoutMs);
        // A frame cut short leaves nothing the peer could read after it.
        if (e)
            platform::shutdownSocket(fd);
        return e;
    }

    // The next whole frame of what has arrived; see takeFrame. A data frame may fill the message
    // begun up to the largest one taken.
    int nextFrame(Frame& f)
    {
        const uint64_t max = settings.maxMessageBytes;
        const uint64_t room = inMessage ? max - std::min<uint64_t>(max, pending.size()) : max;
        const int took = takeFrame(in, inPos, f, room);
        // Taken bytes go in one move now and then, not one move per frame.
        if (inPos == in.size() || inPos > kReceiveBlock) {
            in.erase(0, inPos);
            inPos = 0;
        }
        return took;
    }

    void disconnect()
    {
        if (fd != platform::SocketHandle::None)
            platform::closeSocket(fd);
        fd = platform::SocketHandle::None;
        in.clear();
        inPos = 0;
        pending.clear();
        inMessage = false;
        peerClosed = false;
        givenUp = false;
    }

    bool handshake(const WsAddress& a, std::string& error)
    {
        const std::string key = platform::base64Encode(platform::randomBytes(16));
        if (key.empty()) {
            error = "Request failed (error " + platform::errnoText(kNoRandom) + ")";
            return false;
        }
        // No Origin header: the browser refuses every origin it was not told to allow.
        std::string request = requestHead(a);
        request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        request += "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (const int e = platform::sendAll(fd, request.data(), request.size(), kSendTimeoutMs)) {
            error = "Request failed (error " + platform::errnoText(e) + ")";
            return false;
        }
        // One bound for the whole reply, however slowly it comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.handshakeTimeoutMs);
        size_t end;
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            const int left = msUntil(deadline);
            const int e = in.size() > kMaxHandshakeReply ? kProtocolError
                          : left == 0                    ? kTimedOut
                                                         : platform::receiveSome(fd, in, kReceiveBlock, left);
            if (e) {
                error = "No response (error " + platform::errnoText(e) + ")";
                return false;
            }
        }
        const std::string head = in.substr(0, end + 2);
        in.erase(0, end + 4); // frames sent right after the reply stay for receive()
        const int status = statusOf(head);
        if (status != 101) {
            error = "WebSocket handshake failed (HTTP " + std::to_string(status) + ")";
            return false;
        }
        const std::string accept = platform::base64Encode(platform::sha1(key + kAcceptGuid));
        if (platform::asciiLower(headerValue(head, "Upgrade")) != "websocket" ||
            headerValue(head, "Sec-WebSocket-Accept") != accept) {
            error = "WebSocket upgrade failed (the reply does not accept this handshake)";
            return false;
        }
        return true;
    }
};

WebSocket::WebSocket(WebSocketSettings settings) : impl(std::make_unique<Impl>(settings)) {}

WebSocket::~WebSocket()
{
    close();
}

bool WebSocket::connect(const std::string& wsUrl, std::string& error)
{
    close();
    std::string url = wsUrl;
    if (url.starts_with("ws://"))
        url.replace(0, 5, "http://");
    else if (url.starts_with("wss://"))
        url.replace(0, 6, "https://");
    WsAddress a;
    if (!parseWsAddress(url, a)) {
        error = "Invalid URL: " + url;
        return false;
    }
    int err = 0;
    impl->fd = platform::connectLoopback(a.port, err);
    if (impl->fd == platform::SocketHandle::None) {
        error = "Could not connect (error " + platform::errnoText(err) + ")";
        return false;
    }
    if (!impl->handshake(a, error)) {
        impl->disconnect();
        return false;
    }
    return true;
}

bool WebSocket::send(const std::string& text, std::string& error, int timeoutMs)
{
    if (impl->fd == platform::SocketHandle::None) {
        error = "WebSocket not connected";
        return false;
    }
    if (const int e = impl->sendFrame(kText, text, timeoutMs)) {
        error = "WebSocket send failed (" + platform::errnoText(e) + ")";
        return false;
    }
    return true;
}

bool WebSocket::receive(std::string& message, int timeoutMs, std::string& error)
{
    Impl& s = *impl;
    if (s.fd == platform::SocketHandle::None) {
        error = "WebSocket not connected";
        return false;
    }
    // One deadline for the whole message, however its bytes, parts and pings are spread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto fail = [&](int code) {
        message = s.pending;
        error = "WebSocket receive failed (" + platform::errnoText(code) + ")";
        return false;
    };
    auto broken = [&](int code) {
        // The stream cannot be read any further; later calls see its end. The shutdown alone
        // would still hand out the bytes queued before it, from the middle of some frame.
        platform::shutdownSocket(s.fd);
        s.givenUp = true;
        s.in.clear();
        s.inPos = 0;
        fail(code);
        s.pending.clear();
        s.inMessage = false;
        return false;
    };
    if (s.givenUp)
        return fail(kPeerGone);
    for (;;) {
        if (s.peerClosed) {
            message = s.pending;
            error = "WebSocket closed by peer";
            return false;
        }
        Frame f;
        const int took = s.nextFrame(f);
        if (took == kTooLong)
            return broken(kTooLarge);
        if (took == kBroken)
            return broken(kProtocolError);
        if (took == kNeedMore) {
            // A frame cut off here stays buffered: the next call goes on with it.
            const int left = msUntil(deadline);
            if (left == 0)
                return fail(kTimedOut);
            if (const int e = platform::receiveSome(s.fd, s.in, kReceiveBlock, left))
                return fail(e);
            continue;
        }
        switch (f.opcode) {
        case kPing:
            // A peer that stops reading our answers gets no more of our time than the call has.
            if (const int e = s.sendFrame(kPong, f.payload, std::min(msUntil(deadline), kSendTimeoutMs)))
                return broken(e);
            continue;
        case kPong:
            continue;
        case kClose:
            s.peerClosed = true;
            continue;
        case kText:
        case kBinary:
            if (s.inMessage)
                return broken(kProtocolError);
            s.pending = std::move(f.payload);
            s.inMessage = true;
            break;
        case kContinuation:
            if (!s.inMessage)
                return broken(kProtocolError);
            s.pending += f.payload;
            break;
        default:
            return broken(kProtocolError);
        }
        if (f.fin) {
            message = std::move(s.pending);
            s.pending.clear();
            s.inMessage = false;
            return true;
        }
    }
}

void WebSocket::close()
{
    Impl& s = *impl;
    if (s.fd == platform::SocketHandle::None)
        return;
    // Status 1000, normal closure. The peer answers with its own closing frame (unless it sent
    // one already); a peer that does not is not waited for longer than the bound.
    const int waitMs = s.settings.closeWaitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const bool sent = s.sendFrame(kClose, std::string("\x03\xe8", 2), waitMs) == 0;
    while (sent && !s.peerClosed) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        Frame f;
        const int took = s.nextFrame(f);
        if (took < 0 || left <= 0)
            break;
        if (took == kNeedMore) {
            if (platform::receiveSome(s.fd, s.in, kReceiveBlock, static_cast<int>(left)) != 0)
                break;
            continue;
        }
        s.peerClosed = f.opcode == kClose;
    }
    s.disconnect();
}

} // namespace http
