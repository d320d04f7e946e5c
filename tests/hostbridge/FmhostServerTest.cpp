// The real host program with the real plug-in: the server-control functions
// as calculations, and one upload served from start to end by a database
// script.
#include "tests/hostbridge/Loopback.h"
#include "tests/hostbridge/PluginHost.h"
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace hosttest;

// Two realms for the sandbox: intake, whose uploads run the script Process of database Uploads,
// and photos, which has only a folder; deleting "PHOTOS" answers "Realm Deleted.", so realm names
// match whatever their case.
const char* const kRealms = "<Corvesta>\r\n"
                            "  <defaultpath>D:\\default</defaultpath>\r\n"
                            "  <defaultallowip>127.0.0.1</defaultallowip>\r\n"
                            "  <realm name=\"intake\">\r\n"
                            "    <path>D:\\intake</path>\r\n"
                            "    <database>Uploads</database>\r\n"
                            "    <script>Process</script>\r\n"
                            "  </realm>\r\n"
                            "  <realm name=\"photos\">\r\n"
                            "    <path>D:\\photos</path>\r\n"
                            "  </realm>\r\n"
                            "</Corvesta>\r\n";

// fmhost in its own process, with its output collected.
class HostProcess {
public:
    // The child's output and error go to files in m_files, which Output and WaitForServer read
    // back.
    explicit HostProcess(std::vector<std::string> args)
        : m_child(WithProgram(std::move(args)), m_files.path() / "out", m_files.path() / "err") {}

    // Sends SIGTERM, which the tests use to end a host started with the run command; they expect
    // exit status 0 afterwards.
    void Terminate() { m_child.Signal(SIGTERM); }
    // Waits for the end (killed after a minute), then answers the exit status.
    int Wait() { return m_child.Wait().value_or(-1); }
    std::string Output() const { return testenv::ReadFile(m_files.path() / "out"); }
    // Once the host serves `port`, or has said why it does not.
    testsupport::ServerStart
    WaitForServer(int port, std::chrono::milliseconds bound = std::chrono::seconds(30)) const {
        // The child's pid and both output files are passed so the wait can end on a served port or
        // on the host's own answer, not only at the bound.
        return testsupport::WaitForServerStart(m_child.Pid(), port, m_files.path() / "out",
                                               m_files.path() / "err", bound);
    }

private:
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), CORVESTA_FMHOST);
        return args;
    }
    // Declared before m_child, so the folder exists when the child's constructor points its output
    // into it, and it outlives the child on destruction.
    testenv::TempDir m_files;
    testsupport::Child m_child;
};

class FmhostServer : public ::testing::Test {
protected:
    FmhostServer()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_drives("CORVESTA_DRIVES", "D=" + (m_dir.path() / "drive").string()),
          m_app("CORVESTA_APP_FOLDER", std::nullopt) {
        // The folder that drive D: is mapped onto, so realm paths such as D:\intake fall inside
        // the sandbox.
        fs::create_directories(m_dir.path() / "drive");
        WriteFile(App() / "Extensions" / "Corvesta_Realms.xml", kRealms);
        // The upload test reads log.txt back from the Uploads database folder, so the relative
        // name given to AppendLine lands there.
        WriteFile(App() / "Databases" / "Uploads" / "Process.calc",
                  "# Logs the upload's note, names the result page and answers the browser.\n"
                  "AppendLine(\"log.txt\"; Cvst_GetFieldValue(\"note\"))\n"
                  "Cvst_SetResultURL(\"http://example.test/done\")\n"
                  "Cvst_ReleaseClient\n");
    }
    fs::path App() const { return m_dir.path() / "app"; }
    // Builds the host's arguments: the real plug-in, the sandbox's application folder, the command
    // (eval or run) and then the calculations in order.
    std::vector<std::string> Args(const std::string& command,
                                  const std::vector<std::string>& calculations) const {
        std::vector<std::string> args = {"--plugin", CORVESTA_PLUGIN, "--app-folder",
                                         App().string(), command};
        args.insert(args.end(), calculations.begin(), calculations.end());
        return args;
    }

    // Declared ahead of the environment members, whose initializers read m_dir.path(); in the
    // reverse order they would read a folder not yet made.
    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_drives, m_app;
};

// One eval process keeps one server state: a second start and a port change while running are
// refused, stopping twice answers alike, 70000 is refused, the port set while stopped is the one
// the start without an argument uses, and -1 clears it.
TEST_F(FmhostServer, ServerControlFunctionsAnswerTheirTexts) {
    const std::string port = std::to_string(FreePort());
    HostProcess host(Args("eval", {
                                      "Cvst_StartServer(\"" + port + "\")",
                                      "Cvst_StartServer",
                                      "External(\"Cvst-Port\"; \"9000\")",
                                      "Cvst_StopServer",
                                      "Cvst_StopServer",
                                      "External(\"Cvst-Port\"; \"70000\")",
                                      "External(\"Cvst-Port\"; \"" + port + "\")",
                                      "Cvst_StartServer",
                                      "Cvst_DeleteRealm(\"nowhere\")",
                                      "Cvst_DeleteRealm(\"PHOTOS\")",
                                      "External(\"Cvst-DeleteRealm\"; \"\")",
                                      "Cvst_StopServer",
                                      "External(\"Cvst-Port\"; \"-1\")",
                                  }));
    // eval ends on its own once every calculation has answered, so no Terminate is needed here.
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(host.Output(),
              "Server Started on port: " + port +
                  "\n"
                  "ERROR: StartServer: The server has already been started on port: " +
                  port +
                  "\n"
                  "ERROR: Port: You cannot change the port when the server is running. Stop the "
                  "server and try again.\n"
                  "Server Stopped.\n"
                  "Server Stopped.\n"
                  "ERROR: Port: Port is invalid: 70000\n"
                  "Port set to " +
                  port +
                  "\n"
                  "Server Started on port: " +
                  port +
                  "\n"
                  "ERROR: DeleteRealm: No Realm exists with the name \"nowhere\".\n"
                  "Realm Deleted.\n"
                  "ERROR: DeleteRealm: You must specify the name of the realm to delete ('realm' "
                  "parameter).\n"
                  "Server Stopped.\n"
                  "Port Cleared.\n");
}

// The run command keeps the host serving until SIGTERM; the browser connects only after
// WaitForServer confirms the port.
TEST_F(FmhostServer, AnUploadRunsItsScriptWhichReleasesTheBrowser) {
    const int port = FreePort();
    HostProcess host(Args("run", {"Cvst_StartServer(\"" + std::to_string(port) + "\")"}));
    const testsupport::ServerStart start = host.WaitForServer(port);
    ASSERT_TRUE(start.started) << start.why;
    // A form post to /intake selects realm intake, so the host runs Process, which logs the note
    // field and releases the browser.
    Browser browser(port, FormRequest("/intake", {{"note", "hello from the browser"}}));
    const std::string answer = browser.Answer();
    host.Terminate();
    EXPECT_EQ(host.Wait(), 0);
    // Only the start line is printed; the script's answers do not reach the output.
    EXPECT_EQ(host.Output(), "Server Started on port: " + std::to_string(port) + "\n");
    // Cvst_SetResultURL turns the released answer into a 301 redirect to that URL.
    EXPECT_EQ(answer.rfind("HTTP/1.0 301", 0), 0u) << answer;
    EXPECT_NE(answer.find("Location: http://example.test/done\r\n"), std::string::npos) << answer;
    EXPECT_EQ(ReadFile(App() / "Databases" / "Uploads" / "log.txt"), "hello from the browser\n");
}

} // namespace

namespace {

// A port taken by a socket that is bound but does not listen, as a client's
// connection takes one: the server cannot bind it and nothing accepts there.
class BoundPort {
public:
    // SOCK_CLOEXEC keeps the descriptor out of the host process started later, so only this object
    // holds the port.
    BoundPort() : m_port(FreePort()), m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in addr = Address(INADDR_ANY, m_port);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    }
    ~BoundPort() { close(m_fd); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;
    int port() const { return m_port; }

private:
    int m_port;
    int m_fd;
};

// A server that cannot start is told at once with the host's own answer: the
// wait is far longer than the test may run, so only an answer ends it.
TEST_F(FmhostServer, AServerThatDidNotStartIsToldAtOnceWithTheHostsAnswer) {
    // Held for the whole test, so the port is taken for both rows.
    const BoundPort held;
    const std::string port = std::to_string(held.port());
    struct Row {
        std::string what, preferences;
        std::vector<std::string> calculations;
        std::string why;
    };
    // The same failure reached two ways: an explicit start, and an automatic start from the saved
    // preferences with no calculations at all.
    const std::vector<Row> rows = {
        {"StartServer",
         "",
         {"Cvst_StartServer(\"" + port + "\")"},
         "ERROR: StartServer: There was an error creating the server connection; check the Port."},
        {"the automatic start",
         "AutoStartServer=1\nPort=" + port + "\n",
         {},
         "The Corvesta Server could not be automatically started:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The preferences are rewritten for each row, so the first row's section has no
        // AutoStartServer and the second asks for an automatic start on the held port.
        WriteFile(m_dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\n" + row.preferences);
        HostProcess host(Args("run", row.calculations));
        const testsupport::ServerStart start =
            host.WaitForServer(held.port(), std::chrono::minutes(10));
        EXPECT_FALSE(start.started);
        // rfind at position 0 checks that the host's answer starts with the expected text; the
        // automatic start's message goes on after the colon.
        EXPECT_EQ(start.why.rfind(row.why, 0), 0u) << start.why;
        host.Terminate();
        EXPECT_EQ(host.Wait(), 0);
    }
}

} // namespace
