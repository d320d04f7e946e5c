// Starting and checking FileMaker scripts through the older host's services:
// database and script lookup by name, perform script, and the notice after a
// realm's script was queued; and the current upload answered when its
// script is given up.
//
// Thread: the host's thread. The upload server carries a connection's script
// check there (clsUploadHost), since the host's services are not to be
// called from any other thread.
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "platform/fmx/HostServices5.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_uploadhost.h"

namespace {

// Scripts are reachable below this host interface version.
constexpr int32_t kScriptsEnd = 50;
constexpr int32_t kNoticeFrom = 16;

} // namespace

bool DoFMPScript(const std::string& database, const std::string& script) {
    try {
        if (fmx5::HostApiVersion() >= kScriptsEnd) return false;
        // A name longer than a name record holds is never handed to the host:
        // it is not found.
        const FMX5_Database db = fmx5::FindDatabase(database);
        if (!db) {
            DebugLog("DoFMPScript: couldn't get db handle");
            return false;
        }
        FMX5_ScriptRef ref{};
        if (!fmx5::FindScript(db, script, ref)) {
            DebugLog("DoFMPScript: couldn't get script handle");
            return false;
        }
        if (!fmx5::PerformScript(db, ref)) {
            DebugLog("DoFMPScript: couldn't call script");
            return false;
        }
        DebugLog("DoFMPScript: called script");
        return true;
    } catch (...) {
        return false;
    }
}

std::string DoFMPScriptExists(const std::string& database, const std::string& script) {
    std::string answer;
    try {
        DebugLog("DoFMPScriptExists: Checking for script \"" + script + "\" in db \"" + database +
                 "\"");
        if (fmx5::HostApiVersion() >= kScriptsEnd) {
            answer = "Calling Scripts from the plug-in is not currently available for this version "
                     "of FileMaker.";
        } else if (database.empty()) {
            answer = "Missing DB Name.";
        } else if (script.empty()) {
            answer = "Missing Script Name.";
        } else {
            FMX5_Database db = nullptr;
            try {
                db = fmx5::FindDatabase(database);
            } catch (...) {
                db = nullptr;
            }
            if (!db) {
                answer = "Database \"" + database + "\" does not exist.";
            } else {
                FMX5_ScriptRef ref{};
                bool found = false;
                try {
                    found = fmx5::FindScript(db, script, ref);
                } catch (...) {
                    found = false;
                }
                if (!found)
                    answer = "Script \"" + script + "\" does not exist in Database \"" + database +
                             "\".";
            }
        }
        DebugLog("DoFMPScriptExists: Result: " + answer);
    } catch (...) {
        if (answer.empty()) answer = "Could not check the script.";
    }
    return answer;
}

void NotifyHostScriptQueued() {
    try {
        const int32_t version = fmx5::HostApiVersion();
        if (version >= kNoticeFrom && version < kScriptsEnd) fmx5::NotifyScriptQueued("Mxru");
    } catch (...) {
    }
}

void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (PluginFunctions) AnswerClientOfGivenUpScript(PluginFunctions->m_CurrentClient, item);
}
