// The plug-in functions object's life: it makes the upload server, starts it
// when the preferences ask, hands each waiting upload to its realm's script
// on idle, and stops and deletes the server when it goes.
#include "hostbridge5/Plugin_funcs5.h"

#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "hostbridge5/Plugin_server5.h"
#include "hostbridge5/Plugin_status5.h"
#include "plugin/Plugin_scripts.h"
#include "ui/MessageDialog.h"

clsPluginFunctions* PluginFunctions = nullptr;

namespace {

// Why the automatic start failed, or empty when it succeeded.
std::string AutoStart(const clsDebugObject& dbg) {
    if (PluginPrefs->MaxConn <= 0) return "Max Connections must be at least 1.";
    if (PluginPrefs->Port <= 0 || PluginPrefs->Port > 65535) return "TCP/IP Port is invalid.";
    dbg.Log("About to start server");
    if (UploadServer->IsRunning()) return "Server was already started??";
    std::string reason = UploadServer->LoadRealmFile();
    if (!reason.empty()) return reason;
    UploadServer->m_iPort = PluginPrefs->Port;
    UploadServer->m_iMaxConnections = PluginPrefs->MaxConn;
    // A start that fails (the port in use) must leave the plug-in loaded with
    // its server stopped, whatever way the failure comes back.
    try {
        if (!UploadServer->Start())
            reason = "The Server Connection could not be created; check the Port.";
    } catch (...) {
        reason = "The Server Connection could not be created: " + CurrentExceptionText();
    }
    return reason;
}

} // namespace

clsPluginFunctions::clsPluginFunctions() {
    clsDebugObject dbg("clsPluginFunctions Constructor");
    m_iMaxConnOverride = -1;
    m_iPortOverride = -1;
    dbg.Log("Trying to allocate memory for UploadServer");
    // A server left by an object that never went (an init without shutdown)
    // keeps its port: it goes first.
    if (UploadServer) {
        if (UploadServer->IsRunning()) UploadServer->Stop();
        delete UploadServer;
    }
    UploadServer = nullptr;
    UploadServer = NewUploadServer();
    m_CurrentClient.reset();
    if (!UploadServer || !PluginPrefs || !PluginPrefs->AutoStartServer) return;
    dbg.Log("Trying to AutoStart Server");
    const std::string message = AutoStart(dbg);
    if (message.empty()) return;
    dbg.Log("Error AutoStarting Server:" + message);
    ShowMessageDialog("The Corvesta Server could not be automatically started:\r\r" + message, 0);
}

clsPluginFunctions::~clsPluginFunctions() {
    DebugLog("clsPluginFunctions Destructor");
    m_CurrentClient.reset();
    if (UploadServer) {
        if (UploadServer->IsRunning()) UploadServer->Stop();
        delete UploadServer;
        PumpHostMessages();
    }
    UploadServer = nullptr;
    StatusWindow.Hide();
    DebugLog("End: clsPluginFunctions Destructor");
}

void clsPluginFunctions::Idle(uint8_t level) {
    if (level == 0) ProcessFMPScripts(true);
    if (m_CurrentClient || !UploadServer) return;
    m_CurrentClient = UploadServer->NextQueuedClient();
    if (m_CurrentClient) UploadServer->RunRealmScript(m_CurrentClient->GetRealm());
}
