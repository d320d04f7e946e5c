#pragma once
// Child processes for the end-to-end tests: the host program and curl, started
// through the test-support library (tests/support/Processes.h), each in a
// process group of its own, its output in files, and every wait bounded (a
// child that overruns is killed with its group).
#include "tests/support/Ports.h"
#include "tests/support/Processes.h"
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

using testenv::WriteFile;
using testsupport::Environment;
using testsupport::FreePorts;
using testsupport::GroupGone;
using testsupport::GroupOpenFilesIn;
using testsupport::KillGroup;
using testsupport::ServerStart;
using testsupport::WaitFor;
using testsupport::WaitForServerStart;

inline sockaddr_in Loopback(int port) {
    return testsupport::LoopbackAddress(port);
}

// A connected loopback socket, or -1.
inline int Connect(int port) {
    return testsupport::ConnectLoopback(port);
}

inline bool Accepts(int port) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Starts `args` as the test-support library does; a child that cannot start
// fails the test.
inline pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& out,
                   const fs::path& err) {
    const std::string program = args.empty() ? std::string() : args[0];
    const pid_t pid = testsupport::Spawn(std::move(args), std::move(env), out, err);
    if (pid < 0) ADD_FAILURE() << "posix_spawnp " << program << ": " << std::strerror(errno);
    return pid;
}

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
        std::vector<std::string> argv = {
            "curl", "-q", "-sS", "-i", "--noproxy", "*", "--max-time", std::to_string(kMaxSeconds)};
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
