/*
 * Starts and watches child processes for tests. Spawn runs a program in a new process group with
 * its output sent to files, and Child owns one such process: it waits with a time bound and kills
 * the whole group when the wait times out or when the Child is destroyed unreaped.
 * WaitForServerStart polls the child's output files and the port until the host either serves or
 * visibly fails. RunToEnd combines Child and its output file for programs that simply run and
 * exit.
 */
#include "tests/support/Processes.h"

#include "tests/support/Ports.h"
#include "tests/support/TestEnv.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport {

std::vector<std::string> Environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited variable is dropped when an override has its name, so each name appears
        // once, with the override's value.
        if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

pid_t Spawn(std::vector<std::string> args, std::vector<std::string> env,
            const std::filesystem::path& out, const std::filesystem::path& err) {
    if (args.empty()) {
        errno = EINVAL;
        return -1;
    }
    // The pointers refer into the by-value copies `args` and `env`, which stay alive until
    // posix_spawnp has returned.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null, so a child that reads it gets end of file at once and does
    // not block.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A pgroup of 0 makes the child lead a new group whose id equals its pid, which lets KillGroup
    // and GroupGone reach it and its descendants through -pid.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]. It returns an error number instead of setting errno,
    // so the code below copies that number into errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // A normal exit gives its exit code. A death by signal gives 128 plus the signal number,
        // so SIGKILL (9) gives 137.
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // -1 when waitpid fails for any reason other than an interruption, for example when the
        // pid is not this process's child.
        if (got < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    int status = 0;
    // Reaps the group leader so that it does not stay a zombie; the wait is retried when a signal
    // interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool GroupGone(pid_t pid) {
    // Signal 0 only checks whether the target exists; ESRCH means no process is left in the group.
    return ::kill(-pid, 0) != 0 && errno == ESRCH;
}

int GroupOpenFilesIn(pid_t pid, const std::filesystem::path& folder) {
    int count = 0;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The group is the fifth field of stat, the third after the name's ')'.
        std::ifstream stat(process.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        // The command name in parentheses may itself contain spaces or ')', so the last ')' marks
        // where the numeric fields begin.
        const std::size_t end = line.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(line.substr(end + 1));
        std::string state;
        long group = 0, parent = 0;
        // Only processes whose group id equals `pid` count, which are the ones Spawn placed in
        // that group, however deep they were forked.
        if (fields >> state >> parent >> group && group == pid)
            count += testenv::OpenFilesIn(folder, process.path() / "fd");
    }
    return count;
}

Child::Child(std::vector<std::string> args, const std::filesystem::path& out,
             const std::filesystem::path& err, const std::map<std::string, std::string>& env)
    : m_pid(Spawn(std::move(args), Environment(env), out, err)) {}

Child::~Child() {
    if (m_pid > 0 && !m_reaped) KillGroup(m_pid);
}

bool Child::Signal(int signal) const {
    // Only the leader gets the signal, not its group. The call is refused once the child has been
    // reaped, so a reused pid is never hit.
    return m_pid > 0 && !m_reaped && ::kill(m_pid, signal) == 0;
}

std::optional<int> Child::Wait(std::chrono::milliseconds bound) {
    if (m_pid <= 0 || m_reaped) return -1;
    const std::optional<int> status = WaitFor(m_pid, bound);
    // On timeout the group is killed and the leader reaped, so the child counts as reaped either
    // way; a later Wait returns -1.
    if (!status) KillGroup(m_pid);
    m_reaped = true;
    return status;
}

namespace {

// The first StartServer answer among the lines of `text`, or "".
std::string StartServerAnswer(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Server Started on port: ", 0) == 0 ||
            line.rfind("ERROR: StartServer", 0) == 0)
            return line;
    return {};
}

bool Serves(int port) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

ServerStart WaitForServerStart(pid_t host, int port, const std::filesystem::path& out,
                               const std::filesystem::path& err, std::chrono::milliseconds bound) {
    const std::string started = "Server Started on port: " + std::to_string(port);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::string answer = StartServerAnswer(testenv::ReadFile(out));
        // A StartServer answer for another port, or an error answer, ends the wait at once as a
        // failure.
        if (!answer.empty() && answer != started) return {false, answer};
        const std::string errors = testenv::ReadFile(err);
        const size_t automatic = errors.find("could not be automatically started");
        if (automatic != std::string::npos)
            return {false, errors.substr(errors.rfind('\n', automatic) + 1)};
        // Either sign counts: the answer line in the output, or a port that accepts a connection.
        if (answer == started || Serves(port)) return {true, {}};
        // Ended, but left for the caller to reap.
        siginfo_t info{};
        // WNOWAIT leaves the ended child unreaped, so Child::Wait can still collect its status
        // later.
        if (::waitid(P_PID, static_cast<id_t>(host), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == host)
            return {false, "the host ended (status " + std::to_string(info.si_status) +
                               ") before serving: " + errors};
        if (std::chrono::steady_clock::now() > deadline)
            return {false, "the host neither served nor answered within the bound: " + errors};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::pair<std::optional<int>, std::string> RunToEnd(const std::vector<std::string>& args,
                                                    const std::filesystem::path& folder,
                                                    std::chrono::milliseconds bound) {
    static int serial = 0;
    // Each call gets its own file names, so one folder serves several runs without them
    // overwriting each other's output.
    const std::string tag = std::to_string(++serial);
    const auto out = folder / ("run" + tag + ".out");
    Child child(args, out, folder / ("run" + tag + ".err"));
    // A child that could not be started reports status -1 and no output.
    if (!child.Started()) return {-1, ""};
    const std::optional<int> status = child.Wait(bound);
    return {status, testenv::ReadFile(out)};
}

} // namespace testsupport
