// The fmhost program itself: its command line, output and exit status, and
// `run` serving until SIGTERM.
#include "tests/support/Processes.h"
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using testenv::ReadFile;

class HostProgram : public ::testing::Test {
protected:
    // The app folder gets one database, Uploads, whose Log script appends "ran" to log.txt.
    void SetUp() override {
        fs::create_directories(m_dir.path() / "app" / "Databases" / "Uploads");
        std::ofstream(m_dir.path() / "app" / "Databases" / "Uploads" / "Log.calc")
            << "AppendLine(\"log.txt\"; \"ran\")\n";
    }

    // Starts fmhost with its output in files; answers the child's pid.
    pid_t Spawn(std::vector<std::string> args) {
        // The fmhost binary, test plug-in path and app folder come first on every command line.
        args.insert(args.begin(), {CORVESTA_FMHOST, "--plugin", CORVESTA_TEST_PLUGIN,
                                   "--app-folder", (m_dir.path() / "app").string()});
        const pid_t pid = testsupport::Spawn(std::move(args), testsupport::Environment(),
                                             m_dir.path() / "out", m_dir.path() / "err");
        EXPECT_GT(pid, 0) << std::strerror(errno);
        return pid;
    }
    // The exit status; a child still running after a minute is killed.
    static int Wait(pid_t pid) {
        const std::optional<int> status = testsupport::WaitFor(pid, std::chrono::seconds(60));
        // A child still running after 60 s is killed along with its group, so it cannot outlive
        // the test.
        if (!status) testsupport::KillGroup(pid);
        EXPECT_TRUE(status.has_value()) << "fmhost did not end";
        return status.value_or(-1);
    }
    int Run(std::vector<std::string> args) { return Wait(Spawn(std::move(args))); }
    std::string Out() const { return ReadFile(m_dir.path() / "out"); }
    std::string Err() const { return ReadFile(m_dir.path() / "err"); }

    testenv::TempDir m_dir;
};

TEST_F(HostProgram, EvalPrintsEachResultOnItsOwnLine) {
    // Three calculations are expected to give three lines, in order; the test plug-in's echo joins
    // its arguments with '|'.
    EXPECT_EQ(Run({"eval",
                   "Tst_Do(\"echo\"; \"a\xC2\xB6"
                   "b\"; \"\xE2\x82\xAC\")",
                   "\"x\" & 1", "DatabaseNames"}),
              0)
        << Err();
    EXPECT_EQ(Out(), "a\xC2\xB6"
                     "b|\xE2\x82\xAC\nx1\nUploads\n");
    // Starting the host creates the Extensions folder.
    EXPECT_TRUE(fs::is_directory(m_dir.path() / "app" / "Extensions"));
}

TEST_F(HostProgram, ExitStatusSaysWhatFailed) {
    // Exit statuses: 5 when a calculation fails after the earlier results were printed, 4 when the
    // plug-in refuses product 99, 2 for a usage error, and 3 when the plug-in cannot be loaded.
    EXPECT_EQ(Run({"eval", "\"ok\"", "\"unclosed"}), 5);
    EXPECT_EQ(Out(), "ok\n");
    EXPECT_NE(Err().find("syntax error"), std::string::npos) << Err();
    EXPECT_EQ(Run({"--product", "99", "eval", "1"}), 4);
    EXPECT_EQ(Run({"eval"}), 2);
    EXPECT_EQ(Run({"frobnicate"}), 2);

    // Spawned directly because the fixture's Spawn would supply the real test plug-in.
    const pid_t pid =
        testsupport::Spawn({CORVESTA_FMHOST, "--plugin", "/nonexistent/x.so", "eval", "1"},
                           testsupport::Environment(), m_dir.path() / "out", m_dir.path() / "err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Wait(pid), 3);
}

TEST_F(HostProgram, RunServesUntilSigterm) {
    const fs::path log = m_dir.path() / "app" / "Databases" / "Uploads" / "log.txt";
    const pid_t pid = Spawn({"run", "Tst_Do(\"script\"; \"Uploads\"; \"Log\")"});
    // Wait for the script to have run, then stop the host.
    for (int i = 0; i < 3000 && ReadFile(log) != "ran\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(log), "ran\n");
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(Wait(pid), 0) << Err();
    // The single line is the run calculation's answer, "0".
    EXPECT_EQ(Out(), "0\n");
}

} // namespace
