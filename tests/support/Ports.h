#pragma once
// Loopback ports for tests: taken by binding 127.0.0.1:0, never a fixed one.
#include <cstdint>
#include <netinet/in.h>
#include <vector>

namespace testsupport {

// 127.0.0.1 (or `host`, as a 32-bit number) and `port`.
sockaddr_in LoopbackAddress(int port, uint32_t host = INADDR_LOOPBACK);

// A port that was free a moment ago: bound on loopback, read, closed.
int FreePort();

// `count` distinct ports that were free a moment ago: all held until every one
// is known, then closed.
std::vector<int> FreePorts(size_t count);

// A connected loopback socket (close-on-exec, blocking), or -1.
int ConnectLoopback(int port);

} // namespace testsupport
