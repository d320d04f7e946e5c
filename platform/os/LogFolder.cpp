/*
 * Lists the per-user log folders in order, prepares each one (created, checked as a real folder
 * owned by this user, set to 0700), and opens the log file in the first that passes; a folder or
 * file that fails any check moves on to the next candidate.
 */
#include "platform/os/LogFolder.h"

#include "platform/os/Syscalls.h"
#include "platform/os/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {

std::vector<std::string> LogFolderCandidates() {
    std::vector<std::string> folders;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        folders.push_back(std::string(state) + "/Corvesta");
    } else if (std::string home = HomeFolder(); !home.empty() && home[0] == '/') {
        folders.push_back(home + "/.local/state/Corvesta");
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpdir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (tmpdir.size() > 1 && tmpdir.back() == '/')
        tmpdir.pop_back();
    // The effective uid in the name keeps users apart in a shared temporary folder, e.g.
    // /tmp/Corvesta-1000.
    folders.push_back(tmpdir + "/Corvesta-" + std::to_string(geteuid()));
    return folders;
}

bool PrepareLogFolder(const std::string& folder) {
    if (!MakeFolders(folder)) return false;
    struct stat st {};
    // lstat, not stat: a link standing in the folder's place is not a folder and is refused.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

int OpenLogFile(const std::string& fileName, std::string& path) {
    for (const std::string& folder : LogFolderCandidates()) {
        if (!PrepareLogFolder(folder)) continue;
        std::string candidate = folder + "/" + fileName;
        const int fd = sys::Open(candidate.c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        struct stat st {};
        // Checked on the open descriptor, so the file actually opened must be a regular file of
        // this user.
        if (sys::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            sys::Close(fd);
            continue;
        }
        path = std::move(candidate); // allocates nothing: the descriptor cannot leak
        return fd;
    }
    path.clear();
    return -1;
}

} // namespace os
