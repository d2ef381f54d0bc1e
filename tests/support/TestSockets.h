// Plain TCP sockets on 127.0.0.1 for the tests' own peers, on either system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A socket of either system's kind; kNoTestSocket when there is none.
using TestSocket = std::intptr_t;
constexpr TestSocket kNoTestSocket = -1;

// A socket listening on 127.0.0.1 on a port of its own, which goes into `port`.
TestSocket listenOnLoopback(int& port);
// The next connection, once one waits within `ms`; kNoTestSocket when none came.
TestSocket acceptWithin(TestSocket listener, int ms);
// A port on 127.0.0.1 that nothing listens on.
int unusedLoopbackPort();

// What one receive gives: the count, 0 at the end of the stream, negative on failure.
long receiveBytes(TestSocket s, char* buf, size_t size);
// Sends all of `bytes` (never with a SIGPIPE); false when the peer has gone.
bool sendBytes(TestSocket s, const std::string& bytes);
// Waits up to `ms` for the peer to end the connection, leaving data that arrives meanwhile for the
// next receive; false when it ended.
bool peerStaysFor(TestSocket s, int ms);
void shutdownBoth(TestSocket s);
void closeTestSocket(TestSocket s);
