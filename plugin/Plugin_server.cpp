/*
 * Holds the single upload server pointer that both plug-in files share, and the steps around it.
 * It makes the server, stops it and drops the current client, and deletes it and then pumps the
 * host loop. It also runs the checked automatic start and the idle hand-over of a queued upload.
 * Deletion always stops the server first, and the automatic start checks the preferences and loads
 * the realm file before it sets limits and starts.
 */
#include "plugin/Plugin_server.h"

#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "plugin/Plugin_hostloop.h"
#include "plugin/Plugin_prefsbase.h"

clsUploadServer* UploadServer = nullptr;

namespace {
constexpr int32_t kHighestPort = 65535;
} // namespace

clsUploadServer* NewUploadServer() {
    // The flag is true only while no server exists, so only then are the host services pointed at
    // the current event loop.
    return NewPluginUploadServer(!UploadServer);
}

void StopUploadServer(clsServerState* state) {
    if (!UploadServer) return;
    if (UploadServer->IsRunning()) UploadServer->Stop();
    if (state) state->m_CurrentClient.reset();
}

void DeleteUploadServer(clsServerState* state) {
    if (!UploadServer) return;
    StopUploadServer(state);
    delete UploadServer;
    // Cleared so that later calls see no server and make a new one.
    UploadServer = nullptr;
    PumpHostMessages();
}

std::string StartServerAutomatically(const clsPluginPrefsBase& prefs, const clsDebugObject& scope) {
    if (prefs.MaxConn <= 0) return "Max Connections must be at least 1.";
    if (prefs.Port <= 0 || prefs.Port > kHighestPort) return "TCP/IP Port is invalid.";
    scope.Log("About to start server");
    if (UploadServer->IsRunning()) return "Server was already started??";
    std::string reason = UploadServer->LoadRealmFile();
    if (!reason.empty()) return reason;
    // Limits are set only after the realm file loads, so a failed load leaves the server's
    // previous values in place.
    UploadServer->m_iMaxConnections = prefs.MaxConn;
    UploadServer->m_iPort = prefs.Port;
    // A start that fails (the port in use) leaves the plug-in loaded with its
    // server stopped, whatever way the failure comes back.
    try {
        if (!UploadServer->Start())
            reason = "The Server Connection could not be created; check the Port.";
    } catch (...) {
        reason = "The Server Connection could not be created: " + CurrentExceptionText();
    }
    return reason;
}

void HandOverNextClient(clsServerState& state) {
    if (state.m_CurrentClient || !UploadServer) return;
    state.m_CurrentClient = UploadServer->NextQueuedClient();
    // The realm script is queued only when a client was dequeued; with an empty queue the state
    // stays null and the next idle step tries again.
    if (state.m_CurrentClient) UploadServer->RunRealmScript(state.m_CurrentClient->GetRealm());
}
