// CorvestaFM5's entry point. The older host calls FMExternCallProc for every
// message (init, idle, external function, shutdown, preferences) and reads
// the plug-in's name, feature string and function names from the exported
// string table (hostbridge5/Plugin_functions5.cpp), since it asks no string
// query.
//
// Every message runs on the host's thread. Nothing raised while handling one
// reaches the host, and a fault during init or idle is caught by the crash
// guard as one inside an external function is: a crash log is written and
// the message is answered as failed (init: -1, everything made torn down).
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "hostbridge5/Plugin_cfgdlg5.h"
#include "hostbridge5/Plugin_external5.h"
#include "hostbridge5/Plugin_funcs5.h"
#include "hostbridge5/Plugin_prefs5.h"
#include "platform/fmx/CallBlock5.h"
#include "platform/fmx/HostServices5.h"
#include "platform/os/DriveMap.h"
#include "platform/os/HostFacts.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_cfgdlg.h"
#include "plugin/Plugin_crashhandlers.h"
#include "plugin/Plugin_exports.h"
#include "plugin/Plugin_hostloop.h"
#include "plugin/Plugin_load.h"
#include "plugin/Plugin_windows.h"

#include <new>

namespace {

constexpr int32_t kLowestHost = 4;
constexpr int32_t kHighestHost = 255;

// Init got as far as the host loop and the dialogs.
bool g_started = false;

void CreatePluginFunctions(int32_t version) {
    fmx5::RecordHostApiVersion(version);
    // The plug-in folder ("System" below 50, else "Extensions") follows it.
    os::SetHostVersion(static_cast<int16_t>(version));
    DebugLogMode = DebugOff;
    PluginFunctions = nullptr;
    PluginFunctions = new clsPluginFunctions;
}

void DestroyPluginFunctions() {
    delete PluginFunctions;
    PluginFunctions = nullptr;
}

// Everything init made, in reverse order; also what a failed init leaves.
void TearDown() {
    try {
        DestroyPluginFunctions();
    } catch (...) {
        PluginFunctions = nullptr;
    }
    delete CfgDlg;
    CfgDlg = nullptr;
    FreePrefsObject();
    if (g_started) {
        RemoveDialogs();
        StopHostLoop();
        g_started = false;
    }
}

int32_t PluginInit(int32_t version) {
    DebugLog("Plug-in starting up");
    if (version < kLowestHost || version > kHighestHost) return -1;
    // An init without a shutdown before it: the old objects go first, so the
    // old server does not keep its port.
    if (PluginFunctions || PluginPrefs || g_started) {
        DebugLog("Plug-in initialised again without a shutdown; ending the previous start");
        TearDown();
    }
    TakeCrashHandlers();
    bool created = false;
    const bool finished = RunWithCrashLog(
        [&] {
            CreatePrefsObject();
            StartupCommon();
            const std::string driveProblems = os::ReloadDriveMap();
            if (!driveProblems.empty()) DebugLog("Drive map: " + driveProblems);
            if (PluginPrefs) PluginPrefs->Load();
            StartHostLoop();
            // Real windows where a display exists, and the folder choice
            // behind the realm dialog's Browse.
            InstallDialogs();
            g_started = true;
            CreatePluginFunctions(version);
            created = PluginFunctions != nullptr;
        },
        "PluginInit");
    if (!finished || !created) {
        DebugLog("Plug-in init failed; crash log: " + CrashLogPathText());
        TearDown();
        GiveBackCrashHandlers();
        EndPluginLoad(); // the host unloads the file next
        return -1;
    }
    DebugLog("Plug-in is now started");
    return 17;
}

void PluginIdle(uint8_t level) {
    const bool finished = RunWithCrashLog(
        [&] {
            // Window messages, and with them the listening socket's events,
            // at level 0 only.
            if (level == 0) PumpHostMessages();
            if (PluginFunctions) PluginFunctions->Idle(level == 0 ? 0 : 1);
        },
        "PluginIdle");
    if (!finished) DebugLog("Idle failed; crash log: " + CrashLogPathText());
}

void PluginShutdown() {
    DebugLog("Plug-in shutting down");
    DestroyPluginFunctions();
    if (PluginPrefs) PluginPrefs->Save();
    TearDown();
    ShutdownCommon();
    GiveBackCrashHandlers();
    DebugLog("Plug-in is now shut down");
    EndPluginLoad();
}

void PluginPreferences() {
    ShowConfiguration(false);
}

} // namespace

PLUGIN_EXPORT void FMExternCallProc(FMX5_CallBlock* block) {
    if (!block) return;
    try {
        fmx5::StoreHostCallBlock(block);
        switch (block->message) {
        case kFMX5_Init: {
            int32_t answer = -1;
            try {
                answer = PluginInit(block->hostVersion);
            } catch (...) {
                answer = -1;
            }
            block->result = answer;
            break;
        }
        case kFMX5_Idle:
            PluginIdle(block->param1);
            break;
        case kFMX5_External:
            DoExternal(static_cast<int32_t>(block->param2),
                       reinterpret_cast<FMX5_Handle>(block->param3),
                       reinterpret_cast<FMX5_Handle>(block->result));
            break;
        case kFMX5_Shutdown:
            PluginShutdown();
            break;
        case kFMX5_Preferences:
            PluginPreferences();
            break;
        default:
            break; // 2 and above 5 are not ours
        }
    } catch (...) {
        // Nothing raised while handling a message may reach the host.
    }
}

// The same function under the second name hosts look for.
PLUGIN_EXPORT void _FMExternCallProc(FMX5_CallBlock* block)
    __attribute__((alias("FMExternCallProc")));
