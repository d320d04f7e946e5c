#pragma once
// CorvestaFM5's preferences: the shared ones (plugin/Plugin_prefsbase.h) and
// the character conversion type of the host's texts, under the same key as
// CorvestaFM7's. One instance, created and loaded at init, saved after the
// configuration dialog, after Version's dialog modes and at shutdown, freed at
// shutdown.
//
// Thread: the host's thread only.
#include "plugin/Plugin_prefsbase.h"

#include <cstdint>

class clsPluginPrefs5 : public clsPluginPrefsBase {
public:
    // The defaults; the conversion type detected from the user's locale.
    clsPluginPrefs5();

    // -1 none, 0-7 a table pair, 10 none (Shift-JIS systems).
    int32_t CharConvType = 0;

private:
    // Read from "CharConvType2", else from the older "CharConvType", else
    // detected; written as "CharConvType2" only.
    void ResetOwn() override;
    void ReadOwn(const os::PrefSession& session) override;
    void WriteOwn(os::PrefSession& session) const override;
};

// The instance; null before CreatePrefsObject and after FreePrefsObject.
extern clsPluginPrefs5* PluginPrefs;

// Creates the instance with its defaults (replacing one left over) and sets
// the recorded host API version to 0. False when it could not be created.
bool CreatePrefsObject();
void FreePrefsObject();

// The conversion type for the user's locale: -1 while the preferences exist
// and disable conversion.
int32_t DetectCharConvType();
