/*
 * Holds the table of CorvestaFM5's functions and builds from it the exported string table the
 * older host reads. It also maps an index to its row for the dispatcher and derives each row's
 * crash-guard name. Each row's handler is a template wrapper that turns a member function, with or
 * without parameter lines, into the single Handler5 shape.
 */
#include "hostbridge5/Plugin_functions5.h"

#include "hostbridge5/Plugin_funcs5.h"
#include "plugin/Plugin_exports.h"
#include "plugin/Plugin_version.h"

#include <string_view>

namespace {

template <void (clsPluginFunctions::*Method)(const StringList&, StringList&)>
void Call(clsPluginFunctions& functions, const StringList& parameters, StringList& result) {
    (functions.*Method)(parameters, result);
}
// Chosen for members taking only the result, such as DoFileGetPathToFM; the parameter lines are
// accepted and dropped.
template <void (clsPluginFunctions::*Method)(StringList&)>
void Call(clsPluginFunctions& functions, const StringList&, StringList& result) {
    (functions.*Method)(result);
}

using F = clsPluginFunctions;

// Index 13 has no function.
constexpr stcPluginFunction5 kFunctions[] = {
    {"Cvst-DefineRealmXML", 0, Call<&F::DoDefineRealmXML>},
    {"Cvst-DeleteRealm", 1, Call<&F::DoDeleteRealm>},
    {"Cvst-File-Copy", 2, Call<&F::DoFileCopy>},
    {"Cvst-File-CreateFolder", 3, Call<&F::DoFileCreateFolder>},
    {"Cvst-File-Delete", 4, Call<&F::DoFileDelete>},
    {"Cvst-File-Exists", 5, Call<&F::DoFileExists>},
    {"Cvst-File-GetPathToDB", 6, Call<&F::DoFileGetPathToDB>},
    {"Cvst-File-GetPathToFM", 7, Call<&F::DoFileGetPathToFM>},
    {"Cvst-File-Move", 8, Call<&F::DoFileMove>},
    {"Cvst-File-Rename", 9, Call<&F::DoFileRename>},
    {"Cvst-File-Size", 10, Call<&F::DoFileSize>},
    {"Cvst-GetFieldValue", 11, Call<&F::DoGetFieldValue>},
    {"Cvst-Port", 12, Call<&F::DoPort>},
    {"Cvst-ReleaseClient", 14, Call<&F::DoReleaseClient>},
    {"Cvst-SetResultURL", 15, Call<&F::DoSetResultURL>},
    {"Cvst-StartServer", 16, Call<&F::DoStartServer>},
    {"Cvst-StopServer", 17, Call<&F::DoStopServer>},
    {"Cvst-Version", 18, Call<&F::DoVersion>},
};
// Fails the build when the table's rows are not distinct.
static_assert(OldStyleRowsDistinct(kFunctions));

// The older host asks no string query: it reads the plug-in's name,
// description and feature string from the string table too.
constexpr FMStringEntry kName = {128, kPluginName};
constexpr FMStringEntry kDescription = {
    129, "Corvesta 1.0.0 - A FileMaker Pro Plug-in that allows you to upload files from your web "
         "browser."};
constexpr FMStringEntry kFeatures = {131, "Mxru1YYYYnn"};
static_assert(std::string_view(kDescription.text).starts_with(kPluginName) &&
              std::string_view(kDescription.text).ends_with(kPluginDescription));
// Both checks fail the build when these texts stop matching the version constants.
static_assert(std::string_view(kFeatures.text).starts_with(kPluginId));

// Name, description and features, one entry for each old-style function, and one more.
constexpr size_t kStrings = 3 + OldStyleCount(kFunctions) + 1;

} // namespace

PLUGIN_EXPORT constinit const std::array<FMStringEntry, kStrings> FMPluginStrings =
    MakeStringTable<kStrings>({kName, kDescription, kFeatures}, kFunctions);

const stcPluginFunction5* FunctionByIndex(int32_t index) {
    for (const stcPluginFunction5& f : kFunctions)
        if (static_cast<uint32_t>(f.index) == static_cast<uint32_t>(index)) return &f;
    return nullptr;
}

std::string GuardName(const stcPluginFunction5& function) {
    // Drops the five-character prefix and then every hyphen: "Cvst-File-Copy" becomes "File-Copy",
    // then "FileCopy".
    std::string name = std::string(function.name).substr(5); // after "Cvst-"
    std::erase(name, '-');
    return name;
}
