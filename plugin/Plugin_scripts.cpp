/*
 * Keeps two queues of scripts and starts at most one per step on the host thread. GetNextDueItem
 * hands out unnamed items first, then the first due named item; ProcessFMPScripts keeps it in
 * g_current across failed steps until it starts or is given up. A repeating kind-2 item stays
 * linked while current, so FreeAll and FinishCurrent both avoid deleting it twice.
 */
#include "plugin/Plugin_scripts.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/loop/ThreadCheck.h"
#include "platform/os/Clock.h"

namespace {

// A start is tried this many times more after the first failure.
constexpr int32_t kMaxRetries = 20;

// The item being started; owned through this pointer once taken out of its
// queue, except a repeating kind-2 item, which its queue keeps owning.
clsFMPScriptItem* g_current = nullptr;

// Only these items stay owned by the named queue after being handed out.
bool StaysQueued(const clsFMPScriptItem* item) {
    return item->m_iKind == 2 && item->m_bRepeat;
}

// A repeating kind-2 item is left for FreeAll to delete from its queue.
void FinishCurrent() {
    if (g_current && !StaysQueued(g_current)) delete g_current;
    g_current = nullptr;
}

// An item still current when the module unloads is freed with it.
struct FreeCurrentAtUnload {
    ~FreeCurrentAtUnload() { FinishCurrent(); }
};

// Truncating makes due checks per whole second: now 100.2 s and start 100.7 s both become 100, so
// the start counts as reached.
uint32_t WholeSeconds(double dateTime) {
    return static_cast<uint32_t>(DateTimeToSeconds(dateTime));
}

} // namespace

// Constructed before the guard below, so destroyed after it: the current item
// (possibly still linked in a queue) goes first.
clsFMPScripts FMPScripts;
namespace {
FreeCurrentAtUnload g_freeCurrentAtUnload;
}

// The module's end frees the items on whichever thread unloads it.
clsFMPScripts::~clsFMPScripts() {
    FreeAll();
}

void clsFMPScripts::Clear() {
    if (!evloop::HostThread().Check("clsFMPScripts::Clear")) return;
    FreeAll();
}

// Clears g_current when it points at a freed item, so FinishCurrent never touches freed memory.
void clsFMPScripts::FreeAll() {
    for (clsFMPScriptItem** head : {&m_pUnnamedHead, &m_pNamedHead}) {
        while (clsFMPScriptItem* item = *head) {
            *head = item->m_pNext;
            if (item == g_current) g_current = nullptr;
            delete item;
        }
    }
    m_pUnnamedTail = nullptr;
    m_pNamedTail = nullptr;
}

clsFMPScriptItem* clsFMPScripts::AppendUnnamed() {
    if (!evloop::HostThread().Check("clsFMPScripts::AppendUnnamed")) return nullptr;
    auto* item = new clsFMPScriptItem;
    if (!m_pUnnamedHead)
        m_pUnnamedHead = item;
    else
        m_pUnnamedTail->m_pNext = item;
    m_pUnnamedTail = item;
    return item;
}

clsFMPScriptItem* clsFMPScripts::AppendNamed() {
    if (!evloop::HostThread().Check("clsFMPScripts::AppendNamed")) return nullptr;
    auto* item = new clsFMPScriptItem;
    if (!m_pNamedHead)
        m_pNamedHead = item;
    else
        m_pNamedTail->m_pNext = item;
    m_pNamedTail = item;
    return item;
}

std::string clsFMPScripts::AddScript(const std::string& name, const std::string& database,
                                     const std::string& script, const std::string& parameter) {
    if (!evloop::HostThread().Check("clsFMPScripts::AddScript"))
        return "AddScript: called off the host thread.";
    clsFMPScriptItem* item = nullptr;
    // Unnamed items are never checked for duplicates; named ones compare upper-cased, so "Job" is
    // refused while "JOB" waits, but not once "JOB" was taken out as current.
    if (name.empty()) {
        item = AppendUnnamed();
    } else {
        const std::string upper = AnsiUpperCase(name);
        for (const clsFMPScriptItem* waiting = m_pNamedHead; waiting; waiting = waiting->m_pNext)
            if (AnsiUpperCase(waiting->m_strName) == upper) return name + " is already being used.";
        item = AppendNamed();
        item->m_strName = name;
    }
    item->m_iKind = 0;
    item->m_strDatabase = database;
    item->m_strScript = script;
    item->m_strParameter = parameter;
    return {};
}

clsFMPScriptItem* clsFMPScripts::GetNextDueItem() {
    if (!evloop::HostThread().Check("clsFMPScripts::GetNextDueItem")) return nullptr;
    if (clsFMPScriptItem* item = m_pUnnamedHead) {
        m_pUnnamedHead = item->m_pNext;
        // The tail is only read while the head is set; clear it with the head
        // so that it never points at an item that was freed.
        if (!m_pUnnamedHead) m_pUnnamedTail = nullptr;
        item->m_pNext = nullptr;
        return item;
    }
    // Items of kind -1 or an unknown kind, or of kind 1 or 2 without a start time, are never
    // chosen and stay queued.
    clsFMPScriptItem* previous = nullptr;
    for (clsFMPScriptItem* item = m_pNamedHead; item; previous = item, item = item->m_pNext) {
        bool chosen = false;
        switch (item->m_iKind) {
        case 0:
            chosen = true;
            break;
        case 1:
            chosen = item->m_pStartTime &&
                     WholeSeconds(os::NowAsDateTime()) >= WholeSeconds(*item->m_pStartTime);
            break;
        case 2:
            // Example: start 1000 s, interval 60: due once the current whole second reaches 1060.
            chosen =
                item->m_pStartTime && WholeSeconds(os::NowAsDateTime()) >=
                                          static_cast<uint32_t>(WholeSeconds(*item->m_pStartTime) +
                                                                uint32_t(item->m_iInterval));
            break;
        default:
            break;
        }
        if (!chosen) continue;
        // The next interval counts from now, so late idle calls push later runs back.
        if (StaysQueued(item)) {
            *item->m_pStartTime = os::NowAsDateTime();
            return item;
        }
        if (previous)
            previous->m_pNext = item->m_pNext;
        else
            m_pNamedHead = item->m_pNext;
        // Keeps the tail valid when the last item goes; it becomes null when that item was also
        // the head.
        if (m_pNamedTail == item) m_pNamedTail = previous;
        item->m_pNext = nullptr;
        return item;
    }
    return nullptr;
}

void ProcessFMPScripts(bool run) {
    if (!evloop::HostThread().Check("ProcessFMPScripts")) return;
    // A kept item, retried after a failure, keeps its count.
    if (!g_current) {
        g_current = FMPScripts.GetNextDueItem();
        if (!g_current) return;
        g_current->m_iRetryCount = 0;
    }
    // With run false the item goes straight to FinishCurrent, dropped unstarted.
    if (run) {
        bool started = false;
        try {
            started = DoFMPScript(g_current->m_strDatabase, g_current->m_strScript);
        } catch (const std::exception& e) {
            DebugLog(std::string("DoFMPScript threw: ") + e.what());
        } catch (...) {
            DebugLog("DoFMPScript threw an exception");
        }
        if (started) {
            DebugLog("ProcessFMPScripts: Called script \"" + g_current->m_strScript +
                     "\" in db \"" + g_current->m_strDatabase + "\".");
        } else {
            ++g_current->m_iRetryCount;
            DebugLog("ProcessFMPScripts: failed to call script");
            // Returning keeps g_current for the next step; the 21st failure gives up.
            if (g_current->m_iRetryCount <= kMaxRetries) return; // tried again next step
            DebugLog("ProcessFMPScripts: failure: giving up");
            try {
                FMPScriptGivenUp(*g_current);
            } catch (...) {
                DebugLog("FMPScriptGivenUp threw an exception");
            }
        }
    }
    // Reached after a start, a skipped run or giving up; a repeating item gets its retry count
    // reset when next taken.
    FinishCurrent();
}

const clsFMPScriptItem* CurrentFMPScript() {
    return g_current;
}

void ResetFMPScripts() {
    if (!evloop::HostThread().Check("ResetFMPScripts")) return;
    // A non-queued current item is deleted first; a repeating one is then freed by Clear.
    FinishCurrent();
    FMPScripts.Clear();
}
