#pragma once
// The current user's folders, shared by the log folder and the preference store.
#include <string>

namespace os {

// $HOME, else the home folder of the password database; empty when unknown.
std::string HomeFolder();

// Creates `folder` and its missing parents (mkdir -p), each new one 0700.
// True when every step exists afterwards.
bool MakeFolders(const std::string& folder);

} // namespace os
