#pragma once
// What the server and connection tests share: a host loop on the test thread,
// a host that records what the server asks of it, the debug log captured in
// memory, and loopback clients.
#include "core/Plugin_debug.h"
#include "platform/loop/EventLoop.h"
#include "platform/os/MessageSink.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_host.h"
#include "server/Corvesta_realms.h"
#include "server/Corvesta_server.h"
#include "tests/support/Ports.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace servertest {

// Entries of a /proc folder: the process's threads or descriptors.
inline int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* dir = opendir(folder)) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}
inline int ThreadCount() {
    return CountEntries("/proc/self/task");
}
// The thread count once it has come down to `expected`, or after a bound.
// A thread is joined as soon as the system marks it ended, and is still
// listed for a moment while the system finishes its exit.
inline int ThreadCountOnceSettled(int expected) {
    for (int i = 0; i < 400 && ThreadCount() > expected; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ThreadCount();
}
// The thread count once no thread is on its way out: the same two reads in a
// row a few milliseconds apart. A count to compare with later.
inline int ThreadCountAtRest() {
    int count = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int again = ThreadCount();
        if (again == count) break;
        count = again;
    }
    return count;
}
inline int DescriptorCount() {
    return CountEntries("/proc/self/fd");
}

using testsupport::FreePort;

// A blocking loopback client whose reads give up after 10 s, so a fault shows
// as a failed test instead of a hang.
inline int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

class FakeHost : public clsUploadHost {
public:
    explicit FakeHost(evloop::LoopHandle loop) : m_loop(std::move(loop)) {}

    std::string DoFMPScriptExists(const std::string& database, const std::string& script) override {
        checkThread = std::this_thread::get_id();
        Record("exists " + database + " " + script);
        return scriptProblem;
    }
    std::string AddScript(const std::string& name, const std::string& database,
                          const std::string& script, const std::string&) override {
        Record("add " + name + " " + database + " " + script);
        return {};
    }
    void NotifyHostScriptQueued() override { Record("notify"); }
    bool PostToHost(std::function<void()> task) override {
        ++posts;
        if (holdPosts) {
            // Accepted, not run: the host is busy until RunHeld.
            std::lock_guard guard(m_lock);
            m_held.push_back(std::move(task));
            return true;
        }
        return m_loop.post(std::move(task));
    }
    // Host thread: the busy host gets to the tasks it accepted.
    void RunHeld() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard guard(m_lock);
            held.swap(m_held);
        }
        for (auto& task : held)
            task();
    }
    // Host thread: the host drops the tasks it accepted, destroying them
    // without running them, as a host that takes no more work does.
    void DropHeld() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard guard(m_lock);
            held.swap(m_held);
        }
    }

    std::vector<std::string> Calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }

    std::string scriptProblem;
    std::atomic<std::thread::id> checkThread{}; // where the last script check ran
    std::atomic<bool> holdPosts{false};
    std::atomic<int> posts{0};

private:
    void Record(const std::string& call) {
        std::lock_guard guard(m_lock);
        m_calls.push_back(call);
    }
    evloop::LoopHandle m_loop;
    std::mutex m_lock;
    std::vector<std::string> m_calls;
    std::vector<std::function<void()>> m_held;
};

class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLogMode = DebugAlert;
        const auto record = [this](const std::string& text) { Record(text); };
        os::SetMessageSink(record);
        os::SetNoteSink(record);
        server = std::make_unique<clsUploadServer>(&host);
        server->m_timings.listenAddress = "127.0.0.1";
        server->m_iPort = port;
        server->m_iMaxConnections = 16;
    }
    void TearDown() override {
        server.reset();
        DebugLogMode = DebugOff;
        os::SetMessageSink({});
        os::SetNoteSink({});
        for (int fd : m_clients)
            close(fd);
    }

    // Keeps a line the sinks were given.
    void Record(const std::string& text) {
        std::lock_guard guard(m_logLock);
        m_log.push_back(text);
    }
    std::vector<std::string> Log() {
        std::lock_guard guard(m_logLock);
        return m_log;
    }
    int LogCount(const std::string& line) {
        auto log = Log();
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
    bool Logged(const std::string& line) { return LogCount(line) > 0; }
    // The lines that equal one of `wanted`, in the order logged.
    std::vector<std::string> LoggedOf(const std::vector<std::string>& wanted) {
        std::vector<std::string> out;
        for (const auto& line : Log())
            if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) out.push_back(line);
        return out;
    }

    // Pumps the host loop until `done` holds; false after 10 s (a fault, not a bound).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            loop.process_messages(10);
        }
        return true;
    }

    // Everything the peer sends until it closes, read while the host loop is
    // pumped (accepting, script checks and end notices run there).
    std::string ReadToEnd(int fd) {
        std::string out;
        char buffer[4096];
        bool closed = false;
        PumpUntil([&] {
            for (;;) {
                ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    out.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                return closed;
            }
        });
        return out;
    }

    // A loopback client; closed by the fixture unless the test closes it.
    int Client() {
        int fd = Connect(port);
        if (fd >= 0) m_clients.push_back(fd);
        return fd;
    }
    void CloseClient(int fd) {
        std::erase(m_clients, fd);
        close(fd);
    }

    // Connects a client and pumps until the server serves it.
    std::shared_ptr<clsUploadClient> Accepted(int& fd) {
        const size_t before = server->ConnectedClientCount();
        fd = Client();
        if (!PumpUntil([&] { return server->ConnectedClientCount() > before; })) return nullptr;
        m_sockets[server->ConnectedClients().back().get()] = fd;
        return server->ConnectedClients().back();
    }

    // Sends an upload of the given text fields to `realm` from the client's
    // socket and pumps until the client waits in the queue. The realm (its
    // first path step) is defined with a folder and a script when missing.
    bool Queue(const std::shared_ptr<clsUploadClient>& client, const std::string& realm,
               const std::vector<std::pair<std::string, std::string>>& fields) {
        const auto socket = m_sockets.find(client.get());
        if (socket == m_sockets.end()) return false;
        const std::string name =
            realm.substr(1, realm.find('/', 1) == std::string::npos ? std::string::npos
                                                                    : realm.find('/', 1) - 1);
        RealmVector realms;
        server->GetRealms(realms);
        if (std::none_of(realms.begin(), realms.end(),
                         [&](const auto& r) { return r.m_strName == name; })) {
            std::filesystem::create_directories(m_folders.path() / name);
            StringList lines{"<Corvesta>",
                             "<realm name=\"" + name + "\"><path>" +
                                 (m_folders.path() / name).string() +
                                 "</path><database>Main</database><script>Upload</script></realm>",
                             "</Corvesta>"};
            if (!server->LoadRealmStrings(lines).empty()) return false;
        }
        std::string body;
        for (const auto& [field, value] : fields)
            body += "--QqQ\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" +
                    value + "\r\n";
        body += "--QqQ--\r\n";
        SendAll(socket->second,
                "POST " + realm +
                    " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=QqQ\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
        const size_t before = server->QueuedClientCount();
        return PumpUntil([&] { return server->QueuedClientCount() > before; });
    }

    evloop::EventLoop loop;
    FakeHost host{loop.handle()};
    int port = FreePort();
    std::unique_ptr<clsUploadServer> server;

private:
    std::mutex m_logLock;
    std::vector<std::string> m_log;
    std::vector<int> m_clients;
    std::map<const clsUploadClient*, int> m_sockets; // the socket each accepted client serves
    testenv::TempDir m_folders;                      // the folders of the realms Queue defines
};

} // namespace servertest
