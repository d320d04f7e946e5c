// Faults inside an old-style call: the crash guard writes the crash log, the
// call answers with its path, and the plug-in keeps working.
#include "tests/hostbridge/PluginHost.h"

namespace {

using namespace hosttest;

TEST(CrashGuard, FaultInsideAnOldStyleCallAnswersTheCrashLogAndCarriesOn) {
    Sandbox box;
    Plugin plugin(ProbePlugin());
    ASSERT_EQ(plugin.Init(), 50);
    const std::string crashText =
        "ERROR: DoExternal: Crash Log Generated: " + box.CrashLogFile().string();
    for (const char* fault : {"segv", "fpe", "throw"}) {
        EXPECT_EQ(plugin.External(12, fault), crashText) << fault;
        // The plug-in still answers, old style and new style.
        EXPECT_EQ(plugin.External(12, "8081"), "port=8081");
        EXPECT_EQ(Call("Cvst_Version", {}).text, "Corvesta v.1.0.0");
    }
    const std::string log = ReadFile(box.CrashLogFile());
    EXPECT_NE(log.find("DoExternal main try/__except"), std::string::npos);
    EXPECT_NE(log.find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
    EXPECT_NE(log.find("probe failure"), std::string::npos);
    plugin.Shutdown();
}

TEST(CrashGuard, WithoutALogFileTheAnswerEndsAfterTheColon) {
    Sandbox box;
    // Both log folders are taken by plain files, so no log can be opened.
    testenv::TempDir blocked;
    WriteFile(blocked.path() / "file", "");
    testenv::ScopedEnv state("XDG_STATE_HOME", (blocked.path() / "file").string());
    testenv::ScopedEnv tmp("TMPDIR", (blocked.path() / "file").string());
    Plugin plugin(ProbePlugin());
    ASSERT_EQ(plugin.Init(), 50);
    EXPECT_EQ(plugin.External(12, "segv"), "ERROR: DoExternal: Crash Log Generated: ");
    EXPECT_EQ(plugin.External(12, "8081"), "port=8081");
    plugin.Shutdown();
}

// The crash log's path in the answer is the system's text: a letter of the
// state folder's name reads as the user wrote it (here in the old-style
// answer's Macintosh set), one Windows-1252 lacks as "?".
TEST(CrashGuard, TheAnswerNamesTheCrashLogAsTheUserWroteIt) {
    Sandbox box;
    struct Row {
        std::string folder, shown;
    };
    for (const Row& row : {Row{"st\xC3\xA4te", "st\x8Ate"}, Row{"st\xCE\xA9te", "st?te"}}) {
        SCOPED_TRACE(row.shown);
        testenv::TempDir dir;
        testenv::ScopedEnv state("XDG_STATE_HOME", (dir.path() / row.folder).string());
        Plugin plugin(ProbePlugin());
        ASSERT_EQ(plugin.Init(), 50);
        EXPECT_EQ(plugin.External(12, "segv"),
                  "ERROR: DoExternal: Crash Log Generated: " + dir.str() + "/" + row.shown +
                      "/Corvesta/Corvesta Crash Log.txt");
        EXPECT_TRUE(std::filesystem::exists(dir.path() / row.folder / "Corvesta" /
                                            "Corvesta Crash Log.txt"));
        plugin.Shutdown();
    }
}

TEST(CrashGuard, HandlersAreGoneAfterShutdown) {
    Sandbox box;
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    {
        Plugin plugin(ProbePlugin());
        ASSERT_EQ(plugin.Init(), 50);
        plugin.Shutdown();
    }
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(reinterpret_cast<void*>(before.sa_sigaction),
              reinterpret_cast<void*>(after.sa_sigaction));
}

} // namespace
