#pragma once
// The configuration dialog (ui/Plugin_newcfgdlg.h) as both plug-in files show
// it: a new dialog each time, on the file's host, shown modally (on its About
// page when asked), its confirmed settings applied, then deleted; and what
// both files give the dialog alike: their preferences' Basics values and the
// one upload server. Each file adds its Advanced page.
//
// Thread: the host's thread.
#include "ui/Plugin_newcfgdlg.h"

class clsPluginPrefsBase;

// The dialog while one shows, else null.
extern clsNewCfgDlg* CfgDlg;

// The Basics page on the file's preferences, the Realms page on the upload
// server (plugin/Plugin_server.h).
class clsPluginCfgDlgHost : public clsCfgDlgHost {
public:
    bool GetBasics(stcCfgBasics& basics) override;
    void SetBasics(const stcCfgBasics& basics) override;
    clsUploadServer* Server() override;

    // The file's preferences; null while none exist.
    virtual clsPluginPrefsBase* Prefs() = 0;
};

// Deletes a dialog left over, then shows a new one on `host` (on its About
// page when asked); when none can be made, the plain message "Error Showing
// Configuration Dialog: No Memory.". Then saves the file's preferences,
// whichever button closed the dialog. The pointer is clear again afterwards,
// also when the showing failed.
void OpenConfigDialog(clsPluginCfgDlgHost& host, bool aboutPage);
