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
        listener.on_session_available = [&](Descriptor d, const std::string&) {
            accepted = std::move(d);
        };
        Listen(listener);
        int client = Connect(listener.local_port());
        EXPECT_TRUE(PumpUntil([&] { return bool(accepted); }));
        listener.close();
        return {std::move(accepted), client};
    }

    EventLoop loop;
    int m_baseline = 0;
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
    std::vector<std::string> peers;
    listener.on_session_available = [&](Descriptor d, const std::string& peer) {
        peers.push_back(peer);
        int flags = fcntl(d.get(), F_GETFL);
        int fdflags = fcntl(d.get(), F_GETFD);
        EXPECT_TRUE(flags & O_NONBLOCK);
        EXPECT_TRUE(fdflags & FD_CLOEXEC);
        int size = 0;
        socklen_t length = sizeof size;
        getsockopt(d.get(), SOL_SOCKET, SO_RCVBUF, &size, &length);
        EXPECT_GE(size, 1 << 20) << "the listener's receive buffer";
        accepted.push_back(std::move(d));
    };
    listener.set_receive_buffer(1 << 20);
    Listen(listener);
    std::vector<int> clients;
    for (int i = 0; i < 40; ++i)
        clients.push_back(Connect(listener.local_port()));
    // Connected means queued for accept; one pass takes them all.
    loop.process_messages(1000);
    EXPECT_EQ(accepted.size(), clients.size());
    EXPECT_EQ(peers, std::vector<std::string>(clients.size(), "127.0.0.1"));
    for (int fd : clients)
        close(fd);
}

// The owner that quits the loop waits for the connection in hand, never for
// the rest of a burst.
TEST_F(NetTest, AQuitEndsTheAcceptPassBeforeTheNextAccept) {
    ListeningSocket listener(loop);
    std::vector<Descriptor> accepted;
    listener.on_session_available = [&](Descriptor d, const std::string&) {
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
    listener.on_session_available = [&](Descriptor, const std::string&) {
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
    listener.on_session_available = [&](Descriptor, const std::string&) { ++accepted; };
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
    listener.on_session_available = [&](Descriptor, const std::string&) { ++accepted; };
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

// A non-blocking pair: this side for a ConnectionSocket, the other a plain
// descriptor.
std::pair<Descriptor, int> LocalPair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    return {Descriptor(sv[0]), sv[1]};
}

using Wait = ConnectionSocket::Wait;
const auto kNoDeadline = Clock::time_point::max();

TEST_F(NetTest, ReceivesWhatWaitsWaitsWithADeadlineAndTellsTheEndOfTheStream) {
    auto [fd, peer] = LocalPair();
    ConnectionSocket s(std::move(fd));
    char buf[64];
    EXPECT_EQ(s.receive(buf, sizeof buf), 0); // nothing waits
    EXPECT_EQ(s.wait(Clock::now() + 5ms), Wait::TimedOut);

    ASSERT_EQ(write(peer, "hello", 5), 5);
    EXPECT_EQ(s.wait(kNoDeadline), Wait::Ready);
    EXPECT_EQ(s.receive(buf, 3), 3);
    EXPECT_EQ(s.receive(buf + 3, sizeof buf - 3), 2);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(s.receive(buf, sizeof buf), 0);

    close(peer);
    EXPECT_EQ(s.wait(kNoDeadline), Wait::Ready);
    EXPECT_EQ(s.receive(buf, sizeof buf), ConnectionSocket::kEnded);
    EXPECT_TRUE(s.read_ended());
    EXPECT_EQ(s.receive(buf, sizeof buf), ConnectionSocket::kEnded); // from then on
    EXPECT_FALSE(s.broken());

    s.close();
    EXPECT_FALSE(s.open());
    EXPECT_EQ(s.receive(buf, sizeof buf), ConnectionSocket::kBroken);
    EXPECT_FALSE(s.send("late", kNoDeadline));
    EXPECT_EQ(s.wait(kNoDeadline), Wait::Ready); // nothing to wait for
}

TEST_F(NetTest, SendErrorsAndBadDescriptorsBreakTheConnection) {
    const char* cases[] = {"peer gone before send", "not a socket", "no descriptor"};
    for (const std::string c : cases) {
        SCOPED_TRACE(c);
        Descriptor fd;
        if (c == "peer gone before send") {
            auto [mine, peer] = LocalPair();
            close(peer);
            fd = std::move(mine);
        } else if (c == "not a socket") {
            fd = Descriptor(open("/dev/null", O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        }
        ConnectionSocket s(std::move(fd));
        // No SIGPIPE: the test process would end here.
        EXPECT_FALSE(s.send("answer", kNoDeadline));
        char c1;
        EXPECT_EQ(s.receive(&c1, 1), ConnectionSocket::kBroken);
        EXPECT_TRUE(s.broken() || !s.open());
        EXPECT_EQ(s.wait(kNoDeadline), Wait::Ready);
        s.close_lingering(kNoDeadline); // returns at once
        EXPECT_FALSE(s.open());
    }
}

TEST_F(NetTest, ASendWaitsForRoomUntilItsDeadlineAndHalfCloseKeepsReceiving) {
    {
        // Nobody reads: the send gives up at its deadline, the connection intact.
        auto [accepted, client] = TcpPair();
        int small = 4096;
        ASSERT_EQ(setsockopt(accepted.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ConnectionSocket s(std::move(accepted));
        EXPECT_FALSE(s.send(Pattern(8 << 20), Clock::now() + 20ms));
        EXPECT_FALSE(s.broken());
        EXPECT_TRUE(s.open());
        close(client);
    }
    // A peer that reads gets every byte, then the end of the stream.
    auto [accepted, client] = TcpPair();
    int small = 4096;
    ASSERT_EQ(setsockopt(accepted.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ConnectionSocket s(std::move(accepted));
    const std::string answer = Pattern(1 << 20);
    std::string got;
    int error = -1;
    std::thread reader([&, fd = client] { got = ReadToEnd(fd, &error); });
    EXPECT_TRUE(s.send(answer, Clock::now() + 20s));
    s.shutdown_send();
    reader.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();

    // Receiving goes on.
    ASSERT_EQ(write(client, "after", 5), 5);
    EXPECT_EQ(s.wait(Clock::now() + 20s), Wait::Ready);
    char buf[16];
    EXPECT_EQ(s.receive(buf, sizeof buf), 5);
    close(client);
}

TEST_F(NetTest, LingeringCloseDeliversTheWholeAnswerToAPeerThatKeepsSending) {
    auto [accepted, client] = TcpPair();
    ConnectionSocket s(std::move(accepted));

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
    ASSERT_TRUE(s.send(answer, Clock::now() + 1h));
    s.close_lingering(Clock::now() + 1h);
    EXPECT_FALSE(s.open());
    peer.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();
}

TEST_F(NetTest, LingeringCloseEndsAtItsDeadlineWhenThePeerStaysOpen) {
    auto [accepted, client] = TcpPair();
    ConnectionSocket s(std::move(accepted));
    ASSERT_TRUE(s.send("answer", kNoDeadline));
    s.close_lingering(Clock::now() + 1ms);
    EXPECT_FALSE(s.open());
    int error = -1;
    EXPECT_EQ(ReadToEnd(client, &error), "answer");
    EXPECT_EQ(error, 0);
    close(client);
}

// A peer that has sent all it meant to is not waited for; what it sent is
// read first, so the close does not reset the connection under the answer.
TEST_F(NetTest, ADrainedCloseEndsInOrderWithoutWaitingForThePeer) {
    auto [accepted, client] = TcpPair();
    ConnectionSocket s(std::move(accepted));
    const std::string extra(20000, 'e'); // arrived, never read by the owner
    ASSERT_EQ(send(client, extra.data(), extra.size(), 0), static_cast<ssize_t>(extra.size()));
    ASSERT_EQ(s.wait(Clock::now() + 20s), Wait::Ready);
    const std::string answer = Pattern(100000);
    std::string got;
    int error = -1;
    std::thread reader([&, fd = client] { got = ReadToEnd(fd, &error); });
    ASSERT_TRUE(s.send(answer, Clock::now() + 20s));
    s.close_drained(); // the peer's side stays open
    EXPECT_FALSE(s.open());
    reader.join();
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(got == answer) << got.size() << " of " << answer.size();
    close(client);
}

TEST_F(NetTest, SendAndCloseRefusesWithoutWaiting) {
    ListeningSocket listener(loop);
    bool sent = false;
    listener.on_session_available = [&](Descriptor d, const std::string&) {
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

// The shape the upload server takes: the listener on a loop, each connection
// on a thread of its own without a loop that tells of its end as its last
// act, and the listener's loop joining it then.
TEST_F(NetTest, ConnectionThreadsTellOfTheirEndAndAreJoinedOnTheListenersLoop) {
    ListeningSocket listener(loop);
    std::vector<std::unique_ptr<evloop::Thread>> threads;
    int ended = 0, sessions = 0;
    evloop::LoopHandle own = loop.handle();
    // Answers the first line with "echo " and the line.
    auto serve = [](Descriptor fd) {
        ConnectionSocket s(std::move(fd));
        std::string request;
        char buf[256];
        while (request.find('\n') == std::string::npos &&
               s.wait(Clock::now() + 20s) == Wait::Ready) {
            const int64_t n = s.receive(buf, sizeof buf);
            if (n < 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        s.send("echo " + request, Clock::now() + 20s);
        s.close_lingering(Clock::now() + 20s);
    };
    listener.on_session_available = [&](Descriptor d, const std::string&) {
        ++sessions;
        auto fd = std::make_shared<Descriptor>(std::move(d));
        const size_t index = threads.size();
        threads.push_back(std::make_unique<evloop::Thread>([fd, serve] { serve(std::move(*fd)); },
                                                           [&, own, index] {
                                                               own.post([&, index] {
                                                                   threads[index]->join();
                                                                   ++ended;
                                                               });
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

// Other threads reach a connection only through its remote: ending its
// receiving (a release), waking its wait (an answer handed over), ending
// both directions (a stop that waited long enough); whether the socket has
// adopted the descriptor yet or not, and whether its wait watches the input.
TEST_F(NetTest, ARemoteReachesTheOwnersWaitFromAnotherThread) {
    using Act = bool (ConnectionRemote::*)() const;
    struct Case {
        const char* label;
        Act act;
        bool beforeAdoption, wakes, input;
        Wait waited;
        int64_t received;
    } cases[] = {
        {"end receiving, before adoption", &ConnectionRemote::end_receiving, true, false, true,
         Wait::Ready, ConnectionSocket::kEnded},
        {"end receiving", &ConnectionRemote::end_receiving, false, false, true, Wait::Ready,
         ConnectionSocket::kEnded},
        {"end receiving, input not watched", &ConnectionRemote::end_receiving, false, true, false,
         Wait::Woken, ConnectionSocket::kEnded},
        {"wake", &ConnectionRemote::wake, false, true, true, Wait::Woken, 0},
        {"wake, input not watched", &ConnectionRemote::wake, false, true, false, Wait::Woken, 0},
        {"wake, wakes not allowed", &ConnectionRemote::wake, false, false, true, Wait::Ready,
         ConnectionSocket::kEnded},
        {"shut both, before adoption", &ConnectionRemote::shutdown_both, true, false, true,
         Wait::Ready, ConnectionSocket::kEnded},
        {"shut both, input not watched", &ConnectionRemote::shutdown_both, false, false, false,
         Wait::Ready, ConnectionSocket::kEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto [accepted, client] = TcpPair();
        ConnectionRemote remote = ConnectionRemote::Create();
        if (c.beforeAdoption) {
            EXPECT_FALSE((remote.*c.act)()); // no open socket to reach yet
        }
        std::atomic<bool> adopted{false};
        Wait waited = Wait::TimedOut;
        int64_t received = -100;
        std::thread owner([&, fd = std::move(accepted)]() mutable {
            ConnectionSocket s(std::move(fd), remote);
            if (c.wakes) {
                EXPECT_TRUE(s.allow_wakes());
            }
            adopted = true;
            waited = s.wait(Clock::now() + 20s, c.input);
            char buf[16];
            received = s.receive(buf, sizeof buf);
        });
        if (!c.beforeAdoption) {
            while (!adopted)
                std::this_thread::yield();
            EXPECT_TRUE((remote.*c.act)());
        }
        owner.join();
        EXPECT_EQ(waited, c.waited);
        EXPECT_EQ(received, c.received);
        // Closed: nothing left to reach.
        EXPECT_FALSE(remote.end_receiving());
        EXPECT_FALSE(remote.shutdown_both());
        close(client);
    }
}

// Without a descriptor to be had, allow_wakes answers false and leaves
// nothing open; a remote's wake then ends receiving instead.
TEST_F(NetTest, AllowWakesWithoutADescriptorAnswersFalse) {
    auto [accepted, client] = TcpPair();
    const int descriptors = OpenDescriptors();
    ConnectionRemote remote = ConnectionRemote::Create();
    ConnectionSocket s(std::move(accepted), remote);
    os::sys::Fail(os::sys::Call::Eventfd, EMFILE);
    EXPECT_FALSE(s.allow_wakes());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_TRUE(remote.wake());
    EXPECT_EQ(s.wait(Clock::now() + 20s), Wait::Ready);
    char buf[16];
    EXPECT_EQ(s.receive(buf, sizeof buf), ConnectionSocket::kEnded);
    close(client);
}

TEST_F(NetTest, ListeningAgainOnThePortOfAConnectionClosedHereSucceeds) {
    ListeningSocket listener(loop);
    Descriptor accepted;
    listener.on_session_available = [&](Descriptor d, const std::string&) {
        accepted = std::move(d);
    };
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
