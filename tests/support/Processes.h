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

// OpenFilesIn (TestEnv.h) over every process of the group led by `pid`.
int GroupOpenFilesIn(pid_t pid, const std::filesystem::path& folder);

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

// How the upload server of a host program started as a child came up.
struct ServerStart {
    bool started = false;
    // When it did not: the host's StartServer answer, its automatic start's
    // message, or how the host ended; for a host that said nothing, that too.
    std::string why;
};

// Waits until the host program `host`, whose stdout and stderr go to `out`
// and `err`, serves `port` (its answer "Server Started on port: <port>", or,
// for an automatic start, which answers nothing, the port accepting: a port of
// Ports.h is nobody else's), or has said why not: another StartServer answer
// on stdout, the message of a failed automatic start on stderr, or its end.
// Answers as soon as one of those shows; `bound` limits only a host that says
// nothing and never serves. The host is left unreaped for the caller's wait.
ServerStart WaitForServerStart(pid_t host, int port, const std::filesystem::path& out,
                               const std::filesystem::path& err,
                               std::chrono::milliseconds bound = std::chrono::seconds(30));

// Runs `args` to its end within `bound`, its output in files of `folder`;
// answers the exit status (nullopt: killed after `bound`) and stdout.
std::pair<std::optional<int>, std::string>
RunToEnd(const std::vector<std::string>& args, const std::filesystem::path& folder,
         std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace testsupport
