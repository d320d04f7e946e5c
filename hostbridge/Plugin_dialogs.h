#pragma once
// What the host bridge calls in the configuration dialogs, and the plug-in's
// windows: the message dialog (ui/MessageDialog.h) and the folder choice.
//
// Thread: the host's thread.
#include "ui/MessageDialog.h"
#include "ui/Plugin_newcfgdlg.h"

#include <cstdint>
#include <string>

// Makes the plug-in's dialogs real windows (where a display exists) and
// gives the path model its folder choice; undone at shutdown.
void InstallDialogs();
void RemoveDialogs();

// The folder choice behind XFileSpec::ChooseFolder: asks before a typed folder
// that does not exist is made; answers the chosen folder's Windows path.
bool ChooseFolderDialog(const std::string& startFolder, std::string& chosen);
