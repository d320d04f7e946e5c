#pragma once
// The workers behind the server-control functions. Both dispatchers call them;
// each answers one text ("ERROR: " + function name + ": " + reason on failure),
// DoDefineRealmXML through its output list, whose only line it leaves.
//
// Thread: the host's thread.
#include "core/Plugin_vars.h"
#include "platform/loop/StringList.h"

#include <string>
#include <vector>

void DoDefineRealmXML(StringList& input, StringList& output);
std::string DoDeleteRealm(clsMultiVar& parameters);    // `realm`
std::string DoGetFieldValue(clsMultiVar& parameters);  // `name`
std::string DoPort(clsMultiVar& parameters);           // `port`
std::string DoReleaseClient();
std::string DoSetResultURL(clsMultiVar& parameters);   // `url`
std::string DoStartServer(clsMultiVar& parameters);    // `port`, optional
std::string DoStopServer();

// The worker calls made so far ("DoStartServer port=8081", ...), while the
// workers are stand-ins that answer "not available". Cleared at init.
std::vector<std::string>& WorkerCalls();
