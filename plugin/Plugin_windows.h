#pragma once
// Where a plug-in's dialogs show, and the folder choice behind
// XFileSpec::ChooseFolder. Each plug-in file links one unit that defines
// InstallDialogs and RemoveDialogs: real windows (Plugin_windows.cpp), or a
// scripted headless driver in test builds.
//
// Thread: the host's thread.
#include <string>

// Makes the plug-in's dialogs real windows (where a display exists) and
// gives the path model its folder choice; undone at shutdown.
void InstallDialogs();
void RemoveDialogs();

// The folder choice behind XFileSpec::ChooseFolder: asks before a typed folder
// that does not exist is made; answers the chosen folder's Windows path.
bool ChooseFolderDialog(const std::string& startFolder, std::string& chosen);
