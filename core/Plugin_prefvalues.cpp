/*
 * Reads typed preference values under kPrefsKey; the caller's field stays untouched when a value
 * is absent, and one debug line is logged when it is stored with another type.
 */
#include "core/Plugin_prefvalues.h"

#include "core/Plugin_debug.h"

void LogPrefWrongType(const char* owner, const char* name, const char* wanted) {
    DebugLog(std::string(owner) + ": the value \"" + name + "\" is not " + wanted +
             "; the default applies.");
}

bool ReadPrefInteger(const os::PrefSession& session, const char* owner, const char* name,
                     int32_t& field) {
    const auto value = session.Read(kPrefsKey, name);
    if (!value) return false;
    // A value of another type counts as absent, so the caller's default stands.
    if (value->type != os::PrefType::Integer) {
        LogPrefWrongType(owner, name, "an integer");
        return false;
    }
    field = value->number;
    return true;
}

bool ReadPrefBool(const os::PrefSession& session, const char* owner, const char* name,
                  bool& field) {
    const auto value = session.Read(kPrefsKey, name);
    if (!value) return false;
    if (value->type != os::PrefType::Integer) {
        LogPrefWrongType(owner, name, "a boolean (an integer)");
        return false;
    }
    // Any non-zero integer reads as true, so a stored 2 or -1 gives true just as 1 does.
    field = value->number != 0;
    return true;
}
