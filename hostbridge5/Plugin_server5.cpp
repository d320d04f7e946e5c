/*
 * Holds the server pointer; NewUploadServer tells the shared factory whether no server exists yet.
 */
#include "hostbridge5/Plugin_server5.h"

#include "hostbridge5/Plugin_funcs5.h"
#include "plugin/Plugin_uploadhost.h"

clsUploadServer* UploadServer = nullptr;

clsUploadServer* NewUploadServer() {
    return NewPluginUploadServer(!UploadServer);
}

void FMPScriptGivenUp(const clsFMPScriptItem& item) {
    if (PluginFunctions) AnswerClientOfGivenUpScript(PluginFunctions->m_CurrentClient, item);
}
