#pragma once
// The upload server as the host bridge uses it, with what this plug-in
// supplies to it: the script checks and the script queue of the current host
// interface, and the way onto the host's thread.
//
// Thread: the host's thread.
#include "plugin/Plugin_uploadhost.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_server.h"

// A new server wired to this plug-in's host services; null when it could not
// be made. The host thread's event loop must exist (init makes it). Its time
// bounds and connection limits come from CORVESTA_SERVER_SETTINGS when set,
// so tests of the whole plug-in can shorten them.
clsUploadServer* NewUploadServer();

// Stops the upload server when it runs and lets go of the current client,
// which the stop ended.
void StopUploadServer();
