// The host program as a library, with the test plug-in loaded through dlopen:
// messages, databases and scripts, old-style calls and string queries.
#include "platform/host/Host.h"
#include "platform/fmx/HostSide.h"
#include "platform/host/HostText.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using testenv::ReadFile;
using testenv::WriteFile;

class HostApp : public ::testing::Test {
protected:
    // Archive starts empty, and Uploads holds three scripts plus a non-script file. Process
    // contains comments and a blank line, then starts Second; Broken's second step has an unclosed
    // quote.
    void SetUp() override {
        fmxhost::ResetHost();
        const fs::path dbs = m_dir.path() / "Databases";
        fs::create_directories(dbs / "Archive");
        WriteFile(dbs / "Uploads" / "Process.calc",
                  "# logs where it runs\n"
                  "AppendLine(\"log.txt\"; \"Process in \" & Get(FilePath))\n"
                  "\n"
                  "   # an indented comment\n"
                  "Tst_Do(\"script\"; \"Uploads\"; \"Second\")\n"
                  "AppendLine(\"log.txt\"; \"Process done\")\n");
        // A CRLF line ending must not stop the step from running.
        WriteFile(dbs / "Uploads" / "Second.calc", "AppendLine(\"log.txt\"; \"Second\")\r\n");
        WriteFile(dbs / "Uploads" / "Broken.calc",
                  "AppendLine(\"log.txt\"; \"before\")\n\"unclosed\nAppendLine(\"log.txt\"; "
                  "\"after\")\n");
        WriteFile(dbs / "Uploads" / "notes.txt", "not a script");
        m_options.plugin = CORVESTA_TEST_PLUGIN;
        m_options.appFolder = m_dir.path();
        // Script failures are reported to m_errors, which the tests inspect.
        m_options.errors = &m_errors;
    }
    void TearDown() override { fmxhost::ResetHost(); }

    std::unique_ptr<fmhost::Host> Start() {
        auto host = std::make_unique<fmhost::Host>(m_options);
        EXPECT_EQ(host->Init(), fmhost::kInitAccepted);
        return host;
    }
    static std::string Eval(fmhost::Host& host, const std::string& calc) {
        return fmhost::Utf16ToUtf8(host.Evaluate(fmhost::Utf8ToUtf16(calc)));
    }
    std::string Log() const { return ReadFile(m_dir.path() / "Databases" / "Uploads" / "log.txt"); }

    testenv::TempDir m_dir;
    std::ostringstream m_errors;
    fmhost::HostOptions m_options;
};

TEST_F(HostApp, LifecycleRegistersAndUnregisters) {
    auto host = Start();
    EXPECT_TRUE(fs::is_directory(m_dir.path() / "Extensions"));
    // Init sets CORVESTA_APP_FOLDER to the absolute app folder.
    EXPECT_EQ(std::string(std::getenv("CORVESTA_APP_FOLDER")), fs::absolute(m_dir.path()).string());
    EXPECT_TRUE(fmxhost::FindRegistration(u"Tst_Do"));
    EXPECT_EQ(Eval(*host, "Tst_Do(\"echo\"; \"a\"; \"b\")"), "a|b");
    // Shutdown removes the plug-in's registrations; Close may be called twice.
    host->Shutdown();
    EXPECT_FALSE(fmxhost::FindRegistration(u"Tst_Do"));
    host->Close();
    host->Close(); // a second close does nothing

    m_options.product = 99; // the test plug-in refuses this init
    fmhost::Host refused(m_options);
    EXPECT_EQ(refused.Init(), -1);
}

TEST_F(HostApp, DatabasesScriptsAndFilePath) {
    auto host = Start();
    const std::string dbs = fs::absolute(m_dir.path() / "Databases").string();
    // Names are separated by carriage returns. Get(FilePath) answers the first database by name,
    // prefixed with "file:".
    EXPECT_EQ(Eval(*host, "DatabaseNames"), "Archive\rUploads");
    // A database name matches regardless of case and with one extension ignored. Only .calc files
    // are listed, without their extension.
    EXPECT_EQ(Eval(*host, "ScriptNames(\"uploads.FP7\")"), "Broken\rProcess\rSecond");
    EXPECT_EQ(Eval(*host, "ScriptNames(\"Missing\")"), "");
    EXPECT_EQ(Eval(*host, "Get(FilePath)"), "file:" + dbs + "/Archive"); // first by name
    EXPECT_EQ(Eval(*host, "Tst_Do(\"eval\"; \"ScriptNames(\\\"Archive\\\") & DatabaseNames\")"),
              "Archive\rUploads");
}

TEST_F(HostApp, ScriptNamesMatchAsTheHostMatchesThem) {
    auto host = Start();
    // Accepted cases ignore case and one database extension. Refused cases cover two extensions, a
    // prefix, a .calc suffix, a leading space, a non-script file and an empty name.
    const std::pair<const char*, const char*> accepted[] = {{"Uploads", "Second"},
                                                            {"uploads", "SECOND"},
                                                            {"UPLOADS.fp7", "second"},
                                                            {"Uploads.x", "Second"}};
    for (const auto& [db, script] : accepted) {
        SCOPED_TRACE(std::string(db) + "/" + script);
        EXPECT_EQ(
            Eval(*host, std::string("Tst_Do(\"script\"; \"") + db + "\"; \"" + script + "\")"),
            "0");
    }
    const std::pair<const char*, const char*> refused[] = {
        {"Uploads.x.y", "Second"}, {"Upload", "Second"}, {"Uploads", "Second.calc"},
        {"Uploads", " Second"},    {"Uploads", "notes"}, {"", "Second"}};
    for (const auto& [db, script] : refused) {
        SCOPED_TRACE(std::string(db) + "/" + script);
        EXPECT_NE(
            Eval(*host, std::string("Tst_Do(\"script\"; \"") + db + "\"; \"" + script + "\")"),
            "0");
    }
    // Only accepted starts are recorded as runs: one for each accepted pair.
    EXPECT_EQ(host->ScriptRuns().size(), std::size(accepted));
}

TEST_F(HostApp, ScriptsRunAfterThePluginCallReturnsNeverInsideIt) {
    auto host = Start();
    const std::string uploads = fs::absolute(m_dir.path() / "Databases" / "Uploads").string();
    // The start is queued during the call; the script's own start of Second
    // runs after Process has finished.
    EXPECT_EQ(Eval(*host, "Tst_Do(\"script\"; \"Uploads\"; \"Process\") & \"|\" & Get(FilePath)"),
              "0|file:" + fs::absolute(m_dir.path() / "Databases" / "Archive").string());
    EXPECT_EQ(Log(), "Process in file:" + uploads + "\nProcess done\nSecond\n");
    EXPECT_EQ(host->ScriptRuns(), (std::vector<std::string>{"Uploads/Process", "Uploads/Second"}));
    EXPECT_EQ(m_errors.str(), "");
}

TEST_F(HostApp, AFailingStepEndsItsScriptAndIsReported) {
    auto host = Start();
    // The start still answers 0 because it was only queued. Step 1 runs, step 2 fails and is
    // reported by its number, and step 3 never runs.
    EXPECT_EQ(Eval(*host, "Tst_Do(\"script\"; \"Uploads\"; \"Broken\")"), "0");
    EXPECT_EQ(Log(), "before\n");
    EXPECT_NE(m_errors.str().find("script Uploads/Broken, step 2: syntax error"), std::string::npos)
        << m_errors.str();
}

TEST_F(HostApp, AppendLineWritesOnlyPlainNamesInTheDatabaseFolder) {
    auto host = Start();
    // AppendLine writes into the current database folder, Archive, and answers an empty result; a
    // ¶ in the text becomes a newline in the file.
    EXPECT_EQ(Eval(*host, "AppendLine(\"a.txt\"; \"x\xC2\xB6y \xE2\x82\xAC\")"), "");
    EXPECT_EQ(ReadFile(m_dir.path() / "Databases" / "Archive" / "a.txt"), "x\ny \xE2\x82\xAC\n");
    // A path separator, an empty name, "." or ".." make the call fail with kCalcFunctionFailed,
    // and no file is written outside the folder.
    for (const char* bad : {"../escape.txt", "a/b", "", ".", ".."}) {
        SCOPED_TRACE(bad);
        try {
            Eval(*host, std::string("AppendLine(\"") + bad + "\"; \"x\")");
            ADD_FAILURE() << "accepted";
        } catch (const fmhost::CalcError& e) {
            EXPECT_EQ(e.code(), fmhost::kCalcFunctionFailed);
        }
    }
    EXPECT_FALSE(fs::exists(m_dir.path() / "Databases" / "escape.txt"));
}

TEST_F(HostApp, OldStyleCallsGoThroughMacRomanHandles) {
    auto host = Start();
    // Old-style names are looked up regardless of case.
    EXPECT_EQ(host->plugin().FindOldStyle("TST-UPPER"), 0u);
    EXPECT_EQ(host->plugin().FindOldStyle("Tst-Bytes"), 2u);
    EXPECT_EQ(Eval(*host, "External(\"Tst-Upper\"; \"abc \xC3\xA9\xE2\x82\xAC\")"),
              "ABC \xC3\xA9\xE2\x82\xAC");
    // é is 0x8E, € 0xDB, Ω 0xBD in Mac OS Roman; a character it lacks goes as '?'.
    EXPECT_EQ(Eval(*host, "External(\"tst-bytes\"; \"\xC3\xA9\xE2\x82\xAC\xCE\xA9\xC5\xA0\")"),
              "8EDBBD3F");
    try {
        Eval(*host, "External(\"Tst-Missing\"; \"\")");
        ADD_FAILURE() << "accepted";
    } catch (const fmhost::CalcError& e) {
        EXPECT_EQ(e.code(), fmhost::kCalcUnknownFunction);
    }
}

// Capacity counts UTF-16 units including the terminator: 9 fits "TestPlug", 4 gives "Tes" and 1
// gives only the terminator. Id 130 writes nothing, and no case may overrun.
TEST_F(HostApp, StringQueriesAreBoundedByTheCapacity) {
    auto host = Start();
    struct Case {
        uint8_t id;
        uint32_t capacity;
        bool written;
        const char16_t* text;
    } cases[] = {{128, 64, true, u"TestPlug"},
                 {128, 9, true, u"TestPlug"},
                 {128, 4, true, u"Tes"},
                 {128, 1, true, u""},
                 {130, 64, false, u""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        const fmhost::StringAnswer a = host->plugin().GetString(c.id, c.capacity);
        EXPECT_EQ(a.written, c.written);
        EXPECT_EQ(a.terminated, c.written);
        EXPECT_FALSE(a.overran);
        EXPECT_EQ(a.text, c.text);
    }
}

// An exception thrown inside a plug-in function becomes kCalcFunctionFailed, and the host keeps
// answering afterwards.
TEST_F(HostApp, IdleAndExceptionsFromAPluginFunction) {
    auto host = Start();
    host->Idle();
    try {
        Eval(*host, "Tst_Do(\"throw\")");
        ADD_FAILURE() << "accepted";
    } catch (const fmhost::CalcError& e) {
        EXPECT_EQ(e.code(), fmhost::kCalcFunctionFailed);
    }
    EXPECT_EQ(Eval(*host, "Tst_Do(\"echo\"; \"still here\")"), "still here");
}

TEST(HostLoad, AMissingLibraryOrFolderIsAHostFailure) {
    testenv::TempDir dir;
    fmhost::HostOptions options;
    options.plugin = (dir.path() / "none.so").string();
    options.appFolder = dir.path();
    // The constructor throws HostFailure when the library or the app folder is missing, and it
    // does not create the missing folder.
    EXPECT_THROW(fmhost::Host host(options), fmhost::HostFailure);
    options.plugin = CORVESTA_TEST_PLUGIN;
    options.appFolder = dir.path() / "missing";
    EXPECT_THROW(fmhost::Host host(options), fmhost::HostFailure);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

} // namespace
