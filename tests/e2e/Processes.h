#pragma once
// Child processes for the end-to-end tests: the host program and curl, each
// started with posix_spawn in a process group of its own, its output in files,
// and every wait bounded (a child that overruns is killed with its group).
#include "tests/support/TestEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testenv::ReadFile;

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// `count` distinct ports that were free a moment ago: each bound on
// 127.0.0.1:0 and read, all held until every one is known, then closed.
inline std::vector<int> FreePorts(size_t count) {
    std::vector<int> fds, ports;
    for (size_t i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = Loopback(0);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "no free loopback port: " << std::strerror(errno);
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (const int fd : fds)
        close(fd);
    return ports;
}

// A connected loopback socket, or -1.
inline int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

inline bool Accepts(int port) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The current environment with some variables replaced.
inline std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

// Starts `args` (found on PATH) as the leader of a new process group, with
// stdin from /dev/null and stdout and stderr written to the given files.
inline pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& out,
                   const fs::path& err) {
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawnp " << args[0] << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

// The exit status of `pid` (128 + signal when a signal ended it), or nullopt
// when it has not ended within `bound`.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (got < 0 && errno != EINTR) return -1;
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends the group of `pid` by force and reaps its leader.
inline void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// True when no process of the group led by `pid` is left.
inline bool GroupGone(pid_t pid) { return kill(-pid, 0) != 0 && errno == ESRCH; }

struct CurlResult {
    int status = -1; // curl's exit status
    std::string out; // what -i prints: every head received, then the body
    std::string err;
};

// One curl run in the background; Finish waits for it with a bound.
class Curl {
public:
    static constexpr int kMaxSeconds = 60;

    Curl(const fs::path& folder, const std::vector<std::string>& args) : m_folder(folder) {
        static int serial = 0;
        const std::string tag = std::to_string(++serial);
        m_out = folder / ("curl" + tag + ".out");
        m_err = folder / ("curl" + tag + ".err");
        std::vector<std::string> argv = {"curl", "-q", "-sS", "-i", "--noproxy", "*", "--max-time",
                                         std::to_string(kMaxSeconds)};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = Spawn(argv, Environment({}), m_out, m_err);
    }
    ~Curl() {
        if (m_pid > 0) KillGroup(m_pid);
    }
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    CurlResult Finish() {
        CurlResult result;
        if (m_pid <= 0) return result;
        const std::optional<int> status = WaitFor(m_pid, std::chrono::seconds(kMaxSeconds + 15));
        if (!status) {
            ADD_FAILURE() << "curl did not end";
            KillGroup(m_pid);
        }
        m_pid = -1;
        result.status = status.value_or(-1);
        result.out = ReadFile(m_out);
        result.err = ReadFile(m_err);
        return result;
    }

private:
    fs::path m_folder, m_out, m_err;
    pid_t m_pid = -1;
};

inline CurlResult RunCurl(const fs::path& folder, const std::vector<std::string>& args) {
    return Curl(folder, args).Finish();
}

} // namespace e2e
