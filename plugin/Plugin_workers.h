#pragma once
// The workers behind the server-control functions. Both dispatchers call them;
// each answers one text ("ERROR: " + function name + ": " + reason on failure),
// DoDefineRealmXML through its output list, whose only line it leaves.
//
// They share the plug-in state (PluginVars: the port override and the client
// handed to FileMaker) and the upload server (UploadServer), which all but
// DoStopServer create when it is missing.
//
// Thread: the host's thread.
#include "core/Plugin_vars.h"
#include "core/StringList.h"

#include <string>

void DoDefineRealmXML(StringList& input, StringList& output);
std::string DoDeleteRealm(clsMultiVar& parameters);   // `realm`
std::string DoGetFieldValue(clsMultiVar& parameters); // `name`
std::string DoPort(clsMultiVar& parameters);          // `port`
std::string DoReleaseClient();
std::string DoSetResultURL(clsMultiVar& parameters); // `url`
std::string DoStartServer(clsMultiVar& parameters);  // `port`, optional
std::string DoStopServer();
