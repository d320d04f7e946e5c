#pragma once
// The plug-in's preferences: one instance per process, loaded from the current
// user's preference store on first use and saved after the configuration
// dialog and at shutdown. The same load sets the debug log's mode from the
// value "DebugMode", which is never written back.
//
// Thread: the host's thread only.
#include "core/Plugin_prefvalues.h"

#include <cstdint>
#include <string>

class clsPluginPrefs {
public:
    clsPluginPrefs();

    // Reads every value that is present; a missing key is created and the
    // defaults apply. A value stored with another type than its field's is
    // treated as missing and logged.
    void Load();
    // Writes the six values (never "DebugMode"). A store that cannot be
    // written is logged and otherwise ignored.
    void Save();

    bool DisableCharConv;
    bool UseOldFunctions;
    int32_t Port;
    int32_t MaxConn;
    int32_t Timeout; // loaded, kept and saved; nothing else reads it
    bool AutoStartServer;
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
