#include "server/Corvesta_server.h"

#include "core/Plugin_debug.h"
#include "core/XMLParser.h"
#include "platform/loop/Thread.h"
#include "platform/os/MessageSink.h"
#include "server/Corvesta_answers.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_realmfile.h"
#include "server/Corvesta_realms.h"
#include "server/Corvesta_realmwriter.h"
#include "server/Corvesta_uploadfile.h"

#include <algorithm>
#include <exception>

namespace {
constexpr const char* kDefaultRealmPath = "/default";
// The most buffers lent out at a time, and so their memory. Connections
// beyond receive into a small buffer of their own, or write without
// buffering: slower, never wrong. For a hundred concurrent uploads sixteen
// of each measure as fast as thirty-two or sixty-four, with 3 to 12 MiB less
// memory; eight receive buffers cost a third more time.
constexpr std::size_t kPooledReceiveBuffers = 16;
constexpr std::size_t kPooledFileBuffers = 16;
// A single large upload takes a fifth less time receiving into 1 MiB than
// into 256 KiB; memory allows a few.
constexpr std::size_t kLargeReceiveSize = 1024 * 1024;
constexpr std::size_t kPooledLargeReceiveBuffers = 4;
// Each connection's socket receive buffer. A large upload then arrives in
// fewer, fuller receives than with the system's own growing buffer (a third
// less time for a hundred concurrent uploads of 4 MiB); it is kernel memory,
// taken as the bytes arrive.
constexpr int32_t kConnectionReceiveBuffer = 4 * 1024 * 1024;
// How soon the listener looks again for a connection thread that told of its
// end but had not exited yet (it is on its last few instructions).
constexpr std::chrono::milliseconds kJoinAgain{1};

// A connection thread's stack: the request handling needs a small part of
// it (instrumented builds have larger frames). The thread layer keeps the
// stacks of joined threads for the next ones, so a new connection maps and
// unmaps none while the server is busy; a small size keeps that cache small.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kConnectionStack = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kConnectionStack = 2 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStack = 256 * 1024;
#endif
#else
constexpr std::size_t kConnectionStack = 256 * 1024;
#endif
} // namespace

// A connected client and the thread that serves it; the server owns both.
// The thread lets go of the client as it ends (under m_clientsLock); the
// entry stays until the thread is joined.
struct clsUploadServer::ClientEntry {
    std::shared_ptr<clsUploadClient> client;
    std::unique_ptr<evloop::Thread> thread;
    net::ConnectionRemote remote;
};

// Script checks carried from connection threads to the host thread. Shared
// with the tasks posted to the host, which may run after the server is gone.
struct clsUploadServer::ScriptChecks {
    struct Pending {
        os::Mutex lock;
        std::condition_variable_any done;
        bool answered GUARDED_BY(lock) = false;
        std::string answer GUARDED_BY(lock);

        bool IsAnswered() {
            os::MutexLock guard(lock);
            return answered;
        }
        void Complete(const std::string& text) {
            {
                os::MutexLock guard(lock);
                if (answered) return;
                answered = true;
                answer = text;
            }
            done.notify_all();
        }
    };

    std::atomic<bool> stopping{false};
    clsUploadHost* host = nullptr; // read and cleared on the host thread only
    os::Mutex lock;
    std::vector<std::weak_ptr<Pending>> pending GUARDED_BY(lock);

    // Answers every waiting check at once (the server stops).
    void AnswerAll(const std::string& text) {
        std::vector<std::weak_ptr<Pending>> all;
        {
            os::MutexLock guard(lock);
            all.swap(pending);
        }
        for (auto& weak : all)
            if (auto check = weak.lock()) check->Complete(text);
    }
};

namespace {

// The realm queries reach the host's script services through the server: the
// check is carried to the host thread, queuing already runs there.
class ServerScriptHost final : public clsScriptHost {
public:
    ServerScriptHost(clsUploadServer* server, clsUploadHost* host)
        : m_server(server), m_host(host) {}
    std::string DoFMPScriptExists(const std::string& database, const std::string& script) override {
        return m_server ? m_server->CarryScriptCheck(database, script) : std::string();
    }
    std::string AddScript(const std::string& name, const std::string& database,
                          const std::string& script, const std::string& parameter) override {
        if (!m_host) return "ERROR: AddScript: not available";
        try {
            return m_host->AddScript(name, database, script, parameter);
        } catch (...) {
            return "ERROR: AddScript: failed";
        }
    }
    void NotifyHostScriptQueued() override {
        if (!m_host) return;
        try {
            m_host->NotifyHostScriptQueued();
        } catch (...) {
        }
    }

private:
    clsUploadServer* m_server;
    clsUploadHost* m_host;
};

} // namespace

// Filled by the listener thread once it listens or failed to; Start waits for
// it. Then the thread accepts until its loop is quit, and closes its socket
// once the host thread lets it (Stop first releases the clients).
struct clsUploadServer::ListenResult {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool listening = false;
    std::string error;
    bool accepting = false; // the listener thread's loop runs
    bool closeNow = false;  // the host thread lets it close its socket
};

clsUploadServer::clsUploadServer(clsUploadHost* host)
    : m_pHost(host), m_realms(RealmList::Empty()), m_checks(std::make_shared<ScriptChecks>()),
      m_receivePool(std::make_shared<clsBlockPool>(net::kReceiveSize, kPooledReceiveBuffers)),
      m_largeReceivePool(
          std::make_shared<clsBlockPool>(kLargeReceiveSize, kPooledLargeReceiveBuffers)),
      m_filePool(std::make_shared<clsBlockPool>(kUploadFileBuffer, kPooledFileBuffers)) {
    clsDebugObject scope("Upload Server Class Constructor");
    m_checks->host = host;
    // Without a host loop the server cannot start; Start looks again.
    m_pLoop = evloop::EventLoop::Current();
    if (m_pLoop) m_hostThread.Bind();
}

clsUploadServer::~clsUploadServer() {
    if (m_pLoop) m_hostThread.CheckOrAbort("clsUploadServer::~clsUploadServer");
    clsDebugObject scope("Upload Server Class Destructor");
    // No plug-in thread outlives the server, even when Stop was not called.
    m_bStopping = true;
    m_checks->stopping = true;
    m_checks->AnswerAll(kScriptCheckStopping);
    m_bQuietClose = true;
    StopListener();
    if (ConnectedClientCount() > 0) EndAllClients();
    m_checks->host = nullptr;
    {
        os::MutexLock guard(m_csLock);
        m_qWaitingClients.clear();
        m_realms = RealmList::Empty();
    }
    m_pRealmParser.reset();
}

bool clsUploadServer::OnHostThread(const char* what) const {
    return !m_pLoop || m_hostThread.Check(what);
}

bool clsUploadServer::Start() {
    if (!OnHostThread("clsUploadServer::Start")) return false;
    DebugLog("Starting Server");
    // Clients of an earlier start stay in the list: they are live threads the
    // server still joins.
    if (!m_pLoop) {
        m_pLoop = evloop::EventLoop::Current();
        if (!m_pLoop) return false;
        m_hostThread.Bind();
    }
    if (m_pListenerThread && m_bRunning) return true;
    try {
        if (m_iPort < 1 || m_iPort > 65535) {
            DebugLog(kPortInvalid);
            DebugLog("clsUploadServer::Start threw an exception");
            return false;
        }
        // A listener thread left from a start that timed out goes first.
        StopListener();
        m_bRunning = false;
        m_shownPort = m_iPort;
        m_hostLoop = m_pLoop->handle();
        auto result = std::make_shared<ListenResult>();
        m_listen = result;
        m_pListenerThread = std::make_unique<evloop::Thread>(
            [this, result](evloop::EventLoop& loop) { RunListener(loop, result); },
            evloop::Thread::EndNotice(), m_pLoop->handle());
        {
            std::lock_guard guard(m_clientsLock);
            m_listenerLoop = m_pListenerThread->loop();
            // A join posted to an earlier listener may have been dropped.
            m_joinPosted = false;
        }
        if (!m_pListenerThread->start()) {
            m_pListenerThread.reset();
            m_listen.reset();
            DebugLog("Could not start the listener thread");
            DebugLog("clsUploadServer::Start threw an exception");
            return false;
        }
        // The listener thread wakes this loop when it has an answer; the host
        // loop keeps serving meanwhile.
        const auto deadline = evloop::Clock::now() + m_timings.startWait;
        auto answered = [&] {
            std::lock_guard guard(result->lock);
            return result->done;
        };
        while (!answered()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - evloop::Clock::now());
            if (left.count() <= 0) break;
            m_pLoop->process_messages(static_cast<int>(std::min<int64_t>(left.count(), 50)));
        }
        std::unique_lock guard(result->lock);
        if (!result->done) {
            guard.unlock();
            StopListener();
            return false;
        }
        if (!result->listening) {
            DebugLog("Listen failed: " + result->error);
            DebugLog("clsUploadServer::Start threw an exception");
            return false;
        }
    } catch (const std::exception& e) {
        DebugLog(std::string("clsUploadServer::Start threw an exception: ") + e.what());
        return false;
    } catch (...) {
        DebugLog("clsUploadServer::Start threw an exception");
        return false;
    }
    return true;
}

void clsUploadServer::RunListener(evloop::EventLoop& loop,
                                  const std::shared_ptr<ListenResult>& result) {
    // The loop and the handlers catch what they meet, so only the setup can
    // end this thread early (no memory for it).
    try {
        ListenAndAccept(loop, result);
    } catch (...) {
        ListenerEnded(*result);
        throw; // the thread logs what ended it
    }
}

void clsUploadServer::ListenAndAccept(evloop::EventLoop& loop,
                                      const std::shared_ptr<ListenResult>& result) {
    // Accepting never waits on a box: this thread's lines are only noted.
    os::MessagesAlwaysGiveWay();
    net::ListeningSocket listener(loop);
    listener.on_session_available = [this](net::Descriptor connection, const std::string& peer) {
        try {
            OnSessionAvailable(std::move(connection), peer);
        } catch (const std::exception& e) {
            // The line may find no memory, as the connection did; the
            // shorter one needs none.
            try {
                DebugLog(std::string("clsUploadServer::OnSessionAvailable threw: ") + e.what());
            } catch (...) {
                DebugLog("clsUploadServer::OnSessionAvailable threw an exception");
            }
        } catch (...) {
            DebugLog("clsUploadServer::OnSessionAvailable threw an exception");
        }
    };
    listener.on_session_refused = [this](net::Descriptor connection) {
        RefuseConnection(std::move(connection), "Out of descriptors: refusing one");
    };
    listener.on_change_state = [this](net::SocketState o, net::SocketState n) {
        OnChangeState(o, n);
    };
    listener.on_session_closed = [this](int error) { OnSessionClosed(error); };
    // A thread tells of its end just before it exits: one not gone yet when
    // its notice is handled is joined a moment later, not waited for. Made
    // before listening, so that a start without memory for it fails as a start.
    evloop::Timer joinLater([this] { JoinExitedClients(); }, kJoinAgain);
    m_pJoinLater = &joinLater;
    // Connection threads that ended while no listener ran are joined first.
    // Without memory to take them they stay listed for the first accept or
    // end notice.
    try {
        JoinEndedClients(true);
    } catch (...) {
    }
    listener.set_address(m_timings.listenAddress);
    listener.set_port(m_iPort);
    listener.set_backlog(m_iMaxConnections);
    listener.set_receive_buffer(kConnectionReceiveBuffer);
    const bool listening = listener.listen();
    m_boundPort = listener.local_port();
    // Whatever ends the loop, the host thread waiting in StopAccepting learns it.
    struct AcceptingEnds {
        ListenResult& result;
        ~AcceptingEnds() {
            std::lock_guard guard(result.lock);
            result.accepting = false;
            result.changed.notify_all();
        }
    } accepting{*result};
    {
        std::lock_guard guard(result->lock);
        result->done = true;
        result->listening = listening;
        result->error = listener.last_error();
        result->accepting = listening;
    }
    // Wakes Start, which pumps the host loop while it waits.
    WakeHost();
    if (!listening) {
        m_pJoinLater = nullptr;
        return;
    }
    loop.run();
    m_pJoinLater = nullptr;
    {
        std::unique_lock guard(result->lock);
        result->accepting = false;
        result->changed.notify_all();
        // Connections that arrive meanwhile wait in the backlog, never
        // accepted; the close resets them.
        result->changed.wait(guard, [&] { return result->closeNow; });
    }
    // Stop reports the change of state; the destructor closes quietly.
    if (!m_bQuietClose) listener.close();
    m_boundPort = 0;
}

void clsUploadServer::ListenerEnded(ListenResult& result) noexcept {
    m_pJoinLater = nullptr;
    m_boundPort = 0;
    // Nothing accepts any more: the server must not say it runs, so that a
    // later start starts it again instead of answering it already runs.
    m_bRunning = false;
    DebugLog("The listener thread ended: the server is not running");
    bool wake = false;
    {
        std::lock_guard guard(result.lock);
        if (!result.done) {
            // Start still waits: it answers at once that the server did not start.
            result.done = true;
            result.listening = false;
            result.accepting = false;
            try {
                try {
                    throw;
                } catch (const std::exception& e) {
                    result.error = e.what();
                } catch (...) {
                    result.error = "the listener thread failed";
                }
            } catch (...) {
            }
            wake = true;
        }
    }
    if (wake) WakeHost();
}

void clsUploadServer::WakeHost() noexcept {
    try {
        m_hostLoop.post([] {});
    } catch (...) {
    }
}

void clsUploadServer::StopAccepting() {
    if (!m_pListenerThread || !m_listen) return;
    m_pListenerThread->loop().quit();
    std::unique_lock guard(m_listen->lock);
    m_listen->changed.wait(guard, [&] { return !m_listen->accepting; });
}

void clsUploadServer::StopListener() {
    if (!m_pListenerThread) return;
    if (m_listen) {
        std::lock_guard guard(m_listen->lock);
        m_listen->closeNow = true;
        m_listen->changed.notify_all();
    }
    m_pListenerThread->loop().quit();
    m_pListenerThread->join();
    m_pListenerThread.reset();
    m_listen.reset();
}

void clsUploadServer::Stop() {
    if (!OnHostThread("clsUploadServer::Stop")) return;
    DebugLog("Stopping Server");
    if (!m_pLoop) return;
    // Every client connected as the stop begins, taken before the flag: a
    // thread that sees the flag ends itself and leaves the list. A copy, as
    // end notices that arrive while pumping remove entries.
    const auto clients = ConnectedClients();
    // From here on no connection is served: requests stop at their next
    // chunk or part, and script checks still waiting are answered at once.
    m_bStopping = true;
    m_checks->stopping = true;
    m_checks->AnswerAll(kScriptCheckStopping);
    // Nothing is accepted from here on; one accepted meanwhile is ended
    // with the rest.
    StopAccepting();
    DebugLog("Number of Clients to stop: " + std::to_string(clients.size()));
    for (size_t i = 0; i < clients.size(); ++i) {
        DebugLog("Stopping Client: " + std::to_string(i));
        clients[i]->Release();
        m_pLoop->process_messages(0);
    }
    StopListener();
    m_pLoop->process_messages(0);
    {
        os::MutexLock guard(m_csLock);
        m_qWaitingClients.clear();
    }
    EndAllClients();
    m_checks->stopping = false;
    m_bStopping = false;
}

void clsUploadServer::EndAllClients() {
    auto running = [this] {
        std::lock_guard guard(m_clientsLock);
        return std::any_of(m_vecClients.begin(), m_vecClients.end(),
                           [](const auto& entry) { return !entry->thread->ended(); });
    };
    for (const auto& client : ConnectedClients())
        client->Release();
    // Each thread that ends meanwhile wakes this loop.
    const auto deadline = evloop::Clock::now() + m_timings.stopWait;
    while (m_pLoop && running()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - evloop::Clock::now());
        if (left.count() <= 0) break;
        m_pLoop->process_messages(static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
    std::vector<std::unique_ptr<ClientEntry>> entries;
    {
        std::lock_guard guard(m_clientsLock);
        entries.swap(m_vecClients);
    }
    if (std::any_of(entries.begin(), entries.end(),
                    [](const auto& entry) { return !entry->thread->ended(); })) {
        DebugLog("Shutting the connections that did not end");
        for (const auto& entry : entries)
            if (!entry->thread->ended()) entry->remote.shutdown_both();
    }
    // Joins without a bound, as no thread is left behind. Each ends within
    // moments: its socket is shut, and a message box it shows closes itself
    // once the stopping flag is set (the thread's messages give way to it),
    // after which its lines are only noted.
    for (auto& entry : entries)
        JoinClient(*entry);
    entries.clear();
    // Only now: threads that ended during the joins have listed themselves
    // too, and no entry listed may outlive its own.
    std::lock_guard guard(m_clientsLock);
    m_ended.clear();
    m_joinPosted = false;
}

void clsUploadServer::OnSessionAvailable(net::Descriptor connection, const std::string& peer) {
    // A served connection's thread logs its first line itself, so that in
    // alert mode its box keeps only that thread waiting; the listener logs
    // it only for a connection that gets no thread.
    constexpr const char* kSessionAvailable = "Session Available";
    // Accepted just as a stop began: it would never be served.
    if (m_bStopping) {
        DebugLog(kSessionAvailable);
        return;
    }
    // Threads that ended are joined here too: a busy listener may not get to
    // its wake for a while. Clients whose thread ended count no more, though
    // they may not have been joined yet.
    int64_t live = 0, fromPeer = 0;
    std::vector<std::unique_ptr<ClientEntry>> ended;
    {
        std::lock_guard guard(m_clientsLock);
        ended = TakeEndedClients(false);
        live = m_liveClients;
        if (const auto it = m_liveByAddress.find(peer); it != m_liveByAddress.end())
            fromPeer = it->second;
    }
    for (auto& entry : ended)
        JoinClient(*entry);
    ended.clear();
    if (live >= m_timings.maxClients) {
        DebugLog(kSessionAvailable);
        RefuseConnection(std::move(connection), "Too many connections: refusing one");
        return;
    }
    // One address cannot take every connection slot with slow requests.
    if (fromPeer >= m_timings.maxClientsPerAddress) {
        DebugLog(kSessionAvailable);
        RefuseConnection(std::move(connection),
                         "Too many connections from " + peer + ": refusing one");
        return;
    }
    auto entry = std::make_unique<ClientEntry>();
    entry->remote = net::ConnectionRemote::Create();
    entry->client = std::make_shared<clsUploadClient>(std::move(connection), peer, this, m_timings,
                                                      entry->remote);
    std::shared_ptr<clsUploadClient> client = entry->client;
    // The thread tells of its own end, as its last act; the listener then
    // joins it. The host thread is not involved.
    ClientEntry* const ending = entry.get();
    entry->thread = std::make_unique<evloop::Thread>(
        [this, client] {
            // A stop never waits on a person: from then on this thread's
            // box closes and its lines are noted.
            os::MessagesGiveWayWhen(&m_bStopping);
            DebugLog(kSessionAvailable);
            client->Execute();
        },
        [this, ending] { OnClientEnded(ending); });
    entry->thread->set_stack_size(kConnectionStack);
    evloop::Thread& thread = *entry->thread;
    // Listed before it starts, so its end always finds it; started without
    // the lock, which ending threads take. Counting and listing allocate: a
    // connection that cannot have both has neither, and is closed with its
    // client. The list of ended threads gets room for this one now, so that
    // a thread's end never needs memory to be told.
    {
        std::lock_guard guard(m_clientsLock);
        m_ended.reserve(m_vecClients.size() + 1);
        CountLive(peer, +1);
        try {
            m_vecClients.push_back(std::move(entry));
        } catch (...) {
            CountLive(peer, -1);
            throw;
        }
    }
    // A start that fails may find no memory for its own line either; the
    // thread did not start all the same.
    bool started = false;
    try {
        started = thread.start();
    } catch (...) {
    }
    if (started) return;
    // Unlisted and uncounted first: what follows allocates, and a failure
    // there must not leave a client that never runs holding a place.
    {
        std::lock_guard guard(m_clientsLock);
        std::erase_if(m_vecClients, [&](const auto& e) { return e.get() == ending; });
        CountLive(peer, -1);
    }
    // The lines its thread would have logged, then the page a connection
    // beyond the caps gets: the browser learns the server is busy.
    DebugLog(kSessionAvailable);
    DebugLog(kCreatingClient);
    RefuseConnection(client->TakeSocket(), "Could not start a client thread");
}

void clsUploadServer::CountLive(const std::string& peer, int delta) {
    // The address's entry first: an address's first connection makes it, and
    // when that fails nothing is counted.
    auto it = m_liveByAddress.try_emplace(peer, 0).first;
    m_liveClients += delta;
    it->second += delta;
    if (it->second <= 0) m_liveByAddress.erase(it);
}

void clsUploadServer::RefuseConnection(net::Descriptor connection, const std::string& reason) {
    DebugLog(reason);
    PageContext context;
    RealmListPtr realms = Realms();
    if (const clsUploadRealm* def = realms->FindRealm(kDefaultRealmPath))
        context.adminAddress = def->m_strSysAdmin;
    context.port = GetPort();
    net::SendAndClose(std::move(connection), CreateAnswerPage(Answer::TooManyConnections, context));
}

void clsUploadServer::OnClientEnded(ClientEntry* entry) {
    // The client is let go first, by the thread that served it, so what it
    // holds is freed here, not by the listener between two accepts. A queue
    // still holding it lets go too: it is never handed out.
    std::shared_ptr<clsUploadClient> client;
    {
        std::lock_guard guard(m_clientsLock);
        client = std::move(entry->client);
        CountLive(client->PeerAddress(), -1);
    }
    {
        os::MutexLock guard(m_csLock);
        std::erase(m_qWaitingClients, client);
    }
    client.reset();
    evloop::LoopHandle listener;
    {
        std::lock_guard guard(m_clientsLock);
        m_ended.push_back(entry); // room was made as it was listed
        // One wake at a time: the threads that end meanwhile are joined with
        // this one, or at an accept, whichever comes first.
        if (!m_joinPosted) {
            m_joinPosted = true;
            listener = m_listenerLoop;
        }
    }
    if (listener.valid()) {
        bool posted = false;
        try {
            posted = listener.post([this] {
                {
                    std::lock_guard guard(m_clientsLock);
                    m_joinPosted = false;
                }
                JoinExitedClients();
            });
        } catch (...) {
            // No memory to queue the wake: the next end or accept joins it.
        }
        if (!posted) {
            std::lock_guard guard(m_clientsLock);
            m_joinPosted = false;
        }
    }
    // A stop waits for the threads, pumping the host loop.
    if (m_bStopping) WakeHost();
}

std::vector<std::unique_ptr<clsUploadServer::ClientEntry>>
clsUploadServer::TakeEndedClients(bool wait) {
    std::vector<std::unique_ptr<ClientEntry>> entries;
    // Room first: without memory for it nothing is taken off either list.
    entries.reserve(m_ended.size());
    std::erase_if(m_ended, [&](ClientEntry* ended) {
        auto it = std::find_if(m_vecClients.begin(), m_vecClients.end(),
                               [&](const auto& e) { return e.get() == ended; });
        if (it == m_vecClients.end()) return true;
        // Not exited yet: left for the next look, unless it is waited for.
        if (!wait && !(*it)->thread->try_join()) return false;
        entries.push_back(std::move(*it));
        m_vecClients.erase(it);
        return true;
    });
    return entries;
}

bool clsUploadServer::JoinEndedClients(bool wait) {
    std::vector<std::unique_ptr<ClientEntry>> entries;
    bool exiting;
    {
        std::lock_guard guard(m_clientsLock);
        entries = TakeEndedClients(wait);
        exiting = !m_ended.empty();
    }
    for (auto& entry : entries)
        JoinClient(*entry);
    return exiting;
}

void clsUploadServer::JoinExitedClients() {
    bool exiting = true;
    try {
        exiting = JoinEndedClients(false);
    } catch (...) {
        // No memory to take them off the list: they stay listed, and the
        // timer looks again in a moment.
    }
    if (!m_pJoinLater) return;
    if (!exiting)
        m_pJoinLater->stop();
    else if (!m_pJoinLater->enabled())
        m_pJoinLater->start();
}

void clsUploadServer::JoinClient(ClientEntry& entry) {
    try {
        DebugLog("Client Disconnect");
        entry.thread->join();
    } catch (...) {
        DebugLog("clsUploadServer::JoinClient threw an exception");
    }
}

void clsUploadServer::OnSessionClosed(int) {
    m_bRunning = false;
    DebugLog("Session Closed");
}

void clsUploadServer::OnChangeState(net::SocketState, net::SocketState newState) {
    m_bRunning = newState == net::SocketState::Listening;
}

std::vector<std::shared_ptr<clsUploadClient>> clsUploadServer::ConnectedClients() const {
    if (!OnHostThread("clsUploadServer::ConnectedClients")) return {};
    std::lock_guard guard(m_clientsLock);
    std::vector<std::shared_ptr<clsUploadClient>> out;
    out.reserve(m_vecClients.size());
    for (const auto& entry : m_vecClients)
        if (entry->client) out.push_back(entry->client); // none once its thread ended
    return out;
}

size_t clsUploadServer::ConnectedClientCount() const {
    if (!OnHostThread("clsUploadServer::ConnectedClientCount")) return 0;
    std::lock_guard guard(m_clientsLock);
    return m_vecClients.size();
}

// --- the waiting queue ------------------------------------------------------

void clsUploadServer::QueueClient(std::shared_ptr<clsUploadClient> client) {
    if (!client || client->IsEnded()) return;
    os::MutexLock guard(m_csLock);
    m_qWaitingClients.push_back(std::move(client));
}

size_t clsUploadServer::QueuedClientCount() const {
    os::MutexLock guard(m_csLock);
    return m_qWaitingClients.size();
}

std::shared_ptr<clsUploadClient> clsUploadServer::NextQueuedClient() {
    if (!OnHostThread("clsUploadServer::NextQueuedClient")) return nullptr;
    os::MutexLock guard(m_csLock);
    while (!m_qWaitingClients.empty()) {
        std::shared_ptr<clsUploadClient> client = std::move(m_qWaitingClients.front());
        m_qWaitingClients.pop_front();
        if (!client->IsEnded()) return client;
    }
    return nullptr;
}

// --- script checks ----------------------------------------------------------

std::string clsUploadServer::CarryScriptCheck(const std::string& database,
                                              const std::string& script) {
    std::shared_ptr<ScriptChecks> checks = m_checks;
    if (checks->stopping) return kScriptCheckStopping;
    if (!m_pHost) return "ERROR: DoFMPScriptExists: not available";
    auto check = std::make_shared<ScriptChecks::Pending>();
    {
        os::MutexLock guard(checks->lock);
        checks->pending.push_back(check);
    }
    // A stop that began before the check was listed did not answer it.
    if (checks->stopping) check->Complete(kScriptCheckStopping);
    // A task the host drops without running answers its check as a stop does,
    // so the connection never waits for it: the task (with the copies the
    // host makes of it) is the only owner of this guard, whose deleter runs
    // once the last copy is gone.
    std::shared_ptr<void> dropped(nullptr,
                                  [check](void*) { check->Complete(kScriptCheckStopping); });
    const bool posted =
        m_pHost->PostToHost([checks, check, database, script, dropped = std::move(dropped)] {
            // Answered already (a stop): nobody waits for the host's answer.
            if (check->IsAnswered()) return;
            if (checks->stopping || !checks->host) return check->Complete(kScriptCheckStopping);
            try {
                check->Complete(checks->host->DoFMPScriptExists(database, script));
            } catch (...) {
                check->Complete("ERROR: DoFMPScriptExists: failed");
            }
        });
    std::string answer;
    {
        os::MutexLock guard(check->lock);
        if (!posted) {
            answer = kScriptCheckStopping;
        } else {
            // Stop and the destructor answer every listed check, and a task the
            // host drops answers its own, so this ends.
            while (!check->answered)
                check->done.wait(guard);
            answer = check->answer;
        }
    }
    os::MutexLock guard(checks->lock);
    std::erase_if(checks->pending,
                  [&](const auto& weak) { return weak.expired() || weak.lock() == check; });
    return answer;
}

// --- realms -----------------------------------------------------------------

RealmListPtr clsUploadServer::Realms() const {
    os::MutexLock guard(m_csLock);
    return m_realms;
}

void clsUploadServer::SwapRealms(RealmListPtr realms) {
    os::MutexLock guard(m_csLock);
    m_realms = std::move(realms);
}

void clsUploadServer::ClearRealms() {
    if (!OnHostThread("clsUploadServer::ClearRealms")) return;
    SwapRealms(RealmList::Empty());
}

std::string clsUploadServer::DeleteRealm(const std::string& name) {
    if (!OnHostThread("clsUploadServer::DeleteRealm")) return kWrongThread;
    RealmVector realms = Realms()->Realms();
    const int64_t index = FindRealmIndex(realms, name);
    if (index < 0) return "No Realm exists with the name \"" + name + "\".";
    realms.erase(realms.begin() + index);
    SwapRealms(RealmList::Make(std::move(realms)));
    return {};
}

void clsUploadServer::GetRealms(RealmVector& out) const {
    if (!OnHostThread("clsUploadServer::GetRealms")) return;
    RealmListPtr realms = Realms();
    out.insert(out.end(), realms->Realms().begin(), realms->Realms().end());
}

void clsUploadServer::SetRealms(const RealmVector& in) {
    if (!OnHostThread("clsUploadServer::SetRealms")) return;
    SwapRealms(RealmList::Make(in));
}

std::string clsUploadServer::LoadRealmFile() {
    if (!OnHostThread("clsUploadServer::LoadRealmFile")) return kWrongThread;
    RealmVector realms = Realms()->Realms();
    std::string error = ::LoadRealmFile(m_pRealmParser, realms);
    if (error.empty()) SwapRealms(RealmList::Make(std::move(realms)));
    return error;
}

std::string clsUploadServer::LoadRealmStrings(const StringList& lines) {
    if (!OnHostThread("clsUploadServer::LoadRealmStrings")) return kWrongThread;
    RealmVector realms = Realms()->Realms();
    std::string error = ::LoadRealmStrings(m_pRealmParser, lines, realms);
    if (error.empty()) SwapRealms(RealmList::Make(std::move(realms)));
    return error;
}

std::string clsUploadServer::SaveRealmFile() {
    if (!OnHostThread("clsUploadServer::SaveRealmFile")) return kWrongThread;
    // One snapshot for the whole save, so a reload meanwhile cannot mix two lists.
    const RealmListPtr realms = Realms();
    return ::SaveRealmFile(m_pRealmParser, realms->Realms());
}

void clsUploadServer::RunRealmScript(const std::string& realmPath) {
    if (!OnHostThread("clsUploadServer::RunRealmScript")) return;
    ServerScriptHost host(this, m_pHost);
    Realms()->RunRealmScript(realmPath, host);
}

// --- a request's view -------------------------------------------------------

const RealmList& clsRealmView::Snapshot() {
    if (!m_snapshot) {
        m_snapshot = m_server.Realms();
        m_port = m_server.GetPort();
    }
    return *m_snapshot;
}

std::string clsRealmView::CheckRealm(const std::string& path) {
    return Snapshot().CheckRealm(path);
}
XFileSpec clsRealmView::GetPath(const std::string& path) {
    return Snapshot().GetPath(path);
}
bool clsRealmView::IsIPAllowed(const std::string& path, const std::string& address) {
    return Snapshot().IsIPAllowed(path, address);
}
std::string clsRealmView::GetPassword(const std::string& path) {
    return Snapshot().GetPassword(path);
}
int64_t clsRealmView::GetMaxFileCount(const std::string& path) {
    return Snapshot().GetMaxFileCount(path);
}
int64_t clsRealmView::GetMaxFileSize(const std::string& path) {
    return Snapshot().GetMaxFileSize(path);
}
uint8_t clsRealmView::GetWhenFileExists(const std::string& path) {
    return Snapshot().GetWhenFileExists(path);
}
bool clsRealmView::RealmRunsScript(const std::string& path) {
    return Snapshot().RealmRunsScript(path);
}
std::string clsRealmView::CheckRealmScript(const std::string& path) {
    ServerScriptHost host(&m_server, nullptr);
    return Snapshot().CheckRealmScript(path, host);
}
std::string clsRealmView::GetSysAdmin(const std::string& path) {
    return Snapshot().GetSysAdmin(path);
}
std::string clsRealmView::GetResultURL(const std::string& path) {
    return Snapshot().GetResultURL(path);
}
int32_t clsRealmView::GetPort() {
    Snapshot();
    return m_port;
}
