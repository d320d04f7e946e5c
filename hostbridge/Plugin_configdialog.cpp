// The configuration dialog: the plug-in's name and version in the message
// dialog; nothing is changed.
#include "hostbridge/Plugin_dialogs.h"

#include "core/Plugin_debug.h"
#include "hostbridge/Plugin_version.h"

clsNewCfgDlg::clsNewCfgDlg() = default;
clsNewCfgDlg::~clsNewCfgDlg() = default;

void ShowConfigDialog(clsNewCfgDlg*, bool aboutPage) {
    clsDebugObject dbg("ShowConfigDialog");
    dbg.Log(aboutPage ? "About page" : "First page");
    ShowMessageDialog(VersionText(), 0);
}
