#pragma once
// What the host bridge calls in the configuration dialogs, and the plug-in's
// windows: the message dialog (ui/MessageDialog.h) and the folder choice.
//
// Thread: the host's thread.
#include "ui/MessageDialog.h"

#include <cstdint>
#include <string>

class clsNewCfgDlg {
public:
    clsNewCfgDlg();
    ~clsNewCfgDlg();
};

// Shows the configuration dialog modally (on its About page when asked) and
// applies what was confirmed to the preferences and the server.
void ShowConfigDialog(clsNewCfgDlg* dialog, bool aboutPage);

// Makes the plug-in's dialogs real windows (where a display exists) and
// gives the path model its folder choice; undone at shutdown.
void InstallDialogs();
void RemoveDialogs();
