// `fmhost configure` with a plug-in whose dialogs play a script headless: a
// realm edited in the configuration dialog, then the real plug-in serving
// the next uploads by the new rule (another folder, a smaller size limit).
#include "tests/e2e/Processes.h"

namespace {

using namespace e2e;

class FmhostConfigureTest : public ::testing::Test {
protected:
    FmhostConfigureTest() {
        for (const char* folder :
             {"drive/photos", "drive/new-photos", "app/Extensions", "config", "state"})
            fs::create_directories(m_dir.path() / folder);
        WriteFile(m_dir.path() / "app" / "Extensions" / "Corvesta_Realms.xml",
                  "<Corvesta>\n"
                  "  <defaultpath>D:\\photos</defaultpath>\n"
                  "  <realm name=\"photos\">\n"
                  "    <path>D:\\photos</path>\n"
                  "    <resulturl>http://example.test/done</resulturl>\n"
                  "    <maxfilesize>1m</maxfilesize>\n"
                  "  </realm>\n"
                  "</Corvesta>\n");
    }

    // Runs fmhost with `plugin` to its end (bounded); answers its exit status.
    int Host(const std::string& plugin, const std::vector<std::string>& command,
             const std::string& name, pid_t* running = nullptr) {
        std::vector<std::string> args{CORVESTA_FMHOST, "--plugin", plugin, "--app-folder",
                                      (m_dir.path() / "app").string()};
        args.insert(args.end(), command.begin(), command.end());
        std::map<std::string, std::string> env = Env();
        // The test plug-in's headless driver leaves about 1.7 KB reachable from
        // the module's static storage, which the leak check reports once the
        // host has unloaded the module (not while it is loaded); the real
        // plug-in's run below keeps the check.
        if (plugin != CORVESTA_PLUGIN) env["LSAN_OPTIONS"] = "detect_leaks=0";
        const pid_t pid = Spawn(args, Environment(env), m_dir.path() / (name + ".out"),
                                m_dir.path() / (name + ".err"));
        if (running) {
            *running = pid;
            return 0;
        }
        const std::optional<int> status = WaitFor(pid, std::chrono::seconds(60));
        if (!status) KillGroup(pid);
        return status.value_or(-1);
    }
    std::map<std::string, std::string> Env() const {
        return {{"CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()},
                {"XDG_CONFIG_HOME", (m_dir.path() / "config").string()},
                {"XDG_STATE_HOME", (m_dir.path() / "state").string()},
                {"CORVESTA_DRIVES", "D=" + (m_dir.path() / "drive").string()},
                {"CORVESTA_TEST_DIALOG_SCRIPT", (m_dir.path() / "script.txt").string()},
                {"DISPLAY", ""}};
    }
    CurlResult Upload(int port, size_t bytes) {
        const fs::path file = m_dir.path() / ("upload-" + std::to_string(bytes) + ".bin");
        WriteFile(file, std::string(bytes, 'x'));
        return RunCurl(m_dir.path(), {"-F", "file=@" + file.string(),
                                      "http://127.0.0.1:" + std::to_string(port) + "/photos"});
    }

    testenv::TempDir m_dir;
};

TEST_F(FmhostConfigureTest, ARealmEditedInTheDialogRulesTheNextUpload) {
    // Realms page, the first realm, Edit; Browse to another folder, a 1k
    // limit, OK in the realm dialog and in the configuration dialog.
    WriteFile(m_dir.path() / "script.txt",
              "select 101 1\nselect 312 0\nclick 204\nclick 218\npick " +
                  (m_dir.path() / "drive" / "new-photos").string() +
                  "\ntype 320 1k\nclick 207\nclick 200\n");
    ASSERT_EQ(Host(CORVESTA_SCRIPTED_PLUGIN, {"configure"}, "configure"), 0);
    const std::string err = ReadFile(m_dir.path() / "configure.err");
    EXPECT_NE(err.find("dialog script: done, 0 ignored, 2 dialogs\n"), std::string::npos) << err;
    const std::string realms =
        ReadFile(m_dir.path() / "app" / "Extensions" / "Corvesta_Realms.xml");
    EXPECT_NE(realms.find("new-photos"), std::string::npos) << realms;

    const int port = FreePorts(1)[0];
    pid_t host = -1;
    Host(CORVESTA_PLUGIN, {"run", "Cvst_StartServer(\"" + std::to_string(port) + "\")"}, "run",
         &host);
    const testsupport::ServerStart start = testsupport::WaitForServerStart(
        host, port, m_dir.path() / "run.out", m_dir.path() / "run.err");
    if (!start.started) KillGroup(host);
    ASSERT_TRUE(start.started) << start.why;

    const CurlResult small = Upload(port, 600);
    const CurlResult large = Upload(port, 1500);
    kill(host, SIGTERM);
    const std::optional<int> status = WaitFor(host, std::chrono::seconds(30));
    if (!status) KillGroup(host);
    EXPECT_EQ(status.value_or(-1), 0);

    EXPECT_NE(small.out.find("HTTP/1.0 301"), std::string::npos) << small.out << small.err;
    EXPECT_EQ(ReadFile(m_dir.path() / "drive" / "new-photos" / "upload-600.bin"),
              std::string(600, 'x'));
    EXPECT_FALSE(fs::exists(m_dir.path() / "drive" / "photos" / "upload-600.bin"));
    EXPECT_EQ(large.out.rfind("HTTP/1.0 403 Forbidden", 0), 0u) << large.out;
    EXPECT_NE(large.out.find("This Server does not accept files over 1024 bytes."),
              std::string::npos)
        << large.out;
    EXPECT_FALSE(fs::exists(m_dir.path() / "drive" / "new-photos" / "upload-1500.bin"));
}

} // namespace
