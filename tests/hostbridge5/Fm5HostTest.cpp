// CorvestaFM5 loaded into the host program's own code, as an older host
// loads it: init by host version, a second init without shutdown, every
// server, realm, field and Version handler called by name with its exact
// answer, and both plug-in files loaded into one process one after the other.
#include "platform/host/Host.h"
#include "platform/host/HostText.h"
#include "platform/host/OlderHost.h"
#include "tests/support/Ports.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using testsupport::FreePort;

class Fm5Host : public ::testing::Test {
protected:
    Fm5Host()
        : m_registry("CORVESTA_REGISTRY", (m_dir.path() / "registry.txt").string()),
          m_config("XDG_CONFIG_HOME", (m_dir.path() / "config").string()),
          m_state("XDG_STATE_HOME", (m_dir.path() / "state").string()),
          m_drives("CORVESTA_DRIVES", ""), m_display("DISPLAY", std::nullopt),
          m_locale("LC_ALL", "C"), m_app("CORVESTA_APP_FOLDER", std::nullopt) {
        fmhost::older::Reset();
        // Below host version 50 the plug-in folder, which holds the realm file, is "System".
        fs::create_directories(App() / "System");
        m_options.plugin = CORVESTA_FM5;
        m_options.appFolder = App();
        m_options.errors = &m_errors;
    }
    ~Fm5Host() override { fmhost::older::Reset(); }
    fs::path App() const { return m_dir.path() / "app"; }

    std::unique_ptr<fmhost::Host> Start(std::optional<int16_t> version = std::nullopt) {
        m_options.version = version;
        auto host = std::make_unique<fmhost::Host>(m_options);
        EXPECT_EQ(host->plugin().interface(), fmhost::Interface::Older);
        EXPECT_EQ(host->Init(), 17);
        return host;
    }
    static std::string Call(fmhost::Host& host, const std::string& name, const std::string& text) {
        return fmhost::Utf16ToUtf8(host.Evaluate(
            fmhost::Utf8ToUtf16("External(\"Cvst-" + name + "\"; \"" + text + "\")")));
    }
    struct Case {
        std::string name, text, answer;
    };
    static void Expect(fmhost::Host& host, const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(Call(host, c.name, c.text), c.answer) << c.name << "(" << c.text << ")";
    }
    std::string DebugLogPath() const {
        return (m_dir.path() / "state" / "Corvesta" / "Corvesta Debug Log.txt").string();
    }

    testenv::TempDir m_dir;
    testenv::ScopedEnv m_registry, m_config, m_state, m_drives, m_display, m_locale, m_app;
    std::ostringstream m_errors;
    fmhost::HostOptions m_options;
};

TEST_F(Fm5Host, ServerRealmAndFieldHandlersAnswerTheirTexts) {
    auto host = Start();
    const std::string port = std::to_string(FreePort());
    const std::string realm =
        "<realm name=\\\"photos\\\"><path>C:" + (m_dir.path() / "photos").string() +
        "</path></realm>";
    Expect(*host,
           {
               {"StopServer", "", "Server Stopped."},
               {"Port", "abc", "Port set to 8080"},
               {"Port", "-5", "Port set to 8080"},
               {"Port", "0", "Port cleared."}, // a lone "0" reads as empty text
               {"Port", " 0", "Port set to 0"},
               {"Port", " ", "Port cleared."},
               {"Port", " " + port + " ", "Port set to " + port},
               {"StartServer", "a=\\\"open",
                "ERROR: StartServer: Error parsing parameters: Ending Quote not Found for Variable "
                "named a."},
               {"StartServer", "", "Server Started on port: " + port},
               {"StartServer", "",
                "ERROR: StartServer: The server has already been started on port: " + port},
               {"Port", "9000",
                "ERROR: Port: You cannot change the port when the server is running. Stop the "
                "server and try again."},
               {"GetFieldValue", "",
                "ERROR: GetFieldValue: You must specify which field value to retrieve."},
               {"GetFieldValue", "note", "ERROR: GetFieldValue: There is no client connected."},
               {"SetResultURL", " ", "ERROR: SetResultURL: You must specify the Result URL."},
               {"SetResultURL", "http://x.test/",
                "ERROR: SetResultURL: There is no client connected."},
               {"ReleaseClient", "", "ERROR: ReleaseClient: There is no client connected."},
               {"DefineRealmXML", realm, "Realm XML Loaded."},
               {"DeleteRealm", "",
                "ERROR: DeleteRealm: You must specify the name of the Realm to Delete."},
               {"DeleteRealm", "nowhere",
                "ERROR: DeleteRealm: No Realm exists with the name \"nowhere\"."},
               {"DeleteRealm", " PHOTOS ", "Realm Deleted."},
               {"DeleteRealm", "photos",
                "ERROR: DeleteRealm: No Realm exists with the name \"photos\"."},
               {"StopServer", "", "Server Stopped."},
               {"StopServer", "", "Server Stopped."},
               {"Port", "70000", "Port set to 70000"},
               {"StartServer", "", "ERROR: StartServer: Port is invalid: 70000"},
           });
    // The realm file was written by DefineRealmXML and again by DeleteRealm.
    const std::string file = testenv::ReadFile(App() / "System" / "Corvesta_Realms.xml");
    EXPECT_NE(file.find("<Corvesta>"), std::string::npos);
    EXPECT_EQ(file.find("photos"), std::string::npos) << file;
    host->Close();
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(Fm5Host, StartServerTakesItsLimitsFromThePreferences) {
    WriteFile(m_dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=0\nPort=0\n");
    auto host = Start();
    Expect(*host, {{"StartServer", "",
                    "ERROR: StartServer: Max Connections needs to at least be set to 1."}});
    host->Close();
    WriteFile(m_dir.path() / "registry.txt", "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=3\nPort=\"x\"\n");
    host = Start();
    // A mistyped value reads as absent: the default port 8080 stands, and
    // the override of 0 leaves it in place.
    Expect(*host, {{"Port", " 0", "Port set to 0"}, {"Port", "", "Port cleared."}});
    host->Close();
    const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("Port=8080"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MaxConn=3"), std::string::npos) << saved;
}

TEST_F(Fm5Host, VersionAnswersEachModeWithItsText) {
    auto host = Start();
    const std::string version = "Corvesta v.1.0.0";
    Expect(
        *host,
        {
            {"Version", "", version},
            {"Version", "whatever", version},
            {"Version", "AUTOUPDATE", "1.0000"},
            {"Version", "auto update", "1.0000"},
            {"Version", " DEBUG FILE", version}, // not trimmed: unknown
            {"Version", "DEBUG ON", "Debug mode is now set to ALERT."},
            {"Version", "debug alert", "Debug mode is now set to ALERT."},
            {"Version", "DEBUG OFF", "Debug mode is now OFF."},
            {"Version", "debug file", "Debug mode is now set to FILE; Location=" + DebugLogPath()},
            {"Version", "DEBUG OFF", "Debug mode is now OFF; File Location=" + DebugLogPath()},
            {"Version", "DEBUG BOTH",
             "Debug mode is now set to BOTH; File Location=" + DebugLogPath()},
            {"Version", "DEBUG OFF", "Debug mode is now OFF; File Location=" + DebugLogPath()},
            {"Version", "DISABLECHARCONV", "Character Conversions disabled."},
            {"Version", "ENABLECHARCONV ISO-2022-JP",
             "Character Conversions enabled; using ISO-2022-JP"},
            {"Version", "enablecharconv iso-8859-2",
             "Character Conversions enabled; using ISO-8859-2"},
            {"Version", "ENABLECHARCONV ISO-8859-1",
             "Character Conversions enabled; using ISO-8859-1"},
            {"Version", "ENABLECHARCONV", "Character Conversions enabled; using ISO-8859-1"},
            {"Version", "CONFIGURE", version},
        });
    // CONFIGURE saved the preferences at once.
    EXPECT_NE(testenv::ReadFile(m_dir.path() / "registry.txt").find("CharConvType2=0"),
              std::string::npos);
    const std::string log = testenv::ReadFile(DebugLogPath());
    EXPECT_NE(log.find("*** Windows"), std::string::npos) << log;
    EXPECT_NE(log.find("File DateTime Stamp:  "), std::string::npos) << log;
    host->Close();
}

TEST_F(Fm5Host, EnablingConversionOnAGreekLocalePicksTheGreekPairAndAnswersTheVersion) {
    testenv::ScopedEnv greek("LC_ALL", "el_GR.UTF-8");
    auto host = Start();
    Expect(*host, {{"Version", "DISABLECHARCONV", "Character Conversions disabled."},
                   {"Version", "ENABLECHARCONV", "Corvesta v.1.0.0"}});
    host->Close();
    const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
    EXPECT_NE(saved.find("DisableCharConv=0"), std::string::npos) << saved;
    EXPECT_NE(saved.find("CharConvType2=3"), std::string::npos) << saved;
}

TEST_F(Fm5Host, InitAcceptsHostVersionsFourTo255) {
    for (const auto& [version, answer] : std::vector<std::pair<int16_t, int32_t>>{
             {3, -1}, {4, 17}, {17, 17}, {50, 17}, {255, 17}, {256, -1}, {-1, -1}}) {
        m_options.version = version;
        fmhost::Host host(m_options);
        EXPECT_EQ(host.Init(), answer) << version;
        host.Close();
    }
}

TEST_F(Fm5Host, ASecondInitWithoutShutdownEndsTheFirstServer) {
    auto host = Start();
    const std::string port = std::to_string(FreePort());
    Expect(*host, {{"Port", port, "Port set to " + port},
                   {"StartServer", "", "Server Started on port: " + port}});
    EXPECT_EQ(host->plugin().Init(17, 1), 17);
    // The new object starts with no override, and the port is free again.
    Expect(*host, {{"Port", port, "Port set to " + port},
                   {"StartServer", "", "Server Started on port: " + port},
                   {"StopServer", "", "Server Stopped."}});
    host->Close();
}

TEST_F(Fm5Host, BothPluginFilesLoadIntoOneProcessOneAfterTheOther) {
    for (int round = 0; round < 2; ++round) {
        {
            fmhost::HostOptions options = m_options;
            options.plugin = CORVESTA_FM7;
            fmhost::Host fm7(options);
            EXPECT_EQ(fm7.plugin().interface(), fmhost::Interface::Current);
            EXPECT_EQ(fm7.Init(), fmhost::kInitAccepted);
            EXPECT_EQ(fmhost::Utf16ToUtf8(fm7.Evaluate(u"External(\"Cvst-Version\"; \"\")")),
                      "Corvesta v.1.0.0");
            fm7.Close();
        }
        auto fm5 = Start();
        Expect(*fm5, {{"Version", "", "Corvesta v.1.0.0"}});
        fm5->Close();
    }
}

} // namespace

namespace {

// The stored conversion settings as init reads them and shutdown writes them
// back (the locale is "C": the detected type is 0).
TEST_F(Fm5Host, PreferencesReadTheConversionTypeAndKeepTheRest) {
    struct Row {
        std::string stored, savedType, savedDisable;
    };
    const std::vector<Row> rows = {
        {"", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType=2\n", "CharConvType2=10", "DisableCharConv=0"},
        {"CharConvType=3\n", "CharConvType2=7", "DisableCharConv=0"},
        {"CharConvType=9\n", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType2=9\nCharConvType=2\n", "CharConvType2=0", "DisableCharConv=0"},
        {"CharConvType2=10\n", "CharConvType2=10", "DisableCharConv=0"},
        {"CharConvType2=5\n", "CharConvType2=5", "DisableCharConv=0"},
        {"DisableCharConv=1\nCharConvType2=8\n", "CharConvType2=-1", "DisableCharConv=1"},
        {"CharConvType2=\"two\"\n", "CharConvType2=0", "DisableCharConv=0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored);
        WriteFile(m_dir.path() / "registry.txt",
                  "[SOFTWARE\\Mxr!\\Corvesta]\nTimeout=60\n" + row.stored);
        auto host = Start();
        host->Close();
        const std::string saved = testenv::ReadFile(m_dir.path() / "registry.txt");
        EXPECT_NE(saved.find(row.savedType + "\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find(row.savedDisable + "\n"), std::string::npos) << saved;
        EXPECT_NE(saved.find("Timeout=60\n"), std::string::npos) << saved;
        // The older value is read, never written.
        EXPECT_EQ(saved.find("CharConvType=") != std::string::npos,
                  row.stored.find("CharConvType=") != std::string::npos);
    }
}

} // namespace
