/*
 * Connects the configuration dialog to a plug-in file's preferences and upload server, and runs
 * each showing: any leftover dialog is deleted, a new one is shown modally, then deleted with the
 * pointer cleared, and the preferences are saved afterwards.
 */
#include "plugin/Plugin_cfgdlg.h"

#include "core/Plugin_debug.h"
#include "platform/os/MessageSink.h"
#include "plugin/Plugin_prefsbase.h"
#include "plugin/Plugin_server.h"

#include <new>

clsNewCfgDlg* CfgDlg = nullptr;

// Without preferences the caller gets default Basics and false.
bool clsPluginCfgDlgHost::GetBasics(stcCfgBasics& basics) {
    const clsPluginPrefsBase* prefs = Prefs();
    if (!prefs) {
        basics = stcCfgBasics{};
        return false;
    }
    basics.Port = prefs->Port;
    basics.MaxConn = prefs->MaxConn;
    basics.AutoStartServer = prefs->AutoStartServer;
    return true;
}

// While no preferences exist, the dialog's values are dropped.
void clsPluginCfgDlgHost::SetBasics(const stcCfgBasics& basics) {
    clsPluginPrefsBase* prefs = Prefs();
    if (!prefs) return;
    prefs->Port = basics.Port;
    prefs->MaxConn = basics.MaxConn;
    prefs->AutoStartServer = basics.AutoStartServer;
}

clsUploadServer* clsPluginCfgDlgHost::Server() {
    return UploadServer;
}

namespace {

// The Close guard exists only after a successful allocation; on failure the nothrow new has
// already left CfgDlg null.
void ShowNewDialog(clsCfgDlgHost& host, bool aboutPage) {
    delete CfgDlg;
    CfgDlg = new (std::nothrow) clsNewCfgDlg(host);
    if (!CfgDlg) {
        DebugLog("Error Showing Configuration Dialog: No Memory.");
        os::ShowMessage("Error Showing Configuration Dialog: No Memory.");
        return;
    }
    // Cleared even when the dialog fails, so no half-closed dialog is left
    // for the next call.
    struct Close {
        ~Close() {
            delete CfgDlg;
            CfgDlg = nullptr;
        }
    } close;
    CfgDlg->ShowConfigDialog(aboutPage);
}

} // namespace

void OpenConfigDialog(clsPluginCfgDlgHost& host, bool aboutPage) {
    ShowNewDialog(host, aboutPage);
    // Saved only after the dialog is deleted, whichever way it closed.
    if (clsPluginPrefsBase* prefs = host.Prefs()) prefs->Save();
}
