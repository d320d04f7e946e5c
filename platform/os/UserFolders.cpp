/*
 * Finds the user's home folder, first from $HOME and then from the password database, and creates
 * a folder path one prefix at a time, as mkdir -p does.
 */
#include "platform/os/UserFolders.h"

#include "platform/os/Syscalls.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool MakeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        // Each prefix ending before a slash, and then the whole path, is made in turn: "/a/b"
        // makes "/a" and then "/a/b". An existing folder counts as success.
        if (pos != folder.size() && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        if (sys::Mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace os
