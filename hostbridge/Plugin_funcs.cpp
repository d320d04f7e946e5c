/*
 * Registers the function-table rows served by PluginFunctionCallback or VersionCallback,
 * unregisters them at shutdown and serves their calls. Each call borrows the host's parameter
 * vector and copies parameters into a clsMultiVar under the row's parameter names. It then runs
 * the row's worker, DoDefineRealmXML or DoVersion, and stores the answer text in parameter 1's
 * locale. An exception anywhere becomes an error answer through AnswerFailure.
 */
#include "hostbridge/Plugin_funcs.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_functions.h"
#include "platform/fmx/Fmx.h"
#include "plugin/Plugin_version.h"
#include "plugin/Plugin_workers.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

// The functions this unit registers and serves: the table's rows with one of
// its two callbacks.
bool ServedHere(const stcPluginFunction& function) {
    // Rows with a null callback, such as Port, match neither, so they are neither registered nor
    // served here.
    return function.callback == PluginFunctionCallback || function.callback == VersionCallback;
}

// Read and cleared by NewBuffer, which both ReadFirstParameter and VersionCallback use.
bool g_failParameterBuffer = false;

std::unique_ptr<char[]> NewBuffer(uint64_t size) {
    if (g_failParameterBuffer) {
        g_failParameterBuffer = false;
        return nullptr;
    }
    // The nothrow form yields nullptr instead of throwing, so callers answer the row's no-memory
    // text rather than the catch-all exception answer.
    return std::unique_ptr<char[]>(new (std::nothrow) char[size]);
}

// The name the answer of a failed call carries.
std::string NameOf(int16_t id) {
    const stcPluginFunction* function = FunctionById(id);
    // An id missing from the table, or a row of another callback such as a file id, is named after
    // the callback instead.
    return function && ServedHere(*function) ? FunctionName(*function) : "PluginFunctionCallback";
}

// Stores `answer` as the call's result in the locale of parameter 1 (the
// system locale without parameters).
void StoreResult(const fmx::DataVect& parms, FMX_Data* result, const fmx::Text& text) {
    fmx::Locale locale(kFMX_LocaleSystem);
    if (parms.Size() > 0) locale.Assign(parms.At(0).GetLocale());
    fmx::Data::Borrow(result).SetAsText(text, locale, kFMX_DataText);
}

// Reads parameter 1 into `set` as `varName`, trimmed. False when its buffer
// could not be had.
bool ReadFirstParameter(const fmx::DataVect& parms, clsMultiVar& set, const char* varName) {
    const fmx::Text text = parms.AtAsText(0);
    // One byte more than the text's length leaves room for the terminating zero that Trim reads up
    // to; ISO 8859-1 takes one byte per character.
    const uint64_t size = uint64_t(text.GetSize()) + 1;
    std::unique_ptr<char[]> buffer = NewBuffer(size);
    if (!buffer) return false;
    text.GetBytes(buffer.get(), size, 0, kFMX_ToEnd, kFMX_EncodingISO8859_1);
    const std::string value = Trim(buffer.get());
    buffer.reset();
    AddVariable(set, varName, value, true);
    return true;
}

// What to do after a failure that escaped a worker or a host call: answer it
// as the function's result, if the host still takes one.
void AnswerFailure(const clsDebugObject* dbg, const FMX_DataVect* parms, FMX_Data* result,
                   const std::string& answer) {
    try {
        // dbg is null when constructing the debug object itself threw; the plain DebugLog is used
        // then.
        if (dbg)
            dbg->Log("Result: " + answer);
        else
            DebugLog("Result: " + answer);
        fmx::Text text;
        text.AssignWithLength(answer, kFMX_EncodingNative);
        StoreResult(fmx::DataVect::Borrow(parms), result, text);
    } catch (...) {
        // The host is failing too; nothing more can be told.
    }
}

} // namespace

// Each row is registered with its own callback, so Version reaches VersionCallback; on a refusal
// the rows already registered stay registered.
int32_t RegisterPluginFuncs(const clsDebugObject& scope) {
    const fmx::QuadChar pluginId(kPluginId);
    for (const stcPluginFunction& f : FunctionTable()) {
        if (!ServedHere(f)) continue;
        const std::string functionName = FunctionName(f);
        scope.Log("Adding " + functionName + " Function");
        fmx::Text name;
        name.Assign(("Cvst_" + functionName).c_str(), kFMX_EncodingNative);
        fmx::Text prototype;
        prototype.Assign((std::string("Cvst_") + f.prototype).c_str(), kFMX_EncodingNative);
        const int32_t status = fmx::ExprEnv::RegisterExternalFunction(
            pluginId, f.id, name, prototype, f.minParms, f.maxParms, kFunctionFlags, f.callback);
        if (status != 0) return status;
    }
    return 0;
}

void UnregisterPluginFuncs() {
    const fmx::QuadChar pluginId(kPluginId);
    for (const stcPluginFunction& f : FunctionTable()) {
        if (!ServedHere(f)) continue;
        try {
            fmx::ExprEnv::UnRegisterExternalFunction(pluginId, f.id);
        } catch (const std::exception&) {
            // Shutdown goes on whatever the host answers.
        }
    }
}

int32_t PluginFunctionCallback(int16_t functionId, const FMX_ExprEnv*, const FMX_DataVect* parmsIn,
                               FMX_Data* result) {
    std::unique_ptr<clsDebugObject> dbg;
    try {
        dbg = std::make_unique<clsDebugObject>("PluginFunctionCallback");
        const fmx::DataVect parms = fmx::DataVect::Borrow(parmsIn);
        fmx::Text text;
        clsMultiVar set;
        // Kept when the id is not in the table or its row has another callback: a Version or file
        // id arriving here gets this text.
        std::string answer = "ERROR: PluginFunctionCallback: Unknown Plugin Function.";
        bool textHoldsAnswer = false;
        const uint32_t count = parms.Size();
        const stcPluginFunction* row = FunctionById(functionId);
        if (row && row->callback != PluginFunctionCallback) row = nullptr;

        if (!row) {
            // The answer stays the unknown function's.
        } else if (count < static_cast<uint32_t>(row->minParms)) {
            answer = "ERROR: " + FunctionName(*row) + ": Incorrect number of parameters.";
        } else if (row->parms == Parms::Lines) {
            StringList input, output;
            if (!TextToStringList(parms.AtAsText(0), input)) {
                answer = NoMemoryText(*row);
            } else {
                DoDefineRealmXML(input, output);
                StringListToText(output, text);
                textHoldsAnswer = true;
            }
        } else if (row->parms != Parms::None && count > 0 &&
                   !ReadFirstParameter(parms, set, ParameterNames(*row).at(0).c_str())) {
            answer = NoMemoryText(*row);
        } else {
            answer = row->worker(set);
        }

        if (!textHoldsAnswer) text.AssignWithLength(answer, kFMX_EncodingNative);
        StoreResult(parms, result, text);
        if (!textHoldsAnswer) dbg->Log("Result: " + answer);
    } catch (...) {
        // Nothing may reach the host: the failure becomes the function's answer.
        AnswerFailure(dbg.get(), parmsIn, result,
                      "ERROR: " + NameOf(functionId) + ": " + CurrentExceptionText());
    }
    return 0;
}

// Every parameter is kept, as var0, var1 and so on, though DoVersion(clsMultiVar&) reads only
// var0.
int32_t VersionCallback(int16_t, const FMX_ExprEnv*, const FMX_DataVect* parmsIn,
                        FMX_Data* result) {
    std::unique_ptr<clsDebugObject> dbg;
    try {
        dbg = std::make_unique<clsDebugObject>("VersionCallback");
        const fmx::DataVect parms = fmx::DataVect::Borrow(parmsIn);
        fmx::Text text;
        clsMultiVar set;
        const uint32_t count = parms.Size();
        if (count > 0) {
            // One buffer sized for the longest text serves all parameters: with "debug" and "x" it
            // holds 6 bytes, and each copy rewrites it from the start.
            uint64_t longest = 0;
            for (uint32_t i = 0; i < count; ++i)
                longest = std::max<uint64_t>(longest, parms.AtAsText(i).GetSize());
            // Without a buffer no parameter is added: the answer is the version text.
            if (std::unique_ptr<char[]> buffer = NewBuffer(longest + 1)) {
                for (uint32_t i = 0; i < count; ++i) {
                    parms.AtAsText(i).GetBytes(buffer.get(), longest + 1, 0, kFMX_ToEnd,
                                               kFMX_EncodingISO8859_1);
                    AddVariable(set, "var" + std::to_string(i), Trim(buffer.get()), true);
                }
            }
        }
        const std::string answer = DoVersion(set);
        text.AssignWithLength(answer, kFMX_EncodingNative);
        StoreResult(parms, result, text);
        dbg->Log("Result: " + answer);
    } catch (...) {
        AnswerFailure(dbg.get(), parmsIn, result, "ERROR: Version: " + CurrentExceptionText());
    }
    return 0;
}

// Only the very next NewBuffer call fails, whichever callback makes it; later ones allocate
// normally.
void FailNextParameterBuffer() {
    g_failParameterBuffer = true;
}
