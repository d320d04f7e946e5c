// Registration of the File_* functions with the host and the two ways their
// calls arrive: the registered callback (ids 200 to 210) and the old-style
// function index, both for the file rows of the function table
// (hostbridge/Plugin_functions.h); the host's answer to the database path.
#include "hostbridge/Plugin_filefunc_fm7.h"

#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_funcs.h"
#include "hostbridge/Plugin_functions.h"
#include "hostbridge/Plugin_globals.h"
#include "plugin/Plugin_version.h"

#include <memory>
#include <new>

namespace {

constexpr int16_t kFirstFileId = 200;

uint32_t g_mask = 0;

bool IsFileFunction(const stcPluginFunction& function) {
    return function.callback == FileFuncCallback;
}

// Bit (id - 200) of the mask enables a file function.
bool Enabled(const stcPluginFunction& function) {
    return (g_mask >> (function.id - kFirstFileId)) & 1u;
}

fmx::QuadChar PluginId() {
    return fmx::QuadChar(kPluginId[0], kPluginId[1], kPluginId[2], kPluginId[3]);
}

// Removes the characters up to and including the blank (codes 0 to 32) from
// both ends.
std::string TrimControls(const char* bytes, size_t length) {
    size_t from = 0, to = length;
    while (from < to && static_cast<unsigned char>(bytes[from]) <= 32)
        ++from;
    while (to > from && static_cast<unsigned char>(bytes[to - 1]) <= 32)
        --to;
    return std::string(bytes + from, to - from);
}

// Adds text parameter `index` to the set under `name`. Raises std::bad_alloc
// when its bytes cannot be held.
void AddTextParameter(const fmx::DataVect& parms, uint32_t index, const char* name,
                      clsMultiVar& set) {
    const fmx::Text text = parms.AtAsText(index);
    const uint64_t size = uint64_t(text.GetSize()) + 1;
    std::unique_ptr<char[]> buffer(new char[size]);
    text.GetBytes(buffer.get(), size, 0, kFMX_ToEnd, kFMX_EncodingISO8859_1);
    // One byte a character: every byte up to the size is the text's own.
    AddVariable(set, name, TrimControls(buffer.get(), size - 1), true);
}

} // namespace

DatabasePathSource::Answer HostDatabasePath::CurrentDatabasePath(std::string& firstLine) {
    firstLine.clear();
    if (!FMPCallBlock || !FMPCallBlock->currentEnv) return Answer::Failed;
    fmx::ExprEnv env;
    if (FMPCallBlock->currentEnv(env.get()) != 0) return Answer::Failed;
    fmx::Text expression;
    expression.Assign("Get(FilePath)", kFMX_EncodingNative);
    fmx::Data result;
    if (env.Evaluate(expression, result) != 0) return Answer::Failed;
    StringList lines;
    if (!TextToStringList(result.GetAsText(), lines)) throw std::bad_alloc();
    if (lines.empty()) return Answer::NoLine;
    firstLine = lines.front();
    return Answer::Path;
}

void SetFileFuncMask(uint32_t mask) {
    g_mask = mask;
}

int16_t RegisterFileFuncs() {
    clsDebugObject dbg("RegisterFileFuncs");
    const fmx::QuadChar pluginId = PluginId();
    fmx::Text name, prototype;
    int32_t err = 0;
    for (const stcPluginFunction& f : FunctionTable()) {
        if (!IsFileFunction(f) || !Enabled(f)) continue;
        const std::string functionName = FunctionName(f);
        dbg.Log("Adding " + functionName + " Function");
        // After a refusal the rest are only logged; what was registered stays.
        if (err != 0) continue;
        name.Assign(("Cvst_" + functionName).c_str(), kFMX_EncodingNative);
        prototype.Assign((std::string("Cvst_") + f.prototype).c_str(), kFMX_EncodingNative);
        err = fmx::ExprEnv::RegisterExternalFunction(pluginId, f.id, name, prototype, f.minParms,
                                                     f.maxParms, kFunctionFlags, FileFuncCallback);
    }
    return static_cast<int16_t>(err);
}

void UnregisterFileFuncs() {
    const fmx::QuadChar pluginId = PluginId();
    for (const stcPluginFunction& f : FunctionTable()) {
        if (!IsFileFunction(f)) continue;
        try {
            fmx::ExprEnv::UnRegisterExternalFunction(pluginId, f.id);
        } catch (const std::exception&) {
            // Shutdown goes on whatever the host answers.
        }
    }
}

int32_t FileFuncCallback(int16_t functionId, const FMX_ExprEnv*, const FMX_DataVect* parmsIn,
                         FMX_Data* result) {
    std::unique_ptr<clsDebugObject> dbg;
    const stcPluginFunction* row = FunctionById(functionId);
    if (row && !IsFileFunction(*row)) row = nullptr;
    std::string answer = "ERROR: FileFuncCallback: Unknown File Function.";
    try {
        dbg = std::make_unique<clsDebugObject>("FileFuncCallback");
        const fmx::DataVect parms = fmx::DataVect::Borrow(parmsIn);
        fmx::Locale locale(kFMX_LocaleSystem);
        fmx::Text text;
        clsMultiVar set;
        if (row && Enabled(*row)) {
            const uint32_t count = parms.Size();
            if (count < static_cast<uint32_t>(row->minParms)) {
                answer = "ERROR: " + FunctionName(*row) + ": Incorrect number of parameters.";
            } else {
                bool haveParms = true;
                // File_Export's texts follow its container.
                const uint32_t first = row->parms == Parms::Export ? 1 : 0;
                const std::vector<std::string> names = ParameterNames(*row);
                try {
                    for (uint32_t i = 0; i < names.size() && first + i < count; ++i)
                        AddTextParameter(parms, first + i, names[i].c_str(), set);
                } catch (const std::bad_alloc&) {
                    answer = NoMemoryText(*row);
                    haveParms = false;
                }
                if (haveParms) {
                    if (row->parms == Parms::Import) {
                        fmx::BinaryData container;
                        answer = DoFileImport(set, container);
                        if (answer.empty()) {
                            fmx::Data::Borrow(result).SetBinaryData(container, true);
                            return 0;
                        }
                    } else if (row->parms == Parms::Export) {
                        answer = DoFileExport(parms.AtAsBinaryData(0), set);
                    } else {
                        answer = row->worker(set);
                    }
                }
            }
        }
        if (parms.Size() > 0) locale.Assign(parms.At(0).GetLocale());
        text.AssignWithLength(answer, kFMX_EncodingNative);
        fmx::Data::Borrow(result).SetAsText(text, locale, kFMX_DataText);
        dbg->Log("Result: " + answer);
    } catch (...) {
        // Nothing may reach the host: the failure becomes the function's answer.
        const std::string name = row ? FunctionName(*row) : "FileFuncCallback";
        answer = "ERROR: " + name + ": Caught exception: " + CurrentExceptionText();
        try {
            if (dbg) dbg->Log("Result: " + answer);
            fmx::Text failure;
            failure.AssignWithLength(answer, kFMX_EncodingNative);
            fmx::Data::Borrow(result).SetAsText(failure, fmx::Locale(kFMX_LocaleSystem),
                                                kFMX_DataText);
        } catch (...) {
            // The host is failing too; nothing more can be told.
        }
    }
    return 0;
}

bool DoOldStyleFileFunc(uint32_t firstIndex, uint32_t functionIndex, StringList& parameters,
                        StringList& result) {
    clsDebugObject dbg("DoOldStyleFileFunc");
    clsMultiVar set;
    // The enabled file functions with an old-style form take consecutive
    // indexes in table order (export and import have none).
    const stcPluginFunction* row = nullptr;
    uint32_t index = firstIndex;
    for (const stcPluginFunction& f : FunctionTable()) {
        if (!IsFileFunction(f) || f.index < 0 || !Enabled(f)) continue;
        if (index == functionIndex) {
            row = &f;
            break;
        }
        ++index;
    }
    if (!row) return false;

    std::string answer;
    const std::vector<std::string> names = ParameterNames(*row);
    if (names.empty()) {
        answer = row->worker(set);
    } else {
        const std::string first = parameters.empty() ? std::string() : parameters.front();
        std::string error;
        // With one parameter, a first line without "=" is its whole value;
        // the rest of the lines are ignored.
        if (names.size() == 1 && first.find('=') == std::string::npos)
            AddVariable(set, names[0], first, true);
        else
            error = ParseVariables(set, parameters, true);
        answer = error.empty()
                     ? row->worker(set)
                     : "ERROR: " + FunctionName(*row) + ": Error parsing parameters: " + error;
    }
    result.clear();
    result.push_back(answer);
    dbg.Log("Result: " + answer);
    return true;
}
