// The crash report's layout, from fault records made up in the test.
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "tests/support/AllocationFaults.h"
#include "tests/support/TestEnv.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using testenv::ReadFile;

// Turns a pointer into the 64-bit address form that the fault record's registers hold.
uint64_t At(const void* p) {
    return reinterpret_cast<uint64_t>(p);
}

// Heading printed before the frame lines, whose twelve words are a frame pointer, a return address
// and ten parameters, followed by the frame's code.
const char* const kFrameHeader =
    "FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  Param#6  Param#7  Param#8  "
    "Param#9  Param#10 MachineCode";

class CrashLogReportTest : public ::testing::Test {
protected:
    // Debug logging is set off and common state is restarted, so each test begins with no entry
    // list and no log file.
    void SetUp() override {
        DebugLogMode = DebugOff;
        ShutdownCommon(); // no entry list until something is logged
        StartupCommon();
    }
    // The crash log goes under XDG_STATE_HOME, which the fixture points into the temp folder.
    std::string LogPath() const { return dir.str() + "/state/Corvesta/Corvesta Crash Log.txt"; }
    // The report with its time replaced by a fixed text.
    std::string Report() const {
        // The real time changes from run to run, so it is replaced, letting whole reports be
        // compared as strings.
        return std::regex_replace(
            ReadFile(LogPath()),
            std::regex("Crash at: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n"),
            "Crash at: TIME\r\n");
    }

    testenv::TempDir dir;
    // Declared after dir, so dir exists when the value is built; members are destroyed in reverse
    // order, so the environment is restored before dir is removed.
    testenv::ScopedEnv state{"XDG_STATE_HOME", dir.str() + "/state"};
    // TMPDIR is the fallback folder, also pointed into dir so no report can land outside it.
    testenv::ScopedEnv tmp{"TMPDIR", dir.str() + "/tmp"};
};

TEST_F(CrashLogReportTest, WritesEveryGroupInOrder) {
    DebugLog("first line");
    DebugLog("second line");
    os::FaultRecord fault;
    fault.code = os::kExceptionAccessViolation;
    // Values 1 to 16 go in the register struct's member order, with rip last; the expected text
    // shows the report prints them in another order, for example rbp is the seventh value and rsp
    // the eighth.
    fault.regs = {0x1,
                  0x2,
                  0x3,
                  0x4,
                  0x5,
                  0x6,
                  0x7,
                  0x8,
                  0x9,
                  0xA,
                  0xB,
                  0xC,
                  0xD,
                  0xE,
                  0xF,
                  0x10,
                  0x00007F00DEADBEEF};
    // Sixteen code bytes, A0 to AF, which the report prints as two lines of eight.
    for (uint8_t i = 0; i < 16; ++i)
        fault.codeBytes[i] = static_cast<uint8_t>(0xA0 + i);
    fault.codeByteCount = 16;
    // Eight stack words, which fill exactly one report line.
    for (uint64_t i = 0; i < 8; ++i)
        fault.stackWords[i] = 0x1000 + i;
    fault.stackWordCount = 8;
    for (uint64_t i = 0; i < 12; ++i)
        fault.frames[0].words[i] = 0x20 + i;
    // Frame 0's code, marked readable, so these eight bytes are printed after its words.
    std::memcpy(fault.frames[0].code, "\x55\x48\x89\xE5\x90\x90\xC3\xCC", 8);
    fault.frames[0].codeReadable = true;
    for (uint64_t i = 0; i < 12; ++i)
        fault.frames[1].words[i] = 0x40 + i;
    // Frame 1's code is unreadable, so its line ends with the twelfth word's trailing blank.
    fault.frames[1].codeReadable = false;
    fault.frameCount = 2;

    // The answer is 1 even when no file can be made, as the no-file test shows.
    EXPECT_EQ(WriteCrashLog(fault, "DoExternal"), 1);
    EXPECT_EQ(CrashLogPath(), LogPath());

    const auto entries = DebugLogEntries();
    ASSERT_EQ(entries.size(), 2u);
    std::string frame0, frame1;
    for (uint64_t i = 0; i < 12; ++i) {
        char buf[24];
        // Each frame word is 16 upper-case hex digits and a blank; for example 0x20 becomes
        // 0000000000000020 followed by a space.
        std::snprintf(buf, sizeof buf, "%016llX ", static_cast<unsigned long long>(0x20 + i));
        frame0 += buf;
        std::snprintf(buf, sizeof buf, "%016llX ", static_cast<unsigned long long>(0x40 + i));
        frame1 += buf;
    }
    // Groups are separated by blank lines, and every line ends in CR LF.
    const std::string expected =
        "Plug-in Version: 1.0.0\r\n"
        "Crash at: TIME\r\n"
        "\r\nUser String:\r\nDoExternal\r\n"
        "\r\nDebug Log Entries:\r\n" +
        entries[0] + "\r\n" + entries[1] +
        "\r\n"
        "\r\nException Code: 0xC0000005\r\nException Name: EXCEPTION_ACCESS_VIOLATION\r\n"
        "\r\nRegisters:\r\n"
        "rax=0000000000000001 rbx=0000000000000002 rcx=0000000000000003 rdx=0000000000000004\r\n"
        "rsi=0000000000000005 rdi=0000000000000006\r\n"
        "r8=0000000000000009 r9=000000000000000A r10=000000000000000B r11=000000000000000C\r\n"
        "r12=000000000000000D r13=000000000000000E r14=000000000000000F r15=0000000000000010\r\n"
        "rbp=0000000000000007 rsp=0000000000000008 rip=00007F00DEADBEEF\r\n"
        "\r\nBytes at EIP:\r\nA0 A1 A2 A3 A4 A5 A6 A7\r\nA8 A9 AA AB AC AD AE AF\r\n"
        "\r\nStack Dump:\r\n"
        "0000000000001000 0000000000001001 0000000000001002 0000000000001003 "
        "0000000000001004 0000000000001005 0000000000001006 0000000000001007\r\n"
        "\r\n" +
        std::string(kFrameHeader) + "\r\n" + frame0 + "55 48 89 E5 90 90 C3 CC\r\n" + frame1 +
        "\r\n" // unreadable return address: the line ends after the last blank
        "\r\n\r\n";
    EXPECT_EQ(Report(), expected);

    // A second report lands after the first, in the same file.
    WriteCrashLog(fault, "DoExternal");
    EXPECT_EQ(Report(), expected + expected);
}

TEST_F(CrashLogReportTest, UserStringAndEntriesAppearOnlyWhenThere) {
    struct Case {
        const char* name;
        const char* userString;
        const char* message; // a C++ exception's message
        bool logFirst;
        const char* userGroup; // expected, or nullptr when the group is left out
    };
    const Case cases[] = {
        {"nothing", "", "", false, nullptr},
        {"user string", "DoExternal", "", true, "\r\nUser String:\r\nDoExternal\r\n"},
        {"exception message alone", "", "out of range", false,
         "\r\nUser String:\r\nout of range\r\n"},
        {"both", "DoExternal", "out of range", true,
         "\r\nUser String:\r\nDoExternal: out of range\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shutdown drops the entry list and the file is deleted, so each case starts with no
        // entries and a report of its own.
        ShutdownCommon();
        std::filesystem::remove(LogPath());
        if (c.logFirst) DebugLog("an entry");
        os::FaultRecord fault;
        // A case with a message gets the C++ code; the others get a signal code, which carries no
        // message.
        fault.code = c.message[0] ? os::kExceptionCpp : os::kExceptionIntDivideByZero;
        fault.message = c.message;
        WriteCrashLog(fault, c.userString);
        const std::string report = Report();
        // When both the user string and the message exist they are joined as "user: message";
        // either one alone stands on its own line.
        if (c.userGroup) {
            EXPECT_NE(report.find(c.userGroup), std::string::npos);
        } else {
            EXPECT_EQ(report.find("User String:"), std::string::npos);
        }
        EXPECT_EQ(report.find("Debug Log Entries:") != std::string::npos, c.logFirst);
        // With nothing else the report goes straight from the time to the code.
        if (!c.logFirst && !c.userGroup) {
            EXPECT_NE(report.find("Crash at: TIME\r\n\r\nException Code:"), std::string::npos);
        }
        // Empty groups keep their headings.
        EXPECT_NE(report.find("\r\nBytes at EIP:\r\n\r\nStack Dump:\r\n\r\n"), std::string::npos);
    }
}

TEST_F(CrashLogReportTest, NamesTheKnownCodesAndCallsTheRestUnknown) {
    EXPECT_EQ(ExceptionCodeName(0xC0000005), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_EQ(ExceptionCodeName(0xC000001D), "EXCEPTION_ILLEGAL_INSTRUCTION");
    EXPECT_EQ(ExceptionCodeName(0x80000002), "EXCEPTION_DATATYPE_MISALIGNMENT");
    EXPECT_EQ(ExceptionCodeName(0xC00000FD), "EXCEPTION_STACK_OVERFLOW");
    EXPECT_EQ(ExceptionCodeName(0xC0000026), "EXCEPTION_INVALID_DISPOSITION");
    // kExceptionCpp has no entry among the named codes, so it falls through to Unknown.
    EXPECT_EQ(ExceptionCodeName(os::kExceptionCpp), "Unknown");

    os::FaultRecord fault;
    // Printed as eight hex digits after 0x, keeping the leading zeros.
    fault.code = 0x00ABCDEF;
    WriteCrashLog(fault, "");
    EXPECT_NE(Report().find("\r\nException Code: 0x00ABCDEF\r\nException Name: Unknown\r\n"),
              std::string::npos);
}

TEST_F(CrashLogReportTest, NoFileLeavesThePathEmptyAndStillAnswersOne) {
    // Both candidate folders lie under a plain file, so neither can be made.
    std::ofstream(dir.str() + "/plain") << "x";
    testenv::ScopedEnv badState{"XDG_STATE_HOME", dir.str() + "/plain/state"};
    testenv::ScopedEnv badTmp{"TMPDIR", dir.str() + "/plain/tmp"};
    // A path left from an earlier report must be cleared when no file can be made.
    SetCrashLogPath("stale");
    os::FaultRecord fault;
    // Still answers 1 although nothing was written.
    EXPECT_EQ(WriteCrashLog(fault, "DoExternal"), 1);
    EXPECT_EQ(CrashLogPath(), "");
}

// Each allocation that writing a report makes fails in turn: the report may
// be cut short or lost, but its file is never left open.
TEST_F(CrashLogReportTest, AReportWhoseAllocationFailsLeavesNoDescriptorOpen) {
    os::FaultRecord fault;
    bool failed = true;
    // Each pass arms the failure one allocation later; the loop stops at the first nth for which
    // Disarm answers true, so every allocation position before that gets its turn to fail.
    for (int nth = 1; failed; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        allocfault::FailNthOnThisThread(nth);
        EXPECT_EQ(WriteCrashLog(fault, "DoExternal"), 1);
        failed = !allocfault::Disarm();
        // Counts descriptors still open on files in the log folder; a file left open by the failed
        // write would show here.
        EXPECT_EQ(testenv::OpenFilesIn(dir.path() / "state" / "Corvesta"), 0);
    }
    // With no failure armed, a fresh report is written in full to the usual path.
    std::filesystem::remove(LogPath());
    WriteCrashLog(fault, "DoExternal");
    EXPECT_EQ(CrashLogPath(), LogPath());
    EXPECT_NE(Report().find("Exception Code:"), std::string::npos);
}

// Memory capture from a made-up state: only readable lines are taken, and the
// frame walk ends at 80 frames or at the first unreadable frame.
TEST(CrashLogCapture, TakesOnlyReadableMemoryAndBoundsTheFrameWalk) {
    const long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    char* const end = area + page; // first unreadable byte

    struct Case {
        const char* name;
        uint64_t rip, rsp, rbp;
        size_t codeBytes, stackWords, frames;
    };
    // A frame whose saved frame pointer is itself, with a readable return address.
    uint64_t* looping = reinterpret_cast<uint64_t*>(area);
    // Word 0 is the saved frame pointer, pointing at the frame itself; word 1 is a return address
    // inside the readable page.
    looping[0] = At(looping);
    looping[1] = At(area + 512);
    // A frame whose caller's frame is unreadable and whose return address is too.
    uint64_t* last = reinterpret_cast<uint64_t*>(area + 1024);
    // The saved frame pointer points into the locked page and the return address is 0, so the walk
    // records this one frame and stops.
    last[0] = At(end);
    last[1] = 0;
    // Only whole lines are kept: 20 readable bytes at rip give two 8-byte lines, 16 bytes; 100
    // readable bytes at rsp give one line of 8 words, 64 bytes. A frame at end minus 8 has only
    // its first word readable, so no frame is taken.
    const Case cases[] = {
        {"all readable, looping chain", At(area + 256), At(area + 1536), At(looping), 32, 32, 80},
        {"code and stack cut by the page end", At(end - 20), At(end - 100), At(last), 16, 8, 1},
        {"nothing readable", 0, At(end), At(end - 8), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::FaultRecord fault;
        fault.regs.rip = c.rip;
        fault.regs.rsp = c.rsp;
        fault.regs.rbp = c.rbp;
        os::CaptureFaultMemory(fault);
        EXPECT_EQ(fault.codeByteCount, c.codeBytes);
        EXPECT_EQ(fault.stackWordCount, c.stackWords);
        EXPECT_EQ(fault.frameCount, c.frames);
    }

    os::FaultRecord fault;
    fault.regs.rbp = At(last);
    os::CaptureFaultMemory(fault);
    ASSERT_EQ(fault.frameCount, 1u);
    EXPECT_FALSE(fault.frames[0].codeReadable);
    fault.regs.rbp = At(looping);
    os::CaptureFaultMemory(fault);
    // The looping frame's return address is readable, so all 80 recorded frames have code, and the
    // 80th still points at itself.
    EXPECT_TRUE(fault.frames[79].codeReadable);
    EXPECT_EQ(fault.frames[79].words[0], At(looping));
    munmap(area, 2 * page);
}

} // namespace
