#include "core/Plugin_debug.h"

#include "platform/os/Clock.h"
#include "platform/os/Codepage.h"
#include "platform/os/FileSystem.h"
#include "platform/os/HostFacts.h"
#include "platform/os/LogFolder.h"
#include "platform/os/LogSink.h"
#include "platform/os/MessageSink.h"
#include "platform/os/RecursiveLock.h"
#include "platform/os/ThreadSafety.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

std::atomic<int32_t> DebugLogMode{DebugOff};

namespace {

std::atomic<int32_t> g_depth{0};
void (*g_shutdownHook)() = nullptr;

// The last lines, oldest first. A new line is written over the oldest one,
// into its slot's own buffer: once the slots have grown to the usual length
// of a line, keeping one allocates and frees nothing (every connection
// thread logs a few dozen lines).
struct EntryRing {
    std::string slots[kDebugLogEntryCount];
    size_t next = 0; // the slot the next line takes
    size_t count = 0;

    // `stamp`, a blank, `text`. Raises bad_alloc before anything changes.
    void Keep(std::string_view stamp, std::string_view text) {
        std::string& slot = slots[next];
        slot.reserve(stamp.size() + 1 + text.size());
        slot.assign(stamp);
        slot += ' ';
        slot += text;
        next = (next + 1) % kDebugLogEntryCount;
        if (count < static_cast<size_t>(kDebugLogEntryCount)) ++count;
    }
    std::vector<std::string> Copy() const {
        std::vector<std::string> out;
        out.reserve(count);
        const size_t first = (next + kDebugLogEntryCount - count) % kDebugLogEntryCount;
        for (size_t i = 0; i < count; ++i)
            out.push_back(slots[(first + i) % kDebugLogEntryCount]);
        return out;
    }
};

// Everything below is guarded by DebugLogLock().
struct LogState {
    os::RecursiveLock lock;
    std::unique_ptr<EntryRing> entries GUARDED_BY(lock); // absent until the first line
    std::string debugPath GUARDED_BY(lock);
    std::string crashPath GUARDED_BY(lock);
};
using Guard = os::ScopedLock<os::RecursiveLock>;

// The state lives in static storage and is never destroyed, so a static
// destructor that logs still finds it; what it holds on the heap is freed when
// the library is unloaded.
alignas(LogState) unsigned char g_stateStorage[sizeof(LogState)];

LogState& State() {
    static LogState* state = new (g_stateStorage) LogState;
    return *state;
}

struct FreeAtUnload {
    ~FreeAtUnload() {
        LogState& state = State();
        Guard guard(state.lock);
        state.entries.reset();
        std::string().swap(state.debugPath);
        std::string().swap(state.crashPath);
    }
} g_freeAtUnload;

// The platform layers log through the OS layer's sink; while this library is
// loaded their lines land in the debug log.
struct InstallAsLogSink {
    InstallAsLogSink() { os::SetLogSink(&DebugLog); }
    ~InstallAsLogSink() {
        const os::LogSink previous = os::SetLogSink(nullptr);
        if (previous != &DebugLog) os::SetLogSink(previous); // someone else's sink stays
    }
} g_installAsLogSink;

// "hh:nn:ss" of the local time now. The text changes once a second, so each
// thread formats it only when its second has passed: a connection's lines
// cost one local-time conversion, not one each.
std::string TimeStamp() {
    struct Cached {
        int64_t second = -1;
        char text[16] = {};
    };
    thread_local Cached cached;
    const int64_t second = os::NowSeconds();
    if (second != cached.second) {
        const os::LocalDateTime now = os::LocalTimeAt(second);
        std::snprintf(cached.text, sizeof cached.text, "%02d:%02d:%02d", now.hour % 100,
                      now.minute % 100, now.second % 100);
        cached.second = second;
    }
    return cached.text;
}

// Clamped step of the shared depth; answers the new depth.
int32_t StepDepth(int32_t delta) {
    int32_t depth = g_depth.load();
    int32_t next;
    do {
        next = std::min(std::max(depth + delta, 0), static_cast<int32_t>(kDebugMaxDepth));
    } while (!g_depth.compare_exchange_weak(depth, next));
    return next;
}

void AppendToFile(LogState& state, const std::string& text) REQUIRES(state.lock) {
    std::string path;
    const int fd = os::OpenLogFile(kDebugLogFileName, path);
    state.debugPath = path;
    if (fd < 0) return;
    os::File file(fd, path);
    // The line is formatted anew, as written; lines end with CR LF. A line the
    // log cannot write has nowhere else to go: it stays in the recent entries.
    const std::string line = FormatDebugLine(text) + "\r\n";
    if (file.WriteAll(line.data(), line.size())) file.Close();
}

} // namespace

namespace {
// What a line begins with: the time, and the web marker in the web product.
std::string LinePrefix() {
    std::string prefix = TimeStamp();
    if (os::HostProduct() == 4) prefix += ":WEB";
    return prefix;
}
} // namespace

std::string FormatDebugLine(const std::string& text) {
    std::string line = LinePrefix();
    line += ' ';
    line += text;
    return line;
}

void DebugLog(const std::string& text) {
    try {
        LogState& state = State();
        try {
            const std::string prefix = LinePrefix(); // short: no allocation
            Guard guard(state.lock);
            if (!state.entries) state.entries = std::make_unique<EntryRing>();
            state.entries->Keep(prefix, text);
        } catch (const std::bad_alloc&) {
            // The line is not kept; showing and writing go on.
        }
        const int32_t mode = DebugLogMode.load();
        if (mode == DebugAlert || mode == DebugBoth) os::ShowMessage(text);
        if (mode == DebugFile || mode == DebugBoth) {
            Guard guard(state.lock);
            AppendToFile(state, text);
        }
    } catch (...) {
        // Logging never fails towards its caller.
    }
}

clsDebugObject::clsDebugObject(std::string name) : m_name(std::move(name)) {
    // The opening line is logged at the current depth, then the depth grows.
    DebugLog(std::string(static_cast<size_t>(g_depth.load()), ' ') + "==>> " + m_name);
    StepDepth(+1);
}

clsDebugObject::~clsDebugObject() {
    const int32_t depth = StepDepth(-1);
    DebugLog(std::string(static_cast<size_t>(depth), ' ') + "<<== " + m_name);
}

void clsDebugObject::Log(const std::string& message) const {
    DebugLog(std::string(static_cast<size_t>(g_depth.load()), ' ') + m_name + ": " + message);
}

void StartupCommon() {
    LogState& state = State();
    Guard guard(state.lock);
    state.debugPath.clear();
    state.crashPath.clear();
    g_depth.store(0);
}

void ShutdownCommon() {
    try {
        if (g_shutdownHook) g_shutdownHook();
    } catch (...) {
    }
    LogState& state = State();
    Guard guard(state.lock);
    state.entries.reset();
}

void SetShutdownHook(void (*hook)()) {
    g_shutdownHook = hook;
}

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

std::vector<std::string> DebugLogEntries(bool* present) {
    LogState& state = State();
    Guard guard(state.lock);
    if (present) *present = state.entries != nullptr;
    if (!state.entries) return {};
    return state.entries->Copy();
}

std::string DebugLogPath() {
    LogState& state = State();
    Guard guard(state.lock);
    return state.debugPath;
}

std::string CrashLogPath() {
    LogState& state = State();
    Guard guard(state.lock);
    return state.crashPath;
}

std::string DebugLogPathText() {
    return os::NativePathText(DebugLogPath());
}

std::string CrashLogPathText() {
    return os::NativePathText(CrashLogPath());
}

std::string DateTimeStamp() {
    const os::LocalDateTime t = os::LocalNow();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.month % 100, t.day % 100,
                  t.year % 10000, t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

void SetCrashLogPath(const std::string& path) {
    LogState& state = State();
    Guard guard(state.lock);
    state.crashPath = path;
}

int32_t DebugDepth() {
    return g_depth.load();
}

os::RecursiveLock& DebugLogLock() {
    return State().lock;
}
