#include "hostbridge/Plugin_external.h"

#include "core/Plugin_common.h"
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_version.h"
#include "plugin/Plugin_workers.h"

#include <memory>

namespace {

const char* const kCrashUserString = "DoExternal main try/__except";

// The whole first line is the value; further lines are ignored.
void FirstLineAs(const StringList& parameters, clsMultiVar& set, const char* name) {
    AddVariable(set, name, parameters.empty() ? std::string() : parameters.front(), true);
}

// One external-function call: the worker's answer lines go to `result`.
void Dispatch(uint32_t index, StringList& parameters, StringList& result) {
    // The file functions answer to the indexes 2 to 10.
    if (DoOldStyleFileFunc(2, index, parameters, result)) return;

    clsMultiVar set;
    std::string answer;
    switch (index) {
    case 0:
        DoDefineRealmXML(parameters, result);
        return;
    case 1:
        FirstLineAs(parameters, set, "realm");
        answer = DoDeleteRealm(ServerContext(), set);
        break;
    case 11:
        FirstLineAs(parameters, set, "name");
        answer = DoGetFieldValue(ServerContext(), set);
        break;
    case 12:
        FirstLineAs(parameters, set, "port");
        answer = DoPort(ServerContext(), set);
        break;
    case 14:
        answer = DoReleaseClient(ServerContext());
        break;
    case 15:
        FirstLineAs(parameters, set, "url");
        answer = DoSetResultURL(ServerContext(), set);
        break;
    case 16: {
        const std::string error = ParseVariables(set, parameters, true);
        if (!error.empty()) {
            answer = "ERROR: StartServer: Error parsing parameters: " + error;
            break;
        }
        // A port given in the text was added first and wins the look-up.
        if (PluginVars)
            AddVariable(set, "port", std::to_string(PluginVars->m_iPortOverride), false);
        answer = DoStartServer(ServerContext(), set);
        break;
    }
    case 17:
        answer = DoStopServer(ServerContext());
        break;
    case 18:
        FirstLineAs(parameters, set, "var0");
        answer = DoVersion(set);
        break;
    default:
        answer = "ERROR: DoExternal: Invalid Plug-in Function";
        break;
    }
    result.push_back(answer);
}

} // namespace

void DoExternal(uint32_t functionIndex, FMX_Handle parameter, FMX_Handle resultHandle) {
    // Owned out here so that the handler can free them after a fault.
    std::unique_ptr<StringList> parameters;
    std::unique_ptr<StringList> result;
    const bool finished = RunWithCrashLog(
        [&] {
            try {
                parameters = std::make_unique<StringList>();
            } catch (...) {
            }
            try {
                result = std::make_unique<StringList>();
            } catch (...) {
            }
            if (!parameters || !result) {
                StringToHostText(resultHandle, "ERROR: DoExternal: Memory Error (2).");
            } else {
                HostTextToStringList(parameter, *parameters);
                Dispatch(functionIndex, *parameters, *result);
                if (!StringListToHostText(resultHandle, *result))
                    StringToHostText(resultHandle, "ERROR: DoExternal: Memory Error.");
            }
            result.reset();
            parameters.reset();
        },
        kCrashUserString);
    if (finished) return;

    try {
        result.reset();
        parameters.reset();
        StringToHostText(resultHandle, "ERROR: DoExternal: Crash Log Generated: " + CrashLogPath());
    } catch (...) {
        os::ShowMessage(std::string(kPluginName) +
                        " caught an error in the DoExternal function.\n" +
                        " A Crash Log File was created:\n " + CrashLogPath());
    }
}
