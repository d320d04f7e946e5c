#include "platform/net/ConnectionSocket.h"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace net {

struct ShutdownHandle::Shared {
    std::mutex lock;
    int fd = -1; // the adopting socket's descriptor while it is open
    bool requested = false;
};

ShutdownHandle ShutdownHandle::Create() {
    ShutdownHandle handle;
    handle.m_shared = std::make_shared<Shared>();
    return handle;
}

bool ShutdownHandle::shutdown_both() const {
    if (!m_shared) return false;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->requested = true;
    return m_shared->fd >= 0 && ::shutdown(m_shared->fd, SHUT_RDWR) == 0;
}

ConnectionSocket::ConnectionSocket(evloop::EventLoop& loop, Descriptor fd, ShutdownHandle handle)
    : m_loop(loop), m_fd(std::move(fd)), m_shutdown_handle(std::move(handle)) {
    assert(loop.in_loop_thread());
    int error = 0;
    int type = 0;
    socklen_t len = sizeof type;
    if (!m_fd) {
        error = EBADF;
    } else if (::getsockopt(m_fd.get(), SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        error = errno; // ENOTSOCK, EBADF
    } else {
        int flags = ::fcntl(m_fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK) != 0 ||
            ::fcntl(m_fd.get(), F_SETFD, FD_CLOEXEC) != 0)
            error = errno;
    }
    if (error) {
        finish(error);
        return;
    }
    m_peer_address = PeerAddress(m_fd.get());
    m_peer_number = PeerNumber(m_fd.get());
    if (m_shutdown_handle.m_shared) {
        std::lock_guard<std::mutex> guard(m_shutdown_handle.m_shared->lock);
        m_shutdown_handle.m_shared->fd = m_fd.get();
        // Asked before this thread got here: the loop then sees the end at once.
        if (m_shutdown_handle.m_shared->requested) ::shutdown(m_fd.get(), SHUT_RDWR);
    }
    m_loop.watch(m_fd.get(), evloop::kReadable, [this](short revents) { on_ready(revents); });
}

ConnectionSocket::~ConnectionSocket() {
    release_descriptor();
    // Notices still queued find the token gone and do nothing.
    m_alive.reset();
}

void ConnectionSocket::set_state(SocketState state, int error) {
    SocketState old = m_state;
    if (old == state) return;
    m_state = state;
    // Events come from the loop, never from inside the call that caused them,
    // so a handler that releases the connection cannot pull the socket from
    // under a caller still inside it.
    std::weak_ptr<bool> alive = m_alive;
    m_loop.post([this, alive, old, state, error] {
        if (alive.expired()) return;
        if (on_change_state)
            evloop::RunCaught("connection change-state handler",
                              [&] { on_change_state(old, state); });
        if (state == SocketState::Closed && !alive.expired() && on_session_closed)
            evloop::RunCaught("connection closed handler", [&] { on_session_closed(error); });
    });
}

void ConnectionSocket::finish(int error) {
    if (m_state == SocketState::Closed) return;
    if (m_linger) m_linger->stop();
    release_descriptor();
    m_out.clear();
    m_out_offset = 0;
    set_state(SocketState::Closed, error);
}

void ConnectionSocket::release_descriptor() {
    if (!m_fd) return;
    m_loop.unwatch(m_fd.get());
    if (m_shutdown_handle.m_shared) {
        std::lock_guard<std::mutex> guard(m_shutdown_handle.m_shared->lock);
        m_shutdown_handle.m_shared->fd = -1;
    }
    m_fd.reset();
}

void ConnectionSocket::update_watch() {
    if (!m_fd) return;
    short events = 0;
    if ((m_state == SocketState::Connected && !m_read_ended) ||
        (m_state == SocketState::Closing && !m_peer_ended))
        events |= evloop::kReadable;
    if (send_pending() > 0) events |= evloop::kWritable;
    m_loop.set_events(m_fd.get(), events);
}

void ConnectionSocket::on_ready(short revents) {
    if (m_state == SocketState::Closed) return;
    if (revents & POLLNVAL) {
        finish(EBADF);
        return;
    }
    if (send_pending() > 0) {
        send_some();
        if (m_state == SocketState::Closed) return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR))) return;
    if (m_state == SocketState::Closing) {
        drain_lingering();
        return;
    }
    if (revents & POLLERR) {
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(m_fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error) {
            finish(error);
            return;
        }
    }
    if (m_read_ended) {
        // Input is no longer watched: a hang-up here means the peer is gone.
        if (revents & (POLLHUP | POLLERR)) finish(0);
        return;
    }
    if (!on_data_available) {
        // Nobody reads: drop the bytes rather than spin on them.
        char sink[4096];
        while (m_state == SocketState::Connected && receive(sink, sizeof sink) > 0) {
        }
        return;
    }
    m_received_in_event = false;
    evloop::RunCaught("data-available handler", [&] { on_data_available(); });
    if (m_state != SocketState::Connected || m_received_in_event) return;
    // The handler read nothing: notice the end of the stream here, or the
    // next pass would report it again and again.
    char probe;
    ssize_t n = ::recv(m_fd.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        peer_stream_ended();
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        finish(errno);
}

void ConnectionSocket::peer_stream_ended() {
    if (!m_half_close_allowed) {
        finish(0);
        return;
    }
    m_read_ended = true;
    m_peer_ended = true;
    update_watch();
}

int64_t ConnectionSocket::receive(void* buffer, size_t size) {
    if (m_state != SocketState::Connected) return -ENOTCONN;
    m_received_in_event = true;
    if (size == 0 || m_read_ended) return 0;
    for (;;) {
        ssize_t n = ::recv(m_fd.get(), buffer, size, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
            peer_stream_ended();
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        int error = errno;
        finish(error);
        return -error;
    }
}

int64_t ConnectionSocket::received_count() const {
    if (m_state != SocketState::Connected) return 0;
    int count = 0;
    if (::ioctl(m_fd.get(), FIONREAD, &count) != 0) return 0;
    return count;
}

bool ConnectionSocket::send(std::string_view bytes) {
    if (m_state != SocketState::Connected || m_shutdown_wanted) return false;
    m_out.append(bytes.data(), bytes.size());
    send_some();
    return true;
}

bool ConnectionSocket::flush() {
    if (m_state != SocketState::Closed) send_some();
    return send_pending() == 0;
}

void ConnectionSocket::send_some() {
    while (send_pending() > 0) {
        ssize_t n = ::send(m_fd.get(), m_out.data() + m_out_offset, send_pending(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_out_offset += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        finish(n < 0 ? errno : EIO);
        return;
    }
    if (send_pending() == 0) {
        m_out.clear();
        m_out_offset = 0;
        if (m_shutdown_wanted && !m_send_ended) {
            ::shutdown(m_fd.get(), SHUT_WR);
            m_send_ended = true;
        }
        if (m_state == SocketState::Closing && m_peer_ended) {
            finish(0);
            return;
        }
    } else if (m_out_offset > m_out.size() / 2) {
        m_out.erase(0, m_out_offset); // keep the queue from growing at its front
        m_out_offset = 0;
    }
    update_watch();
}

void ConnectionSocket::shutdown_send() {
    if (m_state != SocketState::Connected || m_shutdown_wanted) return;
    m_shutdown_wanted = true;
    send_some();
}

void ConnectionSocket::close_lingering(std::chrono::milliseconds bound) {
    if (m_state != SocketState::Connected) return;
    assert(evloop::EventLoop::Current() == &m_loop);
    set_state(SocketState::Closing);
    m_shutdown_wanted = true;
    if (!m_linger) m_linger = std::make_unique<evloop::Timer>([this] { finish(0); });
    m_linger->set_interval(bound);
    m_linger->start();
    send_some();
}

void ConnectionSocket::drain_lingering() {
    // Small and on the stack: nearly every connection ends with a lingering
    // close, which mostly finds nothing or a few bytes to drop.
    char sink[4 * 1024];
    for (int i = 0; i < 64; ++i) {
        ssize_t n = ::recv(m_fd.get(), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) {
            // The peer is done sending; it may still be reading what we send.
            m_peer_ended = true;
            if (send_pending() == 0)
                finish(0);
            else
                update_watch();
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) finish(errno);
        return;
    }
}

void ConnectionSocket::close() {
    finish(0);
}

} // namespace net
