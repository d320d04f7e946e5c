// CorvestaFM7's upload server: made with the services both plug-ins supply,
// its current client answered when its script is given up, and stopped.
#include "plugin/Plugin_server.h"

#include "hostbridge/Plugin_globals.h"
#include "plugin/Plugin_uploadhost.h"

clsUploadServer* NewUploadServer() {
    return NewPluginUploadServer(!UploadServer);
}

void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (PluginVars) AnswerClientOfGivenUpScript(PluginVars->m_CurrentClient, item);
}

void StopUploadServer() {
    if (!UploadServer) return;
    if (UploadServer->IsRunning()) UploadServer->Stop();
    // The stop ended the current client (a script may stop the server while
    // its own upload is current): holding it would keep every later upload
    // from its script.
    if (PluginVars) PluginVars->m_CurrentClient.reset();
}
