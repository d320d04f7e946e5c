// The crash log with real faults: a guarded fault becomes a report and an
// answer, and the debug log keeps working afterwards.
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "tests/support/FaultHelpers.h"
#include "tests/support/TestEnv.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testenv::ReadFile;

// The search restarts one character after each match, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The lines between a heading and the next empty line.
std::vector<std::string> Group(const std::string& report, const std::string& heading) {
    // Example: "\r\nUser String:\r\nDoExternal\r\n\r\n" gives {"DoExternal"}. Skipping the heading
    // and both of its CRLFs is the +4. A last line with no CRLF after it is left out.
    std::vector<std::string> lines;
    size_t pos = report.find("\r\n" + heading + "\r\n");
    if (pos == std::string::npos) return lines;
    pos += heading.size() + 4;
    while (pos < report.size()) {
        const size_t end = report.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        lines.push_back(report.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

class CrashLogFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLogMode = DebugOff;
        // Restarts the shared state so that each test begins with a fresh debug log, with the
        // paths from the environment members below, which are set before SetUp runs.
        ShutdownCommon();
        StartupCommon();
        os::InstallCrashHandlers();
    }
    void TearDown() override {
        os::RemoveCrashHandlers();
        DebugLogMode = DebugOff;
    }
    std::string LogPath() const { return dir.str() + "/state/Corvesta/Corvesta Crash Log.txt"; }

    testenv::TempDir dir;
    // Declared after dir because both environment paths are built from dir.
    testenv::ScopedEnv state{"XDG_STATE_HOME", dir.str() + "/state"};
    testenv::ScopedEnv tmp{"TMPDIR", dir.str() + "/tmp"};
};

TEST_F(CrashLogFaultTest, GuardedFaultsBecomeReportsAndTheLogGoesOn) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* codeLine;
        const char* nameLine;
        const char* userString;
    };
    const Case cases[] = {
        {"null write", [] { faults::NullWrite(); }, "Exception Code: 0xC0000005",
         "Exception Name: EXCEPTION_ACCESS_VIOLATION", "DoExternal"},
        {"divide by zero", [] { faults::DivideByZero(); }, "Exception Code: 0xC0000094",
         "Exception Name: EXCEPTION_INT_DIVIDE_BY_ZERO", "DoExternal"},
        {"C++ throw", [] { faults::Throw("bad parameter block"); }, "Exception Code: 0xE06D7363",
         "Exception Name: Unknown", "DoExternal: bad parameter block"},
    };
    size_t reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLog(std::string("before ") + c.name);
        // RunWithCrashLog answers false when the body faulted, after writing a report.
        EXPECT_FALSE(RunWithCrashLog(c.body, "DoExternal"));
        ++reports;
        EXPECT_EQ(CrashLogPath(), LogPath());
        const std::string log = ReadFile(LogPath());
        // Each fault appends one report, counted by its first line.
        EXPECT_EQ(Count(log, "Plug-in Version: 1.0.0\r\n"), reports) << "reports are appended";
        const std::string report = log.substr(log.rfind("Plug-in Version:"));
        EXPECT_NE(report.find(std::string("\r\n") + c.codeLine + "\r\n" + c.nameLine + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(Group(report, "User String:"), std::vector<std::string>{c.userString});
        const auto entries = Group(report, "Debug Log Entries:");
        ASSERT_FALSE(entries.empty());
        // An entry is compared without its first nine characters; the last one kept before the
        // fault must be this case's line.
        EXPECT_EQ(entries.back().substr(9), std::string("before ") + c.name);
        EXPECT_EQ(Group(report, "Registers:").size(), 5u);
        EXPECT_EQ(Group(report, "Bytes at EIP:").size(), 4u);
        EXPECT_EQ(Group(report, "Stack Dump:").size(), 4u);
        EXPECT_GE(report.size(), 4u);
        // The report ends with its last line followed by two empty lines.
        EXPECT_EQ(report.substr(report.size() - 6), "\r\n\r\n\r\n") << "ends with two empty lines";
    }
    struct stat st {};
    ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
    // The crash log must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The debug log still works, from this thread and from another.
    DebugLogMode = DebugFile;
    DebugLog("after the faults");
    std::thread([] { DebugLog("from another thread"); }).join();
    const std::string debugLog = ReadFile(DebugLogPath());
    EXPECT_NE(debugLog.find(" after the faults\r\n"), std::string::npos);
    EXPECT_NE(debugLog.find(" from another thread\r\n"), std::string::npos);
}

TEST_F(CrashLogFaultTest, AFaultWhileTheDebugLogLockIsHeldLeavesItAsTheGuardFoundIt) {
    os::RecursiveLock& lock = DebugLogLock();
    // The guard starts with depth 1, and the body raises it to 3 before faulting.
    lock.lock(); // the caller itself holds it once
    EXPECT_FALSE(RunWithCrashLog(
        [&] {
            // As if the fault struck inside DebugLog, twice nested.
            lock.lock();
            lock.lock();
            faults::NullWrite();
        },
        "DoExternal"));
    // The jump out of the fault skipped both unlocks taken inside the guard, so the guard has to
    // put the depth back to the one it found.
    ASSERT_EQ(lock.HeldDepth(), 1u) << "the jump skipped the two unlocks inside the guard";
    lock.unlock();
    EXPECT_EQ(lock.HeldDepth(), 0u);

    // Another thread can take it again; a lock left held would hang here.
    DebugLogMode = DebugFile;
    std::thread([] { DebugLog("lock is free"); }).join();
    EXPECT_NE(ReadFile(DebugLogPath()).find(" lock is free\r\n"), std::string::npos);
}

TEST_F(CrashLogFaultTest, AFaultWhileALineIsKeptLeavesTheLogWorking) {
    // Every slot has room for a long line, so the next line is copied in
    // while its slot is held.
    for (int i = 0; i < kDebugLogEntryCount; ++i)
        DebugLog(std::string(200, 'x'));
    // A line whose text runs into a page that cannot be read.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* memory = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
    // 100 bytes starting 50 bytes before the protected page, so copying the line faults halfway
    // through.
    const std::string_view unreadable(memory + page - 50, 100);
    EXPECT_FALSE(RunWithCrashLog([&] { DebugLog(unreadable); }, "DoExternal"));
    munmap(memory, 2 * page);
    // The fault became a report that still lists the debug log entries.
    EXPECT_NE(ReadFile(LogPath()).find("Debug Log Entries:"), std::string::npos);

    // Every slot takes lines again, from this thread and another; a slot left
    // held would hang here.
    std::thread([] {
        // Twice as many lines as slots, so every slot is written at least once after the fault;
        // the last line is "after " with 2 * kDebugLogEntryCount - 1.
        for (int i = 0; i < 2 * kDebugLogEntryCount; ++i)
            DebugLog("after " + std::to_string(i));
    }).join();
    const auto entries = DebugLogEntries();
    ASSERT_EQ(entries.size(), static_cast<size_t>(kDebugLogEntryCount));
    EXPECT_NE(entries.back().find(" after 39"), std::string::npos) << entries.back();
}

TEST_F(CrashLogFaultTest, ALoopingFrameChainStopsAfterEightyFrames) {
    // With an empty user string the report has no "User String:" heading.
    EXPECT_FALSE(RunWithCrashLog([] { faults::LoopingFrameChain(); }, ""));
    const std::string report = ReadFile(LogPath());
    EXPECT_EQ(report.find("User String:"), std::string::npos);
    const auto frames =
        Group(report, "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  "
                      "Param#6  Param#7  Param#8  Param#9  Param#10 MachineCode");
    // The frame chain leads back to itself, and the walk stops at 80 frames.
    ASSERT_EQ(frames.size(), 80u);
    EXPECT_EQ(frames.front(), frames.back()) << "the same frame over and over";
}

TEST_F(CrashLogFaultTest, FaultsOnAnotherThreadAreReportedThere) {
    bool answer = true;
    std::thread([&] {
        // The fault is caught on the thread where it happened; answer is read only after join.
        answer = RunWithCrashLog([] { faults::DivideByZero(); }, "client thread");
    }).join();
    EXPECT_FALSE(answer);
    const std::string report = ReadFile(LogPath());
    EXPECT_NE(report.find("\r\nException Code: 0xC0000094\r\n"), std::string::npos);
    EXPECT_EQ(Group(report, "User String:"), std::vector<std::string>{"client thread"});
}

} // namespace
