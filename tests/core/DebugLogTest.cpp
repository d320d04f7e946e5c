/*
 * Tests the debug log: a kept list of the last twenty lines, each with a time prefix; scope
 * objects that indent lines by depth; an alert mode that hands bare text to a message sink; and a
 * file mode that uses the first folder it can. The fixture resets the mode, the common state and
 * the host product before each test, clears the sink afterwards, and points the state and temp
 * folders into a temporary directory. Later tests check that a failed allocation leaves no file
 * open and that lines logged from many threads stay whole, keep each thread's order and are all
 * kept.
 */
#include "core/Plugin_debug.h"

#include "platform/os/HostFacts.h"
#include "platform/os/MessageSink.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/TestEnv.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using testenv::ReadFile;

// Strips the "hh:nn:ss " prefix of a kept line.
std::string Text(const std::string& line) {
    // The prefix is 8 characters of time and a blank, so the text starts at index 9.
    return line.substr(9);
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugLogMode = DebugOff;
        ShutdownCommon();
        StartupCommon();
        // Product 0 leaves lines unmarked, while product 4 adds ":WEB" after the time, as the next
        // test shows.
        os::SetHostProduct(0);
    }
    void TearDown() override {
        DebugLogMode = DebugOff;
        // An empty sink stops later alert output from reaching a lambda whose captured vector has
        // gone.
        os::SetMessageSink({});
    }
    testenv::TempDir dir;
    testenv::ScopedEnv state{"XDG_STATE_HOME", dir.str() + "/state"};
    testenv::ScopedEnv tmp{"TMPDIR", dir.str() + "/tmp"};
};

TEST_F(DebugLogTest, KeepsTheLastTwentyLinesOldestFirstAndWritesNoFileWhenOff) {
    bool present = true;
    // The flag tells whether a list exists at all, which is not the same as an empty list.
    DebugLogEntries(&present);
    EXPECT_FALSE(present) << "no list before the first line";
    for (int i = 1; i <= 25; ++i)
        DebugLog("line " + std::to_string(i));
    auto entries = DebugLogEntries(&present);
    ASSERT_TRUE(present);
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(Text(entries.front()), "line 6");
    EXPECT_EQ(Text(entries.back()), "line 25");
    EXPECT_TRUE(std::regex_match(entries.front(), std::regex("\\d\\d:\\d\\d:\\d\\d line 6")));
    EXPECT_EQ(DebugLogPath(), "");
    // In off mode the state folder is never even created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state"));

    ShutdownCommon();
    DebugLogEntries(&present);
    EXPECT_FALSE(present);
    DebugLog("after");
    entries = DebugLogEntries(&present);
    EXPECT_TRUE(present);
    ASSERT_EQ(entries.size(), 1u) << "a line after shutdown starts a new list";
}

TEST_F(DebugLogTest, WebEngineMarksEveryLine) {
    os::SetHostProduct(4);
    DebugLog("x");
    EXPECT_TRUE(
        std::regex_match(DebugLogEntries().back(), std::regex("\\d\\d:\\d\\d:\\d\\d:WEB x")));
}

TEST_F(DebugLogTest, ScopeDepthIsClampedToZeroAndFifty) {
    std::vector<std::unique_ptr<clsDebugObject>> scopes;
    std::vector<size_t> openIndent, closeIndent;
    auto indent = [](const std::string& line, const char* mark) { return Text(line).find(mark); };
    for (int i = 0; i < 55; ++i) {
        scopes.push_back(std::make_unique<clsDebugObject>("S" + std::to_string(i)));
        // The position of the open marker in the text is the indent in front of it.
        openIndent.push_back(indent(DebugLogEntries().back(), "==>> "));
    }
    // Scope i opens at depth i, so the fiftieth scope is indented 49; every scope after it is
    // indented 50.
    EXPECT_EQ(openIndent[49], 49u);
    for (int i = 50; i < 55; ++i)
        EXPECT_EQ(openIndent[i], 50u);
    // Message lines of the innermost scope are indented by the clamped 50 as well.
    scopes.back()->Log("msg");
    EXPECT_EQ(Text(DebugLogEntries().back()), std::string(50, ' ') + "S54: msg");
    while (!scopes.empty()) {
        scopes.pop_back();
        // Inserting at the front puts closeIndent in the same order as openIndent, indexed by
        // scope number.
        closeIndent.insert(closeIndent.begin(), indent(DebugLogEntries().back(), "<<== "));
    }
    // Depth stops at 50, so the five extra opens are never counted: closing S54 drops to 49,
    // closing S50 to 45, and every earlier scope closes five below where it opened; the last five
    // closes would go below zero and stay at 0.
    EXPECT_EQ(closeIndent[54], 49u);
    EXPECT_EQ(closeIndent[50], 45u);
    for (int i = 5; i < 50; ++i)
        EXPECT_EQ(closeIndent[i], openIndent[i] - 5) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(closeIndent[i], 0u);
    EXPECT_EQ(DebugDepth(), 0);

    {
        clsDebugObject open("Open");
        // Restarting the common state inside an open scope resets the depth; the scope's close is
        // still logged with no indent, and the depth does not go negative.
        StartupCommon();
    }
    EXPECT_EQ(Text(DebugLogEntries().back()), "<<== Open");
    EXPECT_EQ(DebugDepth(), 0);
}

TEST_F(DebugLogTest, AlertModeShowsTheBareText) {
    std::vector<std::string> shown;
    os::SetMessageSink([&](const std::string& t) { shown.push_back(t); });
    // Alert mode hands the sink the bare text, with no time prefix, and writes no file.
    DebugLogMode = DebugAlert;
    { clsDebugObject scope("Scope"); }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "==>> Scope");
    EXPECT_EQ(shown[1], "<<== Scope");
    EXPECT_EQ(DebugLogPath(), "");
}

TEST_F(DebugLogTest, FileModeFallsBackThroughTheCandidates) {
    DebugLogMode = DebugFile;
    DebugLog("first");
    const std::string primary = dir.str() + "/state/Corvesta/Corvesta Debug Log.txt";
    EXPECT_EQ(DebugLogPath(), primary);
    EXPECT_TRUE(std::regex_match(ReadFile(primary), std::regex("\\d\\d:\\d\\d:\\d\\d first\r\n")));
    struct stat st {};
    ASSERT_EQ(stat(primary.c_str(), &st), 0);
    // The file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A planted link in place of the file is not followed; the next folder is used.
    std::filesystem::remove(primary);
    // The link stands where the file was; the log must not write through it, and moves on to a
    // folder under TMPDIR named with the effective user id.
    std::filesystem::create_symlink(dir.path() / "victim", primary);
    DebugLog("second");
    const std::string fallback =
        dir.str() + "/tmp/Corvesta-" + std::to_string(geteuid()) + "/Corvesta Debug Log.txt";
    EXPECT_EQ(DebugLogPath(), fallback);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "victim"));

    // Neither folder usable (both are files): the path is empty and nothing is written.
    std::filesystem::remove_all(dir.path() / "state");
    std::filesystem::remove_all(dir.path() / "tmp");
    std::ofstream(dir.path() / "state") << "x";
    std::ofstream(dir.path() / "tmp") << "x";
    DebugLog("third");
    EXPECT_EQ(DebugLogPath(), "");
}

// Each allocation that writing a line makes fails in turn: the line may be
// lost, but its file is never left open, and the next line is written.
TEST_F(DebugLogTest, ALineWhoseAllocationFailsLeavesNoDescriptorOpen) {
    DebugLogMode = DebugFile;
    DebugLog("first");
    const std::string path = DebugLogPath();
    ASSERT_FALSE(path.empty());
    bool failed = true;
    for (int nth = 1; failed; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        allocfault::FailNthOnThisThread(nth);
        DebugLog("failing " + std::to_string(nth));
        failed = !allocfault::Disarm();
        EXPECT_EQ(testenv::OpenFilesIn(std::filesystem::path(path).parent_path()), 0);
        // The logged text leaves out CR LF, but the file's tail must equal it with them, which
        // shows the line after a failed one is written whole.
        const std::string next = "next " + std::to_string(nth) + "\r\n";
        DebugLog(next.substr(0, next.size() - 2));
        EXPECT_EQ(DebugLogPath(), path);
        const std::string written = ReadFile(path);
        ASSERT_EQ(written.compare(written.size() - next.size(), next.size(), next), 0) << written;
    }
}

// `threads` threads log `lines` lines each at once, "thread T line I " and
// `fill(I)` copies of the thread's own letter ('a' for thread 0), and end.
void LogFromThreads(int threads, int lines, size_t (*fill)(int line)) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([t, lines, fill] {
            for (int i = 0; i < lines; ++i)
                DebugLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                         std::string(fill(i), static_cast<char>('a' + t)));
        });
    for (auto& thread : running)
        thread.join();
}

TEST_F(DebugLogTest, EightThreadsWriteWholeLinesAndLoseNone) {
    DebugLogMode = DebugFile;
    constexpr int kThreads = 8, kLines = 200;
    LogFromThreads(kThreads, kLines, [](int) -> size_t { return 100; });
    std::istringstream in(ReadFile(DebugLogPath()));
    std::string line;
    std::map<int, int> next;
    int count = 0;
    // Each file line has the time, the thread digit, the line number and 100 of that thread's
    // letters; the trailing CR remains because getline splits only at LF.
    const std::regex shape("\\d\\d:\\d\\d:\\d\\d thread (\\d) line (\\d+) ([a-h]{100})\r");
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]);
        // next[t] starts at 0 through the map's default, and each thread's numbers must run 0, 1,
        // 2 and so on with no gap.
        EXPECT_EQ(std::stoi(m[2]), next[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(m[3].str(), std::string(100, 'a' + t));
        ++count;
    }
    // 8 threads times 200 lines gives 1600, so no line was lost.
    EXPECT_EQ(count, kThreads * kLines);
}

// The kept lines need no lock of the callers: threads logging at once leave
// the last twenty lines whole, and of each thread a run of its last lines.
TEST_F(DebugLogTest, ThreadsLoggingAtOnceLeaveTheLastTwentyWholeLines) {
    constexpr int kThreads = 8, kLines = 3000;
    // Lengths vary, so slots both reuse and outgrow their buffers.
    const auto fill = [](int line) { return static_cast<size_t>(line * 7 % 150); };
    LogFromThreads(kThreads, kLines, fill);
    const auto entries = DebugLogEntries();
    ASSERT_EQ(entries.size(), 20u);
    const std::regex shape("\\d\\d:\\d\\d:\\d\\d thread (\\d) line (\\d+) ([a-h]*)");
    std::map<int, std::vector<int>> kept;
    for (const std::string& line : entries) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        const int t = std::stoi(m[1]), i = std::stoi(m[2]);
        EXPECT_EQ(m[3].str(), std::string(fill(i), static_cast<char>('a' + t))) << line;
        kept[t].push_back(i);
    }
    // A thread with k kept lines must show its last k in order; with 3 kept, they are 2997, 2998
    // and 2999.
    for (const auto& [t, lines] : kept)
        for (size_t k = 0; k < lines.size(); ++k)
            EXPECT_EQ(lines[k], kLines - static_cast<int>(lines.size() - k))
                << "thread " << t << ": its last lines, oldest first";
}

} // namespace
