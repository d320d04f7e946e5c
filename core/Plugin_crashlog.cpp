/*
 * Turns a fault caught by os::RunGuarded into a text report appended to the crash log.
 * RunWithCrashLog runs a body under guard. On a fault it unwinds the debug log lock to the depth
 * held before the body, then calls WriteCrashLog. WriteCrashLog opens the log file, records its
 * path, builds the whole report in memory through BuildReport and appends it with one write.
 * BuildReport runs each section in its own Group, so a fault in one section keeps the lines
 * already added and the later sections still run.
 */
#include "core/Plugin_crashlog.h"

#include "core/Plugin_debug.h"
#include "platform/os/FileSystem.h"
#include "platform/os/LogFolder.h"

#include <algorithm>
#include <cstdio>

namespace {

// Pairs an os exception code with its printed name; ExceptionCodeName scans kCodeNames in order
// and the first equal code wins, so a repeated code would hide later entries.
struct CodeName {
    uint32_t code;
    const char* name;
};

constexpr CodeName kCodeNames[] = {
    {os::kExceptionDatatypeMisalignment, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {os::kExceptionBreakpoint, "EXCEPTION_BREAKPOINT"},
    {os::kExceptionSingleStep, "EXCEPTION_SINGLE_STEP"},
    {os::kExceptionAccessViolation, "EXCEPTION_ACCESS_VIOLATION"},
    {os::kExceptionInPageError, "EXCEPTION_IN_PAGE_ERROR"},
    {os::kExceptionIllegalInstruction, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {os::kExceptionNoncontinuable, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {os::kExceptionInvalidDisposition, "EXCEPTION_INVALID_DISPOSITION"},
    {os::kExceptionArrayBoundsExceeded, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {os::kExceptionFltDenormalOperand, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {os::kExceptionFltDivideByZero, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {os::kExceptionFltInexactResult, "EXCEPTION_FLT_INEXACT_RESULT"},
    {os::kExceptionFltInvalidOperation, "EXCEPTION_FLT_INVALID_OPERATION"},
    {os::kExceptionFltOverflow, "EXCEPTION_FLT_OVERFLOW"},
    {os::kExceptionFltStackCheck, "EXCEPTION_FLT_STACK_CHECK"},
    {os::kExceptionFltUnderflow, "EXCEPTION_FLT_UNDERFLOW"},
    {os::kExceptionIntDivideByZero, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {os::kExceptionIntOverflow, "EXCEPTION_INT_OVERFLOW"},
    {os::kExceptionPrivInstruction, "EXCEPTION_PRIV_INSTRUCTION"},
    {os::kExceptionStackOverflow, "EXCEPTION_STACK_OVERFLOW"},
};

// Sixteen upper-case hex digits, zero-padded; for example 255 gives "00000000000000FF", 17 bytes
// with the terminator.
std::string Hex64(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
    return buf;
}

// Eight bytes as "%02X %02X ..." (no trailing blank).
std::string ByteLine(const uint8_t* bytes) {
    // Seven "XX " groups plus a final "XX" make 23 characters and the terminator, well inside 32;
    // the caller must supply eight readable bytes.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X %02X %02X %02X %02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return buf;
}

// The report is built line by line in memory and appended with one write, so
// that two reports from two threads never interleave.
class Report {
public:
    void Line(const std::string& text) {
        m_text += text;
        m_text += "\r\n";
    }
    void Text(const std::string& text) { m_text += text; }
    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

// Runs one group of the report under its own guard: a fault inside it keeps
// the lines already added and moves on. The debug log's locks are put back as
// they were, since the group may have faulted while reading the entries.
void Group(const std::function<void()>& body) {
    // Taken before the body runs, so a section that faults while holding the debug log lock can be
    // released back to exactly this depth.
    const unsigned depth = DebugLogLock().HeldDepth();
    os::FaultRecord fault;
    // The fault record is dropped; only the lock state is restored.
    if (!os::RunGuarded(body, fault)) ReleaseDebugLogTo(depth);
}

// A report that cannot be written whole says so in the debug log, naming the
// failing call and the file.
void AppendToFile(os::File& file, const std::string& text) {
    // Close is tried only after a complete write, and either failure leads to the same log line.
    if (!file.WriteAll(text.data(), text.size()) || !file.Close())
        DebugLog("Could not write the crash log: " + os::LastFsErrorText());
}

void BuildReport(Report& report, const os::FaultRecord& fault, const std::string& userString) {
    report.Line(std::string("Plug-in Version: ") + kCrashLogVersion);
    // This text has no line ending; if DateTimeStamp faults, the line stays open until a later
    // Line closes it.
    report.Text("Crash at: ");
    Group([&] { report.Line(DateTimeStamp()); });

    Group([&] {
        std::string user = userString;
        // For a C++ exception its message joins the caller's string; for example "Saving" and "out
        // of memory" give "Saving: out of memory".
        if (fault.code == os::kExceptionCpp && !fault.message.empty())
            user = user.empty() ? fault.message : user + ": " + fault.message;
        if (user.empty()) return;
        report.Line("");
        report.Line("User String:");
        report.Line(user);
    });

    Group([&] {
        bool present = false;
        const std::vector<std::string> entries = DebugLogEntries(&present);
        // When the debug log is absent the whole section is left out, while a present but empty
        // log still prints its heading.
        if (!present) return;
        report.Line("");
        report.Line("Debug Log Entries:");
        for (const std::string& entry : entries)
            report.Line(entry);
    });

    Group([&] {
        char buf[48];
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(fault.code));
        report.Line("");
        report.Line(std::string("Exception Code: ") + buf);
        report.Line("Exception Name: " + ExceptionCodeName(fault.code));
    });

    Group([&] {
        const os::FaultRecord::Registers& r = fault.regs;
        report.Line("");
        report.Line("Registers:");
        report.Line("rax=" + Hex64(r.rax) + " rbx=" + Hex64(r.rbx) + " rcx=" + Hex64(r.rcx) +
                    " rdx=" + Hex64(r.rdx));
        report.Line("rsi=" + Hex64(r.rsi) + " rdi=" + Hex64(r.rdi));
        report.Line("r8=" + Hex64(r.r8) + " r9=" + Hex64(r.r9) + " r10=" + Hex64(r.r10) +
                    " r11=" + Hex64(r.r11));
        report.Line("r12=" + Hex64(r.r12) + " r13=" + Hex64(r.r13) + " r14=" + Hex64(r.r14) +
                    " r15=" + Hex64(r.r15));
        report.Line("rbp=" + Hex64(r.rbp) + " rsp=" + Hex64(r.rsp) + " rip=" + Hex64(r.rip));
    });

    Group([&] {
        report.Line("");
        report.Line("Bytes at EIP:");
        // The count is capped at the record's capacity and rounded down to whole lines of eight;
        // for example 13 bytes give one line, and the last 5 bytes are not shown.
        const size_t count = std::min(fault.codeByteCount, os::FaultRecord::kCodeBytes) / 8 * 8;
        for (size_t i = 0; i < count; i += 8)
            report.Line(ByteLine(fault.codeBytes + i));
    });

    Group([&] {
        report.Line("");
        report.Line("Stack Dump:");
        // Stack words follow the same cap and rounding: 20 words print two lines of eight, and the
        // last four are not shown.
        const size_t count = std::min(fault.stackWordCount, os::FaultRecord::kStackWords) / 8 * 8;
        for (size_t i = 0; i < count; i += 8) {
            std::string line;
            for (size_t j = 0; j < 8; ++j) {
                if (j) line += ' ';
                line += Hex64(fault.stackWords[i + j]);
            }
            report.Line(line);
        }
    });

    Group([&] {
        report.Line("");
        report.Line("FramePtr ReturnAd Param#1  Param#2  Param#3  Param#4  Param#5  Param#6  "
                    "Param#7  Param#8  Param#9  Param#10 MachineCode");
        // Each frame line lists all of the frame's words and then, when its code was readable,
        // eight code bytes.
        const size_t count = std::min(fault.frameCount, os::FaultRecord::kMaxFrames);
        for (size_t i = 0; i < count; ++i) {
            const os::FaultRecord::Frame& frame = fault.frames[i];
            std::string line;
            for (uint64_t word : frame.words)
                line += Hex64(word) + ' ';
            if (frame.codeReadable) line += ByteLine(frame.code);
            report.Line(line);
        }
    });

    // Two empty lines keep this report apart from the next one appended to the same file.
    report.Line("");
    report.Line("");
}

} // namespace

std::string ExceptionCodeName(uint32_t code) {
    for (const CodeName& entry : kCodeNames)
        if (entry.code == code) return entry.name;
    return "Unknown";
}

int32_t WriteCrashLog(const os::FaultRecord& fault, const std::string& userString) {
    try {
        std::string path;
        // A negative descriptor means the file could not be opened; path is filled either way.
        const int fd = os::OpenLogFile(kCrashLogFileName, path);
        // The file owns the descriptor before anything that can throw.
        os::File file(fd, std::move(path));
        // The path is recorded before the open check, so it is set even when nothing gets written.
        SetCrashLogPath(file.Path());
        if (fd < 0) return 1;
        Report report;
        try {
            BuildReport(report, fault, userString);
        } catch (...) {
            // The report ends where it stands.
        }
        // A report cut short by an exception is still written up to where it stopped.
        AppendToFile(file, report.str());
    } catch (...) {
    }
    // WriteCrashLog returns 1 on every path, whether the report was written, the file failed to
    // open or an exception was caught.
    return 1;
}

bool RunWithCrashLog(const std::function<void()>& body, const std::string& userString) {
    const unsigned depth = DebugLogLock().HeldDepth();
    os::FaultRecord fault;
    // True means the body finished without a fault and no report is written.
    if (os::RunGuarded(body, fault)) return true;
    // The jump back skipped every unlock between here and the fault.
    ReleaseDebugLogTo(depth);
    WriteCrashLog(fault, userString);
    // False tells the caller the body faulted; the report has already been attempted.
    return false;
}
