#include "server/Corvesta_client.h"

#include "core/Buffilestream.h"
#include "core/Plugin_debug.h"
#include "server/Corvesta_answers.h"
#include "server/Corvesta_fields.h"
#include "server/Corvesta_request.h"
#include "server/Corvesta_uploadfile.h"

#include <algorithm>
#include <exception>

namespace {

// The receive size without a pooled buffer.
constexpr std::size_t kSmallReceive = 8 * 1024;
// What the browser sends while its upload waits for FileMaker is read into
// this much and dropped.
constexpr std::size_t kDropReceive = 4 * 1024;

// The request handling asks its realm questions of the request's own snapshot.
class ViewQueries final : public RealmQueries {
public:
    explicit ViewQueries(clsRealmView& view) : m_view(view) {}
    std::string CheckRealm(const std::string& p) override { return m_view.CheckRealm(p); }
    XFileSpec GetPath(const std::string& p) override { return m_view.GetPath(p); }
    bool IsIPAllowed(const std::string& p, const std::string& a) override {
        return m_view.IsIPAllowed(p, a);
    }
    std::string GetPassword(const std::string& p) override { return m_view.GetPassword(p); }
    int64_t GetMaxFileCount(const std::string& p) override { return m_view.GetMaxFileCount(p); }
    int64_t GetMaxFileSize(const std::string& p) override { return m_view.GetMaxFileSize(p); }
    uint8_t GetWhenFileExists(const std::string& p) override { return m_view.GetWhenFileExists(p); }
    bool RealmRunsScript(const std::string& p) override { return m_view.RealmRunsScript(p); }
    std::string CheckRealmScript(const std::string& p) override {
        return m_view.CheckRealmScript(p);
    }
    std::string GetSysAdmin(const std::string& p) override { return m_view.GetSysAdmin(p); }
    std::string GetResultURL(const std::string& p) override { return m_view.GetResultURL(p); }
    int32_t GetPort() override { return m_view.GetPort(); }

private:
    clsRealmView& m_view;
};

} // namespace

// The request of this connection: its realm view, the request handling fed
// with the received bytes, and the way its answers reach the socket.
struct clsUploadClient::Request final : public AnswerOutput {
    Request(clsUploadClient& owner, clsUploadServer& server, const std::string& peer)
        : client(owner), view(server), queries(view),
          machine(queries, std::make_unique<DiskUploadSink>(server.FilePool()), *this, peer) {}

    void Answer(const std::string& bytes, AfterAnswer then) override {
        client.OnAnswer(bytes, then, then == AfterAnswer::Close && !machine.ErrorPage().empty());
    }

    clsUploadClient& client;
    clsRealmView view;
    ViewQueries queries;
    clsUploadRequest machine;
};

clsUploadClient::clsUploadClient(net::Descriptor socket, std::string peerAddress,
                                 clsUploadServer* server, const clsServerTimings& timings,
                                 net::ConnectionRemote remote)
    : m_fd(std::move(socket)), m_strPeerAddress(std::move(peerAddress)), m_pServer(server),
      m_timings(timings), m_remote(std::move(remote)), m_accepted(Clock::now()) {}

clsUploadClient::~clsUploadClient() {
    DebugLog("Destroying a Client");
}

net::Descriptor clsUploadClient::TakeSocket() {
    return std::move(m_fd);
}

void clsUploadClient::Execute() {
    DebugLog(kCreatingClient);
    try {
        net::ConnectionSocket socket(std::move(m_fd), m_remote);
        // Made here, not when the connection is accepted: the listener
        // creates nothing it need not.
        m_pRequest = std::make_unique<Request>(*this, *m_pServer, m_strPeerAddress);
        m_pRequest->machine.SetStopCheck([this] { return Stopping(); });
        m_pSocket = &socket;
        ReadRequest();
        if (m_bWaiting && !Stopping()) AwaitFileMaker();
        if (m_bDone && !Stopping()) SendAnswer();
        // Closed here: answered, refused, timed out, or the browser went.
        if (!Stopping()) {
            DebugLog("ConnectionSessionClosed");
            Release();
        }
    } catch (const std::exception& e) {
        DebugLog(std::string("clsUploadClient::Execute threw: ") + e.what());
    } catch (...) {
        DebugLog("clsUploadClient::Execute threw an exception");
    }
    m_pSocket = nullptr;
    // A file of an unfinished part is removed; finished requests keep theirs.
    if (m_pRequest)
        evloop::RunCaught("clsUploadClient::Execute",
                          [this] { m_pRequest->machine.ConnectionClosed(); });
    // Only a client queued for FileMaker has its fields read later. Any other
    // gives its request state back now, not when its thread gets joined.
    if (!m_bWaiting) m_pRequest.reset();
    m_pSmallReceive.reset();
    m_bEnded = true;
}

// Receives the request and feeds it to the request handling until its answer
// is decided, the browser goes or stalls, or the connection is released.
void clsUploadClient::ReadRequest() {
    net::ConnectionSocket& socket = *m_pSocket;
    Clock::time_point lastData = m_accepted; // the idle time-out counts from here
    // The request's first bytes are mostly in by the time the thread runs, and
    // a receive that filled its buffer leaves more behind: look before waiting.
    bool look = true;
    while (!m_bDone && !m_bWaiting) {
        if (Stopping()) return;
        if (!look) {
            // Counted from accept: a client that sends a byte now and then
            // keeps clear of the idle time-out, but not of this.
            const bool headDue = !m_pRequest->machine.HeadComplete();
            const Clock::time_point headEnd = m_accepted + m_timings.headDeadline;
            Clock::time_point deadline = lastData + m_timings.idleTimeout;
            if (headDue) deadline = std::min(deadline, headEnd);
            if (socket.wait(deadline) == net::ConnectionSocket::Wait::TimedOut) {
                DebugLog(headDue && Clock::now() >= headEnd
                             ? "Closing a connection whose request head did not arrive in time "
                               "from " +
                                   m_strPeerAddress
                             : "Closing an idle connection from " + m_strPeerAddress);
                socket.close();
                return;
            }
        }
        // The request keeps nothing in the buffer between chunks, so it goes
        // back to the server's pool when this chunk is handled. An upload that
        // announces a large body takes a large buffer while one is free. When
        // the pools have none to spare (many connections busy at once), a small one does:
        // the connection's own, made when first needed (on the stack it would
        // keep the thread's stack pages in use).
        std::optional<clsPoolBlock> pooled;
        if (m_pRequest->machine.AnnouncedLength() >= clsUploadServer::kLargeUpload)
            pooled.emplace(*m_pServer->LargeReceivePool());
        if (!pooled || !pooled->data()) pooled.emplace(*m_pServer->ReceivePool());
        if (!pooled->data() && !m_pSmallReceive)
            m_pSmallReceive = std::make_unique<char[]>(kSmallReceive);
        char* const buffer = pooled->data() ? pooled->data() : m_pSmallReceive.get();
        const size_t size = pooled->data() ? pooled->size() : kSmallReceive;
        const int64_t count = socket.receive(buffer, size);
        if (count > 0) {
            m_received += count;
            lastData = Clock::now();
            look = static_cast<size_t>(count) == size;
            m_pRequest->machine.Feed(buffer, static_cast<size_t>(count));
            continue;
        }
        if (count == 0) {
            look = false;
            continue;
        }
        // The browser ended its sending side before the request was whole (it
        // can never complete), or the connection broke.
        if (!Stopping()) socket.close();
        return;
    }
}

// Queued for the realm's script: waits, reading and dropping what the browser
// still sends, until the host thread hands the answer over, the browser goes,
// or the connection is released.
void clsUploadClient::AwaitFileMaker() {
    net::ConnectionSocket& socket = *m_pSocket;
    // The answer wakes this thread through the socket's remote; only
    // connections that wait for FileMaker pay for that. Without the wake (no
    // descriptor to be had) an answer could not reach a wait on a browser
    // that ended its sending side, so the upload is refused at once instead.
    if (!socket.allow_wakes()) {
        DebugLog("Could not make the wake of a waiting upload from " + m_strPeerAddress);
        m_bAnswered = true;
        m_answer = CreatePage(Answer::UnknownError);
        m_bErrorPage = true;
        m_bDone = true;
        return;
    }
    m_pServer->QueueClient(shared_from_this());
    Clock::time_point deadline = Clock::time_point::max();
    bool peerEnded = false;
    char sink[kDropReceive];
    for (;;) {
        if (Stopping()) return;
        if (TakeHandedOver()) return;
        const net::ConnectionSocket::Wait waited = socket.wait(deadline, !peerEnded);
        if (waited == net::ConnectionSocket::Wait::Woken) continue;
        if (waited == net::ConnectionSocket::Wait::TimedOut) {
            DebugLog("Closing a half-closed connection that got no answer in time from " +
                     m_strPeerAddress);
            socket.close();
            return;
        }
        // After the end of the stream only a reset or an error is waited for.
        const int64_t count =
            peerEnded ? net::ConnectionSocket::kBroken : socket.receive(sink, sizeof sink);
        if (count >= 0) continue;
        if (Stopping()) return;
        if (count == net::ConnectionSocket::kEnded) {
            // A browser that closed its socket looks the same, and nothing
            // tells when it went away: the answer is awaited for a bounded time.
            DebugLog("The client ended its sending side after its request");
            peerEnded = true;
            deadline = Clock::now() + m_timings.halfClosedWait;
            continue;
        }
        socket.close();
        return;
    }
}

// Sends the final answer and closes. A browser that has sent the whole
// request it announced has nothing more to send: the connection closes at
// once. Any other may still be sending: what it sends is read and dropped by
// the lingering close, so the answer arrives whole; a refusal page gives the
// browser a moment longer first.
void clsUploadClient::SendAnswer() {
    net::ConnectionSocket& socket = *m_pSocket;
    if (!socket.open()) return;
    if (!socket.send(m_answer, Clock::now() + m_timings.lingerBound)) {
        socket.close();
        return;
    }
    const int64_t announced = m_pRequest->machine.AnnouncedLength();
    if (!m_bErrorPage && announced >= 0 && m_received >= announced) {
        socket.close_drained();
        return;
    }
    if (m_bErrorPage) {
        const Clock::time_point pauseEnd = Clock::now() + m_timings.closeDelay;
        char sink[kDropReceive];
        for (;;) {
            if (Stopping()) return;
            if (socket.wait(pauseEnd) == net::ConnectionSocket::Wait::TimedOut) break;
            int64_t count;
            while ((count = socket.receive(sink, sizeof sink)) > 0) {
            }
            if (count < 0) break; // the browser is done sending, or gone
        }
    }
    socket.close_lingering(Clock::now() + m_timings.lingerBound);
}

void clsUploadClient::OnAnswer(const std::string& bytes, AfterAnswer then, bool errorPage) {
    switch (then) {
    case AfterAnswer::KeepReading:
        if (m_pSocket) m_pSocket->send(bytes, Clock::now() + m_timings.lingerBound);
        return;
    case AfterAnswer::WaitForFileMaker:
        m_bWaiting = true;
        return;
    case AfterAnswer::Close:
        m_bDone = true;
        m_bAnswered = true;
        m_answer = bytes;
        m_bErrorPage = errorPage;
        return;
    }
}

void clsUploadClient::Release() {
    DebugLog("Release");
    m_bReleased = true;
    m_remote.end_receiving();
}

bool clsUploadClient::Stopping() const {
    return m_bReleased.load(std::memory_order_relaxed) || m_pServer->IsStopping();
}

void clsUploadClient::HandOver(std::string answer) {
    {
        os::MutexLock guard(m_handOverLock);
        m_handedOver = std::move(answer);
    }
    m_remote.wake();
}

bool clsUploadClient::TakeHandedOver() {
    os::MutexLock guard(m_handOverLock);
    if (!m_handedOver) return false;
    m_answer = std::move(*m_handedOver);
    m_handedOver.reset();
    m_bDone = true;
    return true;
}

std::string clsUploadClient::GetRealm() const {
    return m_pRequest ? m_pRequest->machine.RealmPath() : std::string();
}

std::string clsUploadClient::GetFieldValue(const std::string& name) const {
    return m_pRequest ? ::GetFieldValue(&m_pRequest->machine.Fields(), name) : std::string();
}

void clsUploadClient::SetResultURL(const std::string& url) {
    if (m_pRequest) ::SetResultURL(&m_pRequest->machine.Fields(), url);
}

void clsUploadClient::SendResult() {
    if (IsEnded() || m_bAnswered.exchange(true)) return;
    HandOver(m_pRequest->machine.ResultAnswer());
}

void clsUploadClient::SendScriptProblem(const std::string& problem) {
    if (IsEnded() || m_bAnswered.exchange(true)) return;
    HandOver(CreatePage(Answer::ScriptProblem, problem));
}

std::string clsUploadClient::CreatePage(Answer answer, const std::string& detail) {
    const std::string realmPath = GetRealm();
    clsRealmView& view = m_pRequest->view;
    PageContext context;
    context.realmPath = realmPath;
    context.adminAddress = view.GetSysAdmin(realmPath);
    if (context.adminAddress.empty()) context.adminAddress = view.GetSysAdmin("/default");
    context.port = view.GetPort();
    return CreateAnswerPage(answer, context, detail);
}
