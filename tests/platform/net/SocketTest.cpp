#include "platform/loop/Thread.h"
#include "platform/net/ConnectionSocket.h"
#include "platform/net/ListeningSocket.h"
#include "platform/os/Syscalls.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace net;
using namespace std::chrono_literals;
using evloop::EventLoop;

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the listing's own descriptor
}

// A blocking client connected to 127.0.0.1:port.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer ends the stream; answers the bytes, or sets `error`.
std::string ReadToEnd(int fd, int* error = nullptr) {
    std::string all;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            all.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (error) *error = n < 0 ? errno : 0;
        return all;
    }
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return s;
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override { m_baseline = OpenDescriptors(); }
    void TearDown() override {
        os::sys::Reset();
        loop.process_messages();
        EXPECT_EQ(OpenDescriptors(), m_baseline) << "descriptor leak";
    }

    // Pumps until `done` holds; the bound only stops a broken test.
    template <class Pred> bool PumpUntil(Pred done) {
        auto give_up = evloop::Clock::now() + 20s;
        while (!done()) {
            if (evloop::Clock::now() > give_up) return false;
            loop.process_messages(10);
        }
        return true;
    }

    // A listener on 127.0.0.1 with a free port.
    void Listen(ListeningSocket& listener, int backlog = 128) {
        listener.set_address("127.0.0.1");
        listener.set_port(0);
        listener.set_backlog(backlog);
        ASSERT_TRUE(listener.listen()) << listener.last_error();
    }

    // A loopback connection: the accepted side and a blocking client.
    std::pair<Descriptor, int> TcpPair() {
        ListeningSocket listener(loop);
        Descriptor accepted;
        listener.on_session_available = [&](Descriptor d) { accepted = std::move(d); };
        Listen(listener);
        int client = Connect(listener.local_port());
        EXPECT_TRUE(PumpUntil([&] { return bool(accepted); }));
        listener.close();
        return {std::move(accepted), client};
    }

    EventLoop loop;
    int m_baseline = 0;
};

// Records a connection's events.
struct Events {
    std::vector<std::string> seen;
    int closed = 0;
    int error = -1;
    std::string data;

    void attach(ConnectionSocket& s, bool read = true) {
        s.on_change_state = [this](SocketState a, SocketState b) {
            seen.push_back(std::string(StateName(a)) + ">" + StateName(b));
        };
        s.on_session_closed = [this](int e) {
            ++closed;
            error = e;
        };
        if (read)
            s.on_data_available = [this, &s] {
                char buf[kReceiveSize];
                int64_t n = s.receive(buf, sizeof buf);
                if (n > 0) data.append(buf, n);
            };
    }
};

} // namespace

TEST_F(NetTest, ListenerReportsStatesAndRefusesBadSettings) {
    ListeningSocket listener(loop);
    std::vector<std::string> events;
    listener.on_change_state = [&](SocketState a, SocketState b) {
        events.push_back(std::string(StateName(a)) + ">" + StateName(b));
    };
    listener.on_session_closed = [&](int e) { events.push_back("closed " + std::to_string(e)); };
    Listen(listener);
    int port = listener.local_port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(listener.state(), SocketState::Listening);
    EXPECT_TRUE(listener.listen()); // already listening: nothing changes
    EXPECT_EQ(listener.local_port(), port);

    struct Case {
        const char* address;
        int64_t port;
        std::string error;
    } cases[] = {
        {"127.0.0.1", port, "bind 127.0.0.1:" + std::to_string(port) + ": Address already in use"},
        {"127.0.0.1", 65536, "listen 127.0.0.1:65536: Invalid argument"},
        {"127.0.0.1", -1, "listen 127.0.0.1:-1: Invalid argument"},
        {"localhost", 0, "inet_pton localhost:0: Invalid argument"},
    };
    for (const auto& c : cases) {
        ListeningSocket other(loop);
        bool evented = false;
        other.on_change_state = [&](SocketState, SocketState) { evented = true; };
        other.set_address(c.address);
        other.set_port(c.port);
        EXPECT_FALSE(other.listen()) << c.address << " " << c.port;
        EXPECT_EQ(other.last_error(), c.error);
        EXPECT_EQ(other.state(), SocketState::Closed);
        EXPECT_FALSE(evented);
    }

    listener.close();
    listener.close(); // once only
    EXPECT_EQ(events,
              (std::vector<std::string>{"closed>listening", "listening>closed", "closed 0"}));
    EXPECT_EQ(listener.local_port(), 0);
}

TEST_F(NetTest, OnePumpAcceptsEveryPendingConnection) {
    ListeningSocket listener(loop);
    std::vector<Descriptor> accepted;
    listener.on_session_available = [&](Descriptor d) {
        int flags = fcntl(d.get(), F_GETFL);
        int fdflags = fcntl(d.get(), F_GETFD);
        EXPECT_TRUE(flags & O_NONBLOCK);
        EXPECT_TRUE(fdflags & FD_CLOEXEC);
        accepted.push_back(std::move(d));
    };
    Listen(listener);
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i)
        clients.push_back(Connect(listener.local_port()));
    // Connected means queued for accept; one pass takes them all.
    loop.process_messages(1000);
    EXPECT_EQ(accepted.size(), clients.size());
    for (int fd : clients)
        close(fd);
}

// The owner that quits the loop waits for the connection in hand, never for
// the rest of a burst.
TEST_F(NetTest, AQuitEndsTheAcceptPassBeforeTheNextAccept) {
    ListeningSocket listener(loop);
    std::vector<Descriptor> accepted;
    listener.on_session_available = [&](Descriptor d) {
        accepted.push_back(std::move(d));
        loop.quit();
    };
    Listen(listener);
    std::vector<int> clients;
    for (int i = 0; i < 10; ++i)
        clients.push_back(Connect(listener.local_port()));
    loop.process_messages(1000);
    EXPECT_EQ(accepted.size(), 1u);
    for (int fd : clients)
        close(fd);
}

TEST_F(NetTest, ConnectionsTheHandlerDoesNotKeepAreClosed) {
    // A handler that fails to hand the connection on (a thread that cannot be
    // made) lets the descriptor go, or throws: either way it is closed.
    ListeningSocket listener(loop);
    int calls = 0;
    listener.on_session_available = [&](Descriptor) {
        if (++calls % 2) throw std::runtime_error("no thread");
    };
    Listen(listener);
    int a = Connect(listener.local_port()), b = Connect(listener.local_port());
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
    int error = -1;
    EXPECT_EQ(ReadToEnd(a, &error), "");
    EXPECT_EQ(ReadToEnd(b, &error), "");
    close(a);
    close(b);
}

TEST_F(NetTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    ListeningSocket listener(loop);
    int accepted = 0;
    listener.on_session_available = [&](Descriptor) { ++accepted; };
    listener.set_backoff(1h);
    Listen(listener);
    // The system's table is full: nothing can be taken, so accepting pauses.
    for (int error : {ENFILE, ENOMEM}) {
        os::sys::Fail(os::sys::Call::Accept, error);
        int client = Connect(listener.local_port());
        loop.process_messages(1000);
        EXPECT_TRUE(listener.accepting_paused());
        // The connection still waits, but the loop has nothing to do.
        EXPECT_FALSE(loop.process_messages(0));
        EXPECT_EQ(accepted, 0);
        // Closing ends the pause; listening again accepts at once.
        listener.close();
        EXPECT_FALSE(listener.accepting_paused());
        close(client);
        ASSERT_TRUE(listener.listen());
    }

    // After the back-off the pending connection is taken.
    listener.set_backoff(1ms);
    os::sys::Fail(os::sys::Call::Accept, ENFILE);
    int client = Connect(listener.local_port());
    ASSERT_TRUE(PumpUntil([&] { return accepted == 1; }));
    EXPECT_FALSE(listener.accepting_paused());
    close(client);
}

TEST_F(NetTest, OutOfDescriptorsTheSpareOneAnswersTheConnection) {
    ListeningSocket listener(loop);
    int accepted = 0, refused = 0;
    listener.on_session_available = [&](Descriptor) { ++accepted; };
    listener.on_session_refused = [&](Descriptor connection) {
        ++refused;
        SendAndClose(std::move(connection), "busy");
    };
    listener.set_backoff(1h);
    Listen(listener);
    for (int round = 1; round <= 2; ++round) {
        os::sys::Fail(os::sys::Call::Accept, EMFILE);
        int client = Connect(listener.local_port());
        ASSERT_TRUE(PumpUntil([&] { return refused == round; }));
        int error = -1;
        EXPECT_EQ(ReadToEnd(client, &error), "busy");
        EXPECT_FALSE(listener.accepting_paused());
        EXPECT_EQ(accepted, 0);
        close(client);
    }
    // The spare is back: ordinary connections are served.
    int client = Connect(listener.local_port());
    ASSERT_TRUE(PumpUntil([&] { return accepted == 1; }));
    close(client);
}

TEST_F(NetTest, ReceivesWithACountAndReportsPeerCloseOnce) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ConnectionSocket s(loop, Descriptor(sv[0]));
    Events ev;
    ev.attach(s);
    EXPECT_EQ(s.peer_address(), ""); // not IPv4
    EXPECT_EQ(s.peer_number(), 0u);

    ASSERT_EQ(write(sv[1], "hello", 5), 5);
    ASSERT_TRUE(PumpUntil([&] { return ev.data.size() == 5; }));
    EXPECT_EQ(ev.data, "hello");
    EXPECT_EQ(s.received_count(), 0);
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    ASSERT_TRUE(PumpUntil([&] { return s.received_count() == 3 || ev.data.size() == 8; }));
    ASSERT_TRUE(PumpUntil([&] { return ev.data == "helloabc"; }));

    close(sv[1]);
    ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
    for (int i = 0; i < 5; ++i)
        loop.process_messages(1);
    EXPECT_EQ(ev.closed, 1);
    EXPECT_EQ(ev.error, 0);
    EXPECT_EQ(ev.seen, (std::vector<std::string>{"connected>closed"}));
    EXPECT_EQ(s.state(), SocketState::Closed);
    char c;
    EXPECT_LT(s.receive(&c, 1), 0);
    EXPECT_FALSE(s.send("late"));
}

TEST_F(NetTest, EndOfStreamIsNoticedEvenWhenTheHandlerReadsNothing) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ConnectionSocket s(loop, Descriptor(sv[0]));
    Events ev;
    ev.attach(s, false);
    int data_events = 0;
    s.on_data_available = [&] { ++data_events; };
    close(sv[1]);
    ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
    EXPECT_EQ(data_events, 1);
}

TEST_F(NetTest, SendErrorsAndBadDescriptorsEndInOneClosedEvent) {
    struct Case {
        const char* name;
        int expected_error;
    } cases[] = {
        {"peer gone before send", EPIPE}, {"not a socket", ENOTSOCK}, {"no descriptor", EBADF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ConnectionSocket> s;
        if (c.expected_error == EPIPE) {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            close(sv[1]);
            s = std::make_unique<ConnectionSocket>(loop, Descriptor(sv[0]));
        } else if (c.expected_error == ENOTSOCK) {
            s = std::make_unique<ConnectionSocket>(loop, Descriptor(open("/dev/null", O_RDONLY)));
        } else {
            s = std::make_unique<ConnectionSocket>(loop, Descriptor());
        }
        Events ev;
        ev.attach(*s, false);
        if (c.expected_error == EPIPE) {
            // No SIGPIPE: the test process would end here.
            s->send("answer");
            EXPECT_EQ(s->state(), SocketState::Closed);
        }
        ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
        EXPECT_EQ(ev.error, c.expected_error);
    }
}

TEST_F(NetTest, DestroyingASocketSendsNoEvent) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Events ev;
    {
        ConnectionSocket s(loop, Descriptor(sv[0]));
        ev.attach(s);
        s.close(); // the notice is queued...
    }              // ...and the socket gone before it runs
    loop.process_messages();
    EXPECT_EQ(ev.closed, 0);
    close(sv[1]);
}

TEST_F(NetTest, PartialSendsDrainFullyAndHalfCloseWaitsForThem) {
    auto [accepted, client] = TcpPair();
    int small = 4096;
    ASSERT_EQ(setsockopt(accepted.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ConnectionSocket s(loop, std::move(accepted));
    Events ev;
    ev.attach(s);
    EXPECT_EQ(s.peer_address(), "127.0.0.1");
    EXPECT_EQ(s.peer_number(), 0x7F000001u);

    const std::string answer = Pattern(1 << 20);
    ASSERT_TRUE(s.send(answer.substr(0, 1 << 18)));
    ASSERT_TRUE(s.send(answer.substr(1 << 18)));
    EXPECT_GT(s.send_pending(), 0u); // the peer has not read yet
    EXPECT_FALSE(s.flush());
    s.shutdown_send();            // must not cut the queued bytes off
    EXPECT_FALSE(s.send("more")); // sending has been ended

    std::string got;
    int error = -1;
    std::thread reader([&, fd = client] { got = ReadToEnd(fd, &error); });
    ASSERT_TRUE(PumpUntil([&] { return s.send_pending() == 0; }));
    reader.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();
    EXPECT_EQ(s.state(), SocketState::Connected); // receiving goes on

    ASSERT_EQ(write(client, "after", 5), 5);
    ASSERT_TRUE(PumpUntil([&] { return ev.data == "after"; }));
    close(client);
    ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
}

TEST_F(NetTest, LingeringCloseDeliversTheWholeAnswerToAPeerThatKeepsSending) {
    auto [accepted, client] = TcpPair();
    ConnectionSocket s(loop, std::move(accepted));
    Events ev;
    ev.attach(s);

    // The peer fills this side's receive buffer before the answer goes out
    // and keeps sending until it has read the whole answer. Closing over
    // unread bytes would reset the connection and lose the answer's end.
    std::atomic<bool> filled{false}, stop_sending{false};
    std::string got;
    int error = -1;
    std::thread peer([&, fd = client] {
        std::string junk(16384, 'j');
        std::thread sender([&] {
            while (!stop_sending) {
                ssize_t n = send(fd, junk.data(), junk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN) break;
                if (n < 0) filled = true;
                std::this_thread::yield();
            }
        });
        while (!filled)
            std::this_thread::yield();
        got = ReadToEnd(fd, &error);
        stop_sending = true;
        sender.join();
        close(fd);
    });
    while (!filled)
        std::this_thread::yield();

    const std::string answer = Pattern(1 << 20);
    ASSERT_TRUE(s.send(answer));
    s.close_lingering(1h);
    EXPECT_EQ(s.state(), SocketState::Closing);
    ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
    peer.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();
    EXPECT_EQ(ev.data, ""); // nothing is handed out while closing
    EXPECT_EQ(ev.seen, (std::vector<std::string>{"connected>closing", "closing>closed"}));
}

TEST_F(NetTest, LingeringCloseEndsAfterItsBoundWhenThePeerStaysOpen) {
    auto [accepted, client] = TcpPair();
    ConnectionSocket s(loop, std::move(accepted));
    Events ev;
    ev.attach(s);
    ASSERT_TRUE(s.send("answer"));
    s.close_lingering(1ms);
    s.close_lingering(1h); // already closing: ignored
    ASSERT_TRUE(PumpUntil([&] { return ev.closed == 1; }));
    EXPECT_EQ(ev.error, 0);
    int error = -1;
    EXPECT_EQ(ReadToEnd(client, &error), "answer");
    EXPECT_EQ(error, 0);
    close(client);
}

TEST_F(NetTest, SendAndCloseRefusesWithoutWaiting) {
    ListeningSocket listener(loop);
    bool sent = false;
    listener.on_session_available = [&](Descriptor d) {
        sent = SendAndClose(std::move(d), "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy");
    };
    Listen(listener);
    int client = Connect(listener.local_port());
    // The request is already there, unread, when the refusal goes out.
    std::string request =
        "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(30000, 'x');
    ASSERT_EQ(send(client, request.data(), request.size(), 0), ssize_t(request.size()));
    ASSERT_TRUE(PumpUntil([&] { return sent; }));
    int error = -1;
    EXPECT_EQ(ReadToEnd(client, &error), "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy");
    EXPECT_EQ(error, 0);
    close(client);
    EXPECT_FALSE(SendAndClose(Descriptor(), "x"));
}

// The shape the upload server takes: the listener on the host loop, each
// connection on a thread of its own that ends when its socket closes, the
// host joining each thread when its end notice arrives.
TEST_F(NetTest, ConnectionsOnThreadsEndAndAreJoinedOnTheHostLoop) {
    ListeningSocket listener(loop);
    std::vector<std::unique_ptr<evloop::Thread>> threads;
    int ended = 0, sessions = 0;
    listener.on_session_available = [&](Descriptor d) {
        ++sessions;
        auto fd = std::make_shared<Descriptor>(std::move(d));
        threads.push_back(std::make_unique<evloop::Thread>(
            [fd](EventLoop& own) {
                ConnectionSocket s(own, std::move(*fd));
                std::string request;
                s.on_data_available = [&] {
                    char buf[kReceiveSize];
                    int64_t n = s.receive(buf, sizeof buf);
                    if (n > 0) request.append(buf, n);
                    if (request.find('\n') != std::string::npos) {
                        s.send("echo " + request);
                        s.close_lingering();
                    }
                };
                s.on_session_closed = [&](int) { own.quit(); };
                own.run();
            },
            [&](evloop::Thread& t) {
                t.join();
                ++ended;
            }));
        if (!threads.back()->start()) threads.pop_back(); // the descriptor closes with it
    };
    Listen(listener);

    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(Connect(listener.local_port()));
    evloop::loopfault::FailThreadStart(EAGAIN, 4);
    int refused = Connect(listener.local_port());
    ASSERT_TRUE(PumpUntil([&] { return sessions == 4; }));
    EXPECT_EQ(threads.size(), 3u);
    evloop::loopfault::Clear();
    int error = -1;
    EXPECT_EQ(ReadToEnd(refused, &error), ""); // closed, not left hanging
    close(refused);

    std::vector<std::string> answers(3);
    std::vector<std::thread> talkers;
    for (int i = 0; i < 3; ++i)
        talkers.emplace_back([&, i] {
            std::string line = "line " + std::to_string(i) + "\n";
            send(clients[i], line.data(), line.size(), 0);
            answers[i] = ReadToEnd(clients[i]);
            close(clients[i]);
        });
    ASSERT_TRUE(PumpUntil([&] { return ended == 3; }));
    for (auto& t : talkers)
        t.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(answers[i], "echo line " + std::to_string(i) + "\n");
    threads.clear();
    listener.close();
}

// A stop that has waited long enough ends the connections still open from
// the host thread, whether or not their threads have adopted them yet.
TEST_F(NetTest, ShutdownHandleEndsAConnectionThreadFromTheHostThread) {
    for (bool before_adoption : {true, false}) {
        SCOPED_TRACE(before_adoption ? "before adoption" : "while served");
        auto [accepted, client] = TcpPair();
        auto fd = std::make_shared<Descriptor>(std::move(accepted));
        ShutdownHandle handle = ShutdownHandle::Create();
        if (before_adoption) {
            EXPECT_FALSE(handle.shutdown_both());
        }
        std::atomic<bool> adopted{false};
        bool ended = false;
        evloop::Thread thread(
            [fd, handle, &adopted](EventLoop& own) {
                ConnectionSocket s(own, std::move(*fd), handle);
                s.on_data_available = [&] {
                    char buf[256];
                    s.receive(buf, sizeof buf);
                };
                s.on_session_closed = [&](int) { own.quit(); };
                adopted = true;
                own.run();
            },
            [&](evloop::Thread& t) {
                t.join();
                ended = true;
            });
        ASSERT_TRUE(thread.start());
        if (!before_adoption) {
            while (!adopted)
                std::this_thread::yield();
            EXPECT_TRUE(handle.shutdown_both());
        }
        ASSERT_TRUE(PumpUntil([&] { return ended; }));
        EXPECT_FALSE(handle.shutdown_both()); // closed: nothing left to shut
        EXPECT_EQ(ReadToEnd(client), "");
        close(client);
    }
}

TEST_F(NetTest, ListeningAgainOnThePortOfAConnectionClosedHereSucceeds) {
    ListeningSocket listener(loop);
    Descriptor accepted;
    listener.on_session_available = [&](Descriptor d) { accepted = std::move(d); };
    Listen(listener);
    int port = listener.local_port();
    int client = Connect(port);
    ASSERT_TRUE(PumpUntil([&] { return bool(accepted); }));
    accepted.reset(); // this side closes first: its end waits in TIME_WAIT
    EXPECT_EQ(ReadToEnd(client), "");
    close(client);
    listener.close();
    listener.set_port(port);
    EXPECT_TRUE(listener.listen()) << listener.last_error();
    EXPECT_EQ(listener.local_port(), port);
}
