// The configuration dialog's stand-in: the plug-in's name and version in the
// message dialog; nothing is changed.
#include "legacy/Plugin_cfgdlg5.h"

#include "core/Plugin_debug.h"
#include "legacy/Plugin_version5.h"
#include "ui/MessageDialog.h"

void ShowConfigDialogFM5(bool aboutFirst) {
    clsDebugObject dbg("ShowConfigDialog");
    dbg.Log(aboutFirst ? "About page" : "First page");
    ShowMessageDialog(VersionText(), 0);
}
