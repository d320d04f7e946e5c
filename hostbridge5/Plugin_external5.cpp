#include "hostbridge5/Plugin_external5.h"

#include "core/HostChars.h"
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_chars5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_functions5.h"
#include "platform/fmx/HostServices5.h"
#include "platform/os/CrashGuard.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_version.h"

#include <string>

namespace {

constexpr const char* kOuterUserString = "DoExternal main try/__except";
constexpr const char* kNoFunctionsText = "ERROR: DoExternal: Plug-in Function Class is NULL.";
constexpr const char* kInvalidFunctionText = "ERROR: DoExternal: Invalid Plug-in Function";
constexpr const char* kMemoryErrorText = "ERROR: DoExternal: Memory Error.";

// A null handle holds no text.
void ReadLines(FMX5_Handle handle, StringList& lines) {
    lines.clear();
    if (!handle) return;
    Fm5TextHandle host(handle);
    HostTextToStringList(host, lines, CurrentCharConversion());
}

// False when the host could not size the handle. A null handle takes nothing
// and is no failure.
bool WriteLines(FMX5_Handle handle, const StringList& lines) {
    if (!handle) return true;
    Fm5TextHandle host(handle);
    return StringListToHostText(host, lines, CurrentCharConversion());
}

void WriteText(FMX5_Handle handle, const std::string& text) {
    if (!handle) return;
    Fm5TextHandle host(handle);
    StringToHostText(host, text, CurrentCharConversion());
}

} // namespace

void DoExternal(int32_t index, FMX5_Handle parameterHandle, FMX5_Handle resultHandle) {
    // Whatever a guard's jump back could skip lives out here: the lists and
    // the texts are freed on every path, the fault paths included.
    StringList parameters;
    StringList result;
    std::string guardName;
    std::string callUserString;
    std::string crashAnswer;

    const bool finished = RunWithCrashLog(
        [&] {
            ReadLines(parameterHandle, parameters);
            if (!PluginFunctions) {
                result.push_back(kNoFunctionsText);
            } else {
                result.push_back(kInvalidFunctionText);
                if (const stcPluginFunction5* function = FunctionByIndex(index)) {
                    guardName = GuardName(*function);
                    callUserString = "Do External Function: " + guardName;
                    clsPluginFunctions& functions = *PluginFunctions;
                    // Only the handler's own frames lie inside this guard.
                    const bool returned = RunWithCrashLog(
                        [&] { function->handler(functions, parameters, result); }, callUserString);
                    if (!returned) {
                        crashAnswer =
                            std::string("ERROR: DoExternal: Crash Log Generated for function: ") +
                            guardName + ": " + CrashLogPathText();
                        result.clear();
                        result.push_back(crashAnswer);
                    }
                }
            }
            if (!WriteLines(resultHandle, result)) WriteText(resultHandle, kMemoryErrorText);
        },
        kOuterUserString);
    if (finished) return;

    // The failure lay outside the handlers: reading the parameters or writing
    // the answer. The answer is written under a guard of its own, so that a
    // host failing again ends in the message box instead of in the host.
    crashAnswer = "ERROR: DoExternal: Crash Log Generated: " + CrashLogPathText();
    os::FaultRecord fault;
    if (os::RunGuarded([&] { WriteText(resultHandle, crashAnswer); }, fault)) return;
    try {
        os::ShowMessage(
            std::string(kPluginName) +
            " caught an error in the DoExternal Function \nA Crash Log File was created: \n" +
            CrashLogPathText());
    } catch (...) {
        // Nothing further can be told; the host must not see the failure.
    }
}
