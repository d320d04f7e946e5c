#pragma once
// What the preferences of both plug-in files share: the server's settings
// (port, maximum connections, time-out, automatic start) and the switch that
// turns the character conversion of host texts off, under one key of the
// current user's preference store (core/Plugin_prefvalues.h), read and
// written in one order. Each file's class adds its own values: CorvestaFM7's
// choice of old-style functions (clsPluginPrefs), CorvestaFM5's conversion
// type (clsPluginPrefs5).
//
// Thread: the host's thread only.
#include <cstdint>

namespace os {
class PrefSession;
}

class clsPluginPrefsBase {
public:
    virtual ~clsPluginPrefsBase() = default;

    // Reads every value that is present; a missing key is created and the
    // defaults apply. A value stored with another type than its field's is
    // treated as missing and logged.
    void Load();
    // Writes the shared values and the file's own (never "DebugMode"). A store
    // that cannot be written is logged and otherwise ignored.
    void Save();

    bool DisableCharConv = false;
    int32_t Port = 8080;
    int32_t MaxConn = 25;
    int32_t Timeout = 15; // loaded, kept and saved; nothing else reads it
    bool AutoStartServer = false;

protected:
    clsPluginPrefsBase() = default;
    clsPluginPrefsBase(const clsPluginPrefsBase&) = default;
    clsPluginPrefsBase& operator=(const clsPluginPrefsBase&) = default;

    // Before anything else is read from a key that exists.
    virtual void ReadFirst(const os::PrefSession&) {}
    // The file's own values: back to their defaults (after the shared ones),
    // read (after the conversion switch, before the server's values) and
    // written in the same place.
    virtual void ResetOwn() = 0;
    virtual void ReadOwn(const os::PrefSession& session) = 0;
    virtual void WriteOwn(os::PrefSession& session) const = 0;
};
