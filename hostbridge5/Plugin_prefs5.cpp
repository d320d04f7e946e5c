#include "hostbridge5/Plugin_prefs5.h"

#include "core/HostChars.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_prefvalues.h"
#include "platform/fmx/HostServices5.h"
#include "platform/os/HostFacts.h"
#include "platform/os/PrefStore.h"

#include <new>

clsPluginPrefs* PluginPrefs = nullptr;

namespace {

constexpr const char* kOwner = "clsPluginPrefs::Load";

// The older value's codes, read only.
int32_t FromOlderType(int32_t older) {
    switch (older) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return kCharConvShiftJis;
    case 3:
        return 7;
    default:
        return DetectCharConvType();
    }
}

bool KnownType(int32_t type) {
    return (type >= 0 && type <= 7) || type == kCharConvShiftJis;
}

} // namespace

int32_t DetectCharConvType() {
    const std::string locale = UserLocaleName();
    return ::DetectCharConvType(PluginPrefs && PluginPrefs->DisableCharConv, LocaleIdOf(locale),
                                AnsiCodePageOf(locale));
}

clsPluginPrefs::clsPluginPrefs() : CharConvType(DetectCharConvType()) {}

void clsPluginPrefs::Load() {
    os::PrefSession session;
    if (session.LoadFailed()) DebugLog("clsPluginPrefs::Load: " + session.Error());
    if (!session.KeyExists(kPrefsKeyParent) || !session.KeyExists(kPrefsKey)) {
        session.CreateKey(kPrefsKey);
        DisableCharConv = false;
        CharConvType = DetectCharConvType();
        Port = 8080;
        MaxConn = 25;
        Timeout = 15;
        AutoStartServer = false;
    } else {
        DisableCharConv = false;
        ReadPrefBool(session, kOwner, "DisableCharConv", DisableCharConv);
        int32_t stored = 0;
        if (ReadPrefInteger(session, kOwner, "CharConvType2", stored)) {
            // A stored type above the tables (but the Shift-JIS one) is
            // detected afresh, -1 when conversion was just read as disabled.
            CharConvType =
                stored > 7 && stored != kCharConvShiftJis ? DetectCharConvType() : stored;
        } else if (ReadPrefInteger(session, kOwner, "CharConvType", stored)) {
            CharConvType = FromOlderType(stored);
        } else {
            CharConvType = DetectCharConvType();
        }
        Port = 8080;
        MaxConn = 25;
        Timeout = 15;
        AutoStartServer = false;
        ReadPrefInteger(session, kOwner, "Port", Port);
        ReadPrefInteger(session, kOwner, "MaxConn", MaxConn);
        ReadPrefInteger(session, kOwner, "Timeout", Timeout);
        ReadPrefBool(session, kOwner, "AutoStartServer", AutoStartServer);
    }
    if (!KnownType(CharConvType) && CharConvType != kCharConvNone)
        DebugLog("clsPluginPrefs::Load: conversion type " + std::to_string(CharConvType) +
                 " names no table; texts pass unconverted.");
    if (!session.Commit())
        DebugLog("clsPluginPrefs::Load: could not create the key: " + session.Error());
}

void clsPluginPrefs::Save() {
    os::PrefSession session;
    session.CreateKey(kPrefsKey);
    session.WriteBool(kPrefsKey, "DisableCharConv", DisableCharConv);
    session.WriteInteger(kPrefsKey, "CharConvType2", CharConvType);
    session.WriteInteger(kPrefsKey, "Port", Port);
    session.WriteInteger(kPrefsKey, "MaxConn", MaxConn);
    session.WriteInteger(kPrefsKey, "Timeout", Timeout);
    session.WriteBool(kPrefsKey, "AutoStartServer", AutoStartServer);
    if (!session.Commit()) DebugLog("clsPluginPrefs::Save: " + session.Error());
}

bool CreatePrefsObject() {
    delete PluginPrefs;
    PluginPrefs = nullptr;
    PluginPrefs = new (std::nothrow) clsPluginPrefs;
    fmx5::RecordHostApiVersion(0);
    os::SetHostVersion(0);
    return PluginPrefs != nullptr;
}

void FreePrefsObject() {
    delete PluginPrefs;
    PluginPrefs = nullptr;
}
