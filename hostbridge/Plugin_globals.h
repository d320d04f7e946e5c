#pragma once
// Process-wide state of the plug-in, written and read on the host's thread:
// the host's call block of the latest message, the host facts kept at init, and
// the single objects that live from init to shutdown (each pointer is null
// while its object does not exist).
#include "platform/fmx/CallBlock.h"

#include <cstdint>
#include <memory>

class clsUploadServer;
class clsUploadClient;
class clsNewCfgDlg;

// The block of the latest FMExternCallProc call, stored first thing in every
// call; the handle services and the script start are reached through it.
extern FMX_ExternCallStruct* FMPCallBlock;
// Host interface version and application type (4: the web publishing engine),
// kept at init and left in place after shutdown.
extern int16_t FMPVersion;
extern uint8_t FMPProduct;

// The run-time state of the plug-in functions.
class clsPluginVars {
public:
    clsPluginVars();
    ~clsPluginVars();
    clsPluginVars(const clsPluginVars&) = delete;
    clsPluginVars& operator=(const clsPluginVars&) = delete;

    // Port for the next server start; -1 (or anything not above 0): the preference.
    int32_t m_iPort = -1;
    // The finished upload whose script runs now; null when none is handed over.
    std::shared_ptr<clsUploadClient> m_CurrentClient;
};

extern clsPluginVars* PluginVars;
extern clsUploadServer* UploadServer;
extern clsNewCfgDlg* CfgDlg;

// Stores the host facts and logs them (init).
void InitGlobals(int16_t version, uint8_t product);
