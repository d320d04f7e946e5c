/*
 * Keeps the one preferences instance and the conversion type this class adds to the shared
 * preferences through ResetOwn, ReadOwn and WriteOwn. Detection reads the user's locale on every
 * call and also looks at the instance's DisableCharConv flag, so its answer depends on whether the
 * instance exists yet.
 */
#include "hostbridge5/Plugin_prefs5.h"

#include "core/HostChars.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_prefvalues.h"
#include "platform/fmx/HostServices5.h"
#include "platform/os/HostFacts.h"
#include "platform/os/PrefStore.h"

#include <new>

clsPluginPrefs5* PluginPrefs = nullptr;

namespace {

constexpr const char* kOwner = "clsPluginPrefs::Load";

// The older value's codes, read only.
int32_t FromOlderType(int32_t older) {
    // Older codes 0 and 1 carry over unchanged, 2 becomes the Shift-JIS code and 3 becomes 7; any
    // other, say 5, is detected from the locale instead.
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

// CreatePrefsObject nulls PluginPrefs before constructing, so here the disable flag reads as false
// and the locale's own type is taken.
clsPluginPrefs5::clsPluginPrefs5() : CharConvType(DetectCharConvType()) {}

void clsPluginPrefs5::ResetOwn() {
    CharConvType = DetectCharConvType();
}

void clsPluginPrefs5::ReadOwn(const os::PrefSession& session) {
    int32_t stored = 0;
    if (ReadPrefInteger(session, kOwner, "CharConvType2", stored)) {
        // A stored type above the tables (but the Shift-JIS one) is detected
        // afresh, -1 when conversion was just read as disabled.
        CharConvType = stored > 7 && stored != kCharConvShiftJis ? DetectCharConvType() : stored;
    } else if (ReadPrefInteger(session, kOwner, "CharConvType", stored)) {
        // The older key is consulted only when CharConvType2 is absent.
        CharConvType = FromOlderType(stored);
    } else {
        CharConvType = DetectCharConvType();
    }
    // An unknown type is only logged and kept as it is.
    if (!KnownType(CharConvType) && CharConvType != kCharConvNone)
        DebugLog("clsPluginPrefs::Load: conversion type " + std::to_string(CharConvType) +
                 " names no table; texts pass unconverted.");
}

void clsPluginPrefs5::WriteOwn(os::PrefSession& session) const {
    session.WriteInteger(kPrefsKey, "CharConvType2", CharConvType);
}

bool CreatePrefsObject() {
    delete PluginPrefs;
    PluginPrefs = nullptr;
    // With nothrow, a failed allocation leaves PluginPrefs null and answers false instead of
    // throwing.
    PluginPrefs = new (std::nothrow) clsPluginPrefs5;
    fmx5::RecordHostApiVersion(0);
    os::SetHostVersion(0);
    return PluginPrefs != nullptr;
}

void FreePrefsObject() {
    delete PluginPrefs;
    PluginPrefs = nullptr;
}
