#pragma once
// Loopback ports for tests.
//
// A port a test hands to the host program or the server is reserved so that
// nothing else can take its number before the server binds it:
// - it lies outside the kernel's ephemeral range
//   (/proc/sys/net/ipv4/ip_local_port_range), from which every client
//   connection (curl, the load test's hundreds of sockets) takes its own port;
// - it is reserved for the life of the test process by an exclusive lock on
//   a file named after it in kPortLockFolder, so that test processes running
//   at once (ctest -j) never take the same one (the Python tests lock the same
//   files);
// - no socket uses it when it is chosen (a bind check without address reuse:
//   no listener, so a service of the machine keeps its port, and no
//   connection of an earlier test lingering in TIME_WAIT); and it is never 8080.
#include <cstdint>
#include <netinet/in.h>
#include <utility>
#include <vector>

namespace testsupport {

// One folder for every test process on the machine, whatever TMPDIR each test
// sets; made sticky and writable for all, so that users share it. A user who
// cannot create files there uses kPortLockFolder + "-<uid>".
inline constexpr const char* kPortLockFolder = "/tmp/corvesta-test-ports";

// 127.0.0.1 (or `host`, as a 32-bit number) and `port`.
sockaddr_in LoopbackAddress(int port, uint32_t host = INADDR_LOOPBACK);

// The kernel's ephemeral ports, first and last (32768 and 60999 when the
// range cannot be read).
std::pair<int, int> EphemeralPorts();

// A port reserved for this process as described above. Throws when none is
// left: a test without its port cannot run, and never falls back on a fixed one.
int FreePort();

// `count` distinct ports, each as FreePort.
std::vector<int> FreePorts(size_t count);

// A connected loopback socket (close-on-exec, blocking), or -1.
int ConnectLoopback(int port);

// A port in use: a socket listening on every address at a reserved port, for
// as long as the object lives, so a server asked to start there cannot.
// Throws when it cannot listen.
class HeldPort {
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace testsupport
