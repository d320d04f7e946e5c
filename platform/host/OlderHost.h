#pragma once
// The host program's side of the older plug-in interface: its one call block
// and the services behind it.
//
// - Handles: tracked memory. A service handed a handle this host did not make
//   (or one already disposed of) fails with a memory error and is reported as
//   a fault; resizing a locked handle fails as the real host's memory manager
//   may; the host checks that a plug-in unlocked every handle it locked.
// - Databases: the folders of Databases/ (AppFolder), each with a record of
//   kFMX5_DatabaseRecordSize bytes that holds the folder's Windows-form path
//   ("C:\..." in Windows-1252) where the announced version puts it. Records
//   are made on first lookup and kept for the host's life, so an address the
//   plug-in holds stays valid. Scripts are the database's .calc files; the
//   script reference holds the database's and the script's places in the
//   host's table. Names arrive as name records in Windows-1252.
// - Perform script hands the database and script to the host program's
//   performer, which queues them to run after the plug-in call returns.
// - Every service call is recorded with its thread; a call from a thread
//   other than the host's is also a fault, since the real host's services
//   are not thread-safe.
//
// Process-wide, as the services are plain C functions; guarded by one lock
// that is never held while the performer runs. Every function may be called
// from any thread.
#include "platform/fmx/CallBlock5.h"
#include "platform/host/AppFolder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fmhost::older {

// The one call block, alive for the process, its services set.
FMX5_CallBlock* Block();

// The calling thread is the host's from now on.
void SetHostThread();

// ---- Handles ----
// A handle holding `bytes`; null when out of memory.
FMX5_Handle NewHandle(const std::string& bytes);
// The bytes of a live handle ("" for another).
std::string HandleBytes(FMX5_Handle handle);
// Locks minus unlocks of a live handle.
int32_t HandleLocks(FMX5_Handle handle);
void DisposeHandle(FMX5_Handle handle);

// ---- Databases and scripts ----
// Answers whether the start was accepted.
using Performer = std::function<bool(const std::u16string& database, const std::u16string& script)>;
// The folder the databases come from (null: none), the version announced at
// init (it decides where a record holds the path) and the performer.
void SetDatabases(const AppFolder* app, int16_t announcedVersion, Performer performer);

// ---- Fault injection ----
// The next `count` handle resizes fail with a memory error.
void FailSetSize(int32_t count);
// While on, the database and script lookups answer 0.
void LookupsAnswerZero(bool on);
// While on, perform script answers 0 and queues nothing.
void PerformAnswersFalse(bool on);

// ---- Records ----
struct ServiceCall {
    std::string service; // "setHandleSize", "findDatabase", ...
    std::string detail;  // the size, the name (UTF-8), ...
    int64_t answer = 0;  // the answer where there is one, else the memory error
    std::thread::id thread;
    bool hostThread = false;
};
// The latest calls, oldest first (at most kKeptCalls).
constexpr size_t kKeptCalls = 10000;
std::vector<ServiceCall> Calls();
void ClearCalls();
// Faults seen since the last take: unknown handles, unbalanced locks, calls
// off the host thread. The host program reports them as errors.
std::vector<std::string> TakeFaults();
// Records a fault of the host program's own checks.
void AddFault(std::string fault);

// Back to a fresh host: no databases, faults and records cleared, knobs off.
// Live handles stay live.
void Reset();

} // namespace fmhost::older
