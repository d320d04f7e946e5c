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

clsUploadClient::clsUploadClient(net::Descriptor socket, clsUploadServer* server,
                                 const clsServerTimings& timings, net::ShutdownHandle shutdown)
    : m_fd(std::move(socket)), m_pServer(server), m_timings(timings),
      m_shutdown(std::move(shutdown)), m_accepted(evloop::Clock::now()),
      m_receivePool(server->ReceivePool()) {
    DebugLog("Creating a Client");
    m_strPeerAddress = net::PeerAddress(m_fd.get());
    m_pRequest = std::make_unique<Request>(*this, *server, m_strPeerAddress);
    m_pRequest->machine.SetStopCheck([this] { return Stopping(); });
}

clsUploadClient::~clsUploadClient() {
    DebugLog("Destroying a Client");
}

void clsUploadClient::DropSocket() {
    m_fd.reset();
}

void clsUploadClient::Execute(evloop::EventLoop& loop) {
    try {
        evloop::Timer closeTimer(
            [this] {
                evloop::RunCaught("clsUploadClient::OnCloseTimer", [this] { OnCloseTimer(); });
            },
            m_timings.closeDelay);
        evloop::Timer idleTimer(
            [this] {
                evloop::RunCaught("clsUploadClient::OnIdleTimeout", [this] { OnIdleTimeout(); });
            },
            m_timings.idleTimeout);
        // Counted from accept: a client that sends a byte now and then keeps
        // clear of the idle time-out, but not of this.
        const auto headLeft =
            std::max(std::chrono::milliseconds(1),
                     std::chrono::ceil<std::chrono::milliseconds>(
                         m_timings.headDeadline - (evloop::Clock::now() - m_accepted)));
        evloop::Timer headTimer(
            [this] {
                evloop::RunCaught("clsUploadClient::OnHeadDeadline", [this] { OnHeadDeadline(); });
            },
            headLeft);
        evloop::Timer halfClosedTimer(
            [this] {
                evloop::RunCaught("clsUploadClient::OnHalfClosedTimeout",
                                  [this] { OnHalfClosedTimeout(); });
            },
            m_timings.halfClosedWait);
        net::ConnectionSocket socket(loop, std::move(m_fd), m_shutdown);
        // A client may end its sending side once the request is out; it still
        // reads the answer.
        socket.set_half_close_allowed(true);
        m_pCloseTimer = &closeTimer;
        m_pIdleTimer = &idleTimer;
        m_pHeadTimer = &headTimer;
        m_pHalfClosedTimer = &halfClosedTimer;
        m_pSocket = &socket;
        socket.on_data_available = [this] {
            evloop::RunCaught("clsUploadClient::OnDataAvailable", [this] { OnDataAvailable(); });
        };
        socket.on_session_closed = [this](int) {
            evloop::RunCaught("ConnectionSessionClosed", [this] { ConnectionSessionClosed(); });
        };
        m_lastData = evloop::Clock::now();
        idleTimer.start();
        headTimer.start();
        loop.run();
    } catch (const std::exception& e) {
        DebugLog(std::string("clsUploadClient::Execute threw: ") + e.what());
    } catch (...) {
        DebugLog("clsUploadClient::Execute threw an exception");
    }
    m_pSocket = nullptr;
    m_pCloseTimer = nullptr;
    m_pIdleTimer = nullptr;
    m_pHeadTimer = nullptr;
    m_pHalfClosedTimer = nullptr;
    // A file of an unfinished part is removed; finished requests keep theirs.
    evloop::RunCaught("clsUploadClient::Execute",
                      [this] { m_pRequest->machine.ConnectionClosed(); });
    // Only a client queued for FileMaker has its fields read later. Any other
    // gives its request state back now, not when the host thread gets round
    // to joining the thread: a busy server has many ended connections waiting.
    if (!m_bWaiting) m_pRequest.reset();
    m_pSmallReceive.reset();
    m_bEnded = true;
}

void clsUploadClient::Release() {
    DebugLog("Release");
    m_bReleased = true;
    m_loop.quit();
}

bool clsUploadClient::Stopping() const {
    return m_bReleased.load(std::memory_order_relaxed) || m_pServer->IsStopping();
}

void clsUploadClient::ConnectionSessionClosed() {
    DebugLog("ConnectionSessionClosed");
    Release();
}

void clsUploadClient::OnDataAvailable() {
    if (!m_pSocket) return;
    // The server stops: the loop ends after this pass, unread bytes and all.
    if (Stopping()) return m_loop.quit();
    // The request keeps nothing in the buffer between chunks, so it goes back
    // to the server's pool when this chunk is handled. When the pool has none
    // to spare (many connections busy at once), a small one does.
    // The small one is the connection's own, made when first needed; on the
    // stack it would keep the thread's stack pages in use until it is joined.
    const clsPoolBlock pooled(*m_receivePool);
    if (!pooled.data() && !m_pSmallReceive)
        m_pSmallReceive = std::make_unique<char[]>(kSmallReceive);
    char* const buffer = pooled.data() ? pooled.data() : m_pSmallReceive.get();
    const int64_t count = m_pSocket->receive(buffer, pooled.data() ? pooled.size() : kSmallReceive);
    if (count == 0 && m_pSocket->read_ended()) return OnPeerEnded();
    // Nothing, or an error: the closed event follows an error.
    if (count <= 0) return;
    // After the answer, and while FileMaker has the request, data is dropped.
    if (m_bDone || m_bWaiting) return;
    // Noted, not re-armed: restarting the timer for every chunk would pile up
    // timer entries on a fast upload.
    m_lastData = evloop::Clock::now();
    m_pRequest->machine.Feed(buffer, static_cast<size_t>(count));
}

void clsUploadClient::OnAnswer(const std::string& bytes, AfterAnswer then, bool errorPage) {
    switch (then) {
    case AfterAnswer::KeepReading:
        if (m_pSocket) m_pSocket->send(bytes);
        return;
    case AfterAnswer::WaitForFileMaker:
        WaitForFileMaker();
        return;
    case AfterAnswer::Close:
        break;
    }
    m_bDone = true;
    m_bAnswered = true;
    if (m_pIdleTimer) m_pIdleTimer->stop();
    if (!m_pSocket) return;
    // The page goes out first; what the browser still sends is drained by the
    // lingering close, which the close timer starts a little later.
    if (!bytes.empty()) m_pSocket->send(bytes);
    if (errorPage && m_pCloseTimer)
        m_pCloseTimer->start();
    else
        m_pSocket->close_lingering(m_timings.lingerBound);
}

void clsUploadClient::WaitForFileMaker() {
    m_bWaiting = true;
    if (m_pIdleTimer) m_pIdleTimer->stop();
    m_pServer->QueueClient(shared_from_this());
}

void clsUploadClient::OnPeerEnded() {
    if (!m_pSocket) return;
    // A complete request is answered as usual; an incomplete one can never
    // complete.
    if (m_bDone || m_bWaiting) {
        DebugLog("The client ended its sending side after its request");
        // A browser that closed its socket looks the same, and nothing tells
        // when it went away: the answer is awaited for a bounded time.
        if (m_pHalfClosedTimer) m_pHalfClosedTimer->start();
        return;
    }
    m_pSocket->close();
}

void clsUploadClient::OnHalfClosedTimeout() {
    if (!m_pHalfClosedTimer) return;
    m_pHalfClosedTimer->stop();
    if (!m_pSocket || m_pSocket->state() != net::SocketState::Connected) return;
    DebugLog("Closing a half-closed connection that got no answer in time from " +
             m_strPeerAddress);
    m_pSocket->close();
}

void clsUploadClient::OnHeadDeadline() {
    if (!m_pHeadTimer) return;
    m_pHeadTimer->stop();
    if (m_bDone || m_bWaiting || !m_pSocket || m_pRequest->machine.HeadComplete()) return;
    DebugLog("Closing a connection whose request head did not arrive in time from " +
             m_strPeerAddress);
    m_pSocket->close();
}

void clsUploadClient::OnCloseTimer() {
    if (m_pCloseTimer) m_pCloseTimer->stop();
    if (m_pSocket) m_pSocket->close_lingering(m_timings.lingerBound);
}

void clsUploadClient::OnIdleTimeout() {
    if (!m_pIdleTimer) return;
    if (m_bDone || m_bWaiting || !m_pSocket) {
        m_pIdleTimer->stop();
        return;
    }
    const auto quiet = evloop::Clock::now() - m_lastData;
    if (quiet < m_timings.idleTimeout) {
        // Data came meanwhile: look again when the rest of the bound has passed.
        const auto rest =
            std::chrono::ceil<std::chrono::milliseconds>(m_timings.idleTimeout - quiet);
        m_pIdleTimer->set_interval(rest);
        return;
    }
    m_pIdleTimer->stop();
    DebugLog("Closing an idle connection from " + m_strPeerAddress);
    m_pSocket->close();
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
    std::string answer = m_pRequest->machine.ResultAnswer();
    // The socket belongs to the connection's thread: the answer goes there.
    auto self = shared_from_this();
    m_loop.post([self, answer = std::move(answer)] {
        evloop::RunCaught("clsUploadClient::SendResult", [&] { self->DeliverResult(answer); });
    });
}

void clsUploadClient::DeliverResult(const std::string& answer) {
    m_bDone = true;
    if (m_pIdleTimer) m_pIdleTimer->stop();
    if (m_pHalfClosedTimer) m_pHalfClosedTimer->stop();
    if (!m_pSocket || m_pSocket->state() != net::SocketState::Connected) return;
    m_pSocket->send(answer);
    m_pSocket->close_lingering(m_timings.lingerBound);
}

void clsUploadClient::SendScriptProblem(const std::string& problem) {
    if (IsEnded() || m_bAnswered.exchange(true)) return;
    const std::string realmPath = GetRealm();
    clsRealmView& view = m_pRequest->view;
    PageContext context;
    context.realmPath = realmPath;
    context.adminAddress = view.GetSysAdmin(realmPath);
    if (context.adminAddress.empty()) context.adminAddress = view.GetSysAdmin("/default");
    context.port = view.GetPort();
    std::string page = CreateAnswerPage(Answer::ScriptProblem, context, problem);
    // The socket belongs to the connection's thread: the page goes there.
    auto self = shared_from_this();
    m_loop.post([self, page = std::move(page)] {
        evloop::RunCaught("clsUploadClient::SendScriptProblem", [&] { self->DeliverResult(page); });
    });
}
