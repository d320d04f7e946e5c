#pragma once
// One accepted connection: a thread of its own that owns the socket, reads
// the request and feeds it to the request handling, answers and closes; and
// the result of the request (realm path, form fields) that FileMaker's script
// reads once the upload has been handed over.
//
// A connection's life, all in `Execute`, on its thread: read the request
// (ReadRequest) until its answer is decided; for a realm with a script, wait
// in the server's queue until the host thread hands over the answer
// (AwaitFileMaker); send the answer and close (SendAnswer). The thread blocks
// on its socket, with deadlines for the request head, for an idle request and
// for a browser that ended its sending side while it waits; it needs no loop,
// no timer and no descriptor but the socket's own. A realm without a script
// never involves another thread.
//
// Threads. The server's listener thread makes the object (with the accepted
// descriptor and its peer's address) and starts `Execute` on a new thread;
// the listener joins it once it has ended (the host thread joins the rest in
// Stop). Everything on the socket runs on that thread: the request, its
// answer, the closing. Other threads reach the connection only through its
// remote: `Release` ends its receiving, `SendResult` and `SendScriptProblem`
// hand an answer over and wake it. The field operations run on the host
// thread, only for a client taken from the server's queue; its thread then
// touches the fields no more.
//
// Lifetime. Held by shared_ptr (server list, waiting queue, current client);
// the destructor may run on any thread and never waits. Once the thread has
// ended the client does no socket work; the fields of a client that was queued
// for FileMaker stay readable, any other client's request state is freed then
// (its realm and fields read as empty).
#include "platform/net/ConnectionSocket.h"
#include "platform/net/Descriptor.h"
#include "platform/os/ThreadSafety.h"
#include "server/Corvesta_request.h"
#include "server/Corvesta_server.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// A client's first line, logged by its thread as it starts (or by the
// listener, without waiting, when the thread could not be made).
inline constexpr const char* kCreatingClient = "Creating a Client";

class clsUploadClient : public std::enable_shared_from_this<clsUploadClient> {
public:
    // Listener thread. Adopts the accepted descriptor and its peer's address;
    // `remote` lets other threads end, wake or shut the connection.
    clsUploadClient(net::Descriptor socket, std::string peerAddress, clsUploadServer* server,
                    const clsServerTimings& timings, net::ConnectionRemote remote);
    ~clsUploadClient();
    clsUploadClient(const clsUploadClient&) = delete;
    clsUploadClient& operator=(const clsUploadClient&) = delete;

    // Listener thread: the thread could not be made; hands the accepted
    // descriptor back, for the refusal page.
    net::Descriptor TakeSocket();

    // The thread body: logs that the client was made (here, not on the
    // listener, whose lines never wait on a box), then serves the connection
    // until it is answered and closed, released, or gone.
    void Execute();

    // Any thread. Ends the connection: a request in progress stops at its
    // next chunk or part, nothing more is read, written or answered, the
    // file of an unfinished part is removed, and the socket closes.
    void Release();
    // Any thread. True once the thread body has returned.
    bool IsEnded() const { return m_bEnded.load(); }

    // Host thread, on the current client.
    std::string GetRealm() const;
    std::string GetFieldValue(const std::string& name) const;
    void SetResultURL(const std::string& url);
    // Hands the redirect (or the page saying there is no result URL) to the
    // connection's thread, which sends it and closes. Nothing happens for a
    // client whose thread has ended or that was answered already.
    void SendResult();
    // Host thread, on the current client whose realm script FileMaker never
    // started: hands the "Database/Script Problem" page with `problem` to
    // the connection's thread the same way.
    void SendScriptProblem(const std::string& problem);

    const std::string& PeerAddress() const { return m_strPeerAddress; }

private:
    struct Request;
    using Clock = std::chrono::steady_clock;

    // Connection thread: the stages of the connection's life.
    void ReadRequest();
    void AwaitFileMaker();
    void SendAnswer();
    // The request handling's answers, from inside its Feed.
    void OnAnswer(const std::string& bytes, AfterAnswer then, bool errorPage);
    // Released, or the server stops: the connection goes no further.
    bool Stopping() const;
    // Any thread: hands an answer to a client that waits for FileMaker.
    void HandOver(std::string answer);
    // Connection thread: the answer handed over, if one was.
    bool TakeHandedOver();
    // A page of the answer table for this request's realm, with its detail.
    std::string CreatePage(Answer answer, const std::string& detail = "");

    net::Descriptor m_fd; // until Execute adopts it
    const std::string m_strPeerAddress;
    clsUploadServer* m_pServer;
    clsServerTimings m_timings;
    net::ConnectionRemote m_remote;
    std::unique_ptr<Request> m_pRequest;
    const Clock::time_point m_accepted; // the head deadline counts from here

    // Connection thread while Execute runs.
    net::ConnectionSocket* m_pSocket = nullptr;
    std::unique_ptr<char[]> m_pSmallReceive; // when the pool has no block to spare
    int64_t m_received = 0;                  // bytes of the request received
    std::string m_answer;                    // the final answer, once decided
    bool m_bErrorPage = false;               // it is a refusal page
    bool m_bDone = false;                    // the final answer is decided
    bool m_bWaiting = false;                 // queued for FileMaker

    os::Mutex m_handOverLock;
    std::optional<std::string> m_handedOver GUARDED_BY(m_handOverLock);
    std::atomic<bool> m_bAnswered{false}; // an answer was decided or handed over
    std::atomic<bool> m_bEnded{false};
    std::atomic<bool> m_bReleased{false};
};
