// End to end: the host program with the real plug-in under careless and
// hostile clients over loopback. Each test has its own application folder
// (realms, a database with scripts), preference file, state folder and port;
// the server's time bounds are shortened through CORVESTA_SERVER_SETTINGS.
#include "tests/e2e/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <poll.h>
#include <set>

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

// An upload of one text field: answered, and stores no file.
std::string FieldUpload(const std::string& target, const std::string& title) {
    const std::string body =
        "--b0\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n" + title + "\r\n--b0--\r\n";
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The head and `count` file parts named `name`, each holding "x"; the
// closing boundary follows only when `closed`.
std::string ManyParts(const std::string& target, const std::string& name, int count, bool closed) {
    std::string request = "POST " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; "
                          "boundary=b0\r\n\r\n";
    const std::string part = "--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" +
                             name + "\"\r\n\r\nx\r\n";
    request.reserve(request.size() + part.size() * static_cast<size_t>(count) + 8);
    for (int i = 0; i < count; ++i)
        request += part;
    if (closed) request += "--b0--\r\n";
    return request;
}

// The names in a folder.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

int CountEntries(const fs::path& folder) {
    std::error_code error;
    int count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

struct Counts {
    int threads = 0, descriptors = 0;
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& counts, std::ostream* out) {
    *out << counts.threads << " threads, " << counts.descriptors << " descriptors";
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
                      "<realm name=\"held\"><path>" +
                      up +
                      "/held</path><database>Uploads</database>"
                      "<script>Hold</script></realm>\n"
                      "</Corvesta>\n");
        WriteFile(app / "Databases" / "Uploads" / "Process.calc",
                  "AppendLine(\"log.txt\"; \"got \" & Cvst_GetFieldValue(\"title\"))\n"
                  "AppendLine(\"log.txt\"; Cvst_ReleaseClient)\n");
        WriteFile(app / "Databases" / "Uploads" / "Restart.calc",
                  "AppendLine(\"log.txt\"; \"restarting for \" & Cvst_GetFieldValue(\"title\"))\n"
                  "AppendLine(\"log.txt\"; Cvst_StopServer)\n"
                  "AppendLine(\"log.txt\"; Cvst_StartServer(\"" +
                      std::to_string(port) + "\"))\n");
        // Takes its upload and never releases it.
        WriteFile(app / "Databases" / "Uploads" / "Hold.calc",
                  "AppendLine(\"log.txt\"; \"holding \" & Cvst_GetFieldValue(\"title\"))\n");
        for (const char* realm : {"default", "plain", "ow", "scripted", "restart", "held"})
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

    Counts Now() const {
        const fs::path proc = "/proc/" + std::to_string(host);
        return {CountEntries(proc / "task"), CountEntries(proc / "fd")};
    }
    // The host's threads and descriptors while it serves and nothing is
    // connected: the fewest seen for a moment.
    Counts Baseline() const {
        Counts least = Now();
        for (int i = 0; i < 30; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Counts now = Now();
            least = {std::min(least.threads, now.threads),
                     std::min(least.descriptors, now.descriptors)};
        }
        return least;
    }
    // Waits until the host is back at `counts`; gives up after `bound` (a
    // fault, not a time the test measures).
    Counts BackTo(const Counts& counts, std::chrono::seconds bound) const {
        const auto deadline = Clock::now() + bound;
        while (Now() != counts && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Now();
    }

    // A script realm's current upload that its script never releases, ten
    // more queued behind it; then every browser closes, the queued ones
    // first, each with a FIN or, with `reset`, a reset.
    void HoldElevenThenClose(bool reset) {
        std::vector<int> fds;
        for (int i = 0; i < 11; ++i) {
            fds.push_back(Connect(port));
            ASSERT_GE(fds.back(), 0);
            SendAll(fds.back(), Upload("/held", "h" + std::to_string(i)));
            if (i == 0) {
                ASSERT_TRUE(LogHolds("holding h0\n")) << Log();
            }
        }
        // Every request has been read whole once its file is stored.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        const auto storedFiles = [&] {
            const std::set<std::string> names = Names(app / "Uploads" / "held");
            return std::count_if(names.begin(), names.end(), [](const std::string& name) {
                return name.find(".part") == std::string::npos;
            });
        };
        while (storedFiles() < 11) {
            ASSERT_LT(Clock::now(), deadline) << "the uploads were never stored";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto fd = fds.rbegin(); fd != fds.rend(); ++fd) {
            if (reset) {
                linger abort{1, 0};
                setsockopt(*fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(*fd);
        }
        EXPECT_EQ(Log().find("holding h1"), std::string::npos) << "the first is still current";
    }

    // Uploads of one text field from `count` threads, each connecting anew
    // as soon as its last one ended, until Finish.
    class Flood {
    public:
        Flood(int port, int count) {
            for (int i = 0; i < count; ++i)
                m_threads.emplace_back([this, port] {
                    while (m_on) {
                        const int fd = Connect(port);
                        if (fd < 0) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            continue;
                        }
                        SendAll(fd, FieldUpload("/plain", "flood"));
                        if (ReadToEnd(fd).rfind("HTTP/1.0 301", 0) == 0) ++m_answered;
                        close(fd);
                    }
                });
        }
        ~Flood() { Finish(); }
        // Answers how many uploads were answered with the redirect.
        int Finish() {
            m_on = false;
            for (auto& thread : m_threads)
                if (thread.joinable()) thread.join();
            return m_answered;
        }

    private:
        std::atomic<bool> m_on{true};
        std::atomic<int> m_answered{0};
        std::vector<std::thread> m_threads;
    };

    // A request of 9,999 file parts of one name to the default realm, its
    // closing boundary never sent, under way: some of its files are stored.
    // Answers its socket; `sender` sends it.
    int BigRequestUnderWay(std::thread& sender) {
        const int fd = Connect(port);
        EXPECT_GE(fd, 0);
        if (fd < 0) return fd;
        sender = std::thread([fd] { SendAll(fd, ManyParts("/default", "big.txt", 9999, false)); });
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (CountEntries(app / "Uploads" / "default") < 100) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the request never got under way";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fd;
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

// Browsers that give up on an upload whose realm's script holds the current
// one: a plain close cannot be told from a half-close, so each connection
// keeps its thread only for the bound, then ends as a disconnect. Within the
// bound a half-closed upload still goes to its script and gets its redirect.
TEST_F(Hostile, BrowsersThatCloseWhileTheirUploadsWaitAreReleasedAfterTheBound) {
    ASSERT_NO_FATAL_FAILURE(Serve("halfClosedWait=5000"));
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    SendAll(fd, Upload("/scripted", "in time"));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ReadToEnd(fd), Redirect("http://127.0.0.1/scripted-done"));
    close(fd);
    EXPECT_TRUE(LogHolds("got in time\nClient Released.\n")) << Log();

    const Counts baseline = Baseline();
    ASSERT_NO_FATAL_FAILURE(HoldElevenThenClose(false));
    EXPECT_EQ(BackTo(baseline, std::chrono::seconds(30)), baseline);
}

// The same with resets: seen at once, long before the bound (60 s here).
TEST_F(Hostile, BrowsersThatResetWhileTheirUploadsWaitAreReleasedAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const Counts baseline = Baseline();
    ASSERT_NO_FATAL_FAILURE(HoldElevenThenClose(true));
    EXPECT_EQ(BackTo(baseline, std::chrono::seconds(30)), baseline);
}

// Every part names the same file in a realm that makes names unique: each
// gets the first free number, and the request is answered.
TEST_F(Hostile, TenThousandFilesOfOneNameGetTheFirstFreeNames) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const fs::path plain = app / "Uploads" / "plain";
    WriteFile(plain / "a.txt", "old");
    WriteFile(plain / "a2.txt", "older");
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, ManyParts("/plain", "a.txt", 10000, true)));
    EXPECT_EQ(ReadToEnd(fd, std::chrono::seconds(120)), Redirect("http://127.0.0.1/plain-done"));
    close(fd);
    std::set<std::string> expected{"a.txt", "a1.txt", "a2.txt"};
    for (int number = 3; number <= 10001; ++number)
        expected.insert("a" + std::to_string(number) + ".txt");
    EXPECT_TRUE(Names(plain) == expected) << Names(plain).size() << " names";
    EXPECT_EQ(ReadFile(plain / "a2.txt"), "older");
    EXPECT_EQ(ReadFile(plain / "a10001.txt"), "x");
}

// A link named as the upload, leading nowhere, keeps its name in a realm that
// makes names unique: the file takes the next name. A realm that overwrites
// replaces the link itself with the file.
TEST_F(Hostile, ALinkLeadingNowhereHoldsItsNameUnlessTheRealmOverwrites) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    struct Row {
        const char* realm;
        const char* stored;
        std::set<std::string> names;
    };
    for (const Row& row :
         {Row{"plain", "a1.txt", {"a.txt", "a1.txt"}}, Row{"ow", "a.txt", {"a.txt"}}}) {
        SCOPED_TRACE(row.realm);
        const fs::path folder = app / "Uploads" / row.realm;
        fs::create_symlink("nowhere.txt", folder / "a.txt");
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        SendAll(fd, Upload("/" + std::string(row.realm), "t"));
        EXPECT_EQ(ReadToEnd(fd), Redirect("http://127.0.0.1/" + std::string(row.realm) + "-done"));
        close(fd);
        EXPECT_EQ(ReadFile(folder / row.stored), "new");
        EXPECT_EQ(fs::is_symlink(folder / "a.txt"), row.names.size() == 2);
        EXPECT_FALSE(fs::exists(folder / "nowhere.txt"));
        EXPECT_EQ(Names(folder), row.names);
    }
}

// A header line of 1 MiB sent in one write gets the same answer every time,
// however the server's receives happen to cut it.
TEST_F(Hostile, AnOverLongHeaderLineGetsOneAnswerHoweverItArrives) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const std::string request =
        "POST /plain HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'v') +
        "\r\nContent-Type: multipart/form-data; boundary=b0\r\n\r\n"
        "--b0--\r\n";
    std::map<std::string, int> answers;
    for (int i = 0; i < 50; ++i) {
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        std::thread sender([&] { SendAll(fd, request); });
        ++answers[ReadToEnd(fd)];
        shutdown(fd, SHUT_RDWR); // a sender still blocked gives up
        sender.join();
        close(fd);
    }
    ASSERT_EQ(answers.size(), 1u);
    const std::string& answer = answers.begin()->first;
    EXPECT_EQ(answer.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("<h1>Line Too Long</h1>"), std::string::npos) << answer;
}

// StopServer (from a script, which then starts the server again) while a
// request of thousands of files is under way and a flood of uploads comes
// in: the stop does not wait for the request, which ends without an answer
// and stores nothing more, its part in progress leaving no temporary file;
// the host is back at its threads and descriptors.
TEST_F(Hostile, StopServerEndsARequestUnderWayAndAFlood) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const Counts baseline = Baseline();
    const fs::path stored = app / "Uploads" / "default";
    Flood flood(port, 8);
    std::thread sender;
    const int big = BigRequestUnderWay(sender);
    ASSERT_GE(big, 0);
    const int stopper = Connect(port);
    ASSERT_GE(stopper, 0);
    SendAll(stopper, FieldUpload("/restart", "stop"));
    ASSERT_TRUE(LogHolds("restarting for stop\nServer Stopped.\n")) << Log();
    const std::set<std::string> atStop = Names(stored);
    EXPECT_EQ(ReadToEnd(big), "") << "ended without an answer";
    sender.join(); // its sending ends with the connection, before the close
    close(big);
    EXPECT_EQ(ReadToEnd(stopper), "");
    close(stopper);
    ASSERT_TRUE(LogHolds("Server Started on port: " + std::to_string(port))) << Log();
    flood.Finish();

    EXPECT_EQ(BackTo(baseline, std::chrono::seconds(30)), baseline);
    EXPECT_TRUE(Names(stored) == atStop) << "stored after the stop";
    EXPECT_LT(atStop.size(), 9999u);
    for (const std::string& name : atStop)
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// The same with SIGTERM: the host ends at once, status 0, nothing left.
TEST_F(Hostile, SigtermEndsARequestUnderWayAndAFlood) {
    ASSERT_NO_FATAL_FAILURE(Serve(""));
    const fs::path stored = app / "Uploads" / "default";
    Flood flood(port, 8);
    std::thread sender;
    const int big = BigRequestUnderWay(sender);
    ASSERT_GE(big, 0);
    kill(host, SIGTERM);
    const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
    if (!status) KillGroup(host);
    EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
    EXPECT_TRUE(GroupGone(host));
    host = -1;
    EXPECT_EQ(ReadToEnd(big), "") << "ended without an answer";
    sender.join(); // its sending ends with the connection, before the close
    close(big);
    flood.Finish();
    const std::set<std::string> left = Names(stored);
    EXPECT_LT(left.size(), 9999u);
    for (const std::string& name : left)
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

} // namespace
