#pragma once
// CorvestaFM5's preferences: the server settings and the character
// conversion of the host's texts. Same store and key as CorvestaFM7's
// (core/Plugin_prefvalues.h). One instance, created and loaded at init, saved
// after the configuration dialog, after Version's dialog modes and at
// shutdown, freed at shutdown.
//
// Thread: the host's thread only.
#include <cstdint>

class clsPluginPrefs {
public:
    // The defaults; the conversion type detected from the user's locale.
    clsPluginPrefs();

    // Reads every value present; a missing key is created and the defaults
    // apply. A value stored with another type than its field's is treated as
    // absent and logged.
    void Load();
    // Writes the six values (CharConvType2, never the older CharConvType).
    void Save();

    bool DisableCharConv = false;
    // -1 none, 0-7 a table pair, 10 none (Shift-JIS systems).
    int32_t CharConvType = 0;
    int32_t Timeout = 15; // loaded, kept and saved; nothing else reads it
    int32_t MaxConn = 25;
    int32_t Port = 8080;
    bool AutoStartServer = false;
};

// The instance; null before CreatePrefsObject and after FreePrefsObject.
extern clsPluginPrefs* PluginPrefs;

// Creates the instance with its defaults (replacing one left over) and sets
// the recorded host API version to 0. False when it could not be created.
bool CreatePrefsObject();
void FreePrefsObject();

// The conversion type for the user's locale: -1 while the preferences exist
// and disable conversion.
int32_t DetectCharConvType();
