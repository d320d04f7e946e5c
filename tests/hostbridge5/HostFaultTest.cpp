// A host service that faults while the answer is written: the outer guard
// catches it, and when writing the crash answer faults too, a message says so
// instead of the fault reaching the host. The jump back from the host's fault
// skips the frames of the text writer, so what they held is lost by design:
// this binary runs without leak detection.
#include "hostbridge5/Plugin_external5.h"
#include "platform/os/CrashGuard.h"
#include "platform/os/MessageSink.h"
#include "tests/hostbridge5/Fm5TestHost.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HostFault, AFaultWritingTheAnswerEndsInTheMessageBox) {
    testenv::TempDir state;
    testenv::ScopedEnv stateHome("XDG_STATE_HOME", state.str());
    fm5test::FakeHost host;
    fm5test::ScopedFunctions functions;
    os::InstallCrashHandlers();
    std::vector<std::string> shown;
    const os::MessageSink previous =
        os::SetMessageSink([&](const std::string& text) { shown.push_back(text); });

    host.faultOnSetSize = true;
    FMX5_Handle parameters = host.NewHandle("8081");
    FMX5_Handle result = host.NewHandle("stale");
    DoExternal(12, parameters, result);
    EXPECT_EQ(fm5test::FakeHost::Bytes(result), "stale");
    const std::string crashLog = (state.path() / "Corvesta" / "Corvesta Crash Log.txt").string();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0],
        "Corvesta caught an error in the DoExternal Function \nA Crash Log File was created: \n" +
            crashLog);
    const std::string log = testenv::ReadFile(crashLog);
    EXPECT_NE(log.find("DoExternal main try/__except"), std::string::npos);
    EXPECT_NE(log.find("EXCEPTION_ACCESS_VIOLATION"), std::string::npos);

    host.faultOnSetSize = false;
    DoExternal(12, parameters, result);
    EXPECT_EQ(fm5test::FakeHost::Bytes(result), "Port|8081");

    os::SetMessageSink(previous);
    os::RemoveCrashHandlers();
}

} // namespace
