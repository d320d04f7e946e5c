// The server, realm and field handlers of the plug-in functions object. Each
// reads its argument from the first parameter line, trimmed (StartServer
// alone runs the parameter parser), and answers one line: a sentence, a
// value, or "ERROR: " + the function's name + ": " + the reason.
//
// Thread: the host's thread, inside the external-function message.
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "core/Plugin_vars.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "plugin/Plugin_server.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr int32_t kHighestPort = 65535;

std::string FirstLine(const StringList& parameters) {
    return parameters.empty() ? std::string() : Trim(parameters.front());
}

// Puts the answer as the only result line and logs it in the handler's scope.
void SetAnswer(const clsDebugObject& dbg, StringList& result, const std::string& answer) {
    result.clear();
    result.push_back(answer);
    dbg.Log("Function Result: " + answer);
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

// A whole decimal number with an optional sign, in 32 bits; -1 for any other
// text.
int32_t PortNumber(const std::string& text) {
    if (text.empty()) return -1;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return -1;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return -1;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int32_t>(value);
}

} // namespace

void clsPluginFunctions::DoDefineRealmXML(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoDefineRealmXML");
    // The lines may hold realm passwords: they are never logged.
    StringList lines = parameters;
    bool hasRoot = false;
    for (const std::string& line : lines)
        if (line.find("<Corvesta>") != std::string::npos) {
            hasRoot = true;
            break;
        }
    if (!hasRoot) {
        lines.insert(lines.begin(), "<Corvesta>");
        lines.push_back("</Corvesta>");
    }
    if (!EnsureServer())
        return SetAnswer(dbg, result,
                         "ERROR: DefineRealmXML: Could not allocate memory for the Upload Server.");
    // A file that does not load leaves an empty list; the save that follows
    // checks the file on disk itself and refuses a malformed one.
    if (!UploadServer->LoadRealmFile().empty()) UploadServer->ClearRealms();
    if (const std::string error = UploadServer->LoadRealmStrings(lines); !error.empty())
        return SetAnswer(dbg, result, "ERROR: DefineRealmXML: " + error);
    SetAnswer(dbg, result, "Realm XML Loaded.");
    SaveRealms(dbg);
}

void clsPluginFunctions::DoDeleteRealm(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoDeleteRealm");
    const std::string name = FirstLine(parameters);
    if (name.empty())
        return SetAnswer(dbg, result,
                         "ERROR: DeleteRealm: You must specify the name of the Realm to Delete.");
    if (!EnsureServer())
        return SetAnswer(dbg, result,
                         "ERROR: DeleteRealm: Could not allocate memory for the Upload Server.");
    if (!UploadServer->LoadRealmFile().empty()) UploadServer->ClearRealms();
    if (const std::string error = UploadServer->DeleteRealm(name); !error.empty())
        return SetAnswer(dbg, result, "ERROR: DeleteRealm: " + error);
    SetAnswer(dbg, result, "Realm Deleted.");
    SaveRealms(dbg);
}

void clsPluginFunctions::DoGetFieldValue(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoGetFieldValue");
    const std::string name = FirstLine(parameters);
    if (name.empty())
        return SetAnswer(dbg, result,
                         "ERROR: GetFieldValue: You must specify which field value to retrieve.");
    const std::shared_ptr<clsUploadClient> client = m_CurrentClient;
    if (!client)
        return SetAnswer(dbg, result, "ERROR: GetFieldValue: There is no client connected.");
    SetAnswer(dbg, result, ReplaceAll(client->GetFieldValue(name), "[*BR*]", "\r"));
}

void clsPluginFunctions::DoPort(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoPort");
    if (!EnsureServer())
        return SetAnswer(dbg, result,
                         "ERROR: Port: Could not allocate memory for the Upload Server.");
    if (UploadServer->IsRunning())
        return SetAnswer(dbg, result,
                         "ERROR: Port: You cannot change the port when the server is running. Stop "
                         "the server and "
                         "try again.");
    const std::string text = FirstLine(parameters);
    if (text.empty()) {
        m_iPortOverride = -1;
        return SetAnswer(dbg, result, "Port cleared.");
    }
    int32_t port = PortNumber(text);
    if (port < 0) port = 8080;
    m_iPortOverride = port;
    SetAnswer(dbg, result, "Port set to " + std::to_string(port));
}

void clsPluginFunctions::DoReleaseClient(StringList& result) {
    clsDebugObject dbg("DoReleaseClient");
    const std::shared_ptr<clsUploadClient> client = m_CurrentClient;
    if (!client)
        return SetAnswer(dbg, result, "ERROR: ReleaseClient: There is no client connected.");
    // A client whose browser has gone answers nothing; it is released all the same.
    client->SendResult();
    m_CurrentClient.reset();
    SetAnswer(dbg, result, "Client Released.");
}

void clsPluginFunctions::DoSetResultURL(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoSetResultURL");
    const std::string url = FirstLine(parameters);
    if (url.empty())
        return SetAnswer(dbg, result, "ERROR: SetResultURL: You must specify the Result URL.");
    const std::shared_ptr<clsUploadClient> client = m_CurrentClient;
    if (!client)
        return SetAnswer(dbg, result, "ERROR: SetResultURL: There is no client connected.");
    client->SetResultURL(url);
    SetAnswer(dbg, result, "New Result URL set to: " + url);
}

void clsPluginFunctions::DoStartServer(const StringList& parameters, StringList& result) {
    clsDebugObject dbg("DoStartServer");
    clsMultiVar set;
    if (const std::string error = ParseVariables(set, parameters, true); !error.empty())
        return SetAnswer(dbg, result, "ERROR: StartServer: Error parsing parameters: " + error);
    const int32_t maxConn = m_iMaxConnOverride > 0 ? m_iMaxConnOverride
                            : PluginPrefs          ? PluginPrefs->MaxConn
                                                   : 0;
    const int32_t port = m_iPortOverride > 0 ? m_iPortOverride
                         : PluginPrefs       ? PluginPrefs->Port
                                             : 0;
    if (maxConn <= 0)
        return SetAnswer(dbg, result,
                         "ERROR: StartServer: Max Connections needs to at least be set to 1.");
    // A TCP port has 16 bits: a larger number is refused, not wrapped.
    if (port <= 0 || port > kHighestPort)
        return SetAnswer(dbg, result,
                         "ERROR: StartServer: Port is invalid: " + std::to_string(port));
    dbg.Log("About to start server");
    if (!UploadServer)
        return SetAnswer(dbg, result,
                         "ERROR: StartServer: Could not allocate memory for the Upload Server.");
    if (UploadServer->IsRunning())
        return SetAnswer(dbg, result,
                         "ERROR: StartServer: The server has already been started on port: " +
                             std::to_string(port));
    if (const std::string error = UploadServer->LoadRealmFile(); !error.empty())
        return SetAnswer(dbg, result, "ERROR: StartServer: Error Loading Realm XML File: " + error);
    UploadServer->m_iPort = port;
    UploadServer->m_iMaxConnections = maxConn;
    if (!UploadServer->Start())
        return SetAnswer(dbg, result,
                         "ERROR: StartServer: There was an error creating the server connection; "
                         "check the Port.");
    SetAnswer(dbg, result, "Server Started on port: " + std::to_string(port));
}

void clsPluginFunctions::DoStopServer(StringList& result) {
    clsDebugObject dbg("DoStopServer");
    if (!UploadServer)
        return SetAnswer(dbg, result, "ERROR: StopServer: Upload Server Object is NULL.");
    StopUploadServer(this);
    SetAnswer(dbg, result, "Server Stopped.");
}
