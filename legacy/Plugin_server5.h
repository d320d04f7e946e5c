#pragma once
// The upload server as CorvestaFM5 uses it: what the plug-in supplies to it
// (script checks and the script queue through the older host, the way onto
// the host's thread) and the host thread's event loop, where the listening
// socket and the timers deliver their events.
//
// Thread: the host's thread.
#include "server/Corvesta_client.h"
#include "server/Corvesta_server.h"

// The one upload server; null while none exists. Owned by the plug-in
// functions object (legacy/Plugin_funcs5.h), which makes and deletes it.
extern clsUploadServer* UploadServer;

// A new server wired to this plug-in's host services; null when it could not
// be made. The host loop must exist. CORVESTA_SERVER_SETTINGS shortens its
// time bounds (server/Corvesta_settings.h).
clsUploadServer* NewUploadServer();

// The host thread's loop: made at init unless the thread has one, ended at
// shutdown; pumped once without waiting.
void StartHostLoop();
void StopHostLoop();
void PumpHostMessages();
