/*
 * Implements the server-control workers. Each one first checks that it runs on the host thread,
 * then opens a debug scope and reads its parameters. It then works on the shared UploadServer and
 * the file's clsServerState, and returns its answer through Result, which logs it. The realm
 * workers load the realm file before they change anything, and they save only after the change
 * succeeds. The client workers act on the state's current client. Port and StartServer store
 * overrides in the state, and these outlast the call.
 */
#include "plugin/Plugin_workers.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/loop/ThreadCheck.h"
#include "plugin/Plugin_prefsbase.h"
#include "plugin/Plugin_server.h"

namespace {

constexpr int32_t kHighestPort = 65535;

// A text parameter, trimmed; false when it is missing or blank.
bool TextParameter(clsMultiVar& parameters, const char* name, std::string& value) {
    VarContainer::iterator var;
    if (!parameters.FindVar(name, var)) return false;
    // Trimmed before the test, so a parameter of only spaces counts as missing.
    value = Trim(var->ToString());
    return !value.empty();
}

// A number parameter (a text that is no number reads as 0); false when missing.
bool NumberParameter(clsMultiVar& parameters, const char* name, int32_t& value) {
    VarContainer::iterator var;
    if (!parameters.FindVar(name, var)) return false;
    // Set even when it reads 0; each caller decides whether 0 means anything.
    value = var->GetNumber();
    return true;
}

// Logs the answer through the worker's scope, as every worker does last.
std::string Result(const clsDebugObject& dbg, std::string answer) {
    dbg.Log("Function Result: " + answer);
    return answer;
}

// The workers share the plug-in state without a lock: a call from another
// thread is logged and answered with this error, and touches nothing.
bool OffHostThread(const char* worker) {
    // True off the host thread; each worker tests it before it builds its debug scope or touches
    // any state.
    return !evloop::HostThread().Check(worker);
}
std::string WrongThread(const char* function) {
    // Takes the public function name, such as "Port", while the check above gets the worker's
    // name, such as "DoPort".
    return std::string("ERROR: ") + function + ": Called off the host thread.";
}

// The server, made when missing; false when it could not be.
bool EnsureServer() {
    // Made on demand; when NewUploadServer fails, the pointer stays null and the next call tries
    // again.
    if (!UploadServer) UploadServer = NewUploadServer();
    return UploadServer != nullptr;
}

void SaveRealms(const clsDebugObject& dbg) {
    // A failed save is only logged; the calling worker still answers its success text.
    const std::string error = UploadServer->SaveRealmFile();
    if (!error.empty()) dbg.Log("Error Saving Realm File: " + error);
}

bool HasRootLine(const StringList& lines) {
    for (const std::string& line : lines)
        if (line.find("<Corvesta>") != std::string::npos) return true;
    return false;
}

} // namespace

void DoDefineRealmXML(StringList& input, StringList& output) {
    if (OffHostThread("DoDefineRealmXML")) {
        output.clear();
        output.push_back(WrongThread("DefineRealmXML"));
        return;
    }
    clsDebugObject dbg("DoDefineRealmXML");
    std::string answer;
    // The lines may hold realm passwords: they are never logged.
    if (!HasRootLine(input)) {
        // The caller's list is changed in place: {"<realm/>"} becomes {"<Corvesta>", "<realm/>",
        // "</Corvesta>"}.
        input.insert(input.begin(), "<Corvesta>");
        input.push_back("</Corvesta>");
    }
    // A missing server is made here, so realms can be defined before any start.
    if (!EnsureServer()) {
        answer = "ERROR: DefineRealmXML: Could not allocate memory for the Upload Server.";
    } else if (const std::string loadError = UploadServer->LoadRealmFile(); !loadError.empty()) {
        // Saving on top of a list that did not load would rewrite the file
        // without the realms it could not read.
        answer = "ERROR: DefineRealmXML: " + loadError;
    } else if (const std::string error = UploadServer->LoadRealmStrings(input); !error.empty()) {
        answer = "ERROR: DefineRealmXML: " + error;
    } else {
        answer = "Realm XML Loaded.";
        SaveRealms(dbg);
    }
    // Cleared only at the end, so the output holds exactly one line, the answer, whatever it held
    // before.
    output.clear();
    output.push_back(Result(dbg, answer));
}

std::string DoDeleteRealm(const stcServerContext& context, clsMultiVar& parameters) {
    if (OffHostThread("DoDeleteRealm")) return WrongThread("DeleteRealm");
    clsDebugObject dbg("DoDeleteRealm");
    std::string realm;
    // The name is checked first, so a blank realm is refused without making a server.
    if (!TextParameter(parameters, "realm", realm))
        return Result(dbg, context.form.deleteRealmNoName);
    if (!EnsureServer()) return Result(dbg, context.form.deleteRealmNoServer);
    // As for DefineRealmXML: no save after a failed load.
    if (const std::string loadError = UploadServer->LoadRealmFile(); !loadError.empty())
        return Result(dbg, "ERROR: DeleteRealm: " + loadError);
    if (const std::string error = UploadServer->DeleteRealm(realm); !error.empty())
        return Result(dbg, "ERROR: DeleteRealm: " + error);
    SaveRealms(dbg);
    return Result(dbg, "Realm Deleted.");
}

std::string DoGetFieldValue(const stcServerContext& context, clsMultiVar& parameters) {
    if (OffHostThread("DoGetFieldValue")) return WrongThread("GetFieldValue");
    clsDebugObject dbg("DoGetFieldValue");
    std::string name;
    if (!TextParameter(parameters, "name", name))
        return Result(dbg, context.form.getFieldValueNoName);
    if (!context.state)
        return Result(dbg, "ERROR: GetFieldValue: Plug-in Variables Class is NULL.");
    // A copy of the shared pointer keeps the client alive for this call, whatever happens to the
    // state's pointer.
    const std::shared_ptr<clsUploadClient> client = context.state->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: GetFieldValue: There is no client connected.");
    // Every "[*BR*]" marker in the value becomes a carriage return.
    return Result(dbg, ReplaceAll(client->GetFieldValue(name), "[*BR*]", "\r"));
}

std::string DoPort(const stcServerContext& context, clsMultiVar& parameters) {
    if (OffHostThread("DoPort")) return WrongThread("Port");
    clsDebugObject dbg("DoPort");
    // Read before the state check, so a call without a port is answered as Missing even while the
    // state is null.
    const stcPortRequest request = context.form.readPort(parameters);
    if (request.kind == stcPortRequest::Kind::Missing)
        return Result(dbg, "ERROR: Port: You must specify the port ('port' parameter).");
    if (!context.state) return Result(dbg, "ERROR: Port: Plug-in Variables Class is NULL.");
    // The server is made even though only an override is stored, because the running check below
    // needs it.
    if (!EnsureServer()) return Result(dbg, context.form.portNoServer);
    if (UploadServer->IsRunning())
        return Result(dbg, "ERROR: Port: You cannot change the port when the server is running. "
                           "Stop the server and try "
                           "again.");
    // Missing has already returned. OutOfRange stores nothing, so the previous override stays, and
    // `default` is the Set case.
    switch (request.kind) {
    case stcPortRequest::Kind::Clear:
        context.state->m_iPortOverride = -1;
        return Result(dbg, context.form.portCleared);
    case stcPortRequest::Kind::OutOfRange:
        return Result(dbg, "ERROR: Port: Port is invalid: " + std::to_string(request.port));
    default:
        context.state->m_iPortOverride = request.port;
        return Result(dbg, "Port set to " + std::to_string(request.port));
    }
}

std::string DoReleaseClient(const stcServerContext& context) {
    if (OffHostThread("DoReleaseClient")) return WrongThread("ReleaseClient");
    clsDebugObject dbg("DoReleaseClient");
    if (!context.state)
        return Result(dbg, "ERROR: ReleaseClient: Plug-in Variables Class is NULL.");
    const std::shared_ptr<clsUploadClient> client = context.state->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: ReleaseClient: There is no client connected.");
    // A client whose browser has gone answers nothing; it is released all the same.
    client->SendResult();
    // Emptying the slot lets the next idle step hand over the next queued upload.
    context.state->m_CurrentClient.reset();
    return Result(dbg, "Client Released.");
}

std::string DoSetResultURL(const stcServerContext& context, clsMultiVar& parameters) {
    if (OffHostThread("DoSetResultURL")) return WrongThread("SetResultURL");
    clsDebugObject dbg("DoSetResultURL");
    std::string url;
    if (!TextParameter(parameters, "url", url)) return Result(dbg, context.form.setResultURLNoURL);
    if (!context.state) return Result(dbg, "ERROR: SetResultURL: Plug-in Variables Class is NULL.");
    const std::shared_ptr<clsUploadClient> client = context.state->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: SetResultURL: There is no client connected.");
    client->SetResultURL(url);
    return Result(dbg, "New Result URL set to: " + url);
}

std::string DoStartServer(const stcServerContext& context, clsMultiVar& parameters) {
    if (OffHostThread("DoStartServer")) return WrongThread("StartServer");
    clsDebugObject dbg("DoStartServer");
    clsServerState* const state = context.state;
    if (!state) return Result(dbg, "ERROR: StartServer: Plug-in Variables Class is NULL.");
    int32_t given = 0;
    // A missing port, or one of 0 or below, leaves the override as it was. A valid one is stored
    // before any other check, so it stays even if this start then fails.
    if (NumberParameter(parameters, "port", given) && given > 0) {
        // A TCP port has 16 bits: a larger number is refused, not wrapped.
        if (given > kHighestPort)
            return Result(dbg, "ERROR: StartServer: Port is invalid: " + std::to_string(given));
        state->m_iPortOverride = given;
    }
    const clsPluginPrefsBase* const prefs = context.prefs;
    // The override wins when it is above 0, then the preferences, then 0. With an override of -1
    // and MaxConn 10, the value is 10; without preferences it is 0 and the call is refused.
    const int32_t maxConn = state->m_iMaxConnOverride > 0 ? state->m_iMaxConnOverride
                            : prefs                       ? prefs->MaxConn
                                                          : 0;
    // The same precedence holds for the port: with no override and a preference Port of 70000, the
    // check below answers "Port is invalid: 70000".
    const int32_t port = state->m_iPortOverride > 0 ? state->m_iPortOverride
                         : prefs                    ? prefs->Port
                                                    : 0;
    if (maxConn <= 0)
        return Result(dbg, "ERROR: StartServer: Max Connections needs to at least be set to 1.");
    if (port <= 0 || port > kHighestPort)
        return Result(dbg, "ERROR: StartServer: Port is invalid: " + std::to_string(port));
    // Checked after the values, so a bad port or connection count is reported first, even from the
    // web publishing engine.
    if (context.webPublishing)
        return Result(dbg, "ERROR: StartServer: The Corvesta Server cannot be started from the Web "
                           "Publishing Engine. "
                           "Please start the server from the FileMaker Application.");
    dbg.Log(context.form.aboutToStart);
    // The form chooses whether a missing server is made here or reported with its own text.
    if (context.form.startServerMakesServer ? !EnsureServer() : !UploadServer)
        return Result(dbg, context.form.startServerNoServer);
    if (UploadServer->IsRunning())
        return Result(dbg, "ERROR: StartServer: The server has already been started on port: " +
                               std::to_string(port));
    // Realms are reloaded from disk on each start, so a failed load keeps the server stopped.
    if (const std::string error = UploadServer->LoadRealmFile(); !error.empty())
        return Result(dbg, "ERROR: StartServer: Error Loading Realm XML File: " + error);
    // The limits reach the server only after every check above has passed.
    UploadServer->m_iMaxConnections = maxConn;
    UploadServer->m_iPort = port;
    if (!UploadServer->Start())
        return Result(dbg, "ERROR: StartServer: There was an error creating the server connection; "
                           "check the Port.");
    return Result(dbg, "Server Started on port: " + std::to_string(port));
}

std::string DoStopServer(const stcServerContext& context) {
    if (OffHostThread("DoStopServer")) return WrongThread("StopServer");
    clsDebugObject dbg("DoStopServer");
    if (context.webPublishing)
        return Result(dbg,
                      "ERROR: StopServer: The Corvesta Server cannot be started or stopped from "
                      "the Web Publishing "
                      "Engine. Please start and stop the server from the FileMaker Application.");
    // StopServer never makes a server; it only reports that none exists.
    if (!UploadServer) return Result(dbg, "ERROR: StopServer: Upload Server Object is NULL.");
    // Also drops the state's current client, so uploads queued after the stop are not held behind
    // it.
    StopUploadServer(context.state);
    return Result(dbg, "Server Stopped.");
}
