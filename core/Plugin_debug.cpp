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

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

std::atomic<int32_t> DebugLogMode{DebugOff};

namespace {

std::atomic<int32_t> g_depth{0};
void (*g_shutdownHook)() = nullptr;

// The entry slot this thread holds, if any, so that a fault that jumps out
// while one is held can free it (ReleaseDebugLogTo). Initial-exec: every line
// sets it twice, and that stays a plain store in a library loaded by dlopen.
__attribute__((tls_model("initial-exec"))) thread_local std::atomic_flag* t_heldSlot = nullptr;

// The last lines, oldest first, kept without the log's lock: every
// connection thread logs a few dozen lines, and the listener logs each accept,
// so one lock would have them all queue behind each other. A line takes the
// next number and the slot that number names; threads wait for one another
// only when they land on the same slot at once.
class EntryRing {
public:
    // Keeps "`prefix` `text`" in the slot of the line it displaces, in that
    // line's buffer when it is large enough: once the slots have grown to
    // the usual length of a line, keeping one allocates and frees nothing.
    // Nothing that allocates runs while a slot is held. A line that finds a
    // later one already in its slot is older than the last twenty: it is
    // dropped. Raises bad_alloc, keeping nothing, when a buffer cannot be had.
    void Keep(std::string_view prefix, std::string_view text) {
        const uint64_t number = m_last.fetch_add(1, std::memory_order_relaxed) + 1;
        Slot& slot = m_slots[number % kDebugLogEntryCount];
        const size_t size = prefix.size() + 1 + text.size();
        {
            const SlotLock hold(slot);
            if (slot.number > number) return;
            if (slot.text.capacity() >= size) {
                Fill(slot.text, prefix, text);
                slot.number = number;
                MarkPresent();
                return;
            }
        }
        std::string line;
        line.reserve(size);
        Fill(line, prefix, text);
        {
            const SlotLock hold(slot);
            if (slot.number > number) return;
            slot.text.swap(line);
            slot.number = number;
        }
        MarkPresent();
    }
    // Whether a line came since the start or the last Clear.
    bool Present() const { return m_present.load(std::memory_order_acquire); }
    std::vector<std::string> Copy() const {
        std::vector<std::pair<uint64_t, std::string>> kept;
        kept.reserve(kDebugLogEntryCount);
        for (Slot& slot : m_slots) {
            const SlotLock hold(slot);
            if (slot.number != 0) kept.emplace_back(slot.number, slot.text);
        }
        std::sort(kept.begin(), kept.end());
        std::vector<std::string> out;
        out.reserve(kept.size());
        for (auto& [number, text] : kept)
            out.push_back(std::move(text));
        return out;
    }
    void Clear() noexcept {
        m_present.store(false, std::memory_order_release);
        for (Slot& slot : m_slots) {
            std::string text;
            const SlotLock hold(slot);
            slot.text.swap(text);
            slot.number = 0;
        }
    }

private:
    // `line` has room for the whole line.
    static void Fill(std::string& line, std::string_view prefix, std::string_view text) noexcept {
        line.assign(prefix);
        line += ' ';
        line += text;
    }
    void MarkPresent() noexcept {
        if (!m_present.load(std::memory_order_relaxed))
            m_present.store(true, std::memory_order_release);
    }
    // A cache line each, so neighbours written at once do not share one.
    struct alignas(64) Slot {
        std::atomic_flag busy;
        uint64_t number = 0; // of the line kept, 0 for none
        std::string text;
    };
    // Held for the few instructions that fill or read one slot.
    class SlotLock {
    public:
        explicit SlotLock(Slot& slot) : m_slot(slot) {
            while (m_slot.busy.test_and_set(std::memory_order_acquire))
                std::this_thread::yield();
            t_heldSlot = &m_slot.busy;
        }
        ~SlotLock() {
            t_heldSlot = nullptr;
            m_slot.busy.clear(std::memory_order_release);
        }
        SlotLock(const SlotLock&) = delete;
        SlotLock& operator=(const SlotLock&) = delete;

    private:
        Slot& m_slot;
    };
    mutable Slot m_slots[kDebugLogEntryCount];
    // Apart, as every line changes the one and hardly ever the other.
    alignas(64) std::atomic<uint64_t> m_last{0}; // the number of the latest line
    alignas(64) std::atomic<bool> m_present{false};
};

// The paths are guarded by DebugLogLock(); the entries keep their own locks.
struct LogState {
    os::RecursiveLock lock;
    EntryRing entries;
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
        state.entries.Clear();
        std::string().swap(state.debugPath);
        std::string().swap(state.crashPath);
    }
} g_freeAtUnload;

// The platform layers log through the OS layer's sink; while this library is
// loaded their lines land in the debug log.
void LogFromPlatform(const std::string& text) {
    DebugLog(text);
}
struct InstallAsLogSink {
    InstallAsLogSink() { os::SetLogSink(&LogFromPlatform); }
    ~InstallAsLogSink() {
        const os::LogSink previous = os::SetLogSink(nullptr);
        if (previous != &LogFromPlatform) os::SetLogSink(previous); // someone else's sink stays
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

void AppendToFile(LogState& state, std::string_view text) REQUIRES(state.lock) {
    std::string path;
    const int fd = os::OpenLogFile(kDebugLogFileName, path);
    // The file owns the descriptor before anything that can throw.
    os::File file(fd, std::move(path));
    state.debugPath = file.Path();
    if (fd < 0) return;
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

std::string FormatDebugLine(std::string_view text) {
    const std::string prefix = LinePrefix(); // short: no allocation
    std::string line;
    line.reserve(prefix.size() + 1 + text.size());
    line += prefix;
    line += ' ';
    line += text;
    return line;
}

void DebugLog(std::string_view text) {
    try {
        LogState& state = State();
        try {
            state.entries.Keep(LinePrefix(), text);
        } catch (const std::bad_alloc&) {
            // The line is not kept; showing and writing go on.
        }
        const int32_t mode = DebugLogMode.load();
        // A thread whose messages give way has its line noted, not shown.
        if (mode == DebugAlert || mode == DebugBoth) os::ShowMessage(std::string(text));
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
    state.entries.Clear();
}

void ResetDebugLog() {
    DebugLogMode = DebugOff;
    LogState& state = State();
    {
        Guard guard(state.lock);
        state.debugPath.clear();
        state.crashPath.clear();
    }
    state.entries.Clear();
    g_depth.store(0);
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
    const EntryRing& entries = State().entries;
    const bool kept = entries.Present();
    if (present) *present = kept;
    if (!kept) return {};
    return entries.Copy();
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

void ReleaseDebugLogTo(unsigned depth) {
    if (std::atomic_flag* held = t_heldSlot) {
        t_heldSlot = nullptr;
        held->clear(std::memory_order_release);
    }
    DebugLogLock().ReleaseTo(depth);
}
