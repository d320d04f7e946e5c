#pragma once
// The folder choice behind XFileSpec::ChooseFolder (core/PathModel.h), over the
// UI layer's folder chooser: asks before a typed folder that does not exist is
// made; answers the chosen folder's Windows path.
//
// Thread: the host's thread.
#include <string>

bool ChooseFolderDialog(const std::string& startFolder, std::string& chosen);
