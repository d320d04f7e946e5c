// End to end: the host program with the real plug-in under careless and
// hostile clients over loopback. Each test has its own application folder
// (realms, a database with scripts), preference file, state folder and port;
// the server's time bounds are shortened through CORVESTA_SERVER_SETTINGS.
#include "tests/e2e/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>

namespace {

using namespace e2e;

// A loopback client bound to the given source address of 127.0.0.0/8, or -1.
int ConnectFrom(const char* source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    const sockaddr_in to = Loopback(port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the peer sends until it closes; gives up after `bound` (a fault, not
// a time the test measures).
std::string ReadToEnd(int fd, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::string out;
    const auto deadline = Clock::now() + bound;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "the connection never closed";
    return out;
}

bool SendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string Upload(const std::string& target, const std::string& title) {
    const std::string body =
        "--b0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" + title +
        "\r\n--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n"
        "new\r\n--b0--\r\n";
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        app = dir.path() / "app";
        port = FreePorts(1)[0];
        const std::string up = (app / "Uploads").string();
        WriteFile(app / "Extensions" / "Corvesta_Realms.xml",
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Corvesta>\n"
                  "<defaultpath>" +
                      up +
                      "/default</defaultpath>\n"
                      "<defaultwhenfileexists>MAKEUNIQUE</defaultwhenfileexists>\n"
                      "<realm name=\"plain\"><path>" +
                      up +
                      "/plain</path>"
                      "<resulturl>http://127.0.0.1/plain-done</resulturl></realm>\n"
                      "<realm name=\"ow\"><path>" +
                      up +
                      "/ow</path><whenfileexists>OVERWRITE</whenfileexists>"
                      "<resulturl>http://127.0.0.1/ow-done</resulturl></realm>\n"
                      "<realm name=\"scripted\"><path>" +
                      up +
                      "/scripted</path><database>Uploads</database>"
                      "<script>Process</script><resulturl>http://127.0.0.1/scripted-done</"
                      "resulturl></realm>\n"
                      "<realm name=\"restart\"><path>" +
                      up +
                      "/restart</path><database>Uploads</database>"
                      "<script>Restart</script></realm>\n"
                      "</Corvesta>\n");
        WriteFile(app / "Databases" / "Uploads" / "Process.calc",
                  "AppendLine(\"log.txt\"; \"got \" & Cvst_GetFieldValue(\"title\"))\n"
                  "AppendLine(\"log.txt\"; Cvst_ReleaseClient)\n");
        WriteFile(app / "Databases" / "Uploads" / "Restart.calc",
                  "AppendLine(\"log.txt\"; \"restarting for \" & Cvst_GetFieldValue(\"title\"))\n"
                  "AppendLine(\"log.txt\"; Cvst_StopServer)\n"
                  "AppendLine(\"log.txt\"; Cvst_StartServer(\"" +
                      std::to_string(port) + "\"))\n");
        for (const char* realm : {"default", "plain", "ow", "scripted", "restart"})
            fs::create_directories(app / "Uploads" / realm);
    }
    void TearDown() override {
        if (host <= 0) return;
        kill(host, SIGTERM);
        const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
        if (!status) KillGroup(host);
        EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
    }

    // Runs the host with the given server settings until the port accepts; a
    // server that did not start fails the test at once with the host's answer.
    void Serve(const std::string& settings) {
        const std::vector<std::string> env =
            Environment({{"CORVESTA_REGISTRY", (dir.path() / "preferences.txt").string()},
                         {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                         {"XDG_STATE_HOME", (dir.path() / "state").string()},
                         {"CORVESTA_DRIVES", ""},
                         {"CORVESTA_SERVER_SETTINGS", settings}});
        host = Spawn({CORVESTA_FMHOST, "--plugin", CORVESTA_PLUGIN, "--app-folder", app.string(),
                      "run", "Cvst_StartServer(\"" + std::to_string(port) + "\")"},
                     env, dir.path() / "host.out", dir.path() / "host.err");
        ASSERT_GT(host, 0);
        const ServerStart start =
            WaitForServerStart(host, port, dir.path() / "host.out", dir.path() / "host.err");
        ASSERT_TRUE(start.started) << start.why;
    }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(port) + target;
    }
    std::string Log() const { return ReadFile(app / "Databases" / "Uploads" / "log.txt"); }
    bool LogHolds(const std::string& text,
                  std::chrono::seconds bound = std::chrono::seconds(30)) const {
        const auto deadline = Clock::now() + bound;
        while (Log().find(text) == std::string::npos) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string Redirect(const std::string& location) const {
        return "HTTP/1.0 301 Redirection\r\nServer: Corvesta FileMaker "
               "Plug-in/1.0.0\r\nLocation: " +
               location + "\r\n\r\n";
    }

    testenv::TempDir dir;
    fs::path app;
    int port = 0;
    pid_t host = -1;
};

// Slow clients from one address fill what that address may hold (the rest of
// them get the busy page) while another address's upload is served; their
// heads never end, so each is closed at its deadline.
TEST_F(Hostile, SlowClientsFromOneAddressDoNotLockOthersOut) {
    // Without the per-address cap the 40 slow clients would hold all 34 slots.
    ASSERT_NO_FATAL_FAILURE(Serve("maxClients=34,maxClientsPerAddress=32,headDeadline=3000"));
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port);
        ASSERT_GE(fd, 0);
        SendAll(fd, "POST /plain HTTP/1.1\r\nX-Slow: ");
        slow.push_back(fd);
    }
    // Every slow client is taken before the other upload starts: eight have
    // their busy page waiting.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::vector<pollfd> polls;
        for (const int fd : slow)
            polls.push_back({fd, POLLIN, 0});
        poll(polls.data(), polls.size(), 20);
        if (std::count_if(polls.begin(), polls.end(),
                          [](const pollfd& p) { return p.revents & POLLIN; }) == 8)
            break;
        ASSERT_LT(Clock::now(), deadline) << "the busy pages never arrived";
    }
    const CurlResult served =
        RunCurl(dir.path(),
                {"-F", "title=other", "-F",
                 "f=@" + (app / "Extensions" / "Corvesta_Realms.xml").string() + ";filename=r.xml",
                 Url("/plain")});
    ASSERT_EQ(served.status, 0) << served.err;
    EXPECT_EQ(served.out.rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u) << served.out;
    EXPECT_TRUE(fs::exists(app / "Uploads" / "plain" / "r.xml"));

    // A byte now and then keeps each clear of the 60 s idle time-out, not of
    // the head deadline.
    int busy = 0, closedAtDeadline = 0;
    for (const int fd : slow) {
        SendAll(fd, "x");
        const std::string answer = ReadToEnd(fd);
        if (answer.empty())
            ++closedAtDeadline;
        else if (answer.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0) == 0)
            ++busy;
        else
            ADD_FAILURE() << answer;
        close(fd);
    }
    EXPECT_EQ(busy, 8);
    EXPECT_EQ(closedAtDeadline, 32);
}

// An overwrite realm whose sub-folders cannot be made stores nothing, neither
// there nor in the default folder, and says so.
TEST_F(Hostile, SubFoldersThatCannotBeMadeGetTheErrorPage) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    WriteFile(app / "Uploads" / "default" / "a.txt", "old");
    WriteFile(app / "Uploads" / "ow" / "blocker", "a file in the way");
    std::string deep = "/ow";
    for (int i = 0; i < 17; ++i)
        deep += "/d" + std::to_string(i);
    for (const std::string& target :
         {deep, std::string("/ow/blocker/x"), "/ow/" + std::string(300, 'n')}) {
        SCOPED_TRACE(target.substr(0, 40));
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        SendAll(fd, Upload(target, "t"));
        const std::string answer = ReadToEnd(fd);
        close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.0 500 Internal Server Error\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("<h1>File Error</h1>"), std::string::npos) << answer;
    }
    EXPECT_EQ(ReadFile(app / "Uploads" / "default" / "a.txt"), "old");
    size_t defaultEntries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(app / "Uploads" / "default")) {
        (void)entry;
        ++defaultEntries;
    }
    EXPECT_EQ(defaultEntries, 1u);
    EXPECT_FALSE(fs::exists(app / "Uploads" / "ow" / "d0" / "d1" / "d2" / "d3" / "d4" / "d5" /
                            "d6" / "d7" / "d8" / "d9" / "d10" / "d11" / "d12" / "d13" / "d14" /
                            "d15" / "d16"));
}

// A client that ends its sending side once the request is out still gets the
// hand-off: the script runs and the browser gets its redirect.
TEST_F(Hostile, AHalfClosedCompleteRequestGoesToItsScript) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, Upload("/scripted", "half-closed"));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToEnd(fd), Redirect("http://127.0.0.1/scripted-done"));
    close(fd);
    EXPECT_TRUE(LogHolds("got half-closed\nClient Released.\n")) << Log();
    EXPECT_EQ(ReadFile(app / "Uploads" / "scripted" / "a.txt"), "new");
}

// A script that restarts the server while its own upload is current: the
// stop ends that upload, and the next upload is released by its script.
TEST_F(Hostile, AScriptThatRestartsTheServerLeavesNoStaleCurrentClient) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const int first = Connect(port);
    ASSERT_GE(first, 0);
    SendAll(first, Upload("/restart", "first"));
    EXPECT_EQ(ReadToEnd(first), ""); // the stop ended it
    close(first);
    ASSERT_TRUE(LogHolds("Server Started on port: " + std::to_string(port))) << Log();
    EXPECT_NE(Log().find("restarting for first\nServer Stopped.\n"), std::string::npos) << Log();

    const CurlResult second =
        RunCurl(dir.path(), {"--max-time", "20", "-F", "title=second", Url("/scripted")});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, Redirect("http://127.0.0.1/scripted-done"));
    EXPECT_TRUE(LogHolds("got second\nClient Released.\n")) << Log();
}

} // namespace
