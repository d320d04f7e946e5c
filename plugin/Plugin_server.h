#pragma once
// The upload server as both plug-in files use it: the one server, the plug-in
// file's run-time state around it (the overrides for the next start and the
// upload handed to FileMaker), and what both files do with them: make the
// server, start it automatically at init, hand the next upload over at idle,
// stop it and delete it.
//
// Thread: the host's thread.
#include "plugin/Plugin_serverstate.h"
#include "plugin/Plugin_uploadhost.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_server.h"

#include <string>

class clsDebugObject;
class clsPluginPrefsBase;

// The one upload server; null while none exists. The plug-in file makes it at
// init and deletes it at shutdown; the server functions make it again when it
// is missing.
extern clsUploadServer* UploadServer;

// A new server wired to the plug-in's host services; null when it could not
// be made. The host thread's event loop must exist (init makes it). Its time
// bounds and connection limits come from CORVESTA_SERVER_SETTINGS when set,
// so tests of a whole plug-in file can shorten them.
clsUploadServer* NewUploadServer();

// Stops the server when it runs and lets go of the current client of `state`
// (when given), which the stop ended: a script may stop the server while its
// own upload is current, and holding it would keep every later upload from
// its script.
void StopUploadServer(clsServerState* state);
// Stops and deletes the server, then takes in what its connections' ends
// posted to the host loop.
void DeleteUploadServer(clsServerState* state);

// The automatic start at init, from the preferences alone, of the server that
// exists: empty when it listens, else why it does not. `scope` logs the
// attempt.
std::string StartServerAutomatically(const clsPluginPrefsBase& prefs, const clsDebugObject& scope);

// One idle step's hand-over: while `state` holds no current client, the
// server's next finished upload becomes current and its realm's script is
// queued.
void HandOverNextClient(clsServerState& state);
