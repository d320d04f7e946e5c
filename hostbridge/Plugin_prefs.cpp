#include "hostbridge/Plugin_prefs.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/PrefStore.h"

#include <new>

clsPluginPrefs* PluginPrefs = nullptr;

namespace {

bool g_failAllocation = false;
constexpr const char* kOwner = "clsPluginPrefs::Load";

// A value of the wrong type is treated as absent: the field keeps its default.
void ReadInteger(const os::PrefSession& session, const char* name, int32_t& field) {
    ReadPrefInteger(session, kOwner, name, field);
}

void ReadBool(const os::PrefSession& session, const char* name, bool& field) {
    ReadPrefBool(session, kOwner, name, field);
}

} // namespace

clsPluginPrefs::clsPluginPrefs()
    : DisableCharConv(false), UseOldFunctions(false), Port(8080), MaxConn(25), Timeout(15),
      AutoStartServer(false) {}

void clsPluginPrefs::Load() {
    os::PrefSession session;
    if (session.LoadFailed()) DebugLog("clsPluginPrefs::Load: " + session.Error());
    const clsPluginPrefs defaults;
    if (!session.KeyExists(kPrefsKeyParent) || !session.KeyExists(kPrefsKey)) {
        session.CreateKey(kPrefsKey);
        *this = defaults;
    } else {
        if (const auto mode = session.Read(kPrefsKey, "DebugMode")) {
            if (mode->type != os::PrefType::String) {
                LogPrefWrongType(kOwner, "DebugMode", "a text");
            } else {
                // Exact after upper-casing, no trimming; other texts leave the mode.
                const std::string text = AnsiUpperCase(mode->text);
                if (text == "ALERT")
                    DebugLogMode = DebugAlert;
                else if (text == "FILE")
                    DebugLogMode = DebugFile;
                else if (text == "BOTH")
                    DebugLogMode = DebugBoth;
            }
        }
        *this = defaults;
        ReadBool(session, "DisableCharConv", DisableCharConv);
        ReadBool(session, "UseOldFunctions", UseOldFunctions);
        ReadInteger(session, "Port", Port);
        ReadInteger(session, "MaxConn", MaxConn);
        ReadInteger(session, "Timeout", Timeout);
        ReadBool(session, "AutoStartServer", AutoStartServer);
    }
    // Only a created key is written here.
    if (!session.Commit())
        DebugLog("clsPluginPrefs::Load: could not create the key: " + session.Error());
}

void clsPluginPrefs::Save() {
    os::PrefSession session;
    session.CreateKey(kPrefsKey);
    session.WriteBool(kPrefsKey, "DisableCharConv", DisableCharConv);
    session.WriteBool(kPrefsKey, "UseOldFunctions", UseOldFunctions);
    session.WriteInteger(kPrefsKey, "Port", Port);
    session.WriteInteger(kPrefsKey, "MaxConn", MaxConn);
    session.WriteInteger(kPrefsKey, "Timeout", Timeout);
    session.WriteBool(kPrefsKey, "AutoStartServer", AutoStartServer);
    if (!session.Commit()) DebugLog("clsPluginPrefs::Save: " + session.Error());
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
    PluginPrefs->Load();
    return true;
}

void FreePrefs() {
    if (PluginPrefs) {
        PluginPrefs->Save();
        delete PluginPrefs;
    }
    PluginPrefs = nullptr;
}

void FailNextPrefsAllocation() {
    g_failAllocation = true;
}
