#pragma once
// The upload server: the listening socket, the realm list, the connected
// clients and the queue of finished uploads that wait for their realm's
// FileMaker script.
//
// Threads. The server is made, used and destroyed on the host thread, which
// must have an event loop (the script checks run on it, and Stop pumps it).
// The listener has a thread and loop of its own: accepting, the refusal
// beyond the connection caps, starting connection threads and joining those
// that ended never wait for the host thread, nor on a message box: its debug
// lines are only noted, and a served connection's first lines are logged by
// its own thread. Connection threads only queue
// themselves (`QueueClient`), take realm snapshots (`Realms`, `clsRealmView`),
// carry script checks to the host thread (`CarryScriptCheck`) and tell of
// their own end. Every host-thread
// operation checks its thread, in every build: called from another thread it
// logs the call and refuses it, answering false, nothing, an empty list or
// kWrongThread and changing nothing; the destructor, which cannot refuse,
// ends the process. The host thread is the one whose loop the server took;
// a server made on a thread without a loop has none yet and checks nothing.
//
// Ownership. A client is held by shared_ptr: by the list of connected
// clients, the waiting queue and the host bridge's current client. Its thread
// belongs to the server: the listener thread joins it once it has ended (the
// ending thread wakes it), and Stop joins the rest on the host thread. A
// client whose thread has ended is never handed out.
//
// Realms. The list is an immutable snapshot replaced whole under the lock; a
// request keeps the snapshot it took at its request line.
#include "core/PathModel.h"
#include "core/StringList.h"
#include "platform/loop/EventLoop.h"
#include "platform/loop/Thread.h"
#include "platform/loop/ThreadCheck.h"
#include "platform/net/ConnectionSocket.h"
#include "platform/net/ListeningSocket.h"
#include "platform/os/ThreadSafety.h"
#include "server/Corvesta_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class clsBlockPool;
class clsUploadClient;
class clsUploadRealm;
class RealmList;
class XMLParser;
using RealmVector = std::vector<clsUploadRealm>;
using RealmListPtr = std::shared_ptr<const RealmList>;

// Time bounds and limits of the server and its connections. Tests shorten them.
struct clsServerTimings {
    std::chrono::milliseconds startWait{15000}; // Start waits this long for the listening state
    std::chrono::milliseconds stopWait{
        2000}; // Stop waits for the threads, then shuts their sockets
    std::chrono::milliseconds closeDelay{
        250}; // an error page is queued, then the lingering close starts
    std::chrono::milliseconds lingerBound{
        2000}; // the lingering close reads the peer at most this long
    std::chrono::milliseconds idleTimeout{60000}; // an incomplete request without data is closed
    std::chrono::milliseconds headDeadline{
        30000}; // request line and headers must have arrived this long after accept
    // A complete request whose browser ended its sending side (a half-close,
    // or a close, which looks the same) waits this long for its answer at
    // most; then the connection ends as a disconnect.
    std::chrono::milliseconds halfClosedWait{60000};
    int32_t maxClients = 512; // connections beyond are refused with a 503 page
    int32_t maxClientsPerAddress =
        32; // connections from one address beyond are refused the same way
    std::string listenAddress = "0.0.0.0";
};

// The text a script check answers when the server stops before the host did.
inline constexpr const char* kScriptCheckStopping = "The server is stopping.";
inline constexpr const char* kPortInvalid = "TCP/IP Port is invalid.";
// The answer of a realm operation called off the host thread.
inline constexpr const char* kWrongThread = "Called off the host thread.";

class clsUploadServer {
public:
    // Host thread. `host` may be null (no script checks, no script queue); the
    // plug-in keeps it alive as long as the server.
    explicit clsUploadServer(clsUploadHost* host = nullptr);
    // Host thread. Closes the listener without the events of a stop; a client
    // thread still running is released and joined, so no thread outlives the
    // server.
    ~clsUploadServer();
    clsUploadServer(const clsUploadServer&) = delete;
    clsUploadServer& operator=(const clsUploadServer&) = delete;

    // Host thread. Listens on m_iPort; true when listening (already or now).
    bool Start();
    // Host thread. Stops accepting at once, releases every client, empties
    // the waiting queue, closes the listener and returns when every client
    // thread has ended. Requests in progress stop between received chunks and
    // between parts, so no connection is served once Stop has begun. It never
    // waits on a person: a connection's open message box closes, and that
    // connection's later lines are noted, not shown. The host thread's own
    // lines (the joins' "Client Disconnect" among them) show as usual.
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    // Any thread. True while Stop (or the destructor) ends the clients.
    bool IsStopping() const { return m_bStopping.load(std::memory_order_relaxed); }

    // Connection thread (its own client). Ignored for a client that ended.
    void QueueClient(std::shared_ptr<clsUploadClient> client);
    // Host thread. The oldest waiting client that has not ended; null when none.
    std::shared_ptr<clsUploadClient> NextQueuedClient();

    // Realm list, host thread.
    void ClearRealms();
    std::string DeleteRealm(const std::string& name);
    void GetRealms(RealmVector& out) const;
    void SetRealms(const RealmVector& in);
    std::string LoadRealmFile();
    std::string LoadRealmStrings(const StringList& lines);
    std::string SaveRealmFile();
    // Queues the script of the realm that `realmPath` names. Host thread.
    void RunRealmScript(const std::string& realmPath);

    // Any thread. The current realm snapshot.
    RealmListPtr Realms() const;
    // Any thread. The port shown on pages: the one of the last start.
    int32_t GetPort() const { return m_shownPort.load(); }

    // Connection thread. Asks the host thread whether the database holds the
    // script and waits for the answer as long as the server runs (a busy host
    // answers late, and the browser waits anyway); a stop answers at once.
    std::string CarryScriptCheck(const std::string& database, const std::string& script);

    // Host thread. The connected clients, in order of acceptance; one whose
    // thread ended is not among them.
    std::vector<std::shared_ptr<clsUploadClient>> ConnectedClients() const;
    // Host thread. The connection threads listed: an ended one until it is joined.
    size_t ConnectedClientCount() const;
    // Any thread. Clients waiting in the queue (ended ones included until dropped).
    size_t QueuedClientCount() const;
    // Any thread. Buffers the connections share: receive buffers, held while
    // a received chunk is handled, and file buffers, held while bytes wait in
    // them. So memory follows the connections that are busy at a time, not
    // the connections open.
    const std::shared_ptr<clsBlockPool>& ReceivePool() const { return m_receivePool; }
    // Larger receive buffers, fewer of them, for uploads that announce at
    // least kLargeUpload bytes: fewer, fuller receives and file writes.
    const std::shared_ptr<clsBlockPool>& LargeReceivePool() const { return m_largeReceivePool; }
    static constexpr int64_t kLargeUpload = 16 * 1024 * 1024;
    const std::shared_ptr<clsBlockPool>& FilePool() const { return m_filePool; }

    // The port the listener is bound to; 0 when not listening.
    int ListeningPort() const { return m_boundPort.load(); }

    // Written by the host bridge before each Start.
    int32_t m_iPort = 8080;
    int32_t m_iMaxConnections = 0; // the listen backlog
    clsServerTimings m_timings;

private:
    struct ClientEntry;
    struct ScriptChecks;

    // What the listener thread reports to Start: whether it listens, and why not.
    struct ListenResult;

    // Listener thread: the body, and the events of its socket.
    void RunListener(evloop::EventLoop& loop, const std::shared_ptr<ListenResult>& result);
    void ListenAndAccept(evloop::EventLoop& loop, const std::shared_ptr<ListenResult>& result);
    // Listener thread, inside the catch of a body that ends early: the
    // server runs no more (logged), and a Start still waiting learns why.
    void ListenerEnded(ListenResult& result) noexcept;
    // Any thread. Wakes the host loop, where Start and Stop wait with a bound
    // of their own: a wake that finds no memory only makes them look later.
    void WakeHost() noexcept;

    // Host thread, or no loop yet; logs a call from another thread.
    bool OnHostThread(const char* what) const;
    void OnSessionAvailable(net::Descriptor connection, const std::string& peer);
    void OnSessionClosed(int error);
    void OnChangeState(net::SocketState oldState, net::SocketState newState);
    void RefuseConnection(net::Descriptor connection, const std::string& reason);
    // Host thread. Quits the listener thread's loop and waits until it
    // accepts no more (one connection's handler at most); the listening
    // socket stays open until StopListener.
    void StopAccepting();
    // Host thread. Quits the listener thread's loop, lets it close its socket
    // and joins it.
    void StopListener();
    // Connection thread, its last act: lets go of its client (the queue's
    // hold included; the entry keeps only the thread), then lists its entry
    // as ended and wakes the listener thread, once for all that end before
    // it looks.
    void OnClientEnded(ClientEntry* entry);
    // Listener thread (or the host thread while no listener runs): joins the
    // threads listed as ended and drops their entries; without `wait`, only
    // those that have exited already. True when listed threads were left,
    // still on their way out.
    bool JoinEndedClients(bool wait);
    // Listener thread: joins the listed threads that have exited; those still
    // on their way out are looked at again a moment later (or at the next
    // accept), so no exit has a joiner waiting on it to wake.
    void JoinExitedClients();
    // Under m_clientsLock: the entries listed as ended that are to be joined,
    // taken off both lists.
    std::vector<std::unique_ptr<ClientEntry>> TakeEndedClients(bool wait);
    void JoinClient(ClientEntry& entry);
    // Under m_clientsLock: one connection from `peer` more (+1) or fewer (-1).
    // Raises bad_alloc, counting nothing, when an address's first connection
    // finds no memory for its entry; fewer never allocates.
    void CountLive(const std::string& peer, int delta);
    // Host thread. Waits for every client thread (pumping the host loop),
    // shuts the sockets of those still running after stopWait, joins them all.
    void EndAllClients();
    void SwapRealms(RealmListPtr realms);

    evloop::OwnerThread m_hostThread; // the thread of m_pLoop once there is one
    clsUploadHost* m_pHost;
    evloop::EventLoop* m_pLoop = nullptr;              // the host thread's
    evloop::LoopHandle m_hostLoop;                     // set before the listener thread starts
    std::unique_ptr<evloop::Thread> m_pListenerThread; // host thread only
    std::shared_ptr<ListenResult> m_listen;            // the listener thread's, host thread only
    std::atomic<bool> m_bQuietClose{false};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int> m_boundPort{0};
    std::atomic<int32_t> m_shownPort{8080};

    // Each lock on a cache line of its own: every connection takes them, and
    // the flags above, which every connection reads, stay off their lines.
    alignas(64) mutable os::Mutex m_csLock;
    std::deque<std::shared_ptr<clsUploadClient>> m_qWaitingClients GUARDED_BY(m_csLock);
    RealmListPtr m_realms GUARDED_BY(m_csLock);

    // Added to by the listener thread; joined and removed by the listener
    // thread as they end, and by the host thread in Stop.
    alignas(64) mutable std::mutex m_clientsLock;
    std::vector<std::unique_ptr<ClientEntry>> m_vecClients;
    std::vector<ClientEntry*> m_ended;     // ended, not joined yet (under m_clientsLock)
    bool m_joinPosted = false;             // a join is posted to the listener (under m_clientsLock)
    evloop::LoopHandle m_listenerLoop;     // where ended threads are joined (under m_clientsLock)
    evloop::Timer* m_pJoinLater = nullptr; // the listener thread's, while its loop runs
    // The connections being served, in all and by address (under
    // m_clientsLock): counted as a thread is listed and again as it ends, so
    // an accept looks at no entry.
    int64_t m_liveClients = 0;
    std::unordered_map<std::string, int64_t> m_liveByAddress;
    std::unique_ptr<XMLParser> m_pRealmParser;
    std::shared_ptr<ScriptChecks> m_checks;
    const std::shared_ptr<clsBlockPool> m_receivePool;
    const std::shared_ptr<clsBlockPool> m_largeReceivePool;
    const std::shared_ptr<clsBlockPool> m_filePool;
};

// One request's view of the realms: the snapshot it took on its first query
// (at its request line) and the port of the server. Every answer is a copy.
// Connection thread.
class clsRealmView {
public:
    explicit clsRealmView(clsUploadServer& server) : m_server(server) {}

    std::string CheckRealm(const std::string& path);
    XFileSpec GetPath(const std::string& path);
    bool IsIPAllowed(const std::string& path, const std::string& address);
    std::string GetPassword(const std::string& path);
    int64_t GetMaxFileCount(const std::string& path);
    int64_t GetMaxFileSize(const std::string& path);
    uint8_t GetWhenFileExists(const std::string& path);
    bool RealmRunsScript(const std::string& path);
    std::string CheckRealmScript(const std::string& path);
    std::string GetSysAdmin(const std::string& path);
    std::string GetResultURL(const std::string& path);
    int32_t GetPort();

private:
    const RealmList& Snapshot();

    clsUploadServer& m_server;
    RealmListPtr m_snapshot;
    int32_t m_port = 0;
};
