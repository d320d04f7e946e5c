#pragma once
// What both plug-ins supply to the upload server: the script checks and the
// shared script queue (through the functions each plug-in defines for
// Plugin_scripts.h) and the way onto the host's thread; and what becomes of an
// upload whose realm script FileMaker never started.
//
// Thread: the host's thread.
#include "plugin/Plugin_scripts.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_server.h"

#include <memory>
#include <string>

// A new server wired to the plug-in's host services; null when it could not
// be made. The host thread's event loop must exist. `firstServer` says no
// other server exists, so no connection thread can be reading the host loop
// the services post to, and it may be taken afresh. Its time bounds and
// connection limits come from CORVESTA_SERVER_SETTINGS when set.
clsUploadServer* NewPluginUploadServer(bool firstServer);

// The text a browser is shown when FileMaker never started its realm's script.
std::string ScriptNotStartedText(const std::string& database, const std::string& script);

// The script of the current client's realm was given up: nothing would ever
// release that client, so its browser is answered now and `current` cleared,
// and the next upload may be handed over. Another realm's client stays.
void AnswerClientOfGivenUpScript(std::shared_ptr<clsUploadClient>& current,
                                 const clsFMPScriptItem& item);
