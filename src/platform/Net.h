// TCP connections to this machine's loopback address: the browser's debugging sockets.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Connects to 127.0.0.1 on `port`. The socket (close-on-exec), or -1 with the errno in `err`.
int connectLoopback(int port, int& err);

// Sends all of `size` bytes within `timeoutMs`. 0, or the errno: ETIMEDOUT when the peer stops
// reading, EPIPE when it has gone (never a SIGPIPE).
int sendAll(int fd, const char* data, size_t size, int timeoutMs);

// Waits up to `timeoutMs` for bytes and appends what one read gives (at most `max`) to `out`.
// 0, or the errno: ETIMEDOUT when nothing came, ECONNRESET when the peer has closed.
int receiveSome(int fd, std::string& out, size_t max, int timeoutMs);

// Ends both directions at once, so that later reads see the end and later sends fail.
void shutdownSocket(int fd);

void closeSocket(int fd);

} // namespace platform
