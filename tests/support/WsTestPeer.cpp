/*
 * Serves HTTP and WebSocket connections on a loopback port, with one thread that accepts and one
 * more for each connection. talk() reads the request's head: a request with a WebSocket key gets
 * the handshake and then the test's script, any other goes to the HTTP handler. Received bytes
 * gather in the connection's in_, so frames that arrive together with the head are kept for
 * readFrame. mutex_ guards the open sockets and stopping_, through which the destructor ends
 * connections that are still being served.
 */
#include "WsTestPeer.h"

#include "platform/Crypto.h"

WsTestPeer::WsTestPeer(Script script, HttpHandler http) : script_(std::move(script)), http_(std::move(http))
{
    listenFd_ = listenOnLoopback(port_);
    // Started last, because the loop uses listenFd_ at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

WsTestPeer::~WsTestPeer()
{
    {
        // The lock must be let go before the joins, since the accept loop and serve() take it too.
        // Sockets are only shut down here, which wakes a blocked read; serve() closes them.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (TestSocket fd : fds_)
            shutdownBoth(fd);
    }
    // Once this thread has ended no more are added, so threads_ can be walked without the lock.
    acceptThread_.join();
    closeTestSocket(listenFd_);
    for (std::thread& t : threads_)
        t.join();
}

std::string WsTestPeer::wsUrl(const std::string& path) const
{
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

void WsTestPeer::acceptLoop()
{
    for (;;) {
        const TestSocket fd = acceptWithin(listenFd_, 20);
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the same lock that adds a connection, so none slips in after the
        // destructor has shut down the listed ones.
        if (stopping_) {
            closeTestSocket(fd);
            return;
        }
        if (fd == kNoTestSocket)
            continue;
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void WsTestPeer::serve(TestSocket fd)
{
    Conn c(fd);
    talk(c);
    // The connection ends with the script.
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken off the list and closed under one lock; otherwise the destructor could shut down a
    // number the system had already given to another socket.
    std::erase(fds_, fd);
    closeTestSocket(fd);
}

void WsTestPeer::talk(Conn& c)
{
    size_t end;
    while ((end = c.in_.find("\r\n\r\n")) == std::string::npos)
        if (!c.fill())
            return;
    c.request_ = c.in_.substr(0, end + 4);
    c.in_.erase(0, end + 4);
    const size_t sp = c.request_.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the two characters "/a".
    c.path_ = c.request_.substr(sp + 1, c.request_.find(' ', sp + 1) - sp - 1);

    std::string key;
    const std::string keyName = "Sec-WebSocket-Key: ";
    const size_t k = c.request_.find(keyName);
    if (k == std::string::npos) {
        if (httpSilent) {
            c.idle(120000);
            return;
        }
        int status = 200;
        // Has to run before the reply is put together, because the status can change here.
        const std::string body = http_ ? http_(c.path_, status) : (status = 404, std::string("not found"));
        reply(c, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        return;
    }
    key = c.request_.substr(k + keyName.size(), c.request_.find("\r\n", k) - k - keyName.size());
    if (handshakeStatus != 101) {
        c.sendRaw("HTTP/1.1 " + std::to_string(handshakeStatus) +
                  " Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found");
        return;
    }
    // The handshake's rule from RFC 6455: the client's key and this fixed text, hashed with SHA-1
    // and base64 encoded.
    std::string accept = platform::base64Encode(platform::sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
    if (wrongAccept)
        accept = platform::base64Encode("not the right digest");
    // The script does not start when a slow reply was broken off.
    if (reply(c, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: " +
                     accept + "\r\n\r\n"))
        script_(c);
}

bool WsTestPeer::reply(Conn& c, const std::string& bytes)
{
    if (replyDripMs <= 0) {
        c.sendRaw(bytes);
        return true;
    }
    // One byte at a time with a pause after each: 100 bytes at 20 ms take about two seconds.
    for (char ch : bytes) {
        c.sendRaw(std::string(1, ch));
        if (!c.idle(replyDripMs))
            return false;
    }
    return true;
}

bool WsTestPeer::Conn::fill()
{
    char buf[65536];
    const long n = receiveBytes(fd_, buf, sizeof buf);
    if (n <= 0)
        return false;
    in_.append(buf, static_cast<size_t>(n));
    return true;
}

bool WsTestPeer::Conn::readFrame(int& opcode, std::string& payload, bool* fin)
{
    // Waits until `n` bytes are buffered without taking any out, so a frame is removed only once
    // it is complete.
    auto need = [this](size_t n) {
        while (in_.size() < n)
            if (!fill())
                return false;
        return true;
    };
    if (!need(2))
        return false;
    const auto b0 = static_cast<unsigned char>(in_[0]);
    const auto b1 = static_cast<unsigned char>(in_[1]);
    uint64_t len = b1 & 0x7f;
    size_t head = 2;
    // 126 means the length is in the next two bytes, high byte first (1 and 44 make 300); 127
    // means it is in the next eight.
    if (len == 126) {
        if (!need(4))
            return false;
        len = (uint64_t(static_cast<unsigned char>(in_[2])) << 8) | static_cast<unsigned char>(in_[3]);
        head = 4;
    } else if (len == 127) {
        if (!need(10))
            return false;
        len = 0;
        for (int i = 2; i < 10; ++i)
            len = (len << 8) | static_cast<unsigned char>(in_[i]);
        head = 10;
    }
    const bool masked = (b1 & 0x80) != 0;
    // One unmasked frame makes this false for the rest of the connection.
    allMasked_ = allMasked_ && masked;
    const size_t maskAt = head;
    if (masked)
        head += 4;
    if (!need(head + len))
        return false;
    payload = in_.substr(head, static_cast<size_t>(len));
    if (masked)
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ in_[maskAt + i % 4]);
    // Only after unmasking, which still reads the mask from in_.
    in_.erase(0, head + static_cast<size_t>(len));
    opcode = b0 & 0x0f;
    if (fin)
        *fin = (b0 & 0x80) != 0;
    return true;
}

// Joins fragments until one has the final bit. False means a close frame or the connection's end,
// and `message` may then hold a part.
bool WsTestPeer::Conn::readMessage(std::string& message)
{
    message.clear();
    int opcode;
    std::string payload;
    bool fin = false;
    while (readFrame(opcode, payload, &fin)) {
        if (opcode == kClose) {
            // The status is two bytes, high byte first: 3 and 232 make 1000. A close without one
            // gives 0.
            closeStatus_ = payload.size() >= 2
                               ? (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1])
                               : 0;
            return false;
        }
        // Skipped without an answer, even between the fragments of a message.
        if (opcode == kPing || opcode == kPong)
            continue;
        message += payload;
        if (fin)
            return true;
    }
    return false;
}

// Frames go out unmasked, as a server's must. With `fin` false a script can send a message in
// fragments.
void WsTestPeer::Conn::sendFrame(int opcode, const std::string& payload, bool fin)
{
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const uint64_t len = payload.size();
    if (len < 126) {
        f += static_cast<char>(len);
    } else if (len <= 0xffff) {
        // A payload of 300 bytes gets 126, 1, 44 here, the shortest form that holds its length.
        f += static_cast<char>(126);
        f += static_cast<char>(len >> 8);
        f += static_cast<char>(len & 0xff);
    } else {
        f += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>((len >> shift) & 0xff);
    }
    sendRaw(f + payload);
}

void WsTestPeer::Conn::sendRaw(const std::string& bytes)
{
    sendBytes(fd_, bytes);
}

void WsTestPeer::Conn::waitForEnd()
{
    std::string m;
    while (readMessage(m)) {
    }
}

bool WsTestPeer::Conn::idle(int ms)
{
    return peerStaysFor(fd_, ms);
}
