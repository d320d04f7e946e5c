#include "platform/net/ListeningSocket.h"

#include "platform/os/LogSink.h"
#include "platform/os/Syscalls.h"

#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace net {

ListeningSocket::ListeningSocket(evloop::EventLoop& loop) : m_loop(loop) {
    assert(loop.in_loop_thread());
}

ListeningSocket::~ListeningSocket() {
    if (m_fd) m_loop.unwatch(m_fd.get());
}

bool ListeningSocket::listen() {
    assert(m_loop.in_loop_thread());
    if (m_fd) return true;
    std::string where = m_address + ":" + std::to_string(m_port);
    auto fail = [&](const std::string& call, int error) {
        m_last_error = call + " " + where + ": " + std::strerror(error);
        return false;
    };
    if (m_port < 0 || m_port > 65535) return fail("listen", EINVAL);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::inet_pton(AF_INET, m_address.c_str(), &addr.sin_addr) != 1)
        return fail("inet_pton", EINVAL);

    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return fail("socket", errno);
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return fail("setsockopt SO_REUSEADDR", errno);
    // Set before listening, the size passes to every accepted connection with
    // a window scale chosen for it.
    if (m_receive_buffer > 0 && ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &m_receive_buffer,
                                             sizeof m_receive_buffer) != 0)
        return fail("setsockopt SO_RCVBUF", errno);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("bind", errno);
    if (::listen(fd.get(), m_backlog) != 0) return fail("listen", errno);

    m_last_error.clear();
    m_fd = std::move(fd);
    m_paused = false;
    take_spare();
    m_loop.watch(m_fd.get(), evloop::kReadable, [this](short revents) { on_ready(revents); });
    if (on_change_state)
        evloop::RunCaught("listener change-state handler",
                          [&] { on_change_state(SocketState::Closed, SocketState::Listening); });
    return true;
}

void ListeningSocket::close() {
    assert(m_loop.in_loop_thread());
    if (!m_fd) return;
    m_loop.unwatch(m_fd.get());
    if (m_resume) m_resume->stop();
    m_paused = false;
    m_fd.reset();
    m_spare.reset();
    if (on_change_state)
        evloop::RunCaught("listener change-state handler",
                          [&] { on_change_state(SocketState::Listening, SocketState::Closed); });
    if (on_session_closed)
        evloop::RunCaught("listener closed handler", [&] { on_session_closed(0); });
}

int ListeningSocket::local_port() const {
    if (!m_fd) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

namespace {
// The peer as dotted IPv4 text; "" for any other family. Formatted here, as
// the C library's formatter goes through printf, once per connection.
std::string PeerText(const sockaddr_storage& peer) {
    if (peer.ss_family != AF_INET) return {};
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr);
    char text[INET_ADDRSTRLEN];
    char* end = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFFu).ptr;
        if (shift > 0) *end++ = '.';
    }
    return std::string(text, end);
}
} // namespace

void ListeningSocket::on_ready(short) {
    for (int i = 0; i < kAcceptsPerPass && m_fd && !m_loop.quitting(); ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = os::sys::Accept(m_fd.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            Descriptor connection(fd);
            if (on_session_available)
                evloop::RunCaught("session-available handler", [&] {
                    on_session_available(std::move(connection), PeerText(peer));
                });
            continue; // a connection the handler did not keep is closed here
        }
        switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return;
        // The connection went away before it was taken, or a network error
        // that accept(2) passes on: the next one may be fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EPERM:
            continue;
        case EMFILE:
            if (refuse_with_spare()) continue;
            pause(EMFILE);
            return;
        default:
            // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM),
            // or something unexpected: the connection stays pending, so
            // retrying at once would spin.
            pause(errno);
            return;
        }
    }
}

void ListeningSocket::take_spare() {
    if (!m_spare) m_spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool ListeningSocket::refuse_with_spare() {
    if (!m_spare) return false;
    m_spare.reset();
    int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        Descriptor connection(fd);
        os::Log("Out of descriptors: answering a connection with the spare one");
        if (on_session_refused)
            evloop::RunCaught("session-refused handler",
                              [&] { on_session_refused(std::move(connection)); });
    }
    take_spare();
    errno = error;
    return fd >= 0;
}

void ListeningSocket::pause(int error) {
    os::Log(std::string("accept4 failed: ") + std::strerror(error) + "; accepting again in " +
            std::to_string(m_backoff.count()) + " ms");
    // What resumes is armed before the watch ends: without memory for it the
    // socket stays watched and the next pass tries again, never left unwatched
    // for good.
    if (!m_resume)
        m_resume = std::make_unique<evloop::Timer>([this] {
            // Watched again first: without memory for that, the timer stays
            // armed and tries again.
            if (m_fd)
                m_loop.watch(m_fd.get(), evloop::kReadable,
                             [this](short revents) { on_ready(revents); });
            m_resume->stop();
            m_paused = false;
        });
    m_resume->set_interval(m_backoff);
    m_resume->start();
    m_loop.unwatch(m_fd.get());
    m_paused = true;
}

} // namespace net
