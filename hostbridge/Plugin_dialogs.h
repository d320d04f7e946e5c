#pragma once
// What the host bridge calls in the configuration dialogs, and the plug-in's
// windows: the message dialog (ui/MessageDialog.h) and the folder choice.
//
// Thread: the host's thread.
#include "plugin/Plugin_windows.h"
#include "ui/MessageDialog.h"
#include "ui/Plugin_newcfgdlg.h"
