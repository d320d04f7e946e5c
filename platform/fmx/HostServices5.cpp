/*
 * Keeps the plug-in's own copy of the host's call block and sends every host service through it.
 * StoreHostCallBlock works out the level flags from the version and copies the service pointers
 * into g_services under g_mu, leaving null any pointer whose level the version lacks.
 * ForgetHostCallBlock empties that copy again. Each wrapper takes a copy through ForCall and calls
 * a pointer only when it is set; otherwise it answers 0, false, null or kNoHostMemoryError. The
 * API version from RecordHostApiVersion is kept apart in an atomic and needs no block.
 */
#include "platform/fmx/HostServices5.h"

#include "platform/os/LogSink.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace fmx5 {

namespace {

// This is the first version outside every view. InView(v, from) holds for from <= v < 50, so
// version 16 sets level11 and level16 but not level17, and 50 or more sets none.
constexpr int16_t kLevelEnd = 50;

// The plug-in's copy of the latest block: the version, its views and the
// services the plug-in calls.
struct Services {
    StoredBlock facts;
    std::thread::id hostThread;
    FMX5_SetHandleSizeProc setHandleSize = nullptr;
    FMX5_GetHandleSizeProc getHandleSize = nullptr;
    FMX5_LockHandleProc lockHandle = nullptr;
    FMX5_UnlockHandleProc unlockHandle = nullptr;
    FMX5_MemoryErrorProc memoryError = nullptr;
    FMX5_ScriptQueuedProc scriptQueued = nullptr;
    FMX5_FindScriptProc findScript = nullptr;
    FMX5_PerformScriptProc performScript = nullptr;
    FMX5_FindDatabaseProc findDatabase = nullptr;
};

std::mutex g_mu;
Services g_services; // guarded by g_mu
std::atomic<int32_t> g_hostApiVersion{0};

bool InView(int16_t version, int16_t from) {
    return version >= from && version < kLevelEnd;
}

// The services for a call from this thread; an empty set (nothing callable)
// off the host thread, after logging the misuse of `service`.
Services ForCall(const char* service) {
    Services copy;
    {
        // The copy is taken under the lock and the lock is released before returning, so it is not
        // held while a host service runs.
        std::lock_guard lock(g_mu);
        copy = g_services;
    }
    // A block that was never stored leaves every pointer null, so that case passes without a log
    // and the wrappers answer as if the service were absent.
    if (copy.facts.stored && copy.hostThread != std::this_thread::get_id()) {
        os::Log(std::string("Host service ") + service + " called off the host thread; not called");
        return Services{};
    }
    return copy;
}

} // namespace

void StoreHostCallBlock(const FMX5_CallBlock* block) {
    if (!block) return;
    Services s;
    s.facts.stored = true;
    s.facts.hostVersion = block->hostVersion;
    s.facts.level11 = InView(block->hostVersion, 11);
    s.facts.level16 = InView(block->hostVersion, 16);
    s.facts.level17 = InView(block->hostVersion, 17);
    s.hostThread = std::this_thread::get_id();
    s.setHandleSize = block->setHandleSize;
    s.getHandleSize = block->getHandleSize;
    s.lockHandle = block->lockHandle;
    s.unlockHandle = block->unlockHandle;
    s.memoryError = block->memoryError;
    // Gated pointers stay null when the version lacks the level, and that null is how the wrappers
    // skip them.
    if (s.facts.level11) {
        s.findScript = block->findScript;
        s.performScript = block->performScript;
        s.findDatabase = block->findDatabase;
    }
    if (s.facts.level16) s.scriptQueued = block->scriptQueued;
    std::lock_guard lock(g_mu);
    g_services = s;
}

void ForgetHostCallBlock() {
    std::lock_guard lock(g_mu);
    g_services = Services{};
}

StoredBlock Stored() {
    std::lock_guard lock(g_mu);
    return g_services.facts;
}

bool OnHostThread() {
    std::lock_guard lock(g_mu);
    return g_services.facts.stored && g_services.hostThread == std::this_thread::get_id();
}

void RecordHostApiVersion(int32_t version) {
    g_hostApiVersion.store(version);
}
int32_t HostApiVersion() {
    return g_hostApiVersion.load();
}

void SetHandleSize(FMX5_Handle handle, int32_t size) {
    const Services s = ForCall("set handle size");
    if (s.setHandleSize) s.setHandleSize(handle, size);
}

int32_t GetHandleSize(FMX5_Handle handle) {
    const Services s = ForCall("get handle size");
    return s.getHandleSize ? s.getHandleSize(handle) : 0;
}

void LockHandle(FMX5_Handle handle) {
    const Services s = ForCall("lock handle");
    if (s.lockHandle) s.lockHandle(handle);
}

void UnlockHandle(FMX5_Handle handle) {
    const Services s = ForCall("unlock handle");
    if (s.unlockHandle) s.unlockHandle(handle);
}

int32_t MemoryError() {
    const Services s = ForCall("memory error");
    return s.memoryError ? s.memoryError() : kNoHostMemoryError;
}

// With no service, MemoryError answers kNoHostMemoryError (-1), whose low 16 bits are 0xFFFF, so
// MemoryFailed then reports a failure.
bool MemoryFailed() {
    return (MemoryError() & 0xFFFF) != 0;
}

bool MakeNameRecord(std::string_view name, unsigned char (&record)[kFMX5_NameRecordSize]) {
    if (name.size() > kFMX5_NameMax) return false;
    // The record is a length byte followed by the bytes, so "abc" gives 3, 'a', 'b', 'c'; bytes
    // after the name are not written.
    record[0] = static_cast<unsigned char>(name.size());
    if (!name.empty()) std::memcpy(record + 1, name.data(), name.size());
    return true;
}

FMX5_Database FindDatabase(std::string_view name) {
    unsigned char record[kFMX5_NameRecordSize];
    // The size check comes before ForCall, so an oversized name is refused without a log even off
    // the host thread.
    if (!MakeNameRecord(name, record)) return nullptr;
    const Services s = ForCall("find database");
    return s.findDatabase ? s.findDatabase(record) : nullptr;
}

bool FindScript(FMX5_Database database, std::string_view name, FMX5_ScriptRef& script) {
    unsigned char record[kFMX5_NameRecordSize];
    if (!MakeNameRecord(name, record)) return false;
    const Services s = ForCall("find script");
    return s.findScript ? s.findScript(database, record, &script) != 0 : false;
}

bool PerformScript(FMX5_Database database, const FMX5_ScriptRef& script) {
    const Services s = ForCall("perform script");
    return s.performScript ? s.performScript(database, &script) != 0 : false;
}

std::string DatabasePath(FMX5_Database database, int32_t announcedVersion) {
    if (!database) return {};
    const auto* path =
        reinterpret_cast<const char*>(database + FMX5_DatabasePathOffset(announcedVersion));
    return std::string(path, ::strnlen(path, kFMX5_DatabasePathCapacity));
}

void NotifyScriptQueued(std::string_view pluginId) {
    unsigned char record[16] = {};
    // The record is zeroed first and at most four bytes are copied, so "AB" gives 'A', 'B' then
    // zeros, and a longer id is cut to its first four.
    std::memcpy(record, pluginId.data(), std::min<size_t>(pluginId.size(), 4));
    const Services s = ForCall("queued-script notice");
    if (s.scriptQueued) s.scriptQueued(record);
}

} // namespace fmx5
