// A plain dispatcher for the server, realm, field and Version handlers, with
// one crash guard around the call, and file handlers that answer that they
// are not available.
#include "legacy/Plugin_external5.h"

#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "legacy/Plugin_chars5.h"
#include "legacy/Plugin_funcs5.h"

namespace {

// Only the listed indices reach a handler; any other index leaves result as it stood, which
// DoExternal has preloaded with the invalid-function error.
void Dispatch(int32_t index, const StringList& parameters, StringList& result) {
    // The caller must have checked PluginFunctions for null; DoExternal does so before
    // dispatching.
    clsPluginFunctions& f = *PluginFunctions;
    switch (index) {
    case 0: return f.DoDefineRealmXML(parameters, result);
    case 1: return f.DoDeleteRealm(parameters, result);
    case 11: return f.DoGetFieldValue(parameters, result);
    case 12: return f.DoPort(parameters, result);
    case 14: return f.DoReleaseClient(result);
    case 15: return f.DoSetResultURL(parameters, result);
    case 16: return f.DoStartServer(parameters, result);
    case 17: return f.DoStopServer(result);
    case 18: return f.DoVersion(parameters, result);
    default: break;
    }
}

} // namespace

// Reads the parameters, dispatches and writes the result list to the host handle inside one crash
// guard; when the guarded work does not finish, the result handle instead gets the crash log's
// path.
void DoExternal(int32_t index, FMX5_Handle parameterHandle, FMX5_Handle resultHandle) {
    StringList parameters;
    StringList result;
    const bool finished = RunWithCrashLog(
        [&] {
            HostTextToStringList(parameterHandle, parameters);
            if (!PluginFunctions) {
                result.push_back("ERROR: DoExternal: Plug-in Function Class is NULL.");
            } else {
                // Preloaded so that an unknown index, such as 5 or 13, answers this error; the
                // line stays unless the handler clears the list.
                result.push_back("ERROR: DoExternal: Invalid Plug-in Function");
                Dispatch(index, parameters, result);
            }
            // When the list cannot be written, a shorter error text is tried in the same handle.
            if (!StringListToHostText(resultHandle, result))
                StringToHostText(resultHandle, "ERROR: DoExternal: Memory Error.");
        },
        "DoExternal main try/__except");
    // Runs only when the guarded call did not finish, and writes over whatever the result handle
    // already held.
    if (!finished) StringToHostText(resultHandle, "ERROR: DoExternal: Crash Log Generated: " + CrashLogPath());
}

namespace {
// Clears first, so the one error line is the whole answer.
void NotAvailable(const char* name, StringList& result) {
    result.clear();
    result.push_back(std::string("ERROR: ") + name + ": not available in this build.");
}
} // namespace

// Each file handler ignores its parameters and names itself in the error, e.g. "ERROR: File-Copy:
// not available in this build."
void clsPluginFunctions::DoFileCopy(const StringList&, StringList& result) { NotAvailable("File-Copy", result); }
void clsPluginFunctions::DoFileCreateFolder(const StringList&, StringList& result) {
    NotAvailable("File-CreateFolder", result);
}
void clsPluginFunctions::DoFileDelete(const StringList&, StringList& result) { NotAvailable("File-Delete", result); }
void clsPluginFunctions::DoFileExists(const StringList&, StringList& result) { NotAvailable("File-Exists", result); }
void clsPluginFunctions::DoFileGetPathToDB(const StringList&, StringList& result) {
    NotAvailable("File-GetPathToDB", result);
}
void clsPluginFunctions::DoFileGetPathToFM(StringList& result) { NotAvailable("File-GetPathToFM", result); }
void clsPluginFunctions::DoFileMove(const StringList&, StringList& result) { NotAvailable("File-Move", result); }
void clsPluginFunctions::DoFileRename(const StringList&, StringList& result) { NotAvailable("File-Rename", result); }
void clsPluginFunctions::DoFileSize(const StringList&, StringList& result) { NotAvailable("File-Size", result); }
