#pragma once
// One accepted connection: a thread of its own that owns the socket, runs the
// socket's event loop and feeds the request handling with what arrives, and
// the result of the request (realm path, form fields) that FileMaker's script
// reads once the upload has been handed over.
//
// Threads. The server's listener thread makes the object (with the accepted
// descriptor) and starts `Execute` on a new thread, which the host thread
// joins. Everything on the socket runs on that thread: the request, its
// answer, the timers, the closing. Other threads reach the socket only by
// posting to the connection's loop (`Release`, `SendResult`). The field
// operations run on the host thread, only for a client taken from the
// server's queue; its thread then touches the fields no more.
//
// Lifetime. Held by shared_ptr (server list, waiting queue, current client);
// the destructor may run on any thread and never waits. Once the thread has
// ended the client does no socket work; the fields of a client that was queued
// for FileMaker stay readable, any other client's request state is freed then
// (its realm and fields read as empty).
#include "platform/loop/EventLoop.h"
#include "platform/net/ConnectionSocket.h"
#include "platform/net/Descriptor.h"
#include "server/Corvesta_request.h"
#include "server/Corvesta_server.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class clsUploadClient : public std::enable_shared_from_this<clsUploadClient> {
public:
    // Listener thread. Adopts the accepted descriptor; `shutdown` lets the
    // server end both directions from the host thread when a stop waited too
    // long.
    clsUploadClient(net::Descriptor socket, clsUploadServer* server,
                    const clsServerTimings& timings, net::ShutdownHandle shutdown);
    ~clsUploadClient();
    clsUploadClient(const clsUploadClient&) = delete;
    clsUploadClient& operator=(const clsUploadClient&) = delete;

    // Listener thread, before the thread starts: the loop the thread will serve.
    void SetLoop(evloop::LoopHandle loop) { m_loop = std::move(loop); }
    // Listener thread: the thread could not be made; closes the descriptor.
    void DropSocket();

    // The thread body: serves the socket until released or closed.
    void Execute(evloop::EventLoop& loop);

    // Any thread. Ends the thread's loop; the socket then closes. A request
    // in progress stops at its next chunk or part: nothing more is read,
    // written or answered, the file of an unfinished part is removed.
    void Release();
    // Any thread. True once the thread body has returned.
    bool IsEnded() const { return m_bEnded.load(); }

    // Host thread, on the current client.
    std::string GetRealm() const;
    std::string GetFieldValue(const std::string& name) const;
    void SetResultURL(const std::string& url);
    // Sends the redirect (or the page saying there is no result URL) on the
    // connection's own thread and closes it. Nothing happens for a client
    // whose thread has ended or that was answered already.
    void SendResult();
    // Host thread, on the current client whose realm script FileMaker never
    // started: sends the "Database/Script Problem" page with `problem` on the
    // connection's own thread and closes it. Nothing happens for a client
    // whose thread has ended or that was answered already.
    void SendScriptProblem(const std::string& problem);

    const std::string& PeerAddress() const { return m_strPeerAddress; }

private:
    struct Request;

    // Connection thread.
    void OnDataAvailable();
    void ConnectionSessionClosed();
    void OnCloseTimer();
    void OnIdleTimeout();
    void OnHeadDeadline();
    // The peer ended its sending direction.
    void OnPeerEnded();
    // A complete request whose peer ended its sending side got no answer in time.
    void OnHalfClosedTimeout();
    // Released, or the server stops: the request goes no further.
    bool Stopping() const;
    void OnAnswer(const std::string& bytes, AfterAnswer then, bool errorPage);
    void DeliverResult(const std::string& answer);
    void WaitForFileMaker();

    net::Descriptor m_fd; // until Execute adopts it
    clsUploadServer* m_pServer;
    clsServerTimings m_timings;
    net::ShutdownHandle m_shutdown;
    evloop::LoopHandle m_loop;
    std::string m_strPeerAddress;
    std::unique_ptr<Request> m_pRequest;

    // Connection thread while Execute runs.
    net::ConnectionSocket* m_pSocket = nullptr;
    evloop::Timer* m_pCloseTimer = nullptr;
    evloop::Timer* m_pIdleTimer = nullptr;
    evloop::Timer* m_pHeadTimer = nullptr;
    evloop::Timer* m_pHalfClosedTimer = nullptr;
    evloop::Clock::time_point m_accepted; // the head deadline counts from here
    std::shared_ptr<clsBlockPool> m_receivePool;
    std::unique_ptr<char[]> m_pSmallReceive; // when the pool has no block to spare
    evloop::Clock::time_point m_lastData{};  // the idle time-out counts from here
    bool m_bDone = false;                    // the final answer is out: later data is dropped
    bool m_bWaiting = false;                 // queued for FileMaker: no idle time-out
    std::atomic<bool> m_bAnswered{false};    // SendResult ran (host thread) or the thread answered
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bReleased{false};
};
