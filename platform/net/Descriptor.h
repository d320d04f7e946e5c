#pragma once
// Socket descriptors: single ownership, the listener's states and the
// one-shot refusal. Tests make an accept fail through the OS layer's call
// table (platform/os/Syscalls.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace net {

// The one owner of an open descriptor; closes it when destroyed. Handing an
// accepted connection around as a Descriptor means that whoever fails to
// take it over (a thread that cannot be made) closes it without trying.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the one held (if any) and holds `fd`.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// States the sockets report through their change-state events.
enum class SocketState {
    Closed,    // no descriptor
    Listening, // a listening socket that accepts
};
const char* StateName(SocketState state);

// Any thread; never blocks. Sends `bytes` with one non-blocking send, ends
// the sending direction, reads and drops what the peer already sent (so the
// close does not reset the connection over unread bytes), and closes. For
// refusing a connection from a thread that must not wait on a socket. True
// when the whole text was taken by the system; the descriptor is closed
// either way.
bool SendAndClose(Descriptor fd, std::string_view bytes);

} // namespace net
