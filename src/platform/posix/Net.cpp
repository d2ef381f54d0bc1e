#include "platform/Net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int fdOf(SocketHandle s)
{
    return static_cast<int>(static_cast<std::uintptr_t>(s));
}

} // namespace

SocketHandle connectLoopback(int port, int& err)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return SocketHandle::None;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        err = errno;
        ::close(fd);
        return SocketHandle::None;
    }
    return static_cast<SocketHandle>(fd);
}

// Waits for `events` on `fd` until `deadline`. 0 when ready, else the errno (ETIMEDOUT).
static int waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Rounded up: a time-out is never reported before the deadline.
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, us > 0 ? static_cast<int>(std::min<long long>((us + 999) / 1000, INT32_MAX)) : 0);
        if (rc > 0)
            return 0; // readable, writable, or an error that the next call reports
        if (rc == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

int sendAll(SocketHandle s, const char* data, size_t size, int timeoutMs)
{
    const int fd = fdOf(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (const int e = waitFor(fd, POLLOUT, deadline))
            return e;
    }
    return 0;
}

int receiveSome(SocketHandle s, std::string& out, size_t max, int timeoutMs)
{
    const int fd = fdOf(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const size_t old = out.size();
    out.resize(old + max);
    for (;;) {
        if (const int e = waitFor(fd, POLLIN, deadline)) {
            out.resize(old);
            return e;
        }
        const ssize_t n = ::recv(fd, out.data() + old, max, MSG_DONTWAIT);
        if (n > 0) {
            out.resize(old + static_cast<size_t>(n));
            return 0;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        out.resize(old);
        return n == 0 ? ECONNRESET : errno;
    }
}

void shutdownSocket(SocketHandle s)
{
    ::shutdown(fdOf(s), SHUT_RDWR);
}

void closeSocket(SocketHandle s)
{
    ::close(fdOf(s));
}

} // namespace platform
