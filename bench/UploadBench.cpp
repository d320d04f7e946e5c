// Upload benchmark: the real host program with the plug-in against a plain
// receiver, both driven by the same client over loopback in the same run.
//
// The plain receiver (this program started with --receiver) is as fast as a
// plain receiver gets: a thread per connection, blocking reads of up to
// 256 KiB into the thread's one buffer, a 4 MiB socket receive buffer, each body
// written as received to a file of its own, and a redirect like the server's.
// The server runs a realm without a script whose result address refuses at
// once, so every upload ends in a redirect that nobody follows.
//
// For each workload it prints both sides' throughput and their ratio, both
// sides' CPU time per upload (from /proc, the host's and the receiver's
// process) and their ratio, and the host's peak resident memory so far
// (VmHWM).
//
//   bench/bench_upload [--dir FOLDER] [--repeat N] [--only NAME]
//                      [--fmhost PROGRAM --plugin MODULE]   (another build's)
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kBoundary = "----CorvestaBenchBoundary7d3f9a1c2b";

struct Workload {
    const char* name;
    int count;
    int64_t size;
    int concurrency;
};

const Workload kWorkloads[] = {
    {"1 x 400 MiB", 1, 400LL << 20, 1},
    {"100 x 4 MiB @100", 100, 4LL << 20, 100},
    {"1000 x 64 KiB @50", 1000, 64LL << 10, 50},
};

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    return -1;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// --- the plain receiver -----------------------------------------------------

// On loopback, reads of up to 1 MiB cost more CPU per byte than reads of up to
// 256 KiB and are no faster; waiting for fuller reads (MSG_WAITALL,
// SO_RCVLOWAT, filling the buffer before a write) costs more than writing each
// read as it comes.
constexpr size_t kReceiveSize = 256 << 10;
constexpr int kSocketReceiveBuffer = 4 << 20;
constexpr size_t kStackSize = 64 << 10;
constexpr size_t kGuardSize = 4096;
constexpr size_t kSlotSize = kGuardSize + kStackSize + kReceiveSize;

const char kRedirect[] = "HTTP/1.0 301 Redirection\r\nLocation: http://127.0.0.1:1/\r\n\r\n";

int gFolder = -1; // the receiver's folder, for openat

// Reads one request into `buffer`, writes its body as received to a file of
// its own, answers and closes.
void Receive(int fd, unsigned serial, char* buffer) {
    size_t have = 0;
    char* end = nullptr;
    while (!end && have < kReceiveSize) {
        const ssize_t n = recv(fd, buffer + have, kReceiveSize - have, 0);
        if (n <= 0) break;
        const size_t from = have > 3 ? have - 3 : 0;
        have += static_cast<size_t>(n);
        end = static_cast<char*>(memmem(buffer + from, have - from, "\r\n\r\n", 4));
    }
    if (!end) {
        close(fd);
        return;
    }
    end[2] = '\0';
    long long length = 0;
    if (const char* at = strcasestr(buffer, "\r\ncontent-length:"))
        length = std::strtoll(at + 17, nullptr, 10);
    char name[32];
    std::snprintf(name, sizeof name, "body%u.bin", serial);
    const int out = openat(gFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    int error = out < 0 ? errno : 0;
    const char* run = end + 4;
    long long chunk = std::min<long long>(buffer + have - run, length);
    long long left = length;
    for (;;) {
        if (!error && chunk > 0) {
            const ssize_t n = write(out, run, static_cast<size_t>(chunk));
            if (n != chunk) error = n < 0 ? errno : ENOSPC;
        }
        left -= chunk;
        if (left <= 0) break;
        const ssize_t n =
            recv(fd, buffer, static_cast<size_t>(std::min<long long>(left, kReceiveSize)), 0);
        if (n <= 0) break;
        run = buffer;
        chunk = n;
    }
    if (out >= 0) close(out);
    if (error) {
        const std::string answer = std::string("HTTP/1.0 500 ") + std::strerror(error) + "\r\n\r\n";
        SendAll(fd, answer.data(), answer.size());
    } else if (left == 0) {
        SendAll(fd, kRedirect, sizeof kRedirect - 1);
    }
    close(fd);
}

// A connection's thread runs on a slot: a guard page, its stack and its
// receive buffer in one mapping that outlives the thread. An ended thread's
// slot serves the next connection, so no stack or buffer is mapped, given
// back or faulted in again per connection.
struct Slot {
    pthread_t thread{};
    int fd = -1;
    unsigned serial = 0;
    char* memory = nullptr;
};

std::mutex gEndedLock;
std::vector<Slot*> gEnded; // slots whose threads have ended or are ending

void* DoConnection(void* argument) {
    Slot* slot = static_cast<Slot*>(argument);
    Receive(slot->fd, slot->serial, slot->memory + kGuardSize + kStackSize);
    std::lock_guard<std::mutex> hold(gEndedLock);
    gEnded.push_back(slot);
    return nullptr;
}

// A slot whose thread is gone (joined here), or a new one; null when none can
// be mapped.
Slot* TakeSlot() {
    {
        std::lock_guard<std::mutex> hold(gEndedLock);
        for (size_t i = 0; i < gEnded.size(); ++i)
            if (pthread_tryjoin_np(gEnded[i]->thread, nullptr) == 0) {
                Slot* slot = gEnded[i];
                gEnded[i] = gEnded.back();
                gEnded.pop_back();
                return slot;
            }
    }
    void* memory = mmap(nullptr, kSlotSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    mprotect(memory, kGuardSize, PROT_NONE);
    Slot* slot = new Slot;
    slot->memory = static_cast<char*>(memory);
    return slot;
}

int RunReceiver(const fs::path& folder) {
    signal(SIGPIPE, SIG_IGN);
    gFolder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listener before listen, the size passes to every accepted
    // socket with a window scale chosen for it.
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kSocketReceiveBuffer, sizeof kSocketReceiveBuffer);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (gFolder < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 1024) != 0) {
        perror("receiver");
        return 1;
    }
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    for (unsigned serial = 0;; ++serial) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Slot* slot = TakeSlot();
        if (!slot) {
            close(fd);
            continue;
        }
        slot->fd = fd;
        slot->serial = serial;
        pthread_attr_setstack(&attributes, slot->memory + kGuardSize, kStackSize);
        if (pthread_create(&slot->thread, &attributes, DoConnection, slot) != 0) {
            close(fd);
            munmap(slot->memory, kSlotSize);
            delete slot;
        }
    }
}

// --- the client -------------------------------------------------------------

struct Body {
    std::string preamble, epilogue;
    std::vector<char> pattern; // the file's bytes repeat this
    int64_t size = 0;
    // The preamble's "%08d" becomes eight digits.
    int64_t Length() const {
        return static_cast<int64_t>(preamble.size() - 4 + 8 + epilogue.size()) + size;
    }
};

Body MakeBody(int64_t size) {
    Body body;
    // Each upload names its own file (see Upload), as the receiver does, so
    // neither side replaces a file.
    body.preamble = "--" + kBoundary +
                    "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"data%08d.bin\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n";
    body.epilogue = "\r\n--" + kBoundary + "--\r\n";
    body.pattern.resize(1 << 20);
    std::mt19937 random(16);
    for (char& c : body.pattern)
        c = static_cast<char>(random());
    body.size = size;
    return body;
}

// Both sides answer every upload with this redirect.
const char kExpected[] = "HTTP/1.0 301 ";

// One upload; true when the answer is the redirect. A side that stops reading
// or answering fails the upload after kStallSeconds instead of holding the run.
constexpr int kStallSeconds = 30;

bool Upload(int port, const Body& body, int serial) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    const timeval stall{kStallSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
    std::string head = "POST /bench HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                       "\r\nContent-Length: " + std::to_string(body.Length()) + "\r\n\r\n";
    char preamble[512];
    std::snprintf(preamble, sizeof preamble, body.preamble.c_str(), serial);
    head += preamble;
    bool ok = SendAll(fd, head.data(), head.size());
    for (int64_t sent = 0; ok && sent < body.size;) {
        const size_t n =
            static_cast<size_t>(std::min<int64_t>(body.size - sent, body.pattern.size()));
        ok = SendAll(fd, body.pattern.data(), n);
        sent += static_cast<int64_t>(n);
    }
    ok = ok && SendAll(fd, body.epilogue.data(), body.epilogue.size());
    std::string answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (ok && answer.compare(0, sizeof kExpected - 1, kExpected) == 0) return true;
    static std::atomic<bool> shown{false};
    if (!shown.exchange(true))
        std::fprintf(stderr, "a failed upload (%s) was answered: %.200s\n",
                     ok ? "sent" : "not sent", answer.c_str());
    return false;
}

// Seconds for the whole workload; failed uploads are counted in `failures`.
// No upload starts after two minutes, so a run ends within two and a half.
double Drive(int port, const Workload& w, int& failures) {
    const Body body = MakeBody(w.size);
    std::atomic<int> next{0}, failed{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::minutes(2);
    std::vector<std::thread> clients;
    for (int i = 0; i < w.concurrency; ++i)
        clients.emplace_back([&] {
            for (int serial = next++; serial < w.count; serial = next++)
                if (Clock::now() > deadline || !Upload(port, body, serial)) ++failed;
        });
    for (auto& t : clients)
        t.join();
    failures = failed;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --- processes --------------------------------------------------------------

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv,
            const fs::path& out, const fs::path& err) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A number from /proc/PID/status ("VmHWM:" in KiB, "Threads:"); -1 when absent.
long StatusField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
    return -1;
}

// CPU seconds, user and system, that a process has used so far: all its
// threads, ended ones included (fields 14 and 15 of /proc/PID/stat).
double CpuSeconds(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)
        fields >> skipped;
    long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits, at most two seconds, until a process is back to `threads` threads, so
// the CPU of connections that end after their answer counts for their run.
void WaitThreads(pid_t pid, long threads) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (StatusField(pid, "Threads:") > threads && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Empty(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

bool WaitAccepting(int port, pid_t pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const int fd = Connect(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    fs::path base;
    int repeat = 1;
    std::string only;
    std::string fmhost = CORVESTA_FMHOST, plugin = CORVESTA_PLUGIN;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--receiver" && i + 1 < argc) return RunReceiver(argv[i + 1]);
        if (arg == "--dir" && i + 1 < argc)
            base = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--fmhost" && i + 1 < argc)
            fmhost = argv[++i];
        else if (arg == "--plugin" && i + 1 < argc)
            plugin = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: %s [--dir FOLDER] [--repeat N] [--only NAME] [--fmhost P --plugin M]\n",
                argv[0]);
            return 2;
        }
    }
    if (base.empty()) base = fs::temp_directory_path();
    char pattern[] = "corvesta-bench-XXXXXX";
    const fs::path root = base / pattern;
    std::string rootText = root.string();
    if (!mkdtemp(rootText.data())) {
        perror("mkdtemp");
        return 1;
    }
    const fs::path work = rootText;
    const fs::path app = work / "app", served = work / "served", received = work / "received";
    fs::create_directories(app / "Extensions");
    fs::create_directories(served);
    fs::create_directories(received);
    std::ofstream(app / "Extensions" / "Corvesta_Realms.xml")
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Corvesta>\n<defaultpath>"
        << served.string() << "</defaultpath>\n<realm name=\"bench\"><path>" << served.string()
        << "</path><whenfileexists>MAKEUNIQUE</whenfileexists><resulturl>http://127.0.0.1:1/</"
           "resulturl></realm>\n"
           "</Corvesta>\n";

    // The listen backlog of both sides is the same (the receiver's is 1024).
    std::ofstream(work / "preferences.txt") << "[SOFTWARE\\Mxr!\\Corvesta]\nMaxConn=1024\n";
    const int port = FreePort();
    const pid_t host = Spawn({fmhost, "--plugin", plugin, "--app-folder", app.string(), "run",
                              "Cvst_StartServer(\"" + std::to_string(port) + "\")"},
                             {"CORVESTA_REGISTRY=" + (work / "preferences.txt").string(),
                              "XDG_CONFIG_HOME=" + (work / "config").string(),
                              "XDG_STATE_HOME=" + (work / "state").string(), "CORVESTA_DRIVES=",
                              "CORVESTA_SERVER_SETTINGS=maxClients=2000,maxClientsPerAddress=2000"},
                             work / "host.out", work / "host.err");
    const pid_t receiver = Spawn({"/proc/self/exe", "--receiver", received.string()}, {},
                                 work / "receiver.out", work / "receiver.err");
    int receiverPort = 0;
    for (int i = 0; i < 3000 && receiverPort == 0; ++i) {
        receiverPort = std::atoi(ReadFile(work / "receiver.out").c_str());
        if (!receiverPort) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (host <= 0 || receiver <= 0 || !WaitAccepting(port, host) || !receiverPort) {
        std::fprintf(stderr, "could not start the host or the receiver:\n%s\n",
                     ReadFile(work / "host.err").c_str());
        if (host > 0) Stop(host);
        if (receiver > 0) Stop(receiver);
        return 1;
    }

    // Throughput is each side's best run; CPU per upload is each side's mean
    // over all its runs (the tick of /proc is 10 ms, so more uploads give a
    // finer figure). "CPU x" is the server's CPU per upload over the receiver's.
    std::printf("%-20s %11s %11s %6s %13s %13s %6s %10s\n", "workload", "server MB/s", "plain MB/s",
                "ratio", "server CPU/up", "plain CPU/up", "CPU x", "VmHWM MiB");
    int failures = 0;
    for (const Workload& w : kWorkloads) {
        if (!only.empty() && std::string(w.name).find(only) == std::string::npos) continue;
        double best[2] = {1e30, 1e30}, cpu[2] = {0, 0};
        for (int r = 0; r < repeat; ++r) {
            for (int side = 0; side < 2; ++side) {
                const pid_t pid = side == 0 ? host : receiver;
                sync();
                const long threads = StatusField(pid, "Threads:");
                const double cpuBefore = CpuSeconds(pid);
                int failed = 0;
                const double seconds = Drive(side == 0 ? port : receiverPort, w, failed);
                WaitThreads(pid, threads);
                cpu[side] += CpuSeconds(pid) - cpuBefore;
                best[side] = std::min(best[side], seconds);
                failures += failed;
                if (failed)
                    std::fprintf(stderr, "%s: %d uploads failed on the %s\n", w.name, failed,
                                 side == 0 ? "server" : "receiver");
                Empty(side == 0 ? served : received);
            }
        }
        const double mb = static_cast<double>(w.size) * w.count / 1e6;
        const double uploads = static_cast<double>(w.count) * repeat;
        std::printf("%-20s %11.1f %11.1f %6.2f %10.0f us %10.0f us %6.2f %10.1f\n", w.name,
                    mb / best[0], mb / best[1], best[1] / best[0], cpu[0] / uploads * 1e6,
                    cpu[1] / uploads * 1e6, cpu[1] > 0 ? cpu[0] / cpu[1] : 0.0,
                    StatusField(host, "VmHWM:") / 1024.0);
        std::fflush(stdout);
    }
    std::printf("host peak resident memory over the run: %.1f MiB\n",
                StatusField(host, "VmHWM:") / 1024.0);
    Stop(host);
    Stop(receiver);
    fs::remove_all(work);
    return failures ? 1 : 0;
}
