#pragma once
// The listening socket: TCP over IPv4, on an event loop.
//
// Made, used and destroyed on one thread, the thread of the loop it is given
// (the server's listener thread); every event runs there, from that loop's
// passes.
//
// Each pass in which connections wait accepts all of them (up to a bound per
// pass against a flood), so one pass takes a burst at once; a quit of the
// loop ends the pass before the next accept, so the owner that quits the
// loop waits for one connection's handler at most, never for a burst. Each
// accepted connection is handed to `on_session_available` as a Descriptor,
// non-blocking and close-on-exec, with its peer's address as accept gave it
// (dotted IPv4 text, "" for another family); closed by itself unless the
// handler takes it.
//
// When the process runs out of descriptors, accept fails while the connection
// stays pending. The socket keeps one spare descriptor for that moment: it
// lets the spare go, takes the connection with it, hands it to
// `on_session_refused` (which answers it and lets it go), and takes the spare
// again. Without a spare, or when the system (or memory) runs out, poll would
// report the connection again at once: the socket then stops watching for a
// back-off period, logs one line, and tries again afterwards, instead of
// spinning its thread.
#include "platform/loop/EventLoop.h"
#include "platform/net/Descriptor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace net {

class ListeningSocket {
public:
    // The default back-off after running out of descriptors.
    static constexpr std::chrono::milliseconds kDefaultBackoff{200};
    // Connections accepted in one pass at most; the rest wait for the next.
    static constexpr int kAcceptsPerPass = 1024;

    // The calling thread must be the loop's thread.
    explicit ListeningSocket(evloop::EventLoop& loop);
    // Closes without any event.
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Settings taken by the next `listen`. The address is dotted IPv4 text
    // ("0.0.0.0" by default, every interface); port 0 asks the system for a
    // free one. The backlog goes to the system as given (it caps it).
    void set_address(std::string address) { m_address = std::move(address); }
    void set_port(int64_t port) { m_port = port; }
    void set_backlog(int32_t backlog) { m_backlog = backlog; }
    void set_backoff(std::chrono::milliseconds backoff) { m_backoff = backoff; }
    // The receive buffer of every accepted connection, in bytes (SO_RCVBUF,
    // which the system doubles and caps); 0 (the default) leaves the system's
    // own, which grows with the connection.
    void set_receive_buffer(int32_t bytes) { m_receive_buffer = bytes; }

    // Makes the socket (SO_REUSEADDR, non-blocking, close-on-exec), binds it
    // and listens. True: the state is Listening, the change-state event has
    // run (Closed -> Listening) before this returns, and the loop watches it.
    // Already listening: true, nothing changes. False: nothing is kept, the
    // state stays Closed, no event runs, and `last_error` names the failing
    // call and the address ("bind 0.0.0.0:8081: Address already in use");
    // a port outside 0..65535 or an address that is not dotted IPv4 fails
    // before any call.
    bool listen();

    // Stops watching and closes. When it was listening, the change-state event
    // (Listening -> Closed) and then the closed event (error 0) run before
    // this returns. Closed already: nothing happens.
    void close();

    SocketState state() const { return m_fd ? SocketState::Listening : SocketState::Closed; }
    // The port actually bound (useful after port 0); 0 when not listening.
    int local_port() const;
    const std::string& last_error() const { return m_last_error; }
    // True while accepting is suspended after running out of descriptors.
    bool accepting_paused() const { return m_paused; }

    // Events. A handler may close (but not destroy) the socket; what a
    // handler throws is caught and logged.
    std::function<void(Descriptor connection, const std::string& peer)> on_session_available;
    std::function<void(SocketState old_state, SocketState new_state)> on_change_state;
    std::function<void(int error)> on_session_closed;
    // A connection taken with the spare descriptor: the handler may send a
    // short answer without waiting; the connection is closed when it returns.
    std::function<void(Descriptor connection)> on_session_refused;

private:
    void on_ready(short revents);
    void pause(int error);
    // Takes one pending connection with the spare descriptor; false when
    // there is no spare or nothing could be taken.
    bool refuse_with_spare();
    void take_spare();

    evloop::EventLoop& m_loop;
    Descriptor m_fd;
    Descriptor m_spare; // held while listening, for answering when descriptors run out
    std::string m_address = "0.0.0.0";
    int64_t m_port = 0;
    int32_t m_backlog = 5;
    int32_t m_receive_buffer = 0;
    std::chrono::milliseconds m_backoff = kDefaultBackoff;
    std::string m_last_error;
    bool m_paused = false;
    std::unique_ptr<evloop::Timer> m_resume;
};

} // namespace net
