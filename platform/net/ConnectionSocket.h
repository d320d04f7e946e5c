#pragma once
// One connected stream socket on an event loop: raw receive, buffered send,
// half-close and a lingering close.
//
// Made, used and destroyed on the thread of the loop it is given (a
// connection's own thread); every event runs there, from that loop's passes.
// Other threads reach it only by posting to that loop.
//
// Events:
// - `on_data_available`: bytes (or the end of the stream) wait to be read. The
//   handler calls `receive`, once or more; an event whose handler reads
//   nothing comes again on the next pass while the bytes wait.
// - `on_change_state`, then `on_session_closed`: the connection ended, in
//   whatever way (the peer closed, a receive or send error, `close`, the end
//   of a lingering close). The closed event comes exactly once, from a later
//   pass, never from inside a call of this class; by then the descriptor is
//   closed and no longer watched. Destroying the object sends no event.
//
// What a handler throws is caught and logged by the loop.
#include "platform/loop/EventLoop.h"
#include "platform/net/Descriptor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace net {

// The receive size for callers' buffers: large enough that a fast upload
// takes few system calls. Callers that serve many connections share their
// buffers (a buffer is needed only while a receive is handled).
inline constexpr size_t kReceiveSize = 256 * 1024;

// Lets another thread (the host's, when a stop has waited long enough) end
// both directions of a connection that belongs to a connection thread, so
// that thread sees its socket close and ends. Made empty by the owner before
// the connection thread adopts the descriptor, then handed to the socket.
// Never touches a descriptor after its socket closed it, so it cannot hit a
// reused number. Copies share one state; any thread.
class ShutdownHandle {
public:
    static ShutdownHandle Create();
    // Ends both directions when the socket is open; when no socket adopted
    // it yet, the socket that does shuts it at once. Answers whether an open
    // socket was shut.
    bool shutdown_both() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    friend class ConnectionSocket;
};

class ConnectionSocket {
public:
    // The default bound of the lingering close.
    static constexpr std::chrono::milliseconds kDefaultLinger{2000};

    // Loop's thread. Adopts a connected descriptor (as accepted): makes it
    // non-blocking and close-on-exec, notes the peer, watches for input;
    // the state is Connected. A descriptor that is not a usable socket gives
    // the state Closed and a closed event carrying the error. A given
    // shutdown handle refers to this socket until it closes.
    ConnectionSocket(evloop::EventLoop& loop, Descriptor fd, ShutdownHandle handle = {});
    // Closes at once without any event.
    ~ConnectionSocket();
    ConnectionSocket(const ConnectionSocket&) = delete;
    ConnectionSocket& operator=(const ConnectionSocket&) = delete;

    // Copies up to `size` waiting bytes into `buffer`. Answers the count;
    // 0 when nothing waits or the peer ended the stream (then the connection
    // is closed and the closed event follows); negative on a socket error
    // (-errno; the connection is closed and the closed event carries it) or
    // when it is not Connected.
    int64_t receive(void* buffer, size_t size);
    // With half-close allowed, the end of the peer's stream does not close
    // the connection: `receive` answers 0, `read_ended` turns true, input is
    // no longer watched, and sending goes on until the owner closes (a
    // lingering close then ends as soon as its bytes are out). A connection
    // the peer resets still closes. Off by default.
    void set_half_close_allowed(bool allowed) { m_half_close_allowed = allowed; }
    // The peer ended its sending direction (half-close allowed only).
    bool read_ended() const { return m_read_ended; }

    // Bytes waiting to be read now; 0 when none or not connected.
    int64_t received_count() const;

    // Queues bytes and sends what the system takes at once; the rest goes out
    // as the socket drains, from the loop. False, and nothing queued, when
    // the connection is not Connected or sending was ended. A send error
    // closes the connection (closed event with the error). Never raises
    // SIGPIPE.
    bool send(std::string_view bytes);
    // Sends what the system takes now, without waiting. True when nothing
    // stays queued.
    bool flush();
    // Bytes queued and not yet taken by the system.
    size_t send_pending() const { return m_out.size() - m_out_offset; }

    // Ends the sending direction once every queued byte was sent (at once
    // when none is queued). Receiving goes on.
    void shutdown_send();

    // The lingering close: sends everything queued, ends the sending
    // direction, then reads and drops what the peer sends until it closes its
    // side or `bound` has passed since this call, then closes. The state is
    // Closing meanwhile (no data events); the closed event comes at the end.
    // So the peer reads the whole answer even when it still sends. No-op when
    // already Closing or Closed.
    void close_lingering(std::chrono::milliseconds bound = kDefaultLinger);

    // Closes at once (unsent bytes are dropped). The closed event follows.
    void close();

    SocketState state() const { return m_state; }
    // The peer as noted when the descriptor was adopted; kept after close.
    const std::string& peer_address() const { return m_peer_address; }
    uint32_t peer_number() const { return m_peer_number; }

    std::function<void()> on_data_available;
    std::function<void(SocketState old_state, SocketState new_state)> on_change_state;
    std::function<void(int error)> on_session_closed;

private:
    void on_ready(short revents);
    void drain_lingering();
    void send_some();
    void update_watch();
    void set_state(SocketState state, int error = 0);
    void finish(int error);
    // The peer's stream ended: closes, or keeps sending when half-close is allowed.
    void peer_stream_ended();
    void release_descriptor();

    evloop::EventLoop& m_loop;
    Descriptor m_fd;
    SocketState m_state = SocketState::Connected;
    std::string m_out;
    size_t m_out_offset = 0;
    bool m_shutdown_wanted = false;
    bool m_send_ended = false;
    bool m_peer_ended = false; // the peer closed its side (lingering close, or half-closed)
    bool m_half_close_allowed = false;
    bool m_read_ended = false; // half-closed by the peer while Connected
    bool m_received_in_event = false;
    std::string m_peer_address;
    uint32_t m_peer_number = 0;
    std::unique_ptr<evloop::Timer> m_linger;
    ShutdownHandle m_shutdown_handle;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace net
