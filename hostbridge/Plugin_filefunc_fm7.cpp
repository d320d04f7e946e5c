// Registration of the File_* functions with the host and the two ways their
// calls arrive: the registered callback (ids 200 to 210) and the old-style
// function index; the host's answer to the database path.
#include "hostbridge/Plugin_filefunc_fm7.h"

#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_chars_fm7.h"
#include "hostbridge/Plugin_funcs.h"
#include "hostbridge/Plugin_globals.h"

#include <memory>
#include <new>

namespace {

// Which parameters a function takes from the host, and how.
enum class Parms { None, Text1, Text2, Export };

struct FileFunction {
    int16_t id;
    const char* name;
    const char* prototype;
    int16_t minParms;
    int16_t maxParms; // -1: no upper limit
    Parms parms;
    const char* parmNames[3]; // the names the worker finds its text parameters under
    bool oldStyle;            // has an old-style index
    bool loneValue;           // old style: a first line without "=" is the whole value
    const char* noMemory;     // the answer when the parameter bytes cannot be held
};

// In id order; bit (id - 200) of the mask enables a row.
const FileFunction kFileFunctions[] = {
    {200,
     "File_Copy",
     "File_Copy( src ; dest )",
     2,
     2,
     Parms::Text2,
     {"src", "dest"},
     true,
     false,
     "ERROR: File_Copy: Could not allocate memory for parameters."},
    {201,
     "File_CreateFolder",
     "File_CreateFolder( folder )",
     1,
     1,
     Parms::Text1,
     {"folder"},
     true,
     true,
     "ERROR: File_CreateFolder: Could nto allocate memory for parameters."},
    {202,
     "File_Delete",
     "File_Delete( file )",
     1,
     1,
     Parms::Text1,
     {"file"},
     true,
     true,
     "ERROR: File_Delete: Could nto allocate memory for parameters."},
    {203,
     "File_Exists",
     "File_Exists( file )",
     1,
     1,
     Parms::Text1,
     {"file"},
     true,
     true,
     "ERROR: File_Exists: Could nto allocate memory for parameters."},
    {204,
     "File_Export",
     "File_Export( container ; path ; filename )",
     3,
     -1,
     Parms::Export,
     {"path", "filename", "reqtype"},
     false,
     false,
     "ERROR: File_Export: Could nto allocate memory for parameters."},
    {205, "File_GetPathToDB", "File_GetPathToDB", 0, 0, Parms::None, {}, true, false, nullptr},
    {206, "File_GetPathToFM", "File_GetPathToFM", 0, 0, Parms::None, {}, true, false, nullptr},
    {207,
     "File_Import",
     "File_Import( file )",
     1,
     1,
     Parms::Text1,
     {"file"},
     false,
     false,
     "ERROR: File_Import: Could nto allocate memory for parameters."},
    {208,
     "File_Move",
     "File_Move( src ; dest )",
     2,
     2,
     Parms::Text2,
     {"src", "dest"},
     true,
     false,
     "ERROR: File_Move: Could not allocate memory for parameters."},
    {209,
     "File_Rename",
     "File_Rename( file ; newname )",
     2,
     2,
     Parms::Text2,
     {"file", "newname"},
     true,
     false,
     "ERROR: File_Rename: Could not allocate memory for parameters."},
    {210,
     "File_Size",
     "File_Size( file )",
     1,
     1,
     Parms::Text1,
     {"file"},
     true,
     true,
     "ERROR: File_Size: Could nto allocate memory for parameters."},
};

uint32_t g_mask = 0;

bool Enabled(const FileFunction& f) {
    return (g_mask >> (f.id - 200)) & 1u;
}

const FileFunction* FindById(int16_t id) {
    for (const FileFunction& f : kFileFunctions)
        if (f.id == id) return &f;
    return nullptr;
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

std::string CallWorker(int16_t id, clsMultiVar& set) {
    const FileFunctionForm& form = kUnderscoreFileForm;
    HostDatabasePath host;
    switch (id) {
    case 200:
        return DoFileCopy(form, set);
    case 201:
        return DoFileCreateFolder(form, set);
    case 202:
        return DoFileDelete(form, set);
    case 203:
        return DoFileExists(form, set);
    case 205:
        return DoFileGetPathToDB(form, host);
    case 206:
        return DoFileGetPathToFM();
    case 208:
        return DoFileMove(form, set);
    case 209:
        return DoFileRename(form, set);
    case 210:
        return DoFileSize(form, set);
    default:
        return "ERROR: FileFuncCallback: Unknown File Function.";
    }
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
    for (const FileFunction& f : kFileFunctions) {
        if (!Enabled(f)) continue;
        dbg.Log(std::string("Adding ") + f.name + " Function");
        // After a refusal the rest are only logged; what was registered stays.
        if (err != 0) continue;
        name.Assign((std::string("Cvst_") + f.name).c_str(), kFMX_EncodingNative);
        prototype.Assign((std::string("Cvst_") + f.prototype).c_str(), kFMX_EncodingNative);
        err = fmx::ExprEnv::RegisterExternalFunction(pluginId, f.id, name, prototype, f.minParms,
                                                     f.maxParms, kFunctionFlags, FileFuncCallback);
    }
    return static_cast<int16_t>(err);
}

void UnregisterFileFuncs() {
    const fmx::QuadChar pluginId = PluginId();
    for (int16_t id = 200; id <= 210; ++id) {
        try {
            fmx::ExprEnv::UnRegisterExternalFunction(pluginId, id);
        } catch (const std::exception&) {
            // Shutdown goes on whatever the host answers.
        }
    }
}

int32_t FileFuncCallback(int16_t functionId, const FMX_ExprEnv*, const FMX_DataVect* parmsIn,
                         FMX_Data* result) {
    std::unique_ptr<clsDebugObject> dbg;
    const FileFunction* row = FindById(functionId);
    std::string answer = "ERROR: FileFuncCallback: Unknown File Function.";
    try {
        dbg = std::make_unique<clsDebugObject>("FileFuncCallback");
        const fmx::DataVect parms = fmx::DataVect::Borrow(parmsIn);
        fmx::Locale locale(kFMX_LocaleSystem);
        fmx::Text text;
        clsMultiVar set;
        if (row && Enabled(*row)) {
            const uint32_t count = parms.Size();
            const bool counted = row->parms != Parms::None;
            if (counted && count < static_cast<uint32_t>(row->minParms)) {
                answer = std::string("ERROR: ") + row->name + ": Incorrect number of parameters.";
            } else {
                bool haveParms = true;
                try {
                    switch (row->parms) {
                    case Parms::None:
                        break;
                    case Parms::Text2:
                        AddTextParameter(parms, 1, row->parmNames[1], set);
                        [[fallthrough]];
                    case Parms::Text1:
                        AddTextParameter(parms, 0, row->parmNames[0], set);
                        break;
                    case Parms::Export:
                        AddTextParameter(parms, 1, row->parmNames[0], set);
                        AddTextParameter(parms, 2, row->parmNames[1], set);
                        if (count >= 4) AddTextParameter(parms, 3, row->parmNames[2], set);
                        break;
                    }
                } catch (const std::bad_alloc&) {
                    answer = row->noMemory;
                    haveParms = false;
                }
                if (haveParms) {
                    if (functionId == 207) {
                        fmx::BinaryData container;
                        answer = DoFileImport(set, container);
                        if (answer.empty()) {
                            fmx::Data::Borrow(result).SetBinaryData(container, true);
                            return 0;
                        }
                    } else if (functionId == 204) {
                        answer = DoFileExport(parms.AtAsBinaryData(0), set);
                    } else {
                        answer = CallWorker(functionId, set);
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
        const std::string name = row ? row->name : "FileFuncCallback";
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
    // Export and import have no old-style form; the order is fixed.
    static const int16_t kOrder[] = {200, 201, 202, 203, 205, 206, 208, 209, 210};
    const FileFunction* row = nullptr;
    uint32_t index = firstIndex;
    for (int16_t id : kOrder) {
        const FileFunction* f = FindById(id);
        if (!Enabled(*f)) continue;
        if (index == functionIndex) {
            row = f;
            break;
        }
        ++index;
    }
    if (!row) return false;

    std::string answer;
    if (row->parms == Parms::None) {
        answer = CallWorker(row->id, set);
    } else {
        const std::string first = parameters.empty() ? std::string() : parameters.front();
        std::string error;
        if (row->loneValue && first.find('=') == std::string::npos)
            AddVariable(set, row->parmNames[0], first, true); // the rest of the lines are ignored
        else
            error = ParseVariables(set, parameters, true);
        answer = error.empty()
                     ? CallWorker(row->id, set)
                     : std::string("ERROR: ") + row->name + ": Error parsing parameters: " + error;
    }
    result.clear();
    result.push_back(answer);
    dbg.Log("Result: " + answer);
    return true;
}
