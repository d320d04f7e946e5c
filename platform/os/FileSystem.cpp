#include "platform/os/FileSystem.h"

#include "platform/os/DriveMap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {
namespace {

thread_local int t_lastError = 0;

bool Fail(int code) {
    t_lastError = code;
    return false;
}

// --- test faults -----------------------------------------------------------

struct Faults {
    std::mutex lock;
    int countdown[4] = {0, 0, 0, 0};
    int error[4] = {0, 0, 0, 0};
    bool crossDevice = false;
    std::function<void(const std::string&)> beforeOpen;
};

Faults& FaultState() {
    static Faults f;
    return f;
}

// The error an armed fault gives this call, 0 when none.
int TakeFault(fsfault::Call call) {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    const int i = static_cast<int>(call);
    if (f.countdown[i] <= 0) return 0;
    if (--f.countdown[i] > 0) return 0;
    return f.error[i];
}

bool CrossDevicePretended() {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    return f.crossDevice;
}

void RunBeforeOpenHook(const std::string& native) {
    std::function<void(const std::string&)> hook;
    {
        auto& f = FaultState();
        std::lock_guard guard(f.lock);
        hook = f.beforeOpen;
    }
    if (hook) hook(native);
}

// --- helpers ---------------------------------------------------------------

// The error for an item that is not a regular file, 0 for a regular file.
int NotRegularError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Opens a regular file for reading. Non-blocking, so opening a pipe cannot
// wait for a writer; the type is checked on the descriptor itself, so nothing
// put in the file's place after that check is ever read. Answers the
// descriptor and its status, -1 on failure (error recorded).
int OpenRegularForReading(const std::string& native, struct stat& st) {
    RunBeforeOpenHook(native);
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(errno);
        return -1;
    }
    int e = ::fstat(fd, &st) != 0 ? errno : NotRegularError(st.st_mode);
    if (e != 0) {
        ::close(fd);
        Fail(e);
        return -1;
    }
    return fd;
}

bool ToNative(std::string_view windowsPath, std::string& native) {
    if (NativePath(windowsPath, native)) return true;
    return Fail(windowsPath.find('\0') != std::string_view::npos ? EINVAL : ENODEV);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        if (int e = TakeFault(fsfault::Call::CopyWrite)) return Fail(e);
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies between native paths into a new target; `durable` flushes the copy to
// disk before it counts as done. On failure the target is gone again.
bool CopyNative(const std::string& from, const std::string& to, bool durable) {
    struct stat st;
    const int in = OpenRegularForReading(from, st);
    if (in < 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        ::close(in);
        return Fail(e);
    }
    bool ok = true;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = Fail(errno);
            break;
        }
        if (n == 0) break;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        // A copy keeps the file's permissions and its modification time;
        // neither is worth failing the copy for.
        (void)::fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        (void)::futimens(out, times);
        if (durable && ::fsync(out) != 0) ok = Fail(errno);
    }
    if (::close(out) != 0 && ok) ok = Fail(errno);
    ::close(in);
    if (!ok) {
        int e = t_lastError;
        ::unlink(to.c_str());
        t_lastError = e;
    }
    return ok;
}

bool RenameNoReplaceNative(const std::string& from, const std::string& to) {
    // A test fault stands in for the system's answer, so an injected EINVAL
    // takes the same fallback as a file system that cannot do this.
    // Files and folders move; a pipe, socket or device stays where it is.
    struct stat st;
    if (::stat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (int kind = NotRegularError(st.st_mode)) return Fail(kind);
    }
    int e = TakeFault(fsfault::Call::Rename);
    if (e == 0 && CrossDevicePretended()) e = EXDEV;
    if (e == 0) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        e = errno;
    }
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return Fail(e);
    // The file system cannot rename without replacing: a link to the new name
    // fails when the name is taken, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno);
    if (::unlink(from.c_str()) != 0) {
        int e = errno;
        ::unlink(to.c_str());
        return Fail(e);
    }
    return true;
}

} // namespace

int LastFsError() {
    return t_lastError;
}
void SetLastFsError(int code) {
    t_lastError = code;
}

std::string FsErrorText(int code) {
    char buffer[256];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    if (!text || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
}

FileKind StatPath(std::string_view windowsPath) {
    std::string native;
    if (!ToNative(windowsPath, native)) return FileKind::Absent;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) {
        Fail(errno);
        return FileKind::Absent;
    }
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    return S_ISREG(st.st_mode) ? FileKind::File : FileKind::Other;
}

bool MakeFolder(std::string_view windowsPath) {
    std::string native;
    if (!ToNative(windowsPath, native)) return false;
    if (int e = TakeFault(fsfault::Call::MakeFolder)) return Fail(e);
    if (::mkdir(native.c_str(), 0777) != 0) return Fail(errno);
    return true;
}

bool RemoveFile(std::string_view windowsPath) {
    std::string native;
    if (!ToNative(windowsPath, native)) return false;
    if (int e = TakeFault(fsfault::Call::RemoveFile)) return Fail(e);
    struct stat st;
    if (::stat(native.c_str(), &st) == 0) {
        if (int e = NotRegularError(st.st_mode)) return Fail(e);
    }
    if (::unlink(native.c_str()) != 0) return Fail(errno);
    return true;
}

bool FileSize(std::string_view windowsPath, int64_t& size) {
    size = -1;
    std::string native;
    if (!ToNative(windowsPath, native)) return false;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0) return Fail(errno);
    if (int e = NotRegularError(st.st_mode)) return Fail(e);
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool RenameNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a) || !ToNative(to, b)) return false;
    return RenameNoReplaceNative(a, b);
}

bool RenameReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a) || !ToNative(to, b)) return false;
    if (int e = TakeFault(fsfault::Call::Rename)) return Fail(e);
    if (CrossDevicePretended()) return Fail(EXDEV);
    if (::rename(a.c_str(), b.c_str()) != 0) return Fail(errno);
    return true;
}

int CreateExclusive(std::string_view windowsPath, unsigned mode) {
    std::string native;
    if (!ToNative(windowsPath, native)) return -1;
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) Fail(errno);
    return fd;
}

bool CopyNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a) || !ToNative(to, b)) return false;
    return CopyNative(a, b, false);
}

bool MoveNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a) || !ToNative(to, b)) return false;
    if (RenameNoReplaceNative(a, b)) return true;
    if (t_lastError != EXDEV) return false;
    if (!CopyNative(a, b, true)) return false;
    int e = TakeFault(fsfault::Call::RemoveFile);
    if (e == 0 && ::unlink(a.c_str()) != 0) e = errno;
    if (e != 0) {
        // The source stays; so must nothing else.
        ::unlink(b.c_str());
        return Fail(e);
    }
    return true;
}

bool ReadWholeFile(std::string_view windowsPath, std::string& bytes) {
    bytes.clear();
    std::string native;
    if (!ToNative(windowsPath, native)) return false;
    struct stat st;
    const int fd = OpenRegularForReading(native, st);
    if (fd < 0) return false;
    bool ok = true;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::exception&) {
        ok = Fail(ENOMEM);
    }
    // What the size promised, or less when the file shrank meanwhile.
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = Fail(errno);
        else if (n == 0) break;
        else done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (ok) bytes.resize(done);
    else bytes.clear();
    return ok;
}

namespace fsfault {

void Fail(Call call, int error, int nth) {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    const int i = static_cast<int>(call);
    f.countdown[i] = nth < 1 ? 1 : nth;
    f.error[i] = error;
}

void PretendCrossDevice(bool on) {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    f.crossDevice = on;
}

void BeforeOpenForReading(std::function<void(const std::string& nativePath)> hook) {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    f.beforeOpen = std::move(hook);
}

void Clear() {
    auto& f = FaultState();
    std::lock_guard guard(f.lock);
    for (int i = 0; i < 4; ++i)
        f.countdown[i] = f.error[i] = 0;
    f.crossDevice = false;
    f.beforeOpen = nullptr;
}

} // namespace fsfault

} // namespace os
