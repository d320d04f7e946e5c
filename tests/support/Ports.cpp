#include "tests/support/Ports.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kFirstPort = 1024;
constexpr int kLastPort = 65535;
constexpr int kNeverUsed = 8080;

// The lock files this process holds: open for its whole life.
std::mutex g_mu;
std::vector<int> g_held;

// The lock folder, made when missing; empty when neither folder can be used.
std::string LockFolder() {
    const std::string shared = kPortLockFolder;
    if (::mkdir(shared.c_str(), 01777) == 0) ::chmod(shared.c_str(), 01777);
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::access(shared.c_str(), W_OK | X_OK) == 0)
        return shared;
    const std::string own = shared + "-" + std::to_string(::getuid());
    ::mkdir(own.c_str(), 0700);
    if (::lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return own;
    return {};
}

// True when no socket on any IPv4 address uses `port`: neither a listener nor
// a connection, not even one in TIME_WAIT, so that a test may bind it with or
// without address reuse.
bool Bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in addr = LoopbackAddress(port, INADDR_ANY);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Takes the lock of `port` for this process, then checks it is free; false
// (nothing held) when another process holds it or something listens there.
bool Reserve(const std::string& folder, int port) {
    const std::string path = folder + "/" + std::to_string(port);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Bindable(port)) {
        ::close(fd);
        return false;
    }
    g_held.push_back(fd);
    return true;
}

} // namespace

sockaddr_in LoopbackAddress(int port, uint32_t host) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(host);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

std::pair<int, int> EphemeralPorts() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 0, last = 0;
    if (in >> first >> last && first > 0 && first <= last) return {first, last};
    return {32768, 60999};
}

int FreePort() {
    const std::string folder = LockFolder();
    if (folder.empty()) throw std::runtime_error("no folder for the port locks");
    const auto [ephemeralFirst, ephemeralLast] = EphemeralPorts();
    std::vector<int> candidates;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        if ((port < ephemeralFirst || port > ephemeralLast) && port != kNeverUsed)
            candidates.push_back(port);
    if (candidates.empty()) throw std::runtime_error("every port lies in the ephemeral range");

    std::lock_guard lock(g_mu);
    // Processes start their search at different places, so they seldom meet.
    std::random_device seed;
    const size_t start = std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(seed);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const int port = candidates[(start + i) % candidates.size()];
        if (Reserve(folder, port)) return port;
    }
    throw std::runtime_error("no free loopback port");
}

std::vector<int> FreePorts(size_t count) {
    std::vector<int> ports;
    for (size_t i = 0; i < count; ++i)
        ports.push_back(FreePort());
    return ports;
}

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in addr = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

HeldPort::HeldPort() : m_port(FreePort()) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = LoopbackAddress(m_port, INADDR_ANY);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_fd, 4) != 0) {
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("cannot hold port " + std::to_string(m_port));
    }
}

HeldPort::~HeldPort() {
    ::close(m_fd);
}

} // namespace testsupport
