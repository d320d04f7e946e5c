#pragma once
// Process-wide state of CorvestaFM7, written and read on the host's thread:
// the host's call block of the latest message, the host facts kept at init, and
// the plug-in state that lives from init to shutdown (null while it does not
// exist). The upload server is the shared one (plugin/Plugin_server.h).
#include "platform/fmx/CallBlock.h"
#include "plugin/Plugin_server.h"
#include "plugin/Plugin_workers.h"

#include <cstdint>

// The block of the latest FMExternCallProc call, stored first thing in every
// call; the handle services and the script start are reached through it.
extern FMX_ExternCallStruct* FMPCallBlock;
// Host interface version and application type (4: the web publishing engine),
// kept at init and left in place after shutdown.
extern int16_t FMPVersion;
extern uint8_t FMPProduct;

// The run-time state of the plug-in functions: the port override and the
// upload handed to FileMaker (plugin/Plugin_server.h). The maximum connections
// always come from the preferences.
class clsPluginVars : public clsServerState {
public:
    clsPluginVars();
    ~clsPluginVars();
    clsPluginVars(const clsPluginVars&) = delete;
    clsPluginVars& operator=(const clsPluginVars&) = delete;
};

extern clsPluginVars* PluginVars;

// What the shared server workers work on in this file: its wording, its plug-in
// state and preferences, and whether its host is the web publishing engine.
stcServerContext ServerContext();

// Stores the host facts and logs them (init).
void InitGlobals(int16_t version, uint8_t product);
