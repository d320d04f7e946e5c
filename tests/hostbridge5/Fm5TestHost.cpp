/*
 * Sets up a fake host for tests. The constructor makes the object the one global host and stores a
 * call block whose Services functions log each call by name, can throw or fault when a flag asks,
 * and work on handles the fake owns. NewHandle maps the address of each handle's master pointer to
 * its Handle so the services can find it, and the destructor removes those entries. AddDatabase
 * stores records that FindDatabase returns by name. ScopedFunctions installs a fresh plugin
 * function table for its own lifetime.
 */
#include "tests/hostbridge5/Fm5TestHost.h"

#include "platform/fmx/HostServices5.h"
#include "tests/support/FaultHelpers.h"

#include <cstring>
#include <stdexcept>

namespace fm5test {

Knobs& TestKnobs() {
    static Knobs knobs;
    return knobs;
}

namespace {
FakeHost* g_host = nullptr;
// Keyed by the handle value, which is the address of a Handle's master field; the value points to
// that Handle.
std::map<FMX5_Handle, void*> g_handleOwners;
} // namespace

// The services the block hands over: each finds the one fake host.
struct Services {
    static FakeHost::Handle& Of(FMX5_Handle handle) {
        // Uses map::at, so a handle this fake never made throws std::out_of_range.
        return *static_cast<FakeHost::Handle*>(g_handleOwners.at(handle));
    }
    static void SetSize(FMX5_Handle handle, int32_t size) {
        g_host->calls.push_back("setSize");
        if (g_host->throwOnSetSize) throw std::runtime_error("set size failed");
        if (g_host->faultOnSetSize) faults::NullWrite();
        // The limit check comes before the lookup. A negative size or one above resizeLimit
        // records -108 and leaves the bytes unchanged.
        if (size < 0 || size > g_host->resizeLimit) {
            g_host->m_lastError = -108; // out of memory
            return;
        }
        FakeHost::Handle& h = Of(handle);
        h.bytes.resize(static_cast<size_t>(size));
        // Resizing may move the buffer, so master is reset to keep the handle pointing at current
        // data.
        h.master = h.bytes.data();
        g_host->m_lastError = 0;
    }
    static int32_t GetSize(FMX5_Handle handle) {
        g_host->calls.push_back("getSize");
        if (g_host->throwOnGetSize) throw std::runtime_error("get size failed");
        return static_cast<int32_t>(Of(handle).bytes.size());
    }
    static void Lock(FMX5_Handle) {
        g_host->calls.push_back("lock");
        ++g_host->lockDepth;
    }
    static void Unlock(FMX5_Handle) {
        g_host->calls.push_back("unlock");
        --g_host->lockDepth;
    }
    static int32_t MemoryError() { return g_host->m_lastError; }
    static FMX5_Database FindDatabase(const unsigned char* nameRecord) {
        g_host->calls.push_back("findDatabase");
        // The name is length-prefixed: a record of {3,'a','b','c'} gives "abc".
        const std::string name(reinterpret_cast<const char*>(nameRecord) + 1, nameRecord[0]);
        g_host->namesAsked.push_back(name);
        if (g_host->throwOnFindDatabase) throw std::runtime_error("lookup failed");
        const auto it = g_host->m_databases.find(name);
        return it == g_host->m_databases.end() ? nullptr : it->second.data();
    }
};

FakeHost::FakeHost(int16_t hostVersion) {
    g_host = this;
    FMX5_CallBlock block;
    std::memset(&block, 0, sizeof block);
    block.hostVersion = hostVersion;
    block.message = kFMX5_External;
    block.setHandleSize = Services::SetSize;
    block.getHandleSize = Services::GetSize;
    block.lockHandle = Services::Lock;
    block.unlockHandle = Services::Unlock;
    block.memoryError = Services::MemoryError;
    block.findDatabase = Services::FindDatabase;
    fmx5::StoreHostCallBlock(&block);
    fmx5::RecordHostApiVersion(hostVersion);
}

FakeHost::~FakeHost() {
    fmx5::ForgetHostCallBlock();
    fmx5::RecordHostApiVersion(0);
    for (const auto& h : m_handles)
        g_handleOwners.erase(&h->master);
    g_host = nullptr;
}

FMX5_Handle FakeHost::NewHandle(const std::string& bytes) {
    auto handle = std::make_unique<Handle>();
    handle->bytes.assign(bytes.begin(), bytes.end());
    handle->master = handle->bytes.data();
    // This address stays stable as m_handles grows because each Handle lives on the heap.
    FMX5_Handle address = &handle->master;
    g_handleOwners[address] = handle.get();
    m_handles.push_back(std::move(handle));
    return address;
}

std::string FakeHost::Bytes(FMX5_Handle handle) {
    const Handle& h = Services::Of(handle);
    return std::string(h.bytes.begin(), h.bytes.end());
}

void FakeHost::AddDatabase(const std::string& name, const std::string& path,
                           int32_t recordVersion) {
    std::vector<unsigned char> record(kFMX5_DatabaseRecordSize, 'x');
    const size_t at = FMX5_DatabasePathOffset(recordVersion);
    // Copies the path with its terminating null, at an offset that depends on recordVersion.
    std::memcpy(record.data() + at, path.c_str(), path.size() + 1);
    m_databases[name] = std::move(record);
}

ScopedFunctions::ScopedFunctions() : m_functions(std::make_unique<clsPluginFunctions>()) {
    PluginFunctions = m_functions.get();
}

ScopedFunctions::~ScopedFunctions() {
    PluginFunctions = nullptr;
}

} // namespace fm5test
