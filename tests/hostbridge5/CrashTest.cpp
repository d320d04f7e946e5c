// Failures inside an old-style call: a handler that throws or faults answers
// the crash text naming its guard, a failure outside the handlers answers the
// outer crash text, and the plug-in goes on working. This binary runs with
// leak detection on: what the dispatcher holds across a guard must survive
// the guard's jump back and be freed.
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_external5.h"
#include "platform/os/CrashGuard.h"
#include "platform/os/MessageSink.h"
#include "tests/hostbridge5/Fm5TestHost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using fm5test::FakeHost;
namespace fs = std::filesystem;

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        fm5test::TestKnobs() = {};
        os::InstallCrashHandlers();
    }
    void TearDown() override { os::RemoveCrashHandlers(); }

    std::string External(int32_t index, const std::string& parameter) {
        FMX5_Handle parameters = host.NewHandle(parameter);
        FMX5_Handle result = host.NewHandle("stale");
        DoExternal(index, parameters, result);
        return FakeHost::Bytes(result);
    }
    std::string CrashLogFile() const {
        return (state.path() / "Corvesta" / "Corvesta Crash Log.txt").string();
    }

    testenv::TempDir state;
    testenv::ScopedEnv stateHome{"XDG_STATE_HOME", state.str()};
    FakeHost host;
    fm5test::ScopedFunctions functions;
};

// A line logged from another thread: the debug log's lock is free again.
bool LogsFromAnotherThread(const std::string& line) {
    std::thread([&] { DebugLog(line); }).join();
    const std::vector<std::string> entries = DebugLogEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e.find(line) != std::string::npos; });
}

TEST_F(Crash, AFailingHandlerAnswersTheCrashTextNamingItsGuard) {
    struct Case {
        int32_t index;
        const char* trigger;
        const char* guard;
        const char* logged;
    };
    const Case cases[] = {
        {12, "throw", "Port", "double failure"}, // after adding a line of its own
        {1, "segv", "DeleteRealm", "EXCEPTION_ACCESS_VIOLATION"},
        {18, "fpe", "Version", "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {16, "segv", "StartServer", "EXCEPTION_ACCESS_VIOLATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guard);
        EXPECT_EQ(External(c.index, c.trigger),
                  std::string("ERROR: DoExternal: Crash Log Generated for function: ") + c.guard +
                      ": " + CrashLogFile());
        const std::string log = testenv::ReadFile(CrashLogFile());
        EXPECT_NE(log.find(std::string("Do External Function: ") + c.guard), std::string::npos);
        EXPECT_NE(log.rfind(c.logged), std::string::npos);
        EXPECT_EQ(host.lockDepth, 0);

        // The plug-in carries on.
        EXPECT_EQ(External(12, "8081"), "Port|8081");
        EXPECT_TRUE(LogsFromAnotherThread(std::string("after ") + c.guard));
    }
}

// The crash log's path in the answer is the system's text, Windows-1252 here
// with no character conversion: a letter of the state folder's name reads as
// the user wrote it.
TEST_F(Crash, TheCrashTextNamesTheLogAsTheUserWroteIt) {
    const fs::path folder = state.path() / "st\xC3\xA4te";
    testenv::ScopedEnv accented("XDG_STATE_HOME", folder.string());
    EXPECT_EQ(External(1, "segv"),
              "ERROR: DoExternal: Crash Log Generated for function: DeleteRealm: " + state.str() +
                  "/st\xE4te/Corvesta/Corvesta Crash Log.txt");
    EXPECT_TRUE(fs::exists(folder / "Corvesta" / "Corvesta Crash Log.txt"));
}

TEST_F(Crash, AFailureOutsideTheHandlersAnswersTheOuterCrashText) {
    host.throwOnGetSize = true; // reading the parameters fails
    EXPECT_EQ(External(12, "8081"), "ERROR: DoExternal: Crash Log Generated: " + CrashLogFile());
    EXPECT_NE(testenv::ReadFile(CrashLogFile()).find("DoExternal main try/__except"),
              std::string::npos);
    EXPECT_EQ(host.lockDepth, 0);

    // When that answer cannot be written either, a message says so.
    std::vector<std::string> shown;
    const os::MessageSink previous =
        os::SetMessageSink([&](const std::string& text) { shown.push_back(text); });
    host.throwOnSetSize = true;
    EXPECT_EQ(External(12, "8081"), "stale");
    os::SetMessageSink(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0],
        "Corvesta caught an error in the DoExternal Function \nA Crash Log File was created: \n" +
            CrashLogFile());

    host.throwOnGetSize = host.throwOnSetSize = false;
    EXPECT_EQ(External(12, "8081"), "Port|8081");
    EXPECT_TRUE(LogsFromAnotherThread("after the outer guard"));
}

TEST_F(Crash, WithoutACrashLogTheAnswerEndsAfterTheColon) {
    // Both log folders are taken by plain files, so no log can be opened.
    std::ofstream(state.path() / "file") << "";
    testenv::ScopedEnv blockedState("XDG_STATE_HOME", (state.path() / "file").string());
    testenv::ScopedEnv blockedTmp("TMPDIR", (state.path() / "file").string());
    EXPECT_EQ(External(1, "segv"),
              "ERROR: DoExternal: Crash Log Generated for function: DeleteRealm: ");
    EXPECT_EQ(External(12, "8081"), "Port|8081");
}

} // namespace
