/*
 * Loads and saves the shared values, one preference session each, calling the subclass hooks at
 * fixed points so both files use one order.
 */
#include "plugin/Plugin_prefsbase.h"

#include "core/Plugin_debug.h"
#include "core/Plugin_prefvalues.h"
#include "platform/os/PrefStore.h"

namespace {
constexpr const char* kOwner = "clsPluginPrefs::Load";
} // namespace

void clsPluginPrefsBase::Load() {
    os::PrefSession session;
    if (session.LoadFailed()) DebugLog(std::string(kOwner) + ": " + session.Error());
    // Values are read only when both keys exist; otherwise the key is created and the defaults
    // stand.
    const bool stored = session.KeyExists(kPrefsKeyParent) && session.KeyExists(kPrefsKey);
    if (stored)
        ReadFirst(session);
    else
        session.CreateKey(kPrefsKey);
    // Defaults are set after ReadFirst, so they replace whatever it left in these fields; a
    // missing value keeps its default.
    DisableCharConv = false;
    Port = 8080;
    MaxConn = 25;
    Timeout = 15;
    AutoStartServer = false;
    ResetOwn();
    if (stored) {
        ReadPrefBool(session, kOwner, "DisableCharConv", DisableCharConv);
        ReadOwn(session);
        ReadPrefInteger(session, kOwner, "Port", Port);
        ReadPrefInteger(session, kOwner, "MaxConn", MaxConn);
        ReadPrefInteger(session, kOwner, "Timeout", Timeout);
        ReadPrefBool(session, kOwner, "AutoStartServer", AutoStartServer);
    }
    // Only a created key is written here.
    if (!session.Commit())
        DebugLog(std::string(kOwner) + ": could not create the key: " + session.Error());
}

// The key is always created before writing; a failed commit is only logged.
void clsPluginPrefsBase::Save() {
    os::PrefSession session;
    session.CreateKey(kPrefsKey);
    session.WriteBool(kPrefsKey, "DisableCharConv", DisableCharConv);
    WriteOwn(session);
    session.WriteInteger(kPrefsKey, "Port", Port);
    session.WriteInteger(kPrefsKey, "MaxConn", MaxConn);
    session.WriteInteger(kPrefsKey, "Timeout", Timeout);
    session.WriteBool(kPrefsKey, "AutoStartServer", AutoStartServer);
    if (!session.Commit()) DebugLog("clsPluginPrefs::Save: " + session.Error());
}
