#include "platform/net/ConnectionSocket.h"

#include "platform/os/Syscalls.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

// What the socket and its remotes share. The socket enters its descriptors
// here while they are open and takes them out, under the lock, before it
// closes them.
struct ConnectionRemote::Shared {
    std::mutex lock;
    int fd = -1;   // the socket's descriptor while it is open
    int wake = -1; // the socket's wake descriptor once it allowed wakes
    bool endReceiving = false;
    bool shutBoth = false;

    void Wake() {
        const uint64_t one = 1;
        // A full counter already means "woken"; nothing else can fail here.
        [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
    }
};

ConnectionRemote ConnectionRemote::Create() {
    ConnectionRemote remote;
    remote.m_shared = std::make_shared<Shared>();
    return remote;
}

bool ConnectionRemote::end_receiving() const {
    if (!m_shared) return false;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->endReceiving = true;
    const bool reached = m_shared->fd >= 0 && ::shutdown(m_shared->fd, SHUT_RD) == 0;
    // A wait that does not watch the input (see ConnectionSocket::wait)
    // learns of it through its wake, which finds the receiving ended.
    if (m_shared->wake >= 0) m_shared->Wake();
    return reached;
}

bool ConnectionRemote::wake() const {
    if (!m_shared) return false;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    if (m_shared->wake >= 0) {
        m_shared->Wake();
        return true;
    }
    m_shared->endReceiving = true;
    return m_shared->fd >= 0 && ::shutdown(m_shared->fd, SHUT_RD) == 0;
}

bool ConnectionRemote::shutdown_both() const {
    if (!m_shared) return false;
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->shutBoth = true;
    return m_shared->fd >= 0 && ::shutdown(m_shared->fd, SHUT_RDWR) == 0;
}

ConnectionSocket::ConnectionSocket(Descriptor fd, ConnectionRemote remote)
    : m_fd(std::move(fd)), m_remote(std::move(remote)) {
    if (!m_fd || !m_remote.m_shared) return;
    ConnectionRemote::Shared& shared = *m_remote.m_shared;
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.fd = m_fd.get();
    // Asked before this thread got here.
    if (shared.shutBoth)
        ::shutdown(m_fd.get(), SHUT_RDWR);
    else if (shared.endReceiving)
        ::shutdown(m_fd.get(), SHUT_RD);
}

ConnectionSocket::~ConnectionSocket() {
    release_descriptor();
}

void ConnectionSocket::release_descriptor() {
    if (m_remote.m_shared && (m_fd || m_wake)) {
        std::lock_guard<std::mutex> guard(m_remote.m_shared->lock);
        m_remote.m_shared->fd = -1;
        m_remote.m_shared->wake = -1;
    }
    m_fd.reset();
    m_wake.reset();
}

int64_t ConnectionSocket::receive(void* buffer, size_t size) {
    if (!m_fd || m_broken) return kBroken;
    if (m_read_ended) return kEnded;
    if (size == 0) return 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer, size, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
            m_read_ended = true;
            return kEnded;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        m_broken = true;
        return kBroken;
    }
}

namespace {
// Milliseconds for poll until `deadline`, rounded up so poll never returns
// before it; -1 without a deadline; 0 when it has passed.
int PollTimeout(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
} // namespace

ConnectionSocket::Wait ConnectionSocket::wait(Clock::time_point deadline, bool input) {
    // A receive answers at once.
    if (!m_fd || m_broken) return Wait::Ready;
    pollfd fds[2] = {{m_fd.get(), static_cast<short>(input ? POLLIN : 0), 0},
                     {m_wake.get(), POLLIN, 0}};
    const nfds_t count = m_wake ? 2 : 1;
    for (;;) {
        const int timeout = PollTimeout(deadline);
        const int n = ::poll(fds, count, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            m_broken = true;
            return Wait::Ready;
        }
        if (n == 0) {
            if (timeout >= 0 && Clock::now() >= deadline) return Wait::TimedOut;
            continue;
        }
        if (count == 2 && fds[1].revents) {
            uint64_t wakes;
            [[maybe_unused]] const ssize_t r = ::read(m_wake.get(), &wakes, sizeof wakes);
            return Wait::Woken;
        }
        return Wait::Ready;
    }
}

bool ConnectionSocket::allow_wakes() {
    if (m_wake) return true;
    if (!m_fd) return false;
    Descriptor wake(os::sys::Eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake) return false;
    m_wake = std::move(wake);
    if (m_remote.m_shared) {
        std::lock_guard<std::mutex> guard(m_remote.m_shared->lock);
        m_remote.m_shared->wake = m_wake.get();
    }
    return true;
}

bool ConnectionSocket::send(std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!m_fd || m_broken) return false;
        const ssize_t n =
            ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Room, or the error the next send reports.
            pollfd out{m_fd.get(), POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&out, 1, PollTimeout(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) return false;
            continue;
        }
        m_broken = true;
        return false;
    }
    return true;
}

void ConnectionSocket::shutdown_send() {
    if (m_fd && !m_broken) ::shutdown(m_fd.get(), SHUT_WR);
}

void ConnectionSocket::close_lingering(Clock::time_point deadline) {
    if (!m_fd) return;
    shutdown_send();
    // Small and on the stack: nearly every connection ends here, and mostly
    // finds nothing or a few bytes to drop.
    char sink[4 * 1024];
    bool more = !m_broken;
    while (more) {
        const Wait waited = wait(deadline);
        if (waited == Wait::TimedOut) break;
        if (waited == Wait::Woken) continue;
        // Up to a bound per wait, so a peer that never stops sending cannot
        // keep the deadline from being looked at.
        for (int i = 0; i < 64; ++i) {
            const int64_t n = receive(sink, sizeof sink);
            if (n > 0) continue;
            more = n == 0;
            break;
        }
    }
    close();
}

void ConnectionSocket::close_drained() {
    char sink[4 * 1024];
    for (int i = 0; i < 64 && receive(sink, sizeof sink) > 0; ++i) {
    }
    close();
}

void ConnectionSocket::close() {
    release_descriptor();
}

} // namespace net
