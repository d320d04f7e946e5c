#pragma once
// What both plug-ins' preferences share: the key they live under in the
// current user's preference store, and the typed reads that treat a value
// stored with another type as absent (logged) instead of failing the load.
//
// Thread: any (the store has its own lock); the plug-ins call these on the
// host's thread.
#include "platform/os/PrefStore.h"

#include <cstdint>
#include <string>

// The key under the current user, and its parent.
inline constexpr const char* kPrefsKeyParent = "SOFTWARE\\Mxr!";
inline constexpr const char* kPrefsKey = "SOFTWARE\\Mxr!\\Corvesta";

// True and `field` set when `name` holds an integer under kPrefsKey; false
// when absent, and false with a debug line naming the value when it holds
// another type (the field then keeps what it had). `owner` starts the line.
bool ReadPrefInteger(const os::PrefSession& session, const char* owner, const char* name,
                     int32_t& field);
// As ReadPrefInteger; a boolean is stored as an integer, non-zero true.
bool ReadPrefBool(const os::PrefSession& session, const char* owner, const char* name, bool& field);
// Logs "<owner>: the value "<name>" is not <wanted>; the default applies."
void LogPrefWrongType(const char* owner, const char* name, const char* wanted);
