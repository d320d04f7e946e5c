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

// Realm names through each plug-in file's configuration dialog (Realms page,
// Add or Edit): a "?" the person typed is stored like any other character, an
// unchanged name is never refused, and a name that lost characters outside
// Windows-1252 is refused with a message, the realm dialog staying open (its
// Cancel is the next action) and nothing stored.
TEST_F(FmhostConfigureTest, OnlyARealmNameThatLostCharactersIsRefused) {
    struct PluginFile {
        const char* path;
        const char* folder; // of the realm file, as the host version has it
    };
    const std::vector<PluginFile> plugins = {{CORVESTA_SCRIPTED_PLUGIN, "Extensions"},
                                             {CORVESTA_FM5_SCRIPTED_PLUGIN, "System"}};
    const std::string photos = "  <realm name=\"photos\"><path>D:\\photos</path></realm>\n";
    const std::string aqb = "  <realm name=\"a?b\"><path>D:\\photos</path>"
                            "<resulturl>http://example.test/old</resulturl></realm>\n";
    const auto lost = [](const std::string& name) {
        return "The Realm Name \"" + name +
               "\" holds characters that a realm name cannot store (only those of "
               "Windows-1252). Please choose another name.";
    };
    struct Row {
        const char* what;
        std::string realms;  // the file's realm elements; the list shows them, then "default"
        std::string script;  // after the Realms page is shown
        std::string message; // empty: none, and the file holds `stored`
        std::vector<std::string> stored, gone;
    };
    const std::vector<Row> rows = {
        {"add a?b",
         photos,
         "click 203\ntype 313 a?b\nclick 207\nclick 200\n",
         "",
         {"name=\"a?b\""},
         {}},
        {"edit a?b from the file, only its result URL",
         photos + aqb,
         "select 312 1\nclick 204\ntype 315 http://example.test/new\nclick 207\nclick 200\n",
         "",
         {"name=\"a?b\"", "http://example.test/new"},
         {"http://example.test/old"}},
        {"add ЖЖ-Ж",
         photos,
         "click 203\ntype 313 ЖЖ-Ж\nclick 207\nclick 208\nclick 200\n",
         lost("?\?-?"),
         {},
         {}},
        {"rename photos to photoЖ",
         photos + aqb,
         "select 312 0\nclick 204\ntype 313 photoЖ\nclick 207\nclick 208\nclick 200\n",
         lost("photo?"),
         {},
         {}},
    };
    for (const PluginFile& plugin : plugins) {
        const fs::path realmFile = m_dir.path() / "app" / plugin.folder / "Corvesta_Realms.xml";
        fs::create_directories(realmFile.parent_path());
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(plugin.path) + ": " + row.what);
            const std::string before = "<Corvesta>\n  <defaultpath>D:\\photos</defaultpath>\n" +
                                       row.realms + "</Corvesta>\n";
            WriteFile(realmFile, before);
            WriteFile(m_dir.path() / "script.txt", "select 101 1\n" + row.script);
            ASSERT_EQ(Host(plugin.path, {"configure"}, "names"), 0);
            const std::string err = ReadFile(m_dir.path() / "names.err");
            EXPECT_NE(err.find("dialog script: done, 0 ignored, 2 dialogs\n"), std::string::npos)
                << err;
            const std::string after = ReadFile(realmFile);
            if (!row.message.empty()) {
                EXPECT_NE(err.find(row.message), std::string::npos) << err;
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_EQ(err.find("The Realm Name"), std::string::npos) << err;
            for (const std::string& text : row.stored)
                EXPECT_NE(after.find(text), std::string::npos) << text << "\n" << after;
            for (const std::string& text : row.gone)
                EXPECT_EQ(after.find(text), std::string::npos) << text << "\n" << after;
        }
    }
}

} // namespace
