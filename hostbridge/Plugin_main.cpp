// The plug-in's entry point and lifecycle. The host calls FMExternCallProc for
// every message: init, idle, an old-style external call, shutdown, the
// preferences and string queries. Every message runs on the host's thread and
// nothing raised while handling one reaches the host.
#include "core/Plugin_crashlog.h"
#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_cfgdlg_fm7.h"
#include "hostbridge/Plugin_external.h"
#include "hostbridge/Plugin_filefunc_fm7.h"
#include "hostbridge/Plugin_funcs.h"
#include "hostbridge/Plugin_globals.h"
#include "hostbridge/Plugin_prefs.h"
#include "platform/fmx/Fmx.h"
#include "platform/os/DriveMap.h"
#include "plugin/Plugin_crashhandlers.h"
#include "plugin/Plugin_exports.h"
#include "plugin/Plugin_hostloop.h"
#include "plugin/Plugin_load.h"
#include "plugin/Plugin_scripts.h"
#include "plugin/Plugin_server.h"
#include "plugin/Plugin_version.h"
#include "plugin/Plugin_windows.h"
#include "ui/MessageDialog.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace {

constexpr int32_t kInitAccepted = 50;
constexpr int32_t kInitBadVersion = -1;
constexpr int32_t kInitFailed = -2;

template <typename T> T* CreateQuietly() {
    try {
        return new T;
    } catch (...) {
        return nullptr;
    }
}

void InternalPluginInit() {
    clsDebugObject dbg("Internal Plugin Init");
    PluginVars = CreateQuietly<clsPluginVars>();
    dbg.Log("Trying to allocate memory for UploadServer");
    UploadServer = nullptr;
    UploadServer = NewUploadServer();

    if (!UploadServer || !PluginPrefs || !PluginPrefs->AutoStartServer) return;
    dbg.Log("Trying to AutoStart Server");
    const std::string reason = StartServerAutomatically(*PluginPrefs, dbg);
    if (!reason.empty()) {
        dbg.Log("Error AutoStarting Server: " + reason);
        ShowMessageDialog("The Corvesta Server could not be automatically started:\r\r" + reason,
                          0);
    }
}

int32_t PluginInit(int16_t version, uint8_t product) {
    clsDebugObject dbg("PluginInit");
    int32_t result = kInitAccepted;
    if (version < 50 || version > 255) {
        result = kInitBadVersion;
    } else {
        dbg.Log("Init Globals");
        InitGlobals(version, product);
        dbg.Log("Startup Common");
        StartupCommon();
        TakeCrashHandlers();
        // The drive letters of the host's environment, read at every load.
        const std::string driveProblems = os::ReloadDriveMap();
        if (!driveProblems.empty()) dbg.Log("Drive map: " + driveProblems);
        dbg.Log("Load Prefs");
        LoadPrefs();
        StartHostLoop();
        InstallDialogs();
        dbg.Log("Internal Plugin Init");
        InternalPluginInit();
        SetFileFuncMask(2047);
        if (!(PluginPrefs && PluginPrefs->UseOldFunctions)) {
            dbg.Log("Adding File Functions");
            int32_t status = RegisterFileFuncs();
            if (status == 0) status = RegisterPluginFuncs(dbg);
            if (status != 0) result = kInitFailed;
        }
    }
    dbg.Log("Function Result: " + std::to_string(result));
    return result;
}

void InternalPluginIdle(uint8_t level) {
    if (level < 4) {
        ProcessFMPScripts(true);
        PumpHostMessages();
    }
    if (PluginVars) HandOverNextClient(*PluginVars);
}

void InternalPluginShutdown() {
    clsDebugObject dbg("Internal Plugin Shutdown");
    DeleteUploadServer(PluginVars);
    delete PluginVars;
    PluginVars = nullptr;
}

void PluginShutdown() {
    clsDebugObject dbg("PluginShutdown");
    UnregisterPluginFuncs();
    try {
        UnregisterFileFuncs();
    } catch (const std::exception&) {
        // The host's answers are ignored; so is its failure.
    }
    InternalPluginShutdown();
    FreePrefs();
    RemoveDialogs();
    StopHostLoop();
    ShutdownCommon();
    GiveBackCrashHandlers();
}

// The shutdown message, and the end of an init that was refused: the host
// unloads the file next. Its scope's last line is logged in the load's mode.
void EndLoad() {
    PluginShutdown();
    EndPluginLoad();
}

void PluginPreferences() {
    LoadPrefs();
    ShowConfiguration(false);
}

// Copies the answer into the host's buffer of `capacity` 16-bit units (the
// terminator included): at most capacity - 1 characters, then a zero.
void PluginGetString(uint8_t id, char16_t* buffer, uint32_t capacity) {
    fmx::Text answer;
    fmx::Text piece;
    auto add = [&](const char* text) {
        piece.Assign(text, kFMX_EncodingNative);
        answer.AppendText(piece);
    };
    switch (id) {
    case 128:
        add(kPluginName);
        break;
    case 129:
        add(kPluginName);
        add(" ");
        add(kPluginVersionNumber);
        add(" - ");
        add(kPluginDescription);
        break;
    case 131:
        add(kPluginId);
        add(LoadPrefs() && PluginPrefs->UseOldFunctions ? "1YYYYnn" : "1YnYYnn");
        break;
    default:
        return; // the buffer stays as the host gave it
    }
    if (!buffer || capacity == 0) return;
    const std::u16string units = answer.ToUnicode();
    const size_t n = std::min<size_t>(units.size(), capacity - 1);
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = u'\0';
}

void HandleInit(FMX_ExternCallStruct* block) {
    // Written first, so that a failure part-way leaves a refusal, not the
    // host's preset.
    block->result = kInitFailed;
    try {
        const int32_t result = PluginInit(block->version, block->parm1);
        block->result = result;
        if (result != kInitAccepted) EndLoad();
    } catch (...) {
        try {
            std::string reason = "unknown exception";
            try {
                throw;
            } catch (const std::exception& e) {
                reason = e.what();
            } catch (...) {
            }
            DebugLog("PluginInit failed: " + reason + "; shutting down.");
        } catch (...) {
        }
        try {
            EndLoad();
        } catch (...) {
        }
    }
}

} // namespace

PLUGIN_EXPORT void FMExternCallProc(FMX_ExternCallStruct* block) {
    if (!block) return;
    FMPCallBlock = block;
    try {
        switch (block->message) {
        case kFMX_Init:
            HandleInit(block);
            break;
        case kFMX_Idle:
            InternalPluginIdle(block->parm1);
            break;
        case kFMX_External:
            DoExternal(block->parm2, reinterpret_cast<FMX_Handle>(block->parm3),
                       reinterpret_cast<FMX_Handle>(block->result));
            break;
        case kFMX_Shutdown:
            EndLoad();
            break;
        case kFMX_Preferences:
            PluginPreferences();
            break;
        case kFMX_GetString:
            PluginGetString(block->parm1, reinterpret_cast<char16_t*>(block->result), block->parm2);
            break;
        default:
            break; // 2, 6 and above 7 are not ours
        }
    } catch (...) {
        // Nothing raised while handling a message may reach the host.
    }
}

// The same function under the second name hosts look for.
PLUGIN_EXPORT void _FMExternCallProc(FMX_ExternCallStruct* block)
    __attribute__((alias("FMExternCallProc")));
