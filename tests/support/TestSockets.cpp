/*
 * Gives the tests one set of socket calls over Winsock and POSIX. The block at the top maps the
 * differing types, flags and poll calls to shared names, and the functions below turn a TestSocket
 * into the native handle at the moment of use. Apart from Winsock's one-time start no state is
 * kept here: the caller owns the handles it gets and must close them.
 */
#include "TestSockets.h"

#include <algorithm>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr int kNoSignal = 0;
constexpr int kNoInherit = 0; // Winsock's sockets are not inherited by the processes a test starts
using IoSize = int;
bool startSockets()
{
    // A function-local static runs its initializer once even when several threads arrive together,
    // so Winsock starts a single time per process and later calls reuse the result.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
int closeNative(Native s)
{
    return closesocket(s);
}
int pollNative(pollfd* p, int ms)
{
    return WSAPoll(p, 1, ms);
}
constexpr short kReadable = POLLRDNORM;
#else
using Native = int;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kNoInherit = SOCK_CLOEXEC; // no browser a test starts keeps a peer's port
using IoSize = size_t;
bool startSockets()
{
    return true;
}
int closeNative(Native s)
{
    return close(s);
}
int pollNative(pollfd* p, int ms)
{
    return poll(p, 1, ms);
}
constexpr short kReadable = POLLIN;
#endif

Native native(TestSocket s)
{
    return static_cast<Native>(s);
}

// A socket bound to 127.0.0.1 on a port of the system's choosing.
TestSocket boundOnLoopback(int& port)
{
    if (!startSockets())
        return kNoTestSocket;
    const Native s = socket(AF_INET, SOCK_STREAM | kNoInherit, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed sin_port asks bind for a free port, so getsockname has to follow to learn which
    // one was given.
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        closeNative(s);
        return kNoTestSocket;
    }
    port = ntohs(a.sin_port);
    return static_cast<TestSocket>(s);
}

bool readableWithin(TestSocket s, int ms)
{
    pollfd p{};
    p.fd = native(s);
    p.events = kReadable;
    // A closed or failed connection counts as readable too, so the accept or recv that follows
    // reports it; a timeout (0) and a failed poll (negative) both give false.
    return pollNative(&p, ms) > 0;
}

} // namespace

TestSocket listenOnLoopback(int& port)
{
    const TestSocket s = boundOnLoopback(port);
    if (s != kNoTestSocket && listen(native(s), 128) != 0) {
        closeNative(native(s));
        return kNoTestSocket;
    }
    return s;
}

TestSocket acceptWithin(TestSocket listener, int ms)
{
    if (!readableWithin(listener, ms))
        return kNoTestSocket;
#ifdef _WIN32
    const Native c = accept(native(listener), nullptr, nullptr);
    return c == INVALID_SOCKET ? kNoTestSocket : static_cast<TestSocket>(c);
#else
    const Native c = accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? kNoTestSocket : static_cast<TestSocket>(c);
#endif
}

int unusedLoopbackPort()
{
    int port = 0;
    const TestSocket s = boundOnLoopback(port);
    closeTestSocket(s);
    return port;
}

long receiveBytes(TestSocket s, char* buf, size_t size)
{
    return static_cast<long>(recv(native(s), buf, static_cast<IoSize>(size), 0));
}

bool sendBytes(TestSocket s, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take less than it was offered: of 10 bytes a first call may take 6, and the
        // next then starts at offset 6 with 4 left.
        const long n = static_cast<long>(
            send(native(s), bytes.data() + done, static_cast<IoSize>(bytes.size() - done), kNoSignal));
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool peerStaysFor(TestSocket s, int ms)
{
#ifdef _WIN32
    // No event for the peer's end alone: look at what is there without taking it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        if (readableWithin(s, static_cast<int>(left))) {
            char c;
            if (recv(native(s), &c, 1, MSG_PEEK) <= 0)
                return false;
            // Bytes left unread keep the socket readable, so without this pause the loop would
            // spin; with 4 ms left it sleeps 4, otherwise at most 10.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
#else
    // Only the peer's end wakes this; data that arrives meanwhile stays for the next read.
    pollfd p{native(s), POLLRDHUP, 0};
    // poll gives 0 when the time ran out with the peer still there; POLLERR and POLLHUP are
    // reported unasked, so a broken connection also gives false.
    return poll(&p, 1, ms) == 0;
#endif
}

void shutdownBoth(TestSocket s)
{
#ifdef _WIN32
    shutdown(native(s), SD_BOTH);
#else
    shutdown(native(s), SHUT_RDWR);
#endif
}

void closeTestSocket(TestSocket s)
{
    if (s != kNoTestSocket)
        closeNative(native(s));
}
