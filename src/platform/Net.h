// TCP connections to this machine's loopback address: the browser's debugging sockets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A connected socket of this layer, wide enough for every system's own handle.
enum class SocketHandle : std::uintptr_t { None = UINTPTR_MAX };

// Failures are reported as the C library's error numbers (std::errc), whichever system the
// socket calls report in, so that the same failure carries the same number and text.

// Connects to 127.0.0.1 on `port`. The socket (not inherited by child processes), or None with
// the error number in `err`.
SocketHandle connectLoopback(int port, int& err);

// Sends all of `size` bytes within `timeoutMs`. 0, or the error number: timed_out when the peer
// stops reading, broken_pipe or connection_reset when it has gone (never a SIGPIPE).
int sendAll(SocketHandle s, const char* data, size_t size, int timeoutMs);

// Waits up to `timeoutMs` for bytes and appends what one read gives (at most `max`) to `out`.
// 0, or the error number: timed_out when nothing came, connection_reset when the peer has closed.
int receiveSome(SocketHandle s, std::string& out, size_t max, int timeoutMs);

// Ends both directions at once, so that later reads see the end and later sends fail.
void shutdownSocket(SocketHandle s);

void closeSocket(SocketHandle s);

} // namespace platform
