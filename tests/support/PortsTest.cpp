// The tests' ports: outside the kernel's ephemeral range, never 8080, free
// when handed out, and never the same for two test processes asking at once.
#include "tests/support/Ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::EphemeralPorts;
using testsupport::FreePorts;

// A listening socket on the port as the server opens one (address reuse on,
// so a connection of an earlier test still in TIME_WAIT does not count), for
// the life of the object.
class Listener {
public:
    explicit Listener(int port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in addr = testsupport::LoopbackAddress(port, INADDR_ANY);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 1) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Listener() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

void ExpectUsable(const std::vector<int>& ports) {
    const auto [first, last] = EphemeralPorts();
    for (const int port : ports) {
        SCOPED_TRACE(port);
        EXPECT_GE(port, 1024);
        EXPECT_LE(port, 65535);
        EXPECT_TRUE(port < first || port > last) << "ephemeral " << first << "-" << last;
        EXPECT_NE(port, 8080);
    }
}

TEST(Ports, OutsideTheEphemeralRangeAndFreeToListenOn) {
    const auto [first, last] = EphemeralPorts();
    EXPECT_LE(first, last);
    const std::vector<int> ports = FreePorts(20);
    ExpectUsable(ports);
    EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), ports.size());
    for (const int port : ports)
        EXPECT_TRUE(Listener(port).ok()) << port;
}

// Processes released together each take ports while the others hold theirs:
// no port is handed to two of them, nor twice to one.
TEST(Ports, ProcessesAskingAtOnceGetDifferentPorts) {
    constexpr int kProcesses = 8;
    constexpr size_t kEach = 16;
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            close(results[0]);
            close(release[1]);
            char byte;
            if (read(go[0], &byte, 1) != 0) _exit(2); // the parent closes it: all start
            std::vector<int> ports;
            try {
                ports = FreePorts(kEach);
            } catch (...) {
                _exit(3);
            }
            if (write(results[1], ports.data(), ports.size() * sizeof(int)) !=
                static_cast<ssize_t>(ports.size() * sizeof(int)))
                _exit(4);
            close(results[1]);
            // Holds the ports until the parent has read everyone's.
            if (read(release[0], &byte, 1) != 0) _exit(5);
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    close(release[0]);
    close(go[1]);
    const std::vector<int> own = FreePorts(kEach);

    std::vector<int> ports(own);
    int port = 0;
    while (read(results[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port))
        ports.push_back(port);
    close(results[0]);
    close(release[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_EQ(ports.size(), (kProcesses + 1) * kEach);
    ExpectUsable(ports);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end())
        << "a port was handed out twice";
}

} // namespace
