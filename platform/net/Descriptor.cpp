#include "platform/net/Descriptor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

void Descriptor::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

const char* StateName(SocketState state) {
    switch (state) {
    case SocketState::Closed:
        return "closed";
    case SocketState::Listening:
        return "listening";
    case SocketState::Connected:
        return "connected";
    case SocketState::Closing:
        return "closing";
    }
    return "?";
}

bool SendAndClose(Descriptor fd, std::string_view bytes) {
    if (!fd) return false;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    bool whole = false;
    ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    whole = n >= 0 && static_cast<size_t>(n) == bytes.size();
    ::shutdown(fd.get(), SHUT_WR);
    // Unread bytes at close would turn the close into a reset that can destroy
    // the answer in flight; drop what already arrived (never waiting).
    char sink[4096];
    for (int i = 0; i < 16; ++i)
        if (::recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) break;
    return whole;
}

namespace {
bool PeerV4(int fd, sockaddr_in& peer) {
    sockaddr_storage any{};
    socklen_t len = sizeof any;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&any), &len) != 0) return false;
    if (any.ss_family != AF_INET) return false;
    peer = *reinterpret_cast<sockaddr_in*>(&any);
    return true;
}
} // namespace

std::string PeerAddress(int fd) {
    sockaddr_in peer{};
    if (!PeerV4(fd, peer)) return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) return {};
    return text;
}

uint32_t PeerNumber(int fd) {
    sockaddr_in peer{};
    if (!PeerV4(fd, peer)) return 0;
    return ntohl(peer.sin_addr.s_addr);
}

} // namespace net
