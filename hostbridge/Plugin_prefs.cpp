/*
 * Keeps the process's one preferences instance. LoadPrefs creates and loads it on the first call;
 * after that it returns true without reloading. FreePrefs saves and deletes it. The overridden
 * hooks do three things: they read "DebugMode" into the debug log's mode, reset UseOldFunctions,
 * and read and write it. A test flag makes the next creation fail once, as if out of memory.
 */
#include "hostbridge/Plugin_prefs.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_prefvalues.h"
#include "platform/os/PrefStore.h"

#include <new>

clsPluginPrefs* PluginPrefs = nullptr;

namespace {

// One-shot: cleared before the throw, so only the next creation fails.
bool g_failAllocation = false;
constexpr const char* kOwner = "clsPluginPrefs::Load";

} // namespace

void clsPluginPrefs::ReadFirst(const os::PrefSession& session) {
    const auto mode = session.Read(kPrefsKey, "DebugMode");
    // A missing value leaves the debug log's mode as it was.
    if (!mode) return;
    if (mode->type != os::PrefType::String) {
        LogPrefWrongType(kOwner, "DebugMode", "a text");
        return;
    }
    // Exact after upper-casing, no trimming; other texts leave the mode.
    const std::string text = AnsiUpperCase(mode->text);
    // "file" becomes "FILE" and selects DebugFile; " file", with its blank, matches nothing.
    if (text == "ALERT")
        DebugLogMode = DebugAlert;
    else if (text == "FILE")
        DebugLogMode = DebugFile;
    else if (text == "BOTH")
        DebugLogMode = DebugBoth;
}

void clsPluginPrefs::ResetOwn() {
    UseOldFunctions = false;
}

void clsPluginPrefs::ReadOwn(const os::PrefSession& session) {
    ReadPrefBool(session, kOwner, "UseOldFunctions", UseOldFunctions);
}

void clsPluginPrefs::WriteOwn(os::PrefSession& session) const {
    session.WriteBool(kPrefsKey, "UseOldFunctions", UseOldFunctions);
}

bool LoadPrefs() {
    if (PluginPrefs) return true;
    try {
        if (g_failAllocation) {
            g_failAllocation = false;
            throw std::bad_alloc();
        }
        PluginPrefs = new clsPluginPrefs;
    } catch (const std::bad_alloc&) {
        PluginPrefs = nullptr;
        return false;
    }
    // Load runs outside the try, so only a failed allocation answers false.
    PluginPrefs->Load();
    return true;
}

void FreePrefs() {
    if (PluginPrefs) {
        PluginPrefs->Save();
        delete PluginPrefs;
    }
    // Null also when nothing existed, so a second FreePrefs does nothing.
    PluginPrefs = nullptr;
}

void FailNextPrefsAllocation() {
    g_failAllocation = true;
}
