// The plug-in functions object's life: it makes the upload server, starts it
// when the preferences ask, hands each waiting upload to its realm's script
// on idle, and stops and deletes the server when it goes.
#include "hostbridge5/Plugin_funcs5.h"

#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "hostbridge5/Plugin_status5.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_server.h"
#include "ui/MessageDialog.h"

clsPluginFunctions* PluginFunctions = nullptr;

clsPluginFunctions::clsPluginFunctions() {
    clsDebugObject dbg("clsPluginFunctions Constructor");
    dbg.Log("Trying to allocate memory for UploadServer");
    // A server left by an object that never went (an init without shutdown)
    // keeps its port: it goes first.
    DeleteUploadServer(nullptr);
    UploadServer = NewUploadServer();
    if (!UploadServer || !PluginPrefs || !PluginPrefs->AutoStartServer) return;
    dbg.Log("Trying to AutoStart Server");
    const std::string message = StartServerAutomatically(*PluginPrefs, dbg);
    if (message.empty()) return;
    dbg.Log("Error AutoStarting Server:" + message);
    ShowMessageDialog("The Corvesta Server could not be automatically started:\r\r" + message, 0);
}

clsPluginFunctions::~clsPluginFunctions() {
    DebugLog("clsPluginFunctions Destructor");
    m_CurrentClient.reset();
    DeleteUploadServer(this);
    StatusWindow.Hide();
    DebugLog("End: clsPluginFunctions Destructor");
}

void clsPluginFunctions::Idle(uint8_t level) {
    if (level == 0) ProcessFMPScripts(true);
    HandOverNextClient(*this);
}
