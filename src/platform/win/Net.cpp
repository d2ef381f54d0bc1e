#include "platform/Net.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

bool startWinsockOnce()
{
    // Never cleaned up: detached workers may still hold sockets when the program ends.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET socketOf(SocketHandle s)
{
    return static_cast<SOCKET>(static_cast<std::uintptr_t>(s));
}

int code(std::errc e)
{
    return static_cast<int>(e);
}

// Winsock's failure as the C library's error number of the same meaning.
int errnoOf(int wsa)
{
    switch (wsa) {
    case WSAETIMEDOUT:
        return code(std::errc::timed_out);
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
        return code(std::errc::connection_reset);
    case WSAESHUTDOWN:
        return code(std::errc::broken_pipe);
    case WSAECONNREFUSED:
        return code(std::errc::connection_refused);
    case WSAENOTCONN:
        return code(std::errc::not_connected);
    case WSAEMSGSIZE:
        return code(std::errc::message_size);
    case WSAENOBUFS:
        return code(std::errc::no_buffer_space);
    case WSAEINTR:
        return code(std::errc::interrupted);
    case WSAEWOULDBLOCK:
        return code(std::errc::operation_would_block);
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return code(std::errc::network_unreachable);
    case WSAEHOSTUNREACH:
        return code(std::errc::host_unreachable);
    case WSAEADDRINUSE:
        return code(std::errc::address_in_use);
    case WSAEADDRNOTAVAIL:
        return code(std::errc::address_not_available);
    case WSAEACCES:
        return code(std::errc::permission_denied);
    case WSAEMFILE:
        return code(std::errc::too_many_files_open);
    case WSAENOTSOCK:
        return code(std::errc::not_a_socket);
    case WSAEINVAL:
        return code(std::errc::invalid_argument);
    default:
        return code(std::errc::io_error);
    }
}

int lastError()
{
    return errnoOf(WSAGetLastError());
}

// Waits for `events` on `s` until `deadline`. 0 when ready, else the error number (timed_out).
int waitFor(SOCKET s, short events, Clock::time_point deadline)
{
    // Rounded up: a time-out is never reported before the deadline.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    const int rc = WSAPoll(&p, 1, us > 0 ? static_cast<int>(std::min<long long>((us + 999) / 1000, INT32_MAX)) : 0);
    if (rc > 0)
        return 0; // ready, or an error that the next call reports
    if (rc == 0)
        return code(std::errc::timed_out);
    return lastError();
}

// Up to INT_MAX bytes per call, the most a Winsock call takes.
int chunk(size_t size)
{
    return static_cast<int>(std::min<size_t>(size, INT32_MAX));
}

} // namespace

SocketHandle connectLoopback(int port, int& err)
{
    if (!startWinsockOnce()) {
        err = code(std::errc::network_down);
        return SocketHandle::None;
    }
    // Not inherited: a child process started meanwhile must not keep the connection open.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        err = lastError();
        return SocketHandle::None;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_long nonBlocking = 1;
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        err = lastError();
        ::closesocket(s);
        return SocketHandle::None;
    }
    return static_cast<SocketHandle>(static_cast<std::uintptr_t>(s));
}

int sendAll(SocketHandle h, const char* data, size_t size, int timeoutMs)
{
    const SOCKET s = socketOf(h);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const int n = ::send(s, data, chunk(size), 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)
            return lastError();
        if (const int e = waitFor(s, POLLWRNORM, deadline))
            return e;
    }
    return 0;
}

int receiveSome(SocketHandle h, std::string& out, size_t max, int timeoutMs)
{
    const SOCKET s = socketOf(h);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const size_t old = out.size();
    out.resize(old + max);
    for (;;) {
        if (const int e = waitFor(s, POLLRDNORM, deadline)) {
            out.resize(old);
            return e;
        }
        const int n = ::recv(s, out.data() + old, chunk(max), 0);
        if (n > 0) {
            out.resize(old + static_cast<size_t>(n));
            return 0;
        }
        const int wsa = n < 0 ? WSAGetLastError() : 0;
        if (wsa == WSAEWOULDBLOCK)
            continue;
        out.resize(old);
        // The end of the stream, also after our own shutdown, reads as the peer having gone.
        return n == 0 || wsa == WSAESHUTDOWN ? code(std::errc::connection_reset) : errnoOf(wsa);
    }
}

void shutdownSocket(SocketHandle s)
{
    ::shutdown(socketOf(s), SD_BOTH);
}

void closeSocket(SocketHandle s)
{
    ::closesocket(socketOf(s));
}

} // namespace platform
