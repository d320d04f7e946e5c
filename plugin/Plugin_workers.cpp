#include "plugin/Plugin_workers.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/loop/ThreadCheck.h"
#include "plugin/Plugin_server.h"

namespace {

constexpr int32_t kHighestPort = 65535;
constexpr uint8_t kWebPublishingEngine = 4;

// A text parameter, trimmed; false when it is missing or blank.
bool TextParameter(clsMultiVar& parameters, const char* name, std::string& value) {
    VarContainer::iterator var;
    if (!parameters.FindVar(name, var)) return false;
    value = Trim(var->ToString());
    return !value.empty();
}

// A number parameter (a text that is no number reads as 0); false when missing.
bool NumberParameter(clsMultiVar& parameters, const char* name, int32_t& value) {
    VarContainer::iterator var;
    if (!parameters.FindVar(name, var)) return false;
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
    return !evloop::HostThread().Check(worker);
}
std::string WrongThread(const char* function) {
    return std::string("ERROR: ") + function + ": Called off the host thread.";
}

// The server, made when missing; false when it could not be.
bool EnsureServer() {
    if (!UploadServer) UploadServer = NewUploadServer();
    return UploadServer != nullptr;
}

void SaveRealms(const clsDebugObject& dbg) {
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
        input.insert(input.begin(), "<Corvesta>");
        input.push_back("</Corvesta>");
    }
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
    output.clear();
    output.push_back(Result(dbg, answer));
}

std::string DoDeleteRealm(clsMultiVar& parameters) {
    if (OffHostThread("DoDeleteRealm")) return WrongThread("DeleteRealm");
    clsDebugObject dbg("DoDeleteRealm");
    std::string realm;
    if (!TextParameter(parameters, "realm", realm))
        return Result(dbg, "ERROR: DeleteRealm: You must specify the name of the realm to delete "
                           "('realm' parameter).");
    if (!EnsureServer())
        return Result(dbg, "ERROR: DeleteRealm: Could not allocate memory for Uplaod Server.");
    // As for DefineRealmXML: no save after a failed load.
    if (const std::string loadError = UploadServer->LoadRealmFile(); !loadError.empty())
        return Result(dbg, "ERROR: DeleteRealm: " + loadError);
    if (const std::string error = UploadServer->DeleteRealm(realm); !error.empty())
        return Result(dbg, "ERROR: DeleteRealm: " + error);
    SaveRealms(dbg);
    return Result(dbg, "Realm Deleted.");
}

std::string DoGetFieldValue(clsMultiVar& parameters) {
    if (OffHostThread("DoGetFieldValue")) return WrongThread("GetFieldValue");
    clsDebugObject dbg("DoGetFieldValue");
    std::string name;
    if (!TextParameter(parameters, "name", name))
        return Result(dbg, "ERROR: GetFieldValue: You must specify the name of the field to "
                           "retrieve ('name' parameter).");
    if (!PluginVars) return Result(dbg, "ERROR: GetFieldValue: Plug-in Variables Class is NULL.");
    const std::shared_ptr<clsUploadClient> client = PluginVars->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: GetFieldValue: There is no client connected.");
    return Result(dbg, ReplaceAll(client->GetFieldValue(name), "[*BR*]", "\r"));
}

std::string DoPort(clsMultiVar& parameters) {
    if (OffHostThread("DoPort")) return WrongThread("Port");
    clsDebugObject dbg("DoPort");
    int32_t port = 0;
    if (!NumberParameter(parameters, "port", port))
        return Result(dbg, "ERROR: Port: You must specify the port ('port' parameter).");
    if (!PluginVars) return Result(dbg, "ERROR: Port: Plug-in Variables Class is NULL.");
    if (!EnsureServer())
        return Result(dbg, "ERROR: Port: Cannot allocate memory for Upload Server.");
    if (UploadServer->IsRunning())
        return Result(dbg, "ERROR: Port: You cannot change the port when the server is running. "
                           "Stop the server and try "
                           "again.");
    if (port <= 0) {
        PluginVars->m_iPortOverride = -1;
        return Result(dbg, "Port Cleared.");
    }
    // A TCP port has 16 bits: a larger number is refused, not wrapped.
    if (port > kHighestPort)
        return Result(dbg, "ERROR: Port: Port is invalid: " + std::to_string(port));
    PluginVars->m_iPortOverride = port;
    return Result(dbg, "Port set to " + std::to_string(port));
}

std::string DoReleaseClient() {
    if (OffHostThread("DoReleaseClient")) return WrongThread("ReleaseClient");
    clsDebugObject dbg("DoReleaseClient");
    if (!PluginVars) return Result(dbg, "ERROR: ReleaseClient: Plug-in Variables Class is NULL.");
    const std::shared_ptr<clsUploadClient> client = PluginVars->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: ReleaseClient: There is no client connected.");
    // A client whose browser has gone answers nothing; it is released all the same.
    client->SendResult();
    PluginVars->m_CurrentClient.reset();
    return Result(dbg, "Client Released.");
}

std::string DoSetResultURL(clsMultiVar& parameters) {
    if (OffHostThread("DoSetResultURL")) return WrongThread("SetResultURL");
    clsDebugObject dbg("DoSetResultURL");
    std::string url;
    if (!TextParameter(parameters, "url", url))
        return Result(dbg,
                      "ERROR: SetResultURL: You must specify the URL to set ('url' parameter).");
    if (!PluginVars) return Result(dbg, "ERROR: SetResultURL: Plug-in Variables Class is NULL.");
    const std::shared_ptr<clsUploadClient> client = PluginVars->m_CurrentClient;
    if (!client) return Result(dbg, "ERROR: SetResultURL: There is no client connected.");
    client->SetResultURL(url);
    return Result(dbg, "New Result URL set to: " + url);
}

std::string DoStartServer(clsMultiVar& parameters) {
    if (OffHostThread("DoStartServer")) return WrongThread("StartServer");
    clsDebugObject dbg("DoStartServer");
    if (!PluginVars) return Result(dbg, "ERROR: StartServer: Plug-in Variables Class is NULL.");
    int32_t given = 0;
    if (NumberParameter(parameters, "port", given) && given > 0) {
        // A TCP port has 16 bits: a larger number is refused, not wrapped.
        if (given > kHighestPort)
            return Result(dbg, "ERROR: StartServer: Port is invalid: " + std::to_string(given));
        PluginVars->m_iPortOverride = given;
    }
    const int32_t maxConn = PluginPrefs ? PluginPrefs->MaxConn : 0;
    const int32_t port = PluginVars->m_iPortOverride > 0 ? PluginVars->m_iPortOverride
                         : PluginPrefs                   ? PluginPrefs->Port
                                                         : 0;
    if (maxConn <= 0)
        return Result(dbg, "ERROR: StartServer: Max Connections needs to at least be set to 1.");
    if (port <= 0 || port > kHighestPort)
        return Result(dbg, "ERROR: StartServer: Port is invalid: " + std::to_string(port));
    if (FMPProduct == kWebPublishingEngine)
        return Result(dbg, "ERROR: StartServer: The Corvesta Server cannot be started from the Web "
                           "Publishing Engine. "
                           "Please start the server from the FileMaker Application.");
    dbg.Log("About to start server.");
    if (!EnsureServer()) return Result(dbg, "ERROR: StartServer: Upload Server Object is NULL.");
    if (UploadServer->IsRunning())
        return Result(dbg, "ERROR: StartServer: The server has already been started on port: " +
                               std::to_string(port));
    if (const std::string error = UploadServer->LoadRealmFile(); !error.empty())
        return Result(dbg, "ERROR: StartServer: Error Loading Realm XML File: " + error);
    UploadServer->m_iMaxConnections = maxConn;
    UploadServer->m_iPort = port;
    if (!UploadServer->Start())
        return Result(dbg, "ERROR: StartServer: There was an error creating the server connection; "
                           "check the Port.");
    return Result(dbg, "Server Started on port: " + std::to_string(port));
}

std::string DoStopServer() {
    if (OffHostThread("DoStopServer")) return WrongThread("StopServer");
    clsDebugObject dbg("DoStopServer");
    if (FMPProduct == kWebPublishingEngine)
        return Result(dbg,
                      "ERROR: StopServer: The Corvesta Server cannot be started or stopped from "
                      "the Web Publishing "
                      "Engine. Please start and stop the server from the FileMaker Application.");
    if (!UploadServer) return Result(dbg, "ERROR: StopServer: Upload Server Object is NULL.");
    StopUploadServer(PluginVars);
    return Result(dbg, "Server Stopped.");
}
