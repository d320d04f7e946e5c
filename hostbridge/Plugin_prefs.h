#pragma once
// CorvestaFM7's preferences: the shared ones (plugin/Plugin_prefsbase.h) and
// the choice of old-style functions. One instance per process, loaded from the
// current user's preference store on first use and saved after the
// configuration dialog and at shutdown. The same load sets the debug log's
// mode from the value "DebugMode", which is never written back.
//
// Thread: the host's thread only.
#include "plugin/Plugin_prefsbase.h"

#include <cstdint>

class clsPluginPrefs : public clsPluginPrefsBase {
public:
    clsPluginPrefs() = default;

    bool UseOldFunctions = false;

private:
    // The load also sets the debug log's mode from "DebugMode".
    void ReadFirst(const os::PrefSession& session) override;
    void ResetOwn() override;
    void ReadOwn(const os::PrefSession& session) override;
    void WriteOwn(os::PrefSession& session) const override;
};

// The instance; null before the first LoadPrefs and after FreePrefs.
extern clsPluginPrefs* PluginPrefs;

// Creates and loads the instance when it does not exist. False only when it
// could not be created.
bool LoadPrefs();
// Saves and deletes the instance.
void FreePrefs();

// Test hook: the next creation of the instance fails as if out of memory.
void FailNextPrefsAllocation();
