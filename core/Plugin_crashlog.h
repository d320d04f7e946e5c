#pragma once
// The crash log: a report appended to "Corvesta Crash Log.txt" in the per-user
// log folder whenever guarded code faults. The report names the version and the
// time, a text from the caller saying where it happened, the debug log's recent
// lines, the exception code and name, the registers, the bytes at the faulting
// instruction, the top of the stack and a walk of the frame-pointer chain.
#include "platform/os/CrashGuard.h"

#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kCrashLogFileName = "Corvesta Crash Log.txt";
// The version the report names.
inline constexpr const char* kCrashLogVersion = "1.0.0";

// The name of an exception code ("EXCEPTION_ACCESS_VIOLATION", ...), "Unknown"
// for any code that is not one of the twenty the report knows.
std::string ExceptionCodeName(uint32_t code);

// Appends the report of `fault` to the crash log and records the file's path
// (CrashLogPath, empty when no file could be opened). A C++ exception's message
// is added to the user string. Answers 1, whatever happens. Any thread; each
// group of lines is written under its own guard, so a failure inside one group
// cuts only that group short.
int32_t WriteCrashLog(const os::FaultRecord& fault, const std::string& userString);

// Runs `body` under the crash guard. Answers true when it returned normally.
// After a fault it puts the debug log's lock back to the depth the calling
// thread held at entry (the jump skipped the unlocks), writes the crash log
// with `userString` and answers false; CrashLogPath() then names the file.
// Any thread.
bool RunWithCrashLog(const std::function<void()>& body, const std::string& userString);
