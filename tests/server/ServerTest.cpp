// The listener: start and stop, the connected clients, the waiting queue and
// the realm list operations.
#include "ServerTestHost.h"

#include "platform/loop/Thread.h"
#include "platform/os/MessageSink.h"
#include "platform/os/Syscalls.h"
#include "server/Corvesta_realms.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/SyscallFaults.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace servertest;

namespace {

struct HeldBoxes;

class ServerTest : public ServerFixture {
protected:
    // One request and what came back of it.
    struct Fetched {
        std::string page; // "" when closed without one
        bool closed;      // false: never answered
        bool served() const { return !page.empty() && page.rfind("HTTP/1.0 503 ", 0) != 0; }
    };
    Fetched Fetch() {
        const int fd = Client();
        SendAll(fd, "GET / HTTP/1.0\r\n\r\n");
        Fetched fetched{ReadToEnd(fd), false};
        char more;
        fetched.closed = recv(fd, &more, 1, MSG_DONTWAIT) == 0;
        CloseClient(fd);
        return fetched;
    }
    // Shows the lines through `boxes`, starts the server and opens two
    // connections: the first holds its first box open, the second has shown
    // its first two lines.
    testing::AssertionResult StartWithOneBoxHeld(const std::shared_ptr<HeldBoxes>& boxes,
                                                 int& first, int& second);
};

TEST_F(ServerTest, StartsListensAndStopsWithItsLogLines) {
    ASSERT_TRUE(server->Start());
    EXPECT_TRUE(server->IsRunning());
    EXPECT_EQ(server->ListeningPort(), port);
    EXPECT_EQ(server->GetPort(), port);

    // A second start while listening answers true at once and keeps the port.
    server->m_iPort = FreePort();
    EXPECT_TRUE(server->Start());
    EXPECT_EQ(server->ListeningPort(), port);

    server->Stop();
    EXPECT_FALSE(server->IsRunning());
    EXPECT_EQ(server->ListeningPort(), 0);
    EXPECT_EQ(LoggedOf({"Starting Server", "Stopping Server", "Number of Clients to stop: 0",
                        "Session Closed"}),
              (std::vector<std::string>{"Starting Server", "Starting Server", "Stopping Server",
                                        "Number of Clients to stop: 0", "Session Closed"}));

    // It starts again after a stop.
    server->m_iPort = port;
    EXPECT_TRUE(server->Start());
    server->Stop();
}

TEST_F(ServerTest, APortInUseOrOutOfRangeAnswersFalse) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    EXPECT_FALSE(server->Start());
    EXPECT_FALSE(server->IsRunning());
    EXPECT_TRUE(Logged("clsUploadServer::Start threw an exception"));
    close(holder);

    for (int32_t bad : {0, -1, 65536, 1 << 20}) {
        SCOPED_TRACE(bad);
        server->m_iPort = bad;
        const int before = LogCount("TCP/IP Port is invalid.");
        EXPECT_FALSE(server->Start());
        EXPECT_EQ(LogCount("TCP/IP Port is invalid."), before + 1);
    }
}

TEST_F(ServerTest, StopWithoutAListenerLogsOnlyItsFirstLine) {
    // A server made on a thread without an event loop has no listener.
    std::unique_ptr<clsUploadServer> bare;
    std::thread([&] { bare = std::make_unique<clsUploadServer>(&host); }).join();
    bare->Stop();
    EXPECT_TRUE(Logged("Stopping Server"));
    EXPECT_FALSE(Logged("Number of Clients to stop: 0"));
    bare.reset();
}

TEST_F(ServerTest, StopEndsThreeLiveConnectionsAndLeavesNothingBehind) {
    const int threads = ThreadCountAtRest();
    const int descriptors = DescriptorCount();
    ASSERT_TRUE(server->Start());
    int fds[3];
    for (int& fd : fds)
        ASSERT_NE(Accepted(fd), nullptr);
    // A client is listed before its thread starts: each thread's first line
    // says it runs.
    ASSERT_TRUE(PumpUntil([&] { return LogCount("Session Available") == 3; }));
    EXPECT_EQ(ThreadCount(), threads + 4) << "the listener and three connections";

    server->Stop();
    EXPECT_EQ(server->ConnectedClientCount(), 0u);
    EXPECT_EQ(LoggedOf({"Number of Clients to stop: 3", "Stopping Client: 0", "Stopping Client: 1",
                        "Stopping Client: 2"}),
              (std::vector<std::string>{"Number of Clients to stop: 3", "Stopping Client: 0",
                                        "Stopping Client: 1", "Stopping Client: 2"}));
    EXPECT_EQ(LogCount("Destroying a Client"), 3);
    for (int fd : fds) {
        EXPECT_EQ(ReadToEnd(fd), "") << "each connection is closed";
        CloseClient(fd);
    }
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
    EXPECT_EQ(DescriptorCount(), descriptors);
}

TEST_F(ServerTest, DeletingARunningServerStillEndsItsClientThreads) {
    const int threads = ThreadCountAtRest();
    ASSERT_TRUE(server->Start());
    int fd;
    auto client = Accepted(fd);
    ASSERT_TRUE(client);
    server.reset();
    EXPECT_TRUE(client->IsEnded());
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
}

TEST_F(ServerTest, StopReleasesTheQueueAndTheCurrentClient) {
    ASSERT_TRUE(server->Start());
    int fdA, fdB;
    auto a = Accepted(fdA);
    auto b = Accepted(fdB);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(Queue(a, "/photos", {{"Corvesta_Result_URL", "http://a/"}}));
    ASSERT_TRUE(Queue(b, "/photos", {{"Corvesta_Result_URL", "http://b/"}}));
    auto current = server->NextQueuedClient();
    ASSERT_EQ(current, a);

    server->Stop();
    EXPECT_EQ(server->QueuedClientCount(), 0u);
    EXPECT_EQ(server->NextQueuedClient(), nullptr);
    EXPECT_TRUE(current->IsEnded());
    // The ended current client does no socket work; its fields stay readable.
    current->SendResult();
    EXPECT_EQ(current->GetFieldValue("Corvesta_Result_URL"), "http://a/");
    EXPECT_EQ(ReadToEnd(fdA), "");
}

// A browser that goes away abruptly: the connection is reset. (A plain close
// after a complete request reads as a half-close, and the upload still goes
// to its script.)
void ResetClient(int fd) {
    linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// Connects, then pumps until the server has seen the connection end.
TEST_F(ServerTest, ClientsThatGoAwayAreNeverHandedOutAndTheNextUploadIs) {
    ASSERT_TRUE(server->Start());

    // Connects and closes at once.
    CloseClient(Client());
    ASSERT_TRUE(PumpUntil([&] { return Logged("Client Disconnect"); }));

    // Closes while queued: the queue drops it.
    int fdA, fdB, fdC;
    auto a = Accepted(fdA);
    ASSERT_TRUE(a);
    ASSERT_TRUE(Queue(a, "/photos", {{"name", "a"}}));
    ResetClient(fdA);
    CloseClient(fdA);
    ASSERT_TRUE(PumpUntil([&] { return a->IsEnded() && server->ConnectedClientCount() == 0; }));
    EXPECT_EQ(server->NextQueuedClient(), nullptr);

    // Closes while current: calls on it do nothing harmful.
    auto b = Accepted(fdB);
    ASSERT_TRUE(b);
    ASSERT_TRUE(Queue(b, "/photos", {{"name", "b"}}));
    auto current = server->NextQueuedClient();
    ASSERT_EQ(current, b);
    ResetClient(fdB);
    CloseClient(fdB);
    ASSERT_TRUE(PumpUntil([&] { return b->IsEnded() && server->ConnectedClientCount() == 0; }));
    current->SetResultURL("http://nowhere/");
    current->SendResult();
    EXPECT_EQ(current->GetFieldValue("name"), "b");
    current.reset();

    // The next upload is handed over and answered.
    auto c = Accepted(fdC);
    ASSERT_TRUE(c);
    ASSERT_TRUE(Queue(c, "/photos/2004",
                      {{"name", "c"}, {"Corvesta_Result_URL", "http://example.com/done"}}));
    current = server->NextQueuedClient();
    ASSERT_EQ(current, c);
    EXPECT_EQ(current->GetRealm(), "/photos/2004");
    EXPECT_EQ(current->GetFieldValue("NAME"), "c");
    current->SendResult();
    EXPECT_EQ(ReadToEnd(fdC),
              "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker Plug-in/1.0.0\r\n"
              "Location: http://example.com/done\r\n\r\n");
    CloseClient(fdC);
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }));
    current->SendResult(); // a second release sends nothing more
}

TEST_F(ServerTest, AStartWhileListeningKeepsTheLiveClients) {
    ASSERT_TRUE(server->Start());
    int fd;
    auto client = Accepted(fd);
    ASSERT_TRUE(client);
    ASSERT_TRUE(server->Start());
    EXPECT_EQ(server->ConnectedClients(), std::vector<std::shared_ptr<clsUploadClient>>{client});
    // Still served: it is queued, handed over and answered.
    ASSERT_TRUE(Queue(client, "/photos", {{"Corvesta_Result_URL", "http://example.com/"}}));
    ASSERT_EQ(server->NextQueuedClient(), client);
    client->SendResult();
    EXPECT_NE(ReadToEnd(fd).find("Location: http://example.com/\r\n"), std::string::npos);
    server->Stop();
}

TEST_F(ServerTest, TheQueueHandsOutClientsInTheirOrder) {
    ASSERT_TRUE(server->Start());
    std::vector<std::shared_ptr<clsUploadClient>> clients;
    for (int i = 0; i < 3; ++i) {
        int fd;
        clients.push_back(Accepted(fd));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(Queue(clients.back(), "/r" + std::to_string(i), {}));
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server->NextQueuedClient(), clients[static_cast<size_t>(i)]);
    EXPECT_EQ(server->NextQueuedClient(), nullptr);
    server->Stop();
}

TEST_F(ServerTest, BeyondTheCapAConnectionGetsTheBusyPage) {
    server->m_timings.maxClients = 1;
    ASSERT_TRUE(server->Start());
    int first;
    ASSERT_TRUE(Accepted(first));
    int second = Client();
    ASSERT_TRUE(PumpUntil([&] { return Logged("Too many connections: refusing one"); }));
    const std::string page = ReadToEnd(second);
    EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<h1>Too Many Connections</h1>"), std::string::npos);
    EXPECT_NE(page.find("on Port " + std::to_string(port)), std::string::npos);
    EXPECT_EQ(server->ConnectedClientCount(), 1u);
    server->Stop();
}

// A loopback client from a given source address of 127.0.0.0/8.
int ConnectFrom(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, source, &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(ServerTest, OneAddressCannotTakeEveryConnection) {
    server->m_timings.maxClientsPerAddress = 2;
    ASSERT_TRUE(server->Start());
    int held[2];
    for (int& fd : held)
        ASSERT_TRUE(Accepted(fd));
    int third = Client();
    ASSERT_TRUE(
        PumpUntil([&] { return Logged("Too many connections from 127.0.0.1: refusing one"); }));
    const std::string page = ReadToEnd(third);
    EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("<h1>Too Many Connections</h1>"), std::string::npos);

    // Another address is served meanwhile.
    int other = ConnectFrom("127.255.0.20", port);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 3; }));
    EXPECT_EQ(server->ConnectedClients().back()->PeerAddress(), "127.255.0.20");
    close(other);

    // A connection that ended frees its address's slot, again and again.
    for (int round = 0; round < 3; ++round) {
        CloseClient(held[0]);
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 1; }))
            << "round " << round;
        ASSERT_TRUE(Accepted(held[0])) << "round " << round;
    }
    server->Stop();
}

TEST_F(ServerTest, OutOfDescriptorsAConnectionGetsTheBusyPage) {
    ASSERT_TRUE(server->Start());
    os::sys::Fail(os::sys::Call::Accept, EMFILE);
    int refused = Client();
    ASSERT_TRUE(PumpUntil([&] { return Logged("Out of descriptors: refusing one"); }));
    os::sys::Reset();
    const std::string page = ReadToEnd(refused);
    EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
    // Accepting goes on without a pause.
    int next;
    EXPECT_TRUE(Accepted(next));
    EXPECT_FALSE(Logged("accept4 failed: Too many open files; accepting again in 200 ms"));
    server->Stop();
}

TEST_F(ServerTest, AConnectionWithoutAThreadGetsTheBusyPageAndHoldsNothing) {
    // One connection per address: the one without a thread must not hold it.
    server->m_timings.maxClientsPerAddress = 1;
    ASSERT_TRUE(server->Start());
    const int threads = ThreadCountAtRest();
    // Without memory for the busy page the refusal fails too; the connection
    // is closed and still holds nothing.
    for (const bool noMemory : {false, true}) {
        SCOPED_TRACE(noMemory ? "no memory for the page" : "the busy page");
        os::SetNoteSink([this, noMemory](const std::string& text) {
            Record(text);
            if (noMemory && text == "Could not start a client thread")
                allocfault::FailNextOnThisThread();
        });
        const int before = static_cast<int>(Log().size());
        evloop::loopfault::FailThreadStart(EAGAIN);
        int fd = Client();
        ASSERT_TRUE(PumpUntil([&] {
            const auto log = Log();
            return std::count(log.begin() + before, log.end(), "Destroying a Client") == 1;
        }));
        evloop::loopfault::Clear();
        const std::string page = ReadToEnd(fd);
        if (noMemory)
            EXPECT_EQ(page, "");
        else
            EXPECT_EQ(page.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << page;
        const auto log = Log();
        std::vector<std::string> lines;
        for (auto line = log.begin() + before; line != log.end(); ++line)
            if (*line == "Session Available" || *line == "Creating a Client" ||
                *line == "Could not start a client thread" || *line == "Destroying a Client")
                lines.push_back(*line);
        EXPECT_EQ(lines, (std::vector<std::string>{"Session Available", "Creating a Client",
                                                   "Could not start a client thread",
                                                   "Destroying a Client"}));
        EXPECT_EQ(server->ConnectedClientCount(), 0u);
        EXPECT_EQ(ThreadCount(), threads);
        CloseClient(fd);
    }
    EXPECT_TRUE(Logged("clsUploadServer::OnSessionAvailable threw: std::bad_alloc"));
    // The next connection is served as usual: neither refusal kept its
    // address's place.
    int next;
    EXPECT_TRUE(Accepted(next));
    server->Stop();
}

// Each allocation the listener's thread makes for a connection and after it
// may fail: those for the connection itself (among them the one that makes an
// address's count, as its first connection makes the entry), those for its
// end (the join of its thread), up to the next connection served. The
// connection a failure hits is closed, with the busy page or without one, and
// holds nothing; accepting goes on, on the same listener: under caps of one
// connection in all and one per address, the next one is served, and Stop
// has no client to wait for.
TEST_F(ServerTest, AFailedAllocationOnTheListenerNeverEndsAccepting) {
    server->m_timings.maxClients = 1;
    server->m_timings.maxClientsPerAddress = 1;
    server->m_timings.stopWait = std::chrono::seconds(2);
    server->m_timings.closeDelay = std::chrono::milliseconds(1);
    ASSERT_TRUE(server->Start());
    // The listener's nth allocation after the first accept of a round fails.
    const testsupport::ScopedSyscalls syscalls;
    static std::atomic<int> armAt;
    os::sys::Replace<os::sys::Call::Accept>([](int fd, sockaddr* address, socklen_t* length,
                                               int flags) {
        const int accepted = os::sys::System<os::sys::Call::Accept>()(fd, address, length, flags);
        if (accepted >= 0)
            if (const int nth = armAt.exchange(0)) allocfault::FailNthOnThisThread(nth);
        return accepted;
    });
    // However the test ends, no failure stays armed for the tests after it.
    struct DisarmAtEnd {
        ~DisarmAtEnd() {
            armAt = 0;
            allocfault::Disarm();
        }
    } disarmAtEnd;
    const auto ended = [&] {
        return server->IsRunning() ? "" : " (the listener's thread ended: the server stopped)";
    };
    int nth = 1;
    for (bool fired = true; fired; ++nth) {
        ASSERT_LE(nth, 1000) << "the listener allocates without end";
        SCOPED_TRACE("allocation " + std::to_string(nth));
        armAt = nth;
        const Fetched first = Fetch();
        ASSERT_TRUE(first.closed) << "the connection was never answered" << ended();
        // Its end is joined.
        ASSERT_TRUE(PumpUntil([&] {
            return server->ConnectedClientCount() == 0 || !server->IsRunning();
        })) << "a connection that was closed is still listed";
        ASSERT_TRUE(server->IsRunning()) << ended();
        // A next connection is served: this one, or the one after when the
        // failure was this one's.
        bool served = false;
        for (int tries = 0; tries < 2 && !served; ++tries) {
            const Fetched next = Fetch();
            ASSERT_TRUE(next.closed) << "the next connection was never answered" << ended();
            served = next.served();
        }
        // When the nth allocation did not come before the next connection was
        // served, every one up to there has failed once: the sweep is done.
        fired = !allocfault::Disarm();
        ASSERT_TRUE(served) << "no connection was served after the failed allocation" << ended();
        ASSERT_TRUE(PumpUntil([&] { return server->ConnectedClientCount() == 0; }))
            << "a connection that was closed is still listed" << ended();
    }
    EXPECT_GT(nth, 4) << "the listener allocates for each connection";
    EXPECT_FALSE(Logged("The listener thread ended: the server is not running"));
    EXPECT_TRUE(Logged("clsUploadServer::OnSessionAvailable threw: std::bad_alloc"));
    EXPECT_FALSE(Logged("Too many connections: refusing one"));
    EXPECT_FALSE(Logged("Too many connections from 127.0.0.1: refusing one"));
    const auto began = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500))
        << "Stop waited for a client";
}

// The listener's thread can still end as it sets itself up, before it
// accepts anything, when memory runs out there: each of its allocations up to
// its first pass fails in turn. Where its thread ended, the log says so, the
// server does not count as running, holds no port, and the next start serves;
// where it did not, the server serves at once. Either way nothing is left
// behind.
TEST_F(ServerTest, AListenerThatEndsAsItStartsSaysSoAndTheNextStartServes) {
    const int threads = ThreadCountAtRest();
    const int descriptors = DescriptorCount();
    struct DisarmAtEnd {
        ~DisarmAtEnd() { allocfault::Disarm(); }
    } disarmAtEnd;
    int nth = 1, endings = 0;
    for (bool fired = true; fired; ++nth) {
        ASSERT_LE(nth, 1000) << "the listener's setup allocates without end";
        SCOPED_TRACE("allocation " + std::to_string(nth));
        allocfault::FailNthOnNextThread(nth);
        const bool started = server->Start();
        // What the listener allocates once Start has its answer is the
        // accepting's own, which the sweep above covers.
        fired = !allocfault::Disarm();
        if (!started) {
            ASSERT_TRUE(fired) << "the server did not start, yet nothing failed";
            EXPECT_EQ(LogCount("The listener thread ended: the server is not running"), ++endings);
            EXPECT_FALSE(server->IsRunning());
            EXPECT_EQ(server->ListeningPort(), 0);
            ASSERT_TRUE(server->Start()) << "the next start did not start the server";
        }
        EXPECT_TRUE(server->IsRunning());
        EXPECT_EQ(server->ListeningPort(), port);
        const Fetched fetched = Fetch();
        EXPECT_TRUE(fetched.served()) << fetched.page;
        server->Stop();
        ASSERT_FALSE(server->IsRunning());
    }
    EXPECT_GT(endings, 0) << "no allocation of the listener's setup failed";
    EXPECT_EQ(ThreadCountOnceSettled(threads), threads);
    EXPECT_EQ(DescriptorCount(), descriptors);
}

// Message boxes as the connection threads see them: the first "Session
// Available" stays open until Close, or until its thread's messages give way,
// as a real box does; the lines noted without a box apart.
struct HeldBoxes {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, closed = false, gaveWay = false;
    std::vector<std::string> shown, noted;
    std::vector<std::thread::id> shownBy; // the thread of each shown line

    void Show(const std::string& text) {
        std::unique_lock guard(lock);
        shown.push_back(text);
        shownBy.push_back(std::this_thread::get_id());
        if (text == "Session Available" && !held) {
            held = true;
            while (!closed && !gaveWay) {
                changed.wait_for(guard, std::chrono::milliseconds(20));
                gaveWay = os::MessagesGiveWay();
            }
        }
    }
    void Note(const std::string& text) {
        std::lock_guard guard(lock);
        noted.push_back(text);
    }
    void Close() {
        {
            std::lock_guard guard(lock);
            closed = true;
        }
        changed.notify_all();
    }
    long Shown(const std::string& line) {
        std::lock_guard guard(lock);
        return std::count(shown.begin(), shown.end(), line);
    }
    long Noted(const std::string& line) {
        std::lock_guard guard(lock);
        return std::count(noted.begin(), noted.end(), line);
    }
};

testing::AssertionResult ServerTest::StartWithOneBoxHeld(const std::shared_ptr<HeldBoxes>& boxes,
                                                         int& first, int& second) {
    os::SetMessageSink([boxes](const std::string& text) { boxes->Show(text); });
    os::SetNoteSink([boxes](const std::string& text) { boxes->Note(text); });
    if (!server->Start()) return testing::AssertionFailure() << "the server did not start";
    first = Client();
    if (!PumpUntil([&] { return boxes->Shown("Session Available") == 1; }))
        return testing::AssertionFailure() << "no box for the first connection";
    if (!Accepted(second)) return testing::AssertionFailure() << "the second was not accepted";
    if (!PumpUntil([&] { return boxes->Shown("Creating a Client") == 1; }))
        return testing::AssertionFailure() << "the second showed no lines";
    return testing::AssertionSuccess();
}

TEST_F(ServerTest, AnOpenAlertBoxKeepsOnlyItsOwnConnectionWaiting) {
    auto boxes = std::make_shared<HeldBoxes>();
    // However the test ends, the box is closed before the server goes.
    struct CloseAtEnd {
        std::shared_ptr<HeldBoxes> boxes;
        ~CloseAtEnd() { boxes->Close(); }
    } closeAtEnd{boxes};
    // A second connection is accepted and shows its own lines, in order.
    int first, second;
    ASSERT_TRUE(StartWithOneBoxHeld(boxes, first, second));
    {
        std::lock_guard guard(boxes->lock);
        std::vector<std::string> lines;
        for (const auto& line : boxes->shown)
            if (line == "Session Available" || line == "Creating a Client") lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"Session Available", "Session Available",
                                                   "Creating a Client"}));
    }
    // Its end is joined by the listener, which notes its line, never shows it.
    CloseClient(second);
    ASSERT_TRUE(PumpUntil([&] { return boxes->Noted("Client Disconnect") == 1; }));
    EXPECT_EQ(boxes->Shown("Client Disconnect"), 0);
    EXPECT_EQ(server->ConnectedClientCount(), 1u);

    // Closing the box lets the first connection go on.
    boxes->Close();
    ASSERT_TRUE(PumpUntil([&] { return boxes->Shown("Creating a Client") == 2; }));
    CloseClient(first);
    ASSERT_TRUE(PumpUntil([&] { return boxes->Noted("Client Disconnect") == 2; }));
    server->Stop();
}

// A stop, or deleting the server, never waits on a person: the box a
// connection holds open closes itself, and that connection's later lines are
// noted. The host thread's own lines still show, in their order. The second
// round runs on the server the first stopped: its connections show their
// lines again.
TEST_F(ServerTest, AStopNeverWaitsOnAConnectionsOpenBox) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the server deleted" : "Stop");
        if (!server) server = std::make_unique<clsUploadServer>(&host);
        server->m_timings.listenAddress = "127.0.0.1";
        server->m_timings.stopWait = std::chrono::milliseconds(500);
        server->m_iPort = port;
        auto boxes = std::make_shared<HeldBoxes>();
        // The second connection shows its lines as usual until the stop.
        int first, second;
        ASSERT_TRUE(StartWithOneBoxHeld(boxes, first, second));

        // Were the stop to wait for the box, a person closes it after a while.
        std::mutex watchLock;
        std::condition_variable watchEnd;
        bool stopped = false;
        std::thread person([&] {
            std::unique_lock guard(watchLock);
            if (!watchEnd.wait_for(guard, std::chrono::seconds(10), [&] { return stopped; }))
                boxes->Close();
        });
        const auto began = std::chrono::steady_clock::now();
        if (destroy)
            server.reset();
        else
            server->Stop();
        const auto took = std::chrono::steady_clock::now() - began;
        {
            std::lock_guard guard(watchLock);
            stopped = true;
        }
        watchEnd.notify_all();
        person.join();
        EXPECT_LT(took, std::chrono::milliseconds(500) + std::chrono::seconds(1));

        std::lock_guard guard(boxes->lock);
        EXPECT_TRUE(boxes->gaveWay);
        EXPECT_FALSE(boxes->closed) << "nobody answered it";
        // The held connection's next line is noted; the second's was shown.
        EXPECT_EQ(std::count(boxes->noted.begin(), boxes->noted.end(), "Creating a Client"), 1);
        EXPECT_EQ(std::count(boxes->shown.begin(), boxes->shown.end(), "Creating a Client"), 1);
        // From the stop on only the host thread shows its lines, in order.
        const std::string firstOfStop =
            destroy ? "==>> Upload Server Class Destructor" : "Stopping Server";
        const auto stop =
            std::find_if(boxes->shown.begin(), boxes->shown.end(), [&](const std::string& line) {
                return line.find(firstOfStop) != std::string::npos;
            });
        ASSERT_NE(stop, boxes->shown.end());
        std::vector<std::string> hostLines;
        for (auto it = stop; it != boxes->shown.end(); ++it) {
            EXPECT_EQ(boxes->shownBy[static_cast<size_t>(it - boxes->shown.begin())],
                      std::this_thread::get_id())
                << *it;
            if (*it == "Number of Clients to stop: 2" || it->rfind("Stopping Client: ", 0) == 0 ||
                *it == "Stopping Server")
                hostLines.push_back(*it);
        }
        if (!destroy) {
            EXPECT_EQ(hostLines,
                      (std::vector<std::string>{"Stopping Server", "Number of Clients to stop: 2",
                                                "Stopping Client: 0", "Stopping Client: 1"}));
        }
        CloseClient(first);
        CloseClient(second);
    }
}

TEST_F(ServerTest, RealmListOperations) {
    StringList lines{"<Corvesta>",
                     "<realm name=\"photos\"><resulturl>http://p/</resulturl></realm>",
                     "<realm name=\"docs\"></realm>", "</Corvesta>"};
    ASSERT_EQ(server->LoadRealmStrings(lines), "");
    RealmVector realms(1);
    realms[0].m_strName = "kept";
    server->GetRealms(realms);
    ASSERT_GE(realms.size(), 3u);
    EXPECT_EQ(realms[0].m_strName, "kept") << "GetRealms appends";
    EXPECT_EQ(realms[1].m_strName, "photos");

    // A request's snapshot does not change when the list is replaced.
    RealmListPtr before = server->Realms();
    EXPECT_EQ(server->DeleteRealm("/PHOTOS/x"), "");
    EXPECT_NE(before->FindRealm("photos"), nullptr);
    EXPECT_EQ(server->Realms()->FindRealm("photos"), nullptr);
    EXPECT_EQ(server->DeleteRealm("Nope"), "No Realm exists with the name \"Nope\".");

    // A failed load keeps the list it had.
    const size_t count = server->Realms()->Realms().size();
    EXPECT_NE(server->LoadRealmStrings(StringList{"<Corvesta>", "<realm name=\"x\">"}), "");
    EXPECT_EQ(server->Realms()->Realms().size(), count);

    server->SetRealms({});
    EXPECT_TRUE(server->Realms()->Realms().empty());
    server->SetRealms(realms);
    server->ClearRealms();
    EXPECT_TRUE(server->Realms()->Realms().empty());
    // Saving rewrites the file on disk; there is none in this test's plug-in folder.
    EXPECT_EQ(server->SaveRealmFile(), "Could not find Corvesta_Realms.xml file.");
}

TEST_F(ServerTest, RunRealmScriptQueuesTheEffectiveScript) {
    StringList lines{"<Corvesta>", "<defaultdatabase>Main</defaultdatabase>",
                     "<defaultscript>Upload</defaultscript>",
                     "<realm name=\"photos\"><script>Photos</script></realm>", "</Corvesta>"};
    ASSERT_EQ(server->LoadRealmStrings(lines), "");
    server->RunRealmScript("/photos/2004");
    server->RunRealmScript("/unknown");
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"add photos Main Photos", "notify"}));
}

// The host-thread operations refuse a call from another thread and change
// nothing: the listener keeps listening, the realms and the queue stay.
TEST_F(ServerTest, HostThreadOperationsCalledFromAnotherThreadAreRefused) {
    ASSERT_TRUE(server->Start());
    int fd;
    auto client = Accepted(fd);
    ASSERT_TRUE(client);
    ASSERT_TRUE(Queue(client, "/photos", {}));
    const RealmListPtr realms = server->Realms();

    std::thread([&] {
        EXPECT_FALSE(server->Start());
        server->Stop();
        server->ClearRealms();
        server->SetRealms({});
        EXPECT_EQ(server->DeleteRealm("photos"), kWrongThread);
        EXPECT_EQ(server->LoadRealmStrings(StringList{"<Corvesta>", "</Corvesta>"}), kWrongThread);
        EXPECT_EQ(server->LoadRealmFile(), kWrongThread);
        EXPECT_EQ(server->SaveRealmFile(), kWrongThread);
        RealmVector copy;
        server->GetRealms(copy);
        EXPECT_TRUE(copy.empty());
        server->RunRealmScript("/photos");
        EXPECT_EQ(server->NextQueuedClient(), nullptr);
        EXPECT_TRUE(server->ConnectedClients().empty());
        EXPECT_EQ(server->ConnectedClientCount(), 0u);
    }).join();

    for (const char* call :
         {"Start", "Stop", "ClearRealms", "SetRealms", "DeleteRealm", "NextQueuedClient"})
        EXPECT_TRUE(
            Logged(std::string("clsUploadServer::") + call + ": called off its thread; refused"))
            << call;
    EXPECT_TRUE(server->IsRunning());
    EXPECT_EQ(server->Realms(), realms);
    EXPECT_EQ(server->ConnectedClientCount(), 1u);
    EXPECT_EQ(server->NextQueuedClient(), client);
    for (const std::string& call : host.Calls())
        EXPECT_NE(call.rfind("add", 0), 0u) << call;
    server->Stop();
}

} // namespace
