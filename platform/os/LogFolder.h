#pragma once
// The per-user folders that hold the debug and crash logs.
//
// First $XDG_STATE_HOME/Corvesta (else ~/.local/state/Corvesta, HOME taken from
// the password database when unset), then ${TMPDIR:-/tmp}/Corvesta-<uid>. A folder
// is created 0700 when missing and used only when it is a real folder (not a
// link) owned by this user; it is then set to 0700. Log files are created 0600
// and opened without following links; a file not owned by this user is refused.
#include <string>
#include <vector>

namespace os {

// The candidate folders, in order (native paths; not created by this call).
std::vector<std::string> LogFolderCandidates();

// Opens `fileName` for appending in the first candidate folder that works.
// Answers the open descriptor (close-on-exec) and sets `path` to the file's
// native path; answers -1 and empties `path` when no candidate works.
// Any thread.
int OpenLogFile(const std::string& fileName, std::string& path);

// Prepares one folder as described above; true when it can be used.
bool PrepareLogFolder(const std::string& folder);

} // namespace os
