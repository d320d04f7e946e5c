// The nine file functions of CorvestaFM5: the shared file workers with this
// build's names ("File-Copy") and rename text, called with the parameter lines
// of the old-style call, and the database path read from the older host's
// record of the named database.
#include "hostbridge5/Plugin_funcs5.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "files/Plugin_filefunc.h"
#include "platform/fmx/HostServices5.h"

#include <string>

namespace {

using Worker = std::string (*)(const FileFunctionForm& form, clsMultiVar& parms);

void Answer(StringList& result, const std::string& answer) {
    result.clear();
    result.push_back(answer);
}

// Every line through the parameter syntax, a repeated name refused; a text
// that does not parse is the answer, and the worker is not called.
std::string Parsed(const char* handler, const char* function, Worker worker,
                   const StringList& parameters) {
    clsMultiVar set;
    const std::string error = ParseVariables(set, parameters, true);
    if (error.empty()) return worker(kHyphenFileForm, set);
    clsDebugObject dbg(handler);
    const std::string answer =
        std::string("ERROR: File-") + function + ": Error parsing parameters: " + error;
    dbg.Log("Function Result: " + answer);
    return answer;
}

// A first line without "=" is the path itself: handed to the worker as the
// named parameter's text exactly as it stands (untrimmed, unquoted, not typed
// by the parameter syntax), so that an empty or blank line fails in the path
// model's own words. Further lines are then ignored.
std::string LoneOrParsed(const char* handler, const char* function, const char* parameter,
                         Worker worker, const StringList& parameters) {
    const std::string first = parameters.empty() ? std::string() : parameters.front();
    if (first.find('=') != std::string::npos) return Parsed(handler, function, worker, parameters);
    clsMultiVar set;
    clsSingleVar& value = set.Vars.emplace_back();
    value.type = VarString;
    value.name = parameter;
    value.value = first;
    return worker(kHyphenFileForm, set);
}

} // namespace

void clsPluginFunctions::DoFileCopy(const StringList& parameters, StringList& result) {
    Answer(result, Parsed("DoFileCopy", "Copy", ::DoFileCopy, parameters));
}

void clsPluginFunctions::DoFileMove(const StringList& parameters, StringList& result) {
    Answer(result, Parsed("DoFileMove", "Move", ::DoFileMove, parameters));
}

void clsPluginFunctions::DoFileRename(const StringList& parameters, StringList& result) {
    Answer(result, Parsed("DoFileRename", "Rename", ::DoFileRename, parameters));
}

void clsPluginFunctions::DoFileCreateFolder(const StringList& parameters, StringList& result) {
    Answer(result, LoneOrParsed("DoFileCreateFolder", "CreateFolder", "folder",
                                ::DoFileCreateFolder, parameters));
}

void clsPluginFunctions::DoFileDelete(const StringList& parameters, StringList& result) {
    Answer(result, LoneOrParsed("DoFileDelete", "Delete", "file", ::DoFileDelete, parameters));
}

void clsPluginFunctions::DoFileExists(const StringList& parameters, StringList& result) {
    Answer(result, LoneOrParsed("DoFileExists", "Exists", "file", ::DoFileExists, parameters));
}

void clsPluginFunctions::DoFileSize(const StringList& parameters, StringList& result) {
    Answer(result, LoneOrParsed("DoFileSize", "Size", "file", ::DoFileSize, parameters));
}

void clsPluginFunctions::DoFileGetPathToFM(StringList& result) {
    Answer(result, ::DoFileGetPathToFM());
}

// The older host names no current database: the call names one, and the
// answer is the path the host keeps in its record of it, as it stands (not
// parsed, not tested, not cut to its folder), when it is a local path.
void clsPluginFunctions::DoFileGetPathToDB(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoFileGetPathToDB");
    const std::string prefix = "ERROR: File-GetPathToDB: ";
    const std::string name = parameters.empty() ? std::string() : Trim(parameters.front());
    std::string answer;
    if (name.empty()) {
        answer = prefix + "You must specify the name of the database.";
    } else {
        // A name too long for the host's name record is never handed to it
        // (FindDatabase answers none), so it reads as a database that is not
        // open: no open database can carry such a name. A lookup that throws
        // reads the same way.
        FMX5_Database database = nullptr;
        try {
            database = fmx5::FindDatabase(name);
        } catch (...) {
            database = nullptr;
        }
        if (!database) {
            answer = prefix + "Database \"" + name + "\" does not exist.";
        } else {
            const std::string path = fmx5::DatabasePath(database, fmx5::HostApiVersion());
            // A drive path ("C:\Data\Sales.fp5") or a share ("\\server\...").
            const bool local = path.size() <= 2 || path[1] == ':' || path.rfind("\\\\", 0) == 0;
            answer =
                local ? path : prefix + "Database \"" + name + "\" is not on the local hard drive.";
        }
    }
    dbg.Log("Function Result: " + answer);
    Answer(result, answer);
}
