#pragma once
// One accepted stream connection, served by the thread that owns it (a
// connection's own thread) with waits that block that thread: receive what
// waits, wait for more with a deadline, send, half-close, a lingering close.
// No event loop and no descriptor of its own beyond the socket, until the
// owner asks to be woken by other threads.
//
// Threads. The owner makes, uses and destroys the socket; every operation of
// `ConnectionSocket` belongs to it. Other threads reach the connection only
// through a `ConnectionRemote`: to end its receiving (a release), to wake the
// owner's wait (work handed over), or to end both directions (a stop that
// waited long enough). A remote never touches a descriptor after the socket
// closed it, so it cannot hit a reused number.
//
// Errors. A receive or send error breaks the connection: later receives and
// sends fail at once, and only `close` is left to do. Never raises SIGPIPE.
#include "platform/net/Descriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace net {

using Clock = std::chrono::steady_clock;

// The receive size for callers' buffers: large enough that a fast upload
// takes few system calls. Callers that serve many connections share their
// buffers (a buffer is needed only while received bytes are handled).
inline constexpr size_t kReceiveSize = 256 * 1024;

// What other threads hold of a connection. Made empty by the owner of the
// accepted descriptor before a connection thread adopts it; a socket that
// adopts it with a request already made carries the request out at once.
// Copies share one state. Any thread.
class ConnectionRemote {
public:
    static ConnectionRemote Create();

    // Ends the receiving direction: the owner's wait returns at once, and its
    // receives find the end of the stream once the bytes already there are
    // read. Answers whether an open socket was reached.
    bool end_receiving() const;
    // Wakes the owner's current or next wait, which answers Woken. Meant for
    // an owner that allowed wakes; for any other it ends receiving instead,
    // which wakes a wait all the same.
    bool wake() const;
    // Ends both directions: a send waiting for room fails as well. Answers
    // whether an open socket was reached.
    bool shutdown_both() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    friend class ConnectionSocket;
};

class ConnectionSocket {
public:
    enum class Wait {
        Ready,    // bytes, the end of the stream or an error wait to be received
        Woken,    // the remote woke the wait
        TimedOut, // the deadline passed
    };
    // What `receive` answers besides a count.
    static constexpr int64_t kEnded = -1;  // the peer ended its stream (or receiving was ended)
    static constexpr int64_t kBroken = -2; // a socket error: the connection is broken

    // Owner's thread. Adopts an accepted descriptor that is non-blocking and
    // close-on-exec already, as ListeningSocket hands them out (no system
    // call is made). A given remote refers to this socket until it closes.
    explicit ConnectionSocket(Descriptor fd, ConnectionRemote remote = {});
    // Closes at once.
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // Copies up to `size` waiting bytes into `buffer` without waiting.
    // Answers the count; 0 when nothing waits; kEnded once the peer ended
    // its stream (and from then on); kBroken on an error, or when closed.
    int64_t receive(void* buffer, size_t size);

    // Waits until something waits to be received (Ready: bytes, the end of
    // the stream, a reset or an error), the remote wakes it, or `deadline`
    // passes (Clock::time_point::max() waits without one). With `input`
    // false the bytes and the end of the stream are not waited for, only a
    // wake, a reset or an error: for a connection whose peer ended its
    // stream already, whose input would read as ready for ever.
    Wait wait(Clock::time_point deadline, bool input = true);

    // Lets the remote wake `wait` (Woken) without ending receiving: makes the
    // one descriptor that takes. False when it cannot be made; the remote's
    // wakes then end receiving.
    bool allow_wakes();

    // Sends every byte, waiting for room until `deadline`. False when the
    // deadline passed first (the connection stays as it is), or on an error
    // (the connection is broken).
    bool send(std::string_view bytes, Clock::time_point deadline);

    // Ends the sending direction once what was sent is out. Receiving goes on.
    void shutdown_send();

    // The lingering close: ends the sending direction, then reads and drops
    // what the peer still sends until it ends its stream, receiving was
    // ended, an error, or `deadline`; then closes. So the peer reads the
    // whole answer even when it still sends (closing over unread bytes would
    // reset the connection and could destroy the answer in flight).
    void close_lingering(Clock::time_point deadline);

    // For a peer that has sent everything it meant to: reads and drops what
    // already arrived, without waiting, then closes. The close then ends the
    // connection in order (a byte left unread would turn it into a reset,
    // which can destroy the answer in flight), and nothing waits for the
    // peer to close its side.
    void close_drained();

    // Closes at once; bytes not yet read are dropped.
    void close();

    bool open() const { return static_cast<bool>(m_fd); }
    // A receive or send failed.
    bool broken() const { return m_broken; }
    // The peer ended its stream (a receive answered kEnded).
    bool read_ended() const { return m_read_ended; }

private:
    void release_descriptor();

    Descriptor m_fd;
    Descriptor m_wake; // after allow_wakes
    ConnectionRemote m_remote;
    bool m_broken = false;
    bool m_read_ended = false;
};

} // namespace net
