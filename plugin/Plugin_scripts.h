#pragma once
// The queue of FileMaker scripts waiting to be started. The upload server
// queues a realm's script once its upload has been handed to FileMaker; an
// idle call (below level 4 in CorvestaFM7, at level 0 in CorvestaFM5) tries
// to start at most one script.
//
// The queue itself knows no host interface: starting and checking a script,
// and giving up on one, are supplied by each plug-in file in its own folder
// (below), and resolved when the plug-in file links.
//
// Thread: the host's thread only (idle, and the server code that idle calls),
// so nothing here has a lock. Every operation checks its thread in every
// build: called from another thread it logs the call and refuses it (an
// error text, a null item or nothing done), leaving the queues untouched.
#include <cstdint>
#include <memory>
#include <string>

// One queued script.
class clsFMPScriptItem {
public:
    // -1 new (never found in a queue); 0 run as soon as possible; 1 run once
    // the start time has come; 2 run when the start time plus the interval has
    // passed, and again every interval while `m_bRepeat` is set.
    int32_t m_iKind = -1;
    // Failed start attempts of the current run.
    int32_t m_iRetryCount = 0;
    // Empty for an unnamed item; unique, ignoring case, among the items waiting
    // in the named queue.
    std::string m_strName;
    std::string m_strDatabase;
    std::string m_strScript;
    // Kept with the item; never passed to the host.
    std::string m_strParameter;
    // A date-time value (days); kinds 1 and 2 only.
    std::unique_ptr<double> m_pStartTime;
    int32_t m_iInterval = 0;             // seconds, kind 2
    bool m_bRepeat = false;              // kind 2
    clsFMPScriptItem* m_pNext = nullptr; // not owned
};

// Two singly linked queues, unnamed and named; the object owns every item
// linked into either.
class clsFMPScripts {
public:
    clsFMPScripts() = default;
    ~clsFMPScripts();
    clsFMPScripts(const clsFMPScripts&) = delete;
    clsFMPScripts& operator=(const clsFMPScripts&) = delete;

    // Queues a script of kind 0. Empty when queued; otherwise the name followed
    // by " is already being used." (a named item of that name, ignoring case,
    // is still waiting) and nothing is queued.
    std::string AddScript(const std::string& name, const std::string& database,
                          const std::string& script, const std::string& parameter);
    // A new item with the defaults, linked at the tail of its queue.
    clsFMPScriptItem* AppendUnnamed();
    clsFMPScriptItem* AppendNamed();
    // The item to run next, taken out of its queue (a repeating kind-2 item
    // stays linked), or null. Unnamed items first, each queue in arrival order.
    clsFMPScriptItem* GetNextDueItem();

    // Deletes every waiting item (tests, and the end of the module).
    void Clear();

private:
    void FreeAll();

    clsFMPScriptItem* m_pUnnamedHead = nullptr;
    clsFMPScriptItem* m_pUnnamedTail = nullptr;
    clsFMPScriptItem* m_pNamedHead = nullptr;
    clsFMPScriptItem* m_pNamedTail = nullptr;
};

// The process's one queue.
extern clsFMPScripts FMPScripts;

// One step of the queue. With `run` false the current (or next due) item is
// taken as finished without being started. A start is tried at most 21 times,
// one attempt per step; after the last failure FMPScriptGivenUp is told.
void ProcessFMPScripts(bool run);

// The item being started now; null when none. For tests.
const clsFMPScriptItem* CurrentFMPScript();
// Drops the current item and every waiting one: at the end of a load, and
// in tests.
void ResetFMPScripts();

// ---- supplied by each plug-in ---------------------------------------------------

// Asks the host to start the script. True when the host accepted the request.
bool DoFMPScript(const std::string& database, const std::string& script);
// Told once, after the last failed start of `item`, just before it is dropped.
void FMPScriptGivenUp(const clsFMPScriptItem& item);
// Empty when the host has the database (its name without an extension) open
// and it holds the script; otherwise what is missing or which host call failed.
std::string DoFMPScriptExists(const std::string& database, const std::string& script);
// Called by the server right after it queued a script.
void NotifyHostScriptQueued();
