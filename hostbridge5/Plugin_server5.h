#pragma once
// The upload server as CorvestaFM5 uses it, made with the services both
// plug-ins supply (hostbridge/Plugin_uploadhost.h), and the host thread's
// event loop (hostbridge/Plugin_hostloop.h).
//
// Thread: the host's thread.
#include "plugin/Plugin_hostloop.h"
#include "server/Corvesta_client.h"
#include "server/Corvesta_server.h"

// The one upload server; null while none exists. Owned by the plug-in
// functions object (hostbridge5/Plugin_funcs5.h), which makes and deletes it.
extern clsUploadServer* UploadServer;

// A new server wired to this plug-in's host services; null when it could not
// be made. The host loop must exist. CORVESTA_SERVER_SETTINGS shortens its
// time bounds (server/Corvesta_settings.h).
clsUploadServer* NewUploadServer();
