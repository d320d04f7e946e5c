#pragma once
// The older host's services as the plug-in reaches them.
//
// The host owns its call block and may change or free it between calls, while
// the plug-in's connection threads still ask for things the block decides.
// So the entry point hands every block to StoreHostCallBlock, which copies the
// host version and the service pointers into the plug-in's own storage under
// a lock; nothing keeps the block's address.
//
// Version gates: the handle services work whenever a block was stored. The
// other services go through views that exist only for 11 <= version < 50
// (database and script lookup, perform script), 16 <= version < 50 (the
// queued-script notice) and 17 <= version < 50. A service whose view is none
// is not called, and one that answers a value answers 0 (false, null).
//
// Threads: StoreHostCallBlock runs on the host's thread, which it records.
// The stored state may be read from any thread (Stored, HostApiVersion). The
// services themselves are called on the host's thread only: called from any
// other thread a wrapper does not reach the host, answers as if the service
// were absent, and logs the misuse through os::Log.
#include "platform/fmx/CallBlock5.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fmx5 {

// ---- The stored block ----
void StoreHostCallBlock(const FMX5_CallBlock* block);
// Back to "no block stored" (the plug-in is unloading; tests).
void ForgetHostCallBlock();

struct StoredBlock {
    bool stored = false;
    int16_t hostVersion = 0;
    bool level11 = false; // 11 <= hostVersion < 50
    bool level16 = false; // 16 <= hostVersion < 50
    bool level17 = false; // 17 <= hostVersion < 50
};
// A consistent copy of what the latest block decided. Any thread.
StoredBlock Stored();
// True on the thread that stored the latest block.
bool OnHostThread();

// The host API version the plug-in recorded (0 at load). Any thread.
void RecordHostApiVersion(int32_t version);
int32_t HostApiVersion();

// ---- Handle services (no gate) ----
// Without a block, or off the host thread, nothing is called and MemoryError
// answers kNoHostMemoryError.
constexpr int32_t kNoHostMemoryError = -1;
void SetHandleSize(FMX5_Handle handle, int32_t size);
int32_t GetHandleSize(FMX5_Handle handle);
void LockHandle(FMX5_Handle handle);
void UnlockHandle(FMX5_Handle handle);
int32_t MemoryError();
// True when the memory error's low 16 bits are non-zero.
bool MemoryFailed();

// ---- Database and script services (level 11) ----
// The name record of `name`: false, and the record untouched, when the name
// is longer than kFMX5_NameMax bytes and cannot be held.
bool MakeNameRecord(std::string_view name, unsigned char (&record)[kFMX5_NameRecordSize]);
// Null when not found, when the view is none, or when the name does not fit a
// name record (such a name is never handed to the host).
FMX5_Database FindDatabase(std::string_view name);
// False as FindDatabase; `script` is filled by the host when found.
bool FindScript(FMX5_Database database, std::string_view name, FMX5_ScriptRef& script);
bool PerformScript(FMX5_Database database, const FMX5_ScriptRef& script);
// The database's path from its record, at the place `announcedVersion`
// decides, read up to its terminator but never past the record's path field.
std::string DatabasePath(FMX5_Database database, int32_t announcedVersion);

// ---- Queued-script notice (level 16) ----
// Passes a record that begins with the four characters of `pluginId`, zeros
// after them.
void NotifyScriptQueued(std::string_view pluginId);

} // namespace fmx5
