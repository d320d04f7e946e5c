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

} // namespace net
