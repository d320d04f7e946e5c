/*
 * Serves the older host's call block: handle memory, a per-thread memory error, database and
 * script lookups, and script performing. All of it rests on one process-wide State under one
 * mutex. Each service records its call in a history trimmed to kKeptCalls and notes faults, such
 * as calls off the host thread or unknown handles, which the host drains with TakeFaults. Handles
 * are HandleRecord pointers honoured only while in the handles set NewHandle fills. FailSetSize,
 * LookupsAnswerZero and PerformAnswersFalse force failing answers until Reset.
 */
#include "platform/host/OlderHost.h"

#include "platform/host/HostText.h"
#include "platform/os/Codepage.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <unordered_set>

namespace fmhost::older {

namespace {

// Memory errors as the older host reports them.
constexpr int32_t kMemFull = -108;
constexpr int32_t kNilHandle = -109;

// A handle points at `data`, the first member, so (char**)record is the handle.
struct HandleRecord {
    char* data = nullptr;
    int32_t size = 0;
    int32_t locks = 0;
};

// One entry per matched database folder; record is what the plug-in holds as FMX5_Database, and a
// script's position in scripts is the index stored in its FMX5_ScriptRef.
struct Database {
    std::u16string folder;
    unsigned char record[kFMX5_DatabaseRecordSize] = {};
    std::vector<std::u16string> scripts;
};

struct State {
    std::mutex mu;
    std::thread::id hostThread;
    std::unordered_set<HandleRecord*> handles;
    const AppFolder* app = nullptr;
    int16_t announcedVersion = 0;
    Performer performer;
    // unique_ptr keeps each record at a fixed address while the vector grows, since plug-ins keep
    // those pointers.
    std::vector<std::unique_ptr<Database>> databases;
    int32_t setSizeFailures = 0;
    bool lookupsZero = false;
    bool performFalse = false;
    std::deque<ServiceCall> calls;
    std::vector<std::string> faults;
};

State& S() {
    static State state;
    return state;
}

// Per thread, so memoryError answers the last handle service outcome of the calling thread only.
thread_local int32_t t_memoryError = 0;

std::string ThreadName(std::thread::id id) {
    std::ostringstream out;
    out << id;
    return out.str();
}

// Notes a fault. Lock held.
void Fault(State& s, std::string text) {
    // A failed push is dropped so that noting a fault never throws out of a service.
    try {
        s.faults.push_back(std::move(text));
    } catch (...) {
    }
}

// Records a call; a call off the host thread is a fault too. Takes the lock.
void Record(const char* service, std::string detail, int64_t answer) {
    State& s = S();
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(s.mu);
    const bool onHost = self == s.hostThread;
    try {
        if (!onHost)
            s.faults.push_back(std::string("host service ") + service + " called on thread " +
                               ThreadName(self) + ", not the host's");
        s.calls.push_back({service, std::move(detail), answer, self, onHost});
        if (s.calls.size() > kKeptCalls) s.calls.pop_front();
    } catch (...) {
    }
}

// The record of a live handle; null (and a fault) for anything else. Lock held.
HandleRecord* Live(State& s, FMX5_Handle handle, const char* service) {
    // Membership is checked before any dereference, so a disposed or foreign pointer is only
    // reported.
    auto* r = reinterpret_cast<HandleRecord*>(handle);
    if (r && s.handles.count(r)) return r;
    Fault(s, std::string(service) + " on a handle this host does not hold");
    return nullptr;
}

void SetHandleSizeService(FMX5_Handle handle, int32_t size) {
    State& s = S();
    int32_t error = 0;
    {
        std::lock_guard lock(s.mu);
        HandleRecord* r = Live(s, handle, "setHandleSize");
        // A negative size or unknown handle gives kNilHandle. A forced failure is used up only by
        // an unlocked handle: after FailSetSize(2), the next two resizes of unlocked handles fail.
        if (!r || size < 0) {
            error = kNilHandle;
        } else if (r->locks > 0 || s.setSizeFailures > 0) {
            // A locked block cannot move, so it may not grow.
            if (r->locks == 0) --s.setSizeFailures;
            error = kMemFull;
        } else if (char* grown =
                       static_cast<char*>(std::realloc(r->data, static_cast<size_t>(size) + 1))) {
            if (size > r->size)
                std::memset(grown + r->size, 0, static_cast<size_t>(size - r->size));
            r->data = grown;
            r->size = size;
        } else {
            error = kMemFull;
        }
    }
    t_memoryError = error;
    Record("setHandleSize", std::to_string(size), error);
}

int32_t GetHandleSizeService(FMX5_Handle handle) {
    State& s = S();
    int32_t size = 0;
    {
        std::lock_guard lock(s.mu);
        HandleRecord* r = Live(s, handle, "getHandleSize");
        t_memoryError = r ? 0 : kNilHandle;
        if (r) size = r->size;
    }
    Record("getHandleSize", "", size);
    return size;
}

// step is +1 or -1; unlocking below zero is noted as a fault and the count clamped to 0.
void LockService(FMX5_Handle handle, int32_t step, const char* service) {
    State& s = S();
    {
        std::lock_guard lock(s.mu);
        HandleRecord* r = Live(s, handle, service);
        t_memoryError = r ? 0 : kNilHandle;
        if (r) r->locks += step;
        if (r && r->locks < 0) {
            Fault(s, "unlockHandle on a handle that was not locked");
            r->locks = 0;
        }
    }
    Record(service, "", t_memoryError);
}

void LockHandleService(FMX5_Handle handle) {
    LockService(handle, 1, "lockHandle");
}
void UnlockHandleService(FMX5_Handle handle) {
    LockService(handle, -1, "unlockHandle");
}

int32_t MemoryErrorService() {
    const int32_t error = t_memoryError;
    Record("memoryError", "", error);
    return error;
}

// record[0] is the name's length and bytes 1..length its Windows-1252 characters; a null record
// gives an empty name.
std::u16string NameFromRecord(const unsigned char* record) {
    std::u16string name;
    if (!record) return name;
    for (unsigned i = 1; i <= record[0]; ++i)
        name += static_cast<char16_t>(os::Cp1252ToUnicode(record[i]));
    return name;
}

// "C:" and the folder's absolute path with backslashes, in Windows-1252.
std::string WindowsPath(const std::filesystem::path& folder) {
    std::string cp1252;
    os::Utf8ToCp1252(folder.string(), cp1252);
    for (char& c : cp1252)
        if (c == '/') c = '\\';
    return "C:" + cp1252;
}

// The entry of a record this host handed out; null for anything else. Lock held.
Database* EntryOf(State& s, FMX5_Database database, size_t* index = nullptr) {
    // Compares addresses, so only the record arrays this host handed out match.
    for (size_t i = 0; i < s.databases.size(); ++i)
        if (s.databases[i]->record == database) {
            if (index) *index = i;
            return s.databases[i].get();
        }
    return nullptr;
}

// The entry of the database `name` matches, its record written; null when
// none matches. Lock held; may throw.
Database* LookUpDatabase(State& s, const std::u16string& name) {
    if (s.lookupsZero || !s.app) return nullptr;
    const auto found = s.app->FindDatabase(name);
    if (!found) return nullptr;
    const std::u16string folder = *found;
    Database* entry = nullptr;
    // A repeated lookup reuses the folder's entry, so the plug-in gets the same record pointer and
    // script list.
    for (auto& db : s.databases)
        if (db->folder == folder) entry = db.get();
    if (!entry) {
        s.databases.push_back(std::make_unique<Database>());
        entry = s.databases.back().get();
        entry->folder = folder;
    }
    // Written at every lookup: the place follows the announced version.
    std::memset(entry->record, 0, sizeof entry->record);
    const std::string path = WindowsPath(s.app->DatabaseFolder(folder));
    const size_t n = std::min<size_t>(path.size(), kFMX5_DatabasePathCapacity - 1);
    std::memcpy(entry->record + FMX5_DatabasePathOffset(s.announcedVersion), path.data(), n);
    return entry;
}

FMX5_Database FindDatabaseService(const unsigned char* nameRecord) {
    State& s = S();
    const std::u16string name = NameFromRecord(nameRecord);
    const Database* entry = nullptr;
    {
        std::lock_guard lock(s.mu);
        // A throwing lookup becomes a fault and a null answer.
        try {
            entry = LookUpDatabase(s, name);
        } catch (const std::exception& e) {
            Fault(s, std::string("findDatabase failed: ") + e.what());
        }
    }
    Record("findDatabase", Utf16ToUtf8(name), entry ? 1 : 0);
    return entry ? entry->record : nullptr;
}

int32_t FindScriptService(FMX5_Database database, const unsigned char* nameRecord,
                          FMX5_ScriptRef* script) {
    State& s = S();
    const std::u16string name = NameFromRecord(nameRecord);
    int32_t found = 0;
    std::string detail = Utf16ToUtf8(name);
    {
        std::lock_guard lock(s.mu);
        size_t dbIndex = 0;
        Database* entry = EntryOf(s, database, &dbIndex);
        // A null database answers 0 without a fault; only a non-null unknown one is a fault.
        if (database && !entry) Fault(s, "findScript with a database this host did not answer");
        if (entry) detail = Utf16ToUtf8(entry->folder) + "/" + detail;
        std::optional<std::filesystem::path> file;
        try {
            if (entry && script && !s.lookupsZero && s.app)
                file = s.app->FindScript(entry->folder, name);
        } catch (const std::exception& e) {
            Fault(s, std::string("findScript failed: ") + e.what());
        }
        if (file) {
            const std::u16string scriptName = Utf8ToUtf16(file->stem().string());
            size_t scriptIndex = 0;
            while (scriptIndex < entry->scripts.size() && entry->scripts[scriptIndex] != scriptName)
                ++scriptIndex;
            if (scriptIndex == entry->scripts.size()) entry->scripts.push_back(scriptName);
            // The ref gets two uint32 values, database index then script index: the first script
            // of the second database gives {1, 0}.
            const uint32_t places[2] = {static_cast<uint32_t>(dbIndex),
                                        static_cast<uint32_t>(scriptIndex)};
            std::memcpy(script->bytes, places, sizeof places);
            found = 1;
        }
    }
    Record("findScript", std::move(detail), found);
    return found;
}

int32_t PerformScriptService(FMX5_Database database, const FMX5_ScriptRef* script) {
    State& s = S();
    std::u16string folder, scriptName;
    Performer performer;
    bool known = false;
    bool refuse = false;
    {
        std::lock_guard lock(s.mu);
        Database* entry = EntryOf(s, database);
        uint32_t places[2] = {0, 0};
        if (script) std::memcpy(places, script->bytes, sizeof places);
        // Only the script index is range-checked; the database is identified by its record
        // pointer.
        if (entry && script && places[1] < entry->scripts.size()) {
            known = true;
            folder = entry->folder;
            scriptName = entry->scripts[places[1]];
        } else {
            Fault(s, "performScript with a database or script this host did not answer");
        }
        refuse = s.performFalse;
        performer = s.performer;
    }
    bool started = false;
    // The performer runs after the lock is released, so a performer that reaches these services
    // does not block on the non-recursive mutex. A throw counts as not started.
    if (known && !refuse && performer) {
        try {
            started = performer(folder, scriptName);
        } catch (...) {
            started = false;
        }
    }
    Record("performScript", Utf16ToUtf8(folder) + "/" + Utf16ToUtf8(scriptName), started ? 1 : 0);
    return started ? 1 : 0;
}

void ScriptQueuedService(const void* record) {
    std::string id;
    // The first four bytes of the record form the detail; a null record gives an empty one.
    if (record) id.assign(static_cast<const char*>(record), 4);
    Record("scriptQueued", id, 0);
}

FMX5_CallBlock MakeBlock() {
    FMX5_CallBlock block;
    // Zeroed first so any service member not set here stays null.
    std::memset(&block, 0, sizeof block);
    block.setHandleSize = SetHandleSizeService;
    block.getHandleSize = GetHandleSizeService;
    block.lockHandle = LockHandleService;
    block.unlockHandle = UnlockHandleService;
    block.memoryError = MemoryErrorService;
    block.scriptQueued = ScriptQueuedService;
    block.findScript = FindScriptService;
    block.performScript = PerformScriptService;
    block.findDatabase = FindDatabaseService;
    return block;
}

} // namespace

FMX5_CallBlock* Block() {
    // Built once on first call; every caller gets the same block.
    static FMX5_CallBlock block = MakeBlock();
    return &block;
}

void SetHostThread() {
    State& s = S();
    std::lock_guard lock(s.mu);
    // Until this runs hostThread is the default id, which no running thread has, so every recorded
    // call would be an off-host fault.
    s.hostThread = std::this_thread::get_id();
}

FMX5_Handle NewHandle(const std::string& bytes) {
    // Answers null when the bytes exceed int32 or memory runs out. The spare byte means even an
    // empty handle owns a block.
    if (bytes.size() > INT32_MAX) return nullptr;
    auto* r = new (std::nothrow) HandleRecord;
    if (!r) return nullptr;
    r->data = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (!r->data) {
        delete r;
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(r->data, bytes.data(), bytes.size());
    r->size = static_cast<int32_t>(bytes.size());
    State& s = S();
    std::lock_guard lock(s.mu);
    try {
        s.handles.insert(r);
    } catch (...) {
        std::free(r->data);
        delete r;
        return nullptr;
    }
    return reinterpret_cast<FMX5_Handle>(r);
}

std::string HandleBytes(FMX5_Handle handle) {
    State& s = S();
    std::lock_guard lock(s.mu);
    auto* r = reinterpret_cast<HandleRecord*>(handle);
    // An unknown handle answers empty bytes, the same as an empty handle.
    if (!r || !s.handles.count(r)) return {};
    return std::string(r->data, static_cast<size_t>(r->size));
}

int32_t HandleLocks(FMX5_Handle handle) {
    State& s = S();
    std::lock_guard lock(s.mu);
    auto* r = reinterpret_cast<HandleRecord*>(handle);
    return r && s.handles.count(r) ? r->locks : 0;
}

void DisposeHandle(FMX5_Handle handle) {
    State& s = S();
    auto* r = reinterpret_cast<HandleRecord*>(handle);
    {
        std::lock_guard lock(s.mu);
        // Erased under the lock, freed after; an unknown or already disposed handle is ignored.
        if (!r || !s.handles.erase(r)) return;
    }
    std::free(r->data);
    delete r;
}

void SetDatabases(const AppFolder* app, int16_t announcedVersion, Performer performer) {
    State& s = S();
    std::lock_guard lock(s.mu);
    // The AppFolder is not owned; Host passes null at Close.
    s.app = app;
    s.announcedVersion = announcedVersion;
    s.performer = std::move(performer);
}

void FailSetSize(int32_t count) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.setSizeFailures = count;
}

void LookupsAnswerZero(bool on) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.lookupsZero = on;
}

void PerformAnswersFalse(bool on) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.performFalse = on;
}

std::vector<ServiceCall> Calls() {
    State& s = S();
    std::lock_guard lock(s.mu);
    // A copy, oldest call first.
    return {s.calls.begin(), s.calls.end()};
}

void ClearCalls() {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.calls.clear();
}

std::vector<std::string> TakeFaults() {
    State& s = S();
    std::lock_guard lock(s.mu);
    std::vector<std::string> out;
    // The swap leaves the fault list empty for the services that follow.
    out.swap(s.faults);
    return out;
}

void AddFault(std::string fault) {
    State& s = S();
    std::lock_guard lock(s.mu);
    s.faults.push_back(std::move(fault));
}

void Reset() {
    State& s = S();
    std::lock_guard lock(s.mu);
    // The host thread, live handles and database entries survive a Reset.
    s.app = nullptr;
    s.announcedVersion = 0;
    s.performer = nullptr;
    s.setSizeFailures = 0;
    s.lookupsZero = false;
    s.performFalse = false;
    s.calls.clear();
    s.faults.clear();
}

} // namespace fmhost::older
