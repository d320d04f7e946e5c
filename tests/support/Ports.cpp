#include "tests/support/Ports.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

sockaddr_in LoopbackAddress(int port, uint32_t host) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(host);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

std::vector<int> FreePorts(size_t count) {
    std::vector<int> fds, ports;
    bool ok = true;
    for (size_t i = 0; i < count && ok; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = LoopbackAddress(0);
        socklen_t len = sizeof addr;
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        if (fd >= 0) fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (const int fd : fds)
        ::close(fd);
    // A test without its port cannot run; it must not fall back on a fixed one.
    if (!ok) throw std::runtime_error("no free loopback port");
    return ports;
}

int FreePort() {
    return FreePorts(1).front();
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

} // namespace testsupport
