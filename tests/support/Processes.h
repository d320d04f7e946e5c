#pragma once
// Child processes for tests (the host program, curl): each started with
// posix_spawn as the leader of a process group of its own, stdin from
// /dev/null, stdout and stderr into files, and every wait bounded.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

// The current environment with some variables replaced or added.
std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides = {});

// Starts `args` (args[0] a path, or a name found on PATH) in a new process
// group; answers its pid, -1 when it could not start (errno set).
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env,
            const std::filesystem::path& out, const std::filesystem::path& err);

// The exit status of `pid` (128 + signal when a signal ended it; -1 when it
// cannot be waited for), or nullopt when it has not ended within `bound`.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds bound);

// Ends the group of `pid` by force and reaps its leader.
void KillGroup(pid_t pid);

// True when no process of the group led by `pid` is left.
bool GroupGone(pid_t pid);

// One child; destroying it before it ended kills its group.
class Child {
public:
    Child(std::vector<std::string> args, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::map<std::string, std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Sends `signal` to the child (not its group).
    bool Signal(int signal) const;
    // The exit status as WaitFor answers it; a child that overruns `bound` is
    // killed with its group and answers nullopt.
    std::optional<int> Wait(std::chrono::milliseconds bound = std::chrono::seconds(60));

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Runs `args` to its end within `bound`, its output in files of `folder`;
// answers the exit status (nullopt: killed after `bound`) and stdout.
std::pair<std::optional<int>, std::string>
RunToEnd(const std::vector<std::string>& args, const std::filesystem::path& folder,
         std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace testsupport
