/*
 * Routes each system call of the OS layer through a table indexed by Call, where a test can put a
 * replacement function or arm a fault that fails the call with a chosen errno. A public wrapper
 * such as Write calls Dispatch, which first asks TakeFault whether an armed fault answers, and
 * otherwise calls the replacement in g_replaced or, when that is null, the system function from
 * kEntries. Fail arms faults, Reset disarms them and clears every replacement, and ErrorText turns
 * a failed call into a message with its paths and the system's reason.
 */
#include "platform/os/Syscalls.h"

#include "platform/os/Codepage.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace os::sys {
namespace {

// Sizes every table; kEntries must list one entry per Call value in the enum's order, since each
// lookup indexes by the enum.
constexpr int kCount = static_cast<int>(Call::Count);

int SystemOpen(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int SystemRename(const char* from, const char* to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int SystemAccept(int fd, sockaddr* address, socklen_t* length, int flags) {
    return ::accept4(fd, address, length, flags);
}
int SystemEventfd(unsigned initial, int flags) {
    return ::eventfd(initial, flags);
}

// The system function is kept as the common type AnyFunction and cast back to the entry's
// Signature type by Current before it is called.
struct Entry {
    const char* name;
    AnyFunction system;
};

// In the order of Call.
const Entry kEntries[kCount] = {
    {"open", reinterpret_cast<AnyFunction>(&SystemOpen)},
    {"read", reinterpret_cast<AnyFunction>(static_cast<ssize_t (*)(int, void*, size_t)>(&::read))},
    {"write",
     reinterpret_cast<AnyFunction>(static_cast<ssize_t (*)(int, const void*, size_t)>(&::write))},
    {"fsync", reinterpret_cast<AnyFunction>(static_cast<int (*)(int)>(&::fsync))},
    {"close", reinterpret_cast<AnyFunction>(static_cast<int (*)(int)>(&::close))},
    {"stat",
     reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*, struct stat*)>(&::stat))},
    {"fstat", reinterpret_cast<AnyFunction>(static_cast<int (*)(int, struct stat*)>(&::fstat))},
    {"mkdir", reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*, mode_t)>(&::mkdir))},
    {"unlink", reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*)>(&::unlink))},
    {"rename", reinterpret_cast<AnyFunction>(&SystemRename)},
    {"link",
     reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*, const char*)>(&::link))},
    {"accept4", reinterpret_cast<AnyFunction>(&SystemAccept)},
    {"open", reinterpret_cast<AnyFunction>(&SystemOpen)},
    {"linkat", reinterpret_cast<AnyFunction>(
                   static_cast<int (*)(int, const char*, int, const char*, int)>(&::linkat))},
    {"eventfd", reinterpret_cast<AnyFunction>(&SystemEventfd)},
    {"lstat",
     reinterpret_cast<AnyFunction>(static_cast<int (*)(const char*, struct stat*)>(&::lstat))},
};

// The replacements; null means the system's own. Read on every call, so atomic.
std::atomic<AnyFunction> g_replaced[kCount] = {};

// Armed faults. `g_armed` keeps the common path to one relaxed load.
std::atomic<bool> g_armed{false};
std::mutex g_faultLock;
struct Fault {
    int countdown = 0; // calls left before the first failing one, plus one
    int times = 0;     // failing calls left once reached; negative: every one
    int error = 0;
};
Fault g_faults[kCount];

// The error an armed fault gives this call, 0 when it goes to the system.
int TakeFault(Call call) {
    // The relaxed check keeps calls off the mutex while nothing is armed; Fail and Reset change
    // g_armed only while holding g_faultLock.
    if (!g_armed.load(std::memory_order_relaxed)) return 0;
    std::lock_guard guard(g_faultLock);
    Fault& f = g_faults[static_cast<int>(call)];
    if (f.times == 0) return 0;
    // Fail(Call::Write, EIO, 3, 2) stores countdown 3 and times 2: the first two writes only lower
    // countdown to 1, the third and fourth fail with EIO and lower times to 0, and the fifth
    // reaches the system again. A negative times is never lowered, so every call fails.
    if (f.countdown > 1) {
        --f.countdown;
        return 0;
    }
    if (f.times > 0) --f.times;
    return f.error;
}

template <Call C> typename Signature<C>::type Current() {
    AnyFunction f = g_replaced[static_cast<int>(C)].load(std::memory_order_acquire);
    if (!f) f = kEntries[static_cast<int>(C)].system;
    return reinterpret_cast<typename Signature<C>::type>(f);
}

// Runs the entry's current function unless a fault answers for it.
template <Call C, class... Args> auto Dispatch(Args... args) {
    if (const int e = TakeFault(C)) {
        errno = e;
        // The -1 is cast to the call's own result type, int or ssize_t, so both returns give auto
        // the same type.
        return static_cast<decltype(Current<C>()(args...))>(-1);
    }
    return Current<C>()(args...);
}

} // namespace

const char* CallName(Call call) {
    const int i = static_cast<int>(call);
    // Out-of-range values give "?"; OpenUnnamed shares the name "open" with Open, as both are
    // open(2).
    return i >= 0 && i < kCount ? kEntries[i].name : "?";
}

std::string ReasonText(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may be a static string rather than buffer, so
    // text is used and not buffer.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    // Codes the system does not know give a text beginning "Unknown error"; returning empty lets
    // ErrorText write "error N" instead.
    if (!text || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
}

std::string ErrorText(std::string_view call, std::string_view path, int code,
                      std::string_view secondPath) {
    std::string text(call);
    text += " \"";
    text += NativePathText(path);
    text += '"';
    if (!secondPath.empty()) {
        text += " to \"";
        text += NativePathText(secondPath);
        text += '"';
    }
    text += ": ";
    const std::string reason = ReasonText(code);
    // With an empty reason, code 9999 gives the tail ": error 9999".
    text += reason.empty() ? "error " + std::to_string(code) : reason;
    return text;
}

std::string ErrorText(Call call, std::string_view path, int code, std::string_view secondPath) {
    return ErrorText(CallName(call), path, code, secondPath);
}

int Open(const char* path, int flags, mode_t mode) {
    return Dispatch<Call::Open>(path, flags, mode);
}
ssize_t Read(int fd, void* buffer, size_t count) {
    return Dispatch<Call::Read>(fd, buffer, count);
}
ssize_t Write(int fd, const void* data, size_t count) {
    return Dispatch<Call::Write>(fd, data, count);
}
int Fsync(int fd) {
    return Dispatch<Call::Fsync>(fd);
}
int Close(int fd) {
    // A failed close still releases the descriptor on Linux; a fault does too,
    // so that no test leaks one.
    if (const int e = TakeFault(Call::Close)) {
        Current<Call::Close>()(fd);
        errno = e;
        return -1;
    }
    return Current<Call::Close>()(fd);
}
int Stat(const char* path, struct stat* st) {
    return Dispatch<Call::Stat>(path, st);
}
int Fstat(int fd, struct stat* st) {
    return Dispatch<Call::Fstat>(fd, st);
}
int Mkdir(const char* path, mode_t mode) {
    return Dispatch<Call::Mkdir>(path, mode);
}
int Unlink(const char* path) {
    return Dispatch<Call::Unlink>(path);
}
int Rename(const char* from, const char* to, unsigned flags) {
    return Dispatch<Call::Rename>(from, to, flags);
}
int Link(const char* from, const char* to) {
    return Dispatch<Call::Link>(from, to);
}
int Accept(int fd, sockaddr* address, socklen_t* length, int flags) {
    return Dispatch<Call::Accept>(fd, address, length, flags);
}

int OpenUnnamed(const char* folder, int flags, mode_t mode) {
    return Dispatch<Call::OpenUnnamed>(folder, flags, mode);
}
int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return Dispatch<Call::Linkat>(fromFolder, from, toFolder, to, flags);
}
int Eventfd(unsigned initial, int flags) {
    return Dispatch<Call::Eventfd>(initial, flags);
}
int Lstat(const char* path, struct stat* st) {
    return Dispatch<Call::Lstat>(path, st);
}

void ReplaceAny(Call call, AnyFunction function) {
    const int i = static_cast<int>(call);
    // Out-of-range calls are ignored, the same guard as in CallName and SystemAny.
    if (i >= 0 && i < kCount) g_replaced[i].store(function, std::memory_order_release);
}

AnyFunction SystemAny(Call call) {
    const int i = static_cast<int>(call);
    return i >= 0 && i < kCount ? kEntries[i].system : nullptr;
}

void Fail(Call call, int error, int nth, int times) {
    const int i = static_cast<int>(call);
    if (i < 0 || i >= kCount) return;
    std::lock_guard guard(g_faultLock);
    // nth below 1 becomes 1, the very next call, and times 0 becomes 1; kEvery stays -1, which
    // TakeFault never counts down.
    g_faults[i] = Fault{nth < 1 ? 1 : nth, times == 0 ? 1 : times, error};
    // Set under the lock and not cleared when a fault runs out: only Reset turns the fast check
    // off again.
    g_armed.store(true);
}

void Reset() {
    {
        std::lock_guard guard(g_faultLock);
        for (Fault& f : g_faults)
            f = Fault{};
        g_armed.store(false);
    }
    for (auto& f : g_replaced)
        f.store(nullptr, std::memory_order_release);
}

} // namespace os::sys
