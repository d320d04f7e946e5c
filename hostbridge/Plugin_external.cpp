#include "hostbridge/Plugin_external.h"

#include "core/Plugin_common.h"
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "hostbridge/Plugin_functions.h"
#include "hostbridge/Plugin_globals.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_version.h"
#include "plugin/Plugin_workers.h"

#include <memory>

namespace {

const char* const kCrashUserString = "DoExternal main try/__except";

// The index of the first file function, where the file functions' own
// dispatch counts from.
uint32_t FirstFileIndex() {
    for (const stcPluginFunction& f : FunctionTable())
        if (f.callback == FileFuncCallback && f.index >= 0) return static_cast<uint32_t>(f.index);
    return 0;
}

// One external-function call: the worker's answer lines go to `result`.
void Dispatch(uint32_t index, StringList& parameters, StringList& result) {
    if (DoOldStyleFileFunc(FirstFileIndex(), index, parameters, result)) return;

    // The file functions answer above, or not at all.
    const stcPluginFunction* row = FunctionByIndex(index);
    if (!row || row->callback == FileFuncCallback) {
        result.push_back("ERROR: DoExternal: Invalid Plug-in Function");
        return;
    }
    clsMultiVar set;
    switch (row->parms) {
    case Parms::Lines:
        DoDefineRealmXML(parameters, result);
        return;
    case Parms::Text:
        // The whole first line is the value; further lines are ignored.
        AddVariable(set, ParameterNames(*row).at(0),
                    parameters.empty() ? std::string() : parameters.front(), true);
        break;
    case Parms::Settings: {
        const std::string error = ParseVariables(set, parameters, true);
        if (!error.empty()) {
            result.push_back("ERROR: " + FunctionName(*row) +
                             ": Error parsing parameters: " + error);
            return;
        }
        // A port given in the text was added first and wins the look-up.
        if (PluginVars)
            AddVariable(set, "port", std::to_string(PluginVars->m_iPortOverride), false);
        break;
    }
    default:
        break;
    }
    result.push_back(row->worker(set));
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
        StringToHostText(resultHandle,
                         "ERROR: DoExternal: Crash Log Generated: " + CrashLogPathText());
    } catch (...) {
        os::ShowMessage(std::string(kPluginName) +
                        " caught an error in the DoExternal function.\n" +
                        " A Crash Log File was created:\n " + CrashLogPathText());
    }
}
