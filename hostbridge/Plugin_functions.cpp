/*
 * Holds the function table the host-facing units read, one row per function tying its caption and
 * old-style index to its id, prototype, parameter counts, callback, parameter kind, parameter
 * names, worker and optional no-memory text. Lookups find rows by id or old-style index, and names
 * are derived from the prototype and parameter-name strings. The Server and File templates adapt
 * the shared workers to the one-argument worker form by supplying the server context or the
 * underscore file form. The exported FMPluginStrings table is built from the same rows at compile
 * time.
 */
#include "hostbridge/Plugin_functions.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "files/Plugin_filefunc.h"
#include "hostbridge/Plugin_cfgdlg_fm7.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "hostbridge/Plugin_funcs.h"
#include "hostbridge/Plugin_globals.h"
#include "plugin/Plugin_exports.h"
#include "plugin/Plugin_version.h"
#include "plugin/Plugin_workers.h"

#include <sstream>

namespace {

// The shared workers with this file's context and wording.
template <std::string (*W)(const stcServerContext&, clsMultiVar&)>
std::string Server(clsMultiVar& parameters) {
    // ServerContext() is called on each call, not when the table is built.
    return W(ServerContext(), parameters);
}
template <std::string (*W)(const stcServerContext&)> std::string Server(clsMultiVar&) {
    return W(ServerContext());
}
template <std::string (*W)(const FileFunctionForm&, clsMultiVar&)>
std::string File(clsMultiVar& parameters) {
    return W(kUnderscoreFileForm, parameters);
}
// A HostDatabasePath made per call asks the host for Get(FilePath) in the calling calculation's
// environment.
std::string FileGetPathToDB(clsMultiVar&) {
    HostDatabasePath host;
    return DoFileGetPathToDB(kUnderscoreFileForm, host);
}
std::string FileGetPathToFM(clsMultiVar&) {
    return DoFileGetPathToFM();
}

constexpr FMX_ExternalFunction kServer = PluginFunctionCallback;
constexpr FMX_ExternalFunction kFile = FileFuncCallback;

// Name, index; id, prototype, parameter counts, callback; parameters; worker;
// the answer when the parameter bytes cannot be held. "Could nto" is kept as
// spelled on purpose: users and their scripts see these answers as they are.
constexpr stcPluginFunction kFunctions[] = {
    {"Cvst-DefineRealmXML", 0, 0, "DefineRealmXML( xml )", 1, 1, kServer, Parms::Lines, "", nullptr,
     nullptr},
    {"Cvst-DeleteRealm", 1, 1, "DeleteRealm( realm )", 1, 1, kServer, Parms::Text, "realm",
     Server<DoDeleteRealm>, nullptr},
    {"Cvst-File-Copy", 2, 200, "File_Copy( src ; dest )", 2, 2, kFile, Parms::Paths, "src dest",
     File<DoFileCopy>, nullptr},
    {"Cvst-File-CreateFolder", 3, 201, "File_CreateFolder( folder )", 1, 1, kFile, Parms::Paths,
     "folder", File<DoFileCreateFolder>,
     "ERROR: File_CreateFolder: Could nto allocate memory for parameters."},
    {"Cvst-File-Delete", 4, 202, "File_Delete( file )", 1, 1, kFile, Parms::Paths, "file",
     File<DoFileDelete>, "ERROR: File_Delete: Could nto allocate memory for parameters."},
    {"Cvst-File-Exists", 5, 203, "File_Exists( file )", 1, 1, kFile, Parms::Paths, "file",
     File<DoFileExists>, "ERROR: File_Exists: Could nto allocate memory for parameters."},
    {nullptr, -1, 204, "File_Export( container ; path ; filename )", 3, -1, kFile, Parms::Export,
     "path filename reqtype", nullptr,
     "ERROR: File_Export: Could nto allocate memory for parameters."},
    {"Cvst-File-GetPathToDB", 6, 205, "File_GetPathToDB", 0, 0, kFile, Parms::None, "",
     FileGetPathToDB, nullptr},
    {"Cvst-File-GetPathToFM", 7, 206, "File_GetPathToFM", 0, 0, kFile, Parms::None, "",
     FileGetPathToFM, nullptr},
    {nullptr, -1, 207, "File_Import( file )", 1, 1, kFile, Parms::Import, "file", nullptr,
     "ERROR: File_Import: Could nto allocate memory for parameters."},
    {"Cvst-File-Move", 8, 208, "File_Move( src ; dest )", 2, 2, kFile, Parms::Paths, "src dest",
     File<DoFileMove>, nullptr},
    {"Cvst-File-Rename", 9, 209, "File_Rename( file ; newname )", 2, 2, kFile, Parms::Paths,
     "file newname", File<DoFileRename>, nullptr},
    {"Cvst-File-Size", 10, 210, "File_Size( file )", 1, 1, kFile, Parms::Paths, "file",
     File<DoFileSize>, "ERROR: File_Size: Could nto allocate memory for parameters."},
    {"Cvst-GetFieldValue", 11, 2, "GetFieldValue( name )", 1, 1, kServer, Parms::Text, "name",
     Server<DoGetFieldValue>, nullptr},
    {"Cvst-Port", 12, -1, "Port", 0, 0, nullptr, Parms::Text, "port", Server<DoPort>, nullptr},
    {"Cvst-ReleaseClient", 14, 3, "ReleaseClient", 0, 0, kServer, Parms::None, "",
     Server<DoReleaseClient>, nullptr},
    {"Cvst-SetResultURL", 15, 4, "SetResultURL( url )", 1, 1, kServer, Parms::Text, "url",
     Server<DoSetResultURL>, nullptr},
    {"Cvst-StartServer", 16, 5, "StartServer{( port )}", 0, -1, kServer, Parms::Settings, "port",
     Server<DoStartServer>, nullptr},
    {"Cvst-StopServer", 17, 6, "StopServer", 0, 0, kServer, Parms::None, "", Server<DoStopServer>,
     nullptr},
    {"Cvst-Version", 18, 100, "Version", 0, -1, VersionCallback, Parms::Text, "var0", DoVersion,
     nullptr},
};
static_assert(OldStyleRowsDistinct(kFunctions));

// Passed to the shared DoVersion on every Version call.
const VersionForm kVersionForm = {
    .debugOnMode = DebugFile,
    .systemLine = "Mac OS X",
    .stampOn = "File DateTime Stamp: ",
    // Kept as spelled on purpose: users and their scripts see it as it is.
    .stampOff = "File DateTiem Stamp: ",
    .showConfiguration = ShowConfiguration,
    .ownMode = nullptr,
};

} // namespace

// The names of the old-style functions, which the host reads without init.
PLUGIN_EXPORT constinit const std::array<FMStringEntry, OldStyleCount(kFunctions) + 1>
    FMPluginStrings = MakeStringTable<OldStyleCount(kFunctions) + 1>({}, kFunctions);

// The span covers the static array, so it stays valid for the program's life; DoOldStyleFileFunc
// counts old-style indexes in this table order.
std::span<const stcPluginFunction> FunctionTable() {
    return kFunctions;
}

const stcPluginFunction* FunctionById(int16_t id) {
    // Port has id -1; rejecting negative ids first means FunctionById(-1) answers nullptr, not the
    // Port row.
    if (id < 0) return nullptr;
    for (const stcPluginFunction& f : kFunctions)
        if (f.id == id) return &f;
    return nullptr;
}

const stcPluginFunction* FunctionByIndex(uint32_t index) {
    // Rows with index -1 (File_Export, File_Import) never match, and gaps find nothing:
    // FunctionByIndex(13) is nullptr, since Port is 12 and ReleaseClient 14.
    for (const stcPluginFunction& f : kFunctions)
        if (f.index >= 0 && static_cast<uint32_t>(f.index) == index) return &f;
    return nullptr;
}

std::string FunctionName(const stcPluginFunction& function) {
    const std::string prototype = function.prototype;
    // The name ends at the first blank, "(" or "{": "File_Copy( src ; dest )" gives "File_Copy",
    // "StartServer{( port )}" gives "StartServer", and for "Port" find answers npos, so the whole
    // string is kept.
    return prototype.substr(0, prototype.find_first_of(" ({"));
}

std::vector<std::string> ParameterNames(const stcPluginFunction& function) {
    std::vector<std::string> names;
    // Splits on whitespace: "src dest" gives {"src", "dest"}, and "" gives an empty list.
    std::istringstream words(function.parmNames);
    for (std::string name; words >> name;)
        names.push_back(name);
    return names;
}

std::string NoMemoryText(const stcPluginFunction& function) {
    // Rows without their own text get the correctly spelled one, e.g. "ERROR: DeleteRealm: Could
    // not allocate memory for parameters."
    return function.noMemory
               ? function.noMemory
               : "ERROR: " + FunctionName(function) + ": Could not allocate memory for parameters.";
}

std::string DoVersion(clsMultiVar& parameters) {
    std::string mode;
    VarContainer::iterator var;
    // Only var0 matters: VersionCallback puts parameter 1 there and its trimmed upper-case form is
    // the mode; without parameters the mode is empty.
    if (parameters.FindVar("var0", var)) mode = AnsiUpperCase(Trim(var->ToString()));
    return DoVersion(kVersionForm, mode);
}
