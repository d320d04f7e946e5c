#pragma once
// The process-wide debug log and its tracing scopes.
//
// Every line is kept in memory (the last 20, for the crash log) and, by the
// debug mode, shown as a message and/or appended to the debug log file in the
// per-user log folder. Any thread may log; one lock keeps the file's lines whole.
#include "platform/os/RecursiveLock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// 0 off, 1 alert, 2 file, 3 both.
enum DebugMode : int32_t { DebugOff = 0, DebugAlert = 1, DebugFile = 2, DebugBoth = 3 };
extern std::atomic<int32_t> DebugLogMode;

// The file name of the debug log; the crash log is "Corvesta Crash Log.txt".
inline constexpr const char* kDebugLogFileName = "Corvesta Debug Log.txt";
inline constexpr int kDebugLogEntryCount = 20;
inline constexpr int kDebugMaxDepth = 50;

// Logs one line. Never fails towards the caller. In alert mode the line is
// shown (os::ShowMessage), which notes it instead on a thread whose messages
// give way (os::MessagesGiveWayWhen).
void DebugLog(std::string_view text);

// A tracing scope: "==>> name" on construction, "<<== name" on destruction,
// indented by the process-wide depth (0..50).
class clsDebugObject {
public:
    explicit clsDebugObject(std::string name);
    ~clsDebugObject();
    clsDebugObject(const clsDebugObject&) = delete;
    clsDebugObject& operator=(const clsDebugObject&) = delete;

    void Log(const std::string& message) const;

private:
    std::string m_name;
};

// Resets the depth and forgets both log paths (plug-in init).
void StartupCommon();
// Releases the path model's cached volumes and the kept entries (plug-in shutdown).
void ShutdownCommon();
// The log as a freshly loaded module has it: mode off, no entries, depth 0,
// both paths empty (the end of a load, see plugin/Plugin_load.h).
void ResetDebugLog();

// Copies of the shared state, safe from any thread. `present` tells whether
// the entry list exists (it does not before the first line or after shutdown).
std::vector<std::string> DebugLogEntries(bool* present = nullptr);
std::string DebugLogPath(); // native path of the file last written; empty if none
std::string CrashLogPath();
// The same paths as the system's text (Windows-1252), for answers, messages
// and log lines; a character the set lacks shows as '?'.
std::string DebugLogPathText();
std::string CrashLogPathText();
void SetCrashLogPath(const std::string& path);
int32_t DebugDepth();

// The local time as the logs stamp a day: "mm/dd/yyyy hh:nn:ss".
std::string DateTimeStamp();

// The lock that guards the log paths and the file append. It admits its holder
// again, and the crash guard can release what a fault left held.
os::RecursiveLock& DebugLogLock();
// For a crash guard whose guarded code faulted: puts the debug log's locks
// back as the calling thread held them before that code ran. That is the
// lock `depth` times, as its HeldDepth() told then, and no entry slot: a
// thread holds one only for a moment inside the log, never around other code.
void ReleaseDebugLogTo(unsigned depth);

// Formats a line as kept and written: "hh:nn:ss", ":WEB" for the web engine, a
// blank, the text.
std::string FormatDebugLine(std::string_view text);

// Inside a catch block: the reason the exception being handled gives
// ("Out of memory." for a failed allocation).
std::string CurrentExceptionText();

// Hook set by the path model to free its cached volume list at shutdown.
void SetShutdownHook(void (*hook)());
