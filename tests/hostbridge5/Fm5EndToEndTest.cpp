// End to end with CorvestaFM5: the host program loads it as an older host
// would, it starts its server from its preferences, and a curl upload to a
// realm with a script is handed to that script through the older host's
// services; the script reads the fields and releases the browser, while a
// host of version 50 or later has the upload refused. Each test has its own
// application folder, preference file, state folder and port.
#include "tests/e2e/Processes.h"
#include "tests/support/Ports.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace e2e;

uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string WindowsForm(const fs::path& path) {
    std::string text = "C:" + path.string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

using testsupport::HeldPort;

// The backlog of the IPv4 socket listening on `port`, as the kernel reports
// it to `ss`; -1 when nothing listens there.
int ListenBacklog(int port) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        ADD_FAILURE() << "netlink socket: " << std::strerror(errno);
        return -1;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = 1u << TCP_LISTEN;
    int backlog = -1;
    if (send(fd, &query, sizeof query, 0) != static_cast<ssize_t>(sizeof query)) {
        ADD_FAILURE() << "netlink send: " << std::strerror(errno);
        close(fd);
        return -1;
    }
    alignas(nlmsghdr) char buffer[16384];
    for (bool done = false; !done;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            // For a listening socket the send queue field is its backlog.
            if (ntohs(message->id.idiag_sport) == port) backlog = int(message->idiag_wqueue);
        }
    }
    close(fd);
    return backlog;
}

class Fm5EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        app = dir.path() / "app";
        uploads = dir.path() / "uploads";
        fs::create_directories(uploads);
        // Below host version 50 the plug-in folder is "System".
        WriteFile(app / "System" / "Corvesta_Realms.xml",
                  "<Corvesta>\r\n"
                  "  <defaultpath>" +
                      WindowsForm(uploads / "default") +
                      "</defaultpath>\r\n"
                      "  <defaultallowip>127.0.0.1</defaultallowip>\r\n"
                      "  <realm name=\"intake\">\r\n"
                      "    <path>" +
                      WindowsForm(uploads / "intake") +
                      "</path>\r\n"
                      "    <database>Uploads</database>\r\n"
                      "    <script>Process</script>\r\n"
                      "  </realm>\r\n"
                      "</Corvesta>\r\n");
        WriteFile(app / "Databases" / "Uploads" / "Process.calc",
                  "# Logs the upload's fields, names the result page and answers the browser.\n"
                  "AppendLine(\"log.txt\"; External(\"Cvst-GetFieldValue\"; \"note\"))\n"
                  "AppendLine(\"log.txt\"; External(\"Cvst-GetFieldValue\"; \"upload\"))\n"
                  "AppendLine(\"log.txt\"; External(\"Cvst-SetResultURL\"; "
                  "\"http://example.test/done\"))\n"
                  "AppendLine(\"log.txt\"; External(\"Cvst-ReleaseClient\"; \"\"))\n");
    }
    void TearDown() override { StopHost(); }
    void StopHost() {
        if (host > 0) {
            kill(host, SIGTERM);
            const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
            if (!status) KillGroup(host);
            EXPECT_EQ(status, 0) << ReadFile(dir.path() / "host.err");
        }
        host = -1;
    }
    void Preferences(int port, bool autoStart) {
        WriteFile(dir.path() / "registry.txt",
                  "[SOFTWARE\\Mxr!\\Corvesta]\nPort=" + std::to_string(port) +
                      "\nMaxConn=5\nAutoStartServer=" + (autoStart ? "1" : "0") + "\n");
    }
    std::vector<std::string> Env() const {
        std::vector<std::string> env =
            Environment({{"CORVESTA_REGISTRY", (dir.path() / "registry.txt").string()},
                         {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                         {"XDG_STATE_HOME", (dir.path() / "state").string()},
                         {"CORVESTA_DRIVES", ""}});
        // No display: a message goes to standard error instead of waiting.
        std::erase_if(env, [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; });
        return env;
    }
    pid_t Fmhost(const std::vector<std::string>& tail) {
        std::vector<std::string> args = {CORVESTA_FMHOST, "--plugin", CORVESTA_FM5, "--app-folder",
                                         app.string()};
        args.insert(args.end(), tail.begin(), tail.end());
        return Spawn(args, Env(), dir.path() / "host.out", dir.path() / "host.err");
    }

    testenv::TempDir dir;
    fs::path app, uploads;
    pid_t host = -1;
};

TEST_F(Fm5EndToEnd, AnUploadIsHandedToItsRealmsScriptWhichReleasesTheBrowser) {
    const int port = FreePorts(1)[0];
    Preferences(port, true);
    host = Fmhost({"run"});
    ASSERT_GT(host, 0);
    const ServerStart start =
        WaitForServerStart(host, port, dir.path() / "host.out", dir.path() / "host.err");
    ASSERT_TRUE(start.started) << start.why;
    std::string bytes;
    for (uint32_t i = 0; i < 300000; ++i)
        bytes += static_cast<char>((i * 7919u) >> 3);
    const fs::path source = dir.path() / "photo.bin";
    WriteFile(source, bytes);

    const CurlResult result =
        RunCurl(dir.path(), {"-F", "note=caf\xC3\xA9 note", "-F", "upload=@" + source.string(),
                             "http://127.0.0.1:" + std::to_string(port) + "/intake"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string answer = result.out;
    EXPECT_EQ(answer.rfind("HTTP/1.0 301 Redirection\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Location: http://example.test/done\r\n"), std::string::npos) << answer;

    const std::string stored = ReadFile(uploads / "intake" / "photo.bin");
    EXPECT_EQ(stored.size(), bytes.size());
    EXPECT_EQ(Fnv1a(stored), Fnv1a(bytes));
    // The curl note is UTF-8, stored as its Windows-1252 reading; it reaches
    // the script through a Mac OS Roman handle and back, unchanged.
    // The script's last line is written after the release answered the browser.
    EXPECT_EQ(testenv::ReadFileOnceItHolds(app / "Databases" / "Uploads" / "log.txt",
                                           "Client Released.\n"),
              "caf\xC3\x83\xC2\xA9 note\n" + WindowsForm(uploads / "intake" / "photo.bin") +
                  "\nNew Result URL set to: http://example.test/done\nClient Released.\n");
}

// Below host version 50 the realm's script is found and started and
// answers the browser; from 50 on the script check answers that scripts
// are not available, so the request line is refused with the script
// problem page and nothing of the upload is kept.
TEST_F(Fm5EndToEnd, TheHostVersionDecidesWhetherARealmsScriptRuns) {
    // From 50 on the plug-in folder is Extensions.
    fs::create_directories(app / "Extensions");
    fs::copy_file(app / "System" / "Corvesta_Realms.xml",
                  app / "Extensions" / "Corvesta_Realms.xml");
    const fs::path source = dir.path() / "photo.bin";
    WriteFile(source, std::string(20000, 'p'));
    const fs::path log = app / "Databases" / "Uploads" / "log.txt";
    struct Row {
        int version;
        std::vector<std::string> answer; // pieces of the answer, in order
        bool kept;
    };
    const std::vector<Row> rows = {
        {12, {"HTTP/1.0 301 Redirection\r\n", "Location: http://example.test/done\r\n"}, true},
        {50,
         {"HTTP/1.0 500 Internal Server Error\r\n", "<h1>Database/Script Problem</h1>",
          "There was a problem with the database or script for this realm: Calling Scripts "
          "from the plug-in is not currently available for this version of FileMaker."},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        const int port = FreePorts(1)[0];
        Preferences(port, true);
        host = Fmhost({"--host-version", std::to_string(row.version), "run"});
        ASSERT_GT(host, 0);
        const ServerStart start =
            WaitForServerStart(host, port, dir.path() / "host.out", dir.path() / "host.err");
        ASSERT_TRUE(start.started) << start.why;
        const CurlResult result =
            RunCurl(dir.path(), {"-F", "note=n", "-F", "upload=@" + source.string(),
                                 "http://127.0.0.1:" + std::to_string(port) + "/intake"});
        size_t at = 0;
        for (const std::string& piece : row.answer) {
            at = result.out.find(piece, at);
            EXPECT_NE(at, std::string::npos) << piece << "\n" << result.out << result.err;
        }
        EXPECT_EQ(result.out.rfind(row.answer.front(), 0), 0u) << result.out;
        StopHost();
        EXPECT_EQ(fs::exists(uploads / "intake" / "photo.bin"), row.kept);
        EXPECT_EQ(fs::exists(log), row.kept) << "the script ran";
        fs::remove_all(uploads / "intake");
        fs::remove(log);
    }
}

TEST_F(Fm5EndToEnd, AFailedAutomaticStartLeavesThePluginWorking) {
    HeldPort held;
    Preferences(held.port(), true);
    const std::string port = std::to_string(FreePorts(1)[0]);
    host =
        Fmhost({"eval", "External(\"Cvst-Version\"; \"\")", "External(\"Cvst-StopServer\"; \"\")",
                "External(\"Cvst-Port\"; \"" + port + "\")", "External(\"Cvst-StartServer\"; \"\")",
                "External(\"Cvst-StopServer\"; \"\")"});
    ASSERT_GT(host, 0);
    const std::optional<int> status = WaitFor(host, std::chrono::seconds(60));
    if (!status) KillGroup(host);
    host = -1;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir.path() / "host.out"), "Corvesta v.1.0.0\nServer Stopped.\nPort set to " +
                                                     port + "\nServer Started on port: " + port +
                                                     "\nServer Stopped.\n");
    const std::string err = ReadFile(dir.path() / "host.err");
    EXPECT_NE(err.find("The Corvesta Server could not be automatically started:"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("The Server Connection could not be created; check the Port."),
              std::string::npos)
        << err;
}

// The automatic start at init by the preferences: each row's message (on
// standard error, as there is no display) and whether the server listens,
// on which port and with which backlog.
TEST_F(Fm5EndToEnd, TheAutomaticStartFollowsThePreferences) {
    const std::string kept = ReadFile(app / "System" / "Corvesta_Realms.xml");
    const std::string broken = "<Corvesta>\r\n  <realm name=\"intake\">\r\n    <path></path>\r\n"
                               "  </realm>\r\n</Corvesta>\r\n";
    // Standard error shows each carriage return of the message as a line end.
    const std::string heading = "The Corvesta Server could not be automatically started:\n\n";
    const int port = FreePorts(1)[0];
    const std::string at = std::to_string(port);
    struct Row {
        std::string name, preferences, realms, message; // message empty: none shown
        int backlog;                                    // -1: not listening
    };
    const std::vector<Row> rows = {
        {"started", "Port=" + at + "\nMaxConn=3\nAutoStartServer=1\n", kept, "", 3},
        // The port and the realm file are not looked at.
        {"no connections", "Port=0\nMaxConn=0\nAutoStartServer=1\n", broken,
         "Max Connections must be at least 1.", -1},
        {"no port", "Port=0\nMaxConn=3\nAutoStartServer=1\n", broken, "TCP/IP Port is invalid.",
         -1},
        {"realm file", "Port=" + at + "\nMaxConn=3\nAutoStartServer=1\n", broken,
         "Path is blank; Line: 3; Column: 17", -1},
        {"off", "Port=" + at + "\nMaxConn=3\nAutoStartServer=0\n", broken, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\n" + row.preferences);
        WriteFile(app / "System" / "Corvesta_Realms.xml", row.realms);
        fs::remove(dir.path() / "host.out");
        // The answer comes after init, and so after the automatic start.
        host = Fmhost({"run", "External(\"Cvst-Version\"; \"\")"});
        ASSERT_GT(host, 0);
        EXPECT_EQ(testenv::ReadFileOnceItHolds(dir.path() / "host.out", "\n"),
                  "Corvesta v.1.0.0\n");
        EXPECT_EQ(ListenBacklog(port), row.backlog);
        const std::string err = ReadFile(dir.path() / "host.err");
        if (row.message.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(heading + row.message + "\n"), std::string::npos) << err;
        StopHost();
        EXPECT_EQ(ListenBacklog(port), -1);
    }
}

} // namespace
