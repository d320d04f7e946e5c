#include "platform/os/FileSystem.h"

#include "platform/os/Codepage.h"
#include "platform/os/DriveMap.h"
#include "platform/os/Syscalls.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace os {
namespace {

// The paths of a thread's last failure, on the heap, in one list of every
// thread's. Nothing of this file runs when a thread ends: a thread the plug-in
// did not start may end while the library is being unmapped, or after, so
// neither a thread-local object with a destructor (whose pending registration
// also keeps the library from being unmapped) nor a thread key's destructor
// may point here. The threads the plug-in starts free their own paths as
// their body ends (ForgetThreadFailure); what other threads hold is freed with
// the list, when the library is unloaded or the process ends.
struct FailurePaths {
    std::string path;
    std::string secondPath;
    FailurePaths* prev = nullptr;
    FailurePaths* next = nullptr;
};

// The calling thread's last failure. Only plain values live in thread-local
// storage; `paths` is read and written under the list's lock alone, since the
// list may free it from another thread.
struct Failure {
    int code = 0;
    const char* call = nullptr;    // null: a code set without a call
    FailurePaths* paths = nullptr; // null: none recorded on this thread yet
};
thread_local Failure t_last;

class FailurePathList {
public:
    // Sets the calling thread's paths, made and listed on its first failure.
    // Raises bad_alloc when they cannot be made. Once the list is closed,
    // nothing is recorded.
    void Record(std::string_view path, std::string_view secondPath) {
        std::lock_guard guard(m_lock);
        if (m_closed) return;
        if (!t_last.paths) {
            auto* paths = new FailurePaths;
            paths->next = m_head;
            if (m_head) m_head->prev = paths;
            m_head = paths;
            t_last.paths = paths;
        }
        t_last.paths->path.assign(path);
        t_last.paths->secondPath.assign(secondPath);
    }
    // A copy of the calling thread's paths; false when it has none.
    bool Read(std::string& path, std::string& secondPath) {
        std::lock_guard guard(m_lock);
        if (m_closed || !t_last.paths) return false;
        path = t_last.paths->path;
        secondPath = t_last.paths->secondPath;
        return true;
    }
    void ForgetThisThread() {
        std::lock_guard guard(m_lock);
        FailurePaths* paths = t_last.paths;
        t_last.paths = nullptr;
        if (m_closed || !paths) return;
        if (paths->prev) paths->prev->next = paths->next;
        if (paths->next) paths->next->prev = paths->prev;
        if (m_head == paths) m_head = paths->next;
        delete paths;
    }
    // Frees every thread's paths, for good: a thread still running (at the
    // process's end) that fails a call afterwards records no paths, and one
    // that held some never reaches them again.
    void Close() {
        std::lock_guard guard(m_lock);
        m_closed = true;
        while (FailurePaths* paths = m_head) {
            m_head = paths->next;
            delete paths;
        }
    }

private:
    std::mutex m_lock;
    FailurePaths* m_head = nullptr;
    bool m_closed = false;
};
// The list has nothing to destroy, so it still answers "closed" after the
// static objects have gone at the process's end.
FailurePathList g_failurePaths;
static_assert(std::is_trivially_destructible_v<FailurePathList>);
// Closes the list when the library is unloaded or the process ends.
struct FailurePathsCloser {
    ~FailurePathsCloser() { g_failurePaths.Close(); }
} g_closeFailurePaths;

bool Fail(const char* call, std::string_view path, int code, std::string_view secondPath = {}) {
    t_last.code = code;
    t_last.call = call;
    g_failurePaths.Record(path, secondPath);
    return false;
}

bool Fail(sys::Call call, std::string_view path, int code, std::string_view secondPath = {}) {
    return Fail(sys::CallName(call), path, code, secondPath);
}

// --- helpers ---------------------------------------------------------------

// A descriptor's entry in /proc: a link to the open file itself.
std::string EntryOf(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The error for an item that is not a regular file, 0 for a regular file.
int NotRegularError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

int OpenRetrying(const std::string& native, int flags, unsigned mode) {
    int fd;
    do {
        fd = sys::Open(native.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a regular file for reading. Non-blocking, so opening a pipe cannot
// wait for a writer; the type is checked on the descriptor itself, so nothing
// put in the file's place after that check is ever read. Answers the
// descriptor and its status, -1 on failure (recorded as the open's).
int OpenRegularForReading(const std::string& native, struct stat& st) {
    const int fd = OpenRetrying(native, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) {
        Fail(sys::Call::Open, native, errno);
        return -1;
    }
    if (sys::Fstat(fd, &st) != 0) {
        Fail(sys::Call::Fstat, native, errno);
        sys::Close(fd);
        return -1;
    }
    if (int e = NotRegularError(st.st_mode)) {
        sys::Close(fd);
        Fail(sys::Call::Open, native, e);
        return -1;
    }
    return fd;
}

// The native path of a Windows-form text; a failure is recorded as `call`'s,
// naming the text. A failure record holds native paths, so the text goes in
// as UTF-8 and reads back as written.
bool ToNative(std::string_view windowsPath, std::string& native, sys::Call call) {
    if (NativePath(windowsPath, native)) return true;
    return Fail(call, Cp1252ToUtf8(windowsPath),
                windowsPath.find('\0') != std::string_view::npos ? EINVAL : ENODEV);
}

bool WriteAllFd(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t n = sys::Write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(sys::Call::Write, path, n < 0 ? errno : EIO);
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
    int out = OpenRetrying(to, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (out < 0) {
        Fail(sys::Call::Open, to, errno);
        sys::Close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        ssize_t n = sys::Read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = Fail(sys::Call::Read, from, errno);
            break;
        }
        if (n == 0) break;
        if (!WriteAllFd(out, buffer.data(), static_cast<size_t>(n), to)) {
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
        if (durable && sys::Fsync(out) != 0) ok = Fail(sys::Call::Fsync, to, errno);
    }
    if (sys::Close(out) != 0 && ok) ok = Fail(sys::Call::Close, to, errno);
    sys::Close(in);
    if (!ok) sys::Unlink(to.c_str());
    return ok;
}

} // namespace

int LastFsError() {
    return t_last.code;
}
void SetLastFsError(int code) {
    t_last.code = code;
    t_last.call = nullptr;
}

std::string FsErrorText(int code) {
    return sys::ReasonText(code);
}

std::string LastFsErrorText() {
    if (t_last.code == 0) return {};
    if (!t_last.call) return FsErrorText(t_last.code);
    std::string path, secondPath;
    g_failurePaths.Read(path, secondPath);
    return sys::ErrorText(t_last.call, path, t_last.code, secondPath);
}

void ForgetThreadFailure() {
    g_failurePaths.ForgetThisThread();
}

namespace {
// The kind of what the path names, by stat (a link followed) or lstat (the
// entry itself).
FileKind KindOf(std::string_view windowsPath, sys::Call call) {
    std::string native;
    if (!ToNative(windowsPath, native, call)) return FileKind::Absent;
    struct stat st;
    const int result =
        call == sys::Call::Lstat ? sys::Lstat(native.c_str(), &st) : sys::Stat(native.c_str(), &st);
    if (result != 0) {
        Fail(call, native, errno);
        return FileKind::Absent;
    }
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    return S_ISREG(st.st_mode) ? FileKind::File : FileKind::Other;
}
} // namespace

FileKind StatPath(std::string_view windowsPath) {
    return KindOf(windowsPath, sys::Call::Stat);
}

FileKind EntryKind(std::string_view windowsPath) {
    return KindOf(windowsPath, sys::Call::Lstat);
}

bool MakeFolder(std::string_view windowsPath) {
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Mkdir)) return false;
    if (sys::Mkdir(native.c_str(), 0777) != 0) return Fail(sys::Call::Mkdir, native, errno);
    return true;
}

bool RemoveFile(std::string_view windowsPath) {
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Unlink)) return false;
    return RemoveFileNative(native);
}

bool FileSize(std::string_view windowsPath, int64_t& size) {
    size = -1;
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Stat)) return false;
    struct stat st;
    if (sys::Stat(native.c_str(), &st) != 0) return Fail(sys::Call::Stat, native, errno);
    if (int e = NotRegularError(st.st_mode)) return Fail(sys::Call::Stat, native, e);
    size = static_cast<int64_t>(st.st_size);
    return true;
}

namespace {
// Files and folders move; a pipe, socket or device stays where it is.
bool RenameNoReplaceChecked(const std::string& from, const std::string& to) {
    struct stat st;
    if (sys::Stat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (int kind = NotRegularError(st.st_mode)) return Fail(sys::Call::Rename, from, kind, to);
    }
    return RenameNoReplaceNative(from, to);
}
} // namespace

bool RenameNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a, sys::Call::Rename) || !ToNative(to, b, sys::Call::Rename)) return false;
    return RenameNoReplaceChecked(a, b);
}

bool RenameReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a, sys::Call::Rename) || !ToNative(to, b, sys::Call::Rename)) return false;
    return RenameReplaceNative(a, b);
}

bool RemoveFileNative(const std::string& native) {
    struct stat st;
    if (sys::Stat(native.c_str(), &st) == 0) {
        if (int e = NotRegularError(st.st_mode)) return Fail(sys::Call::Unlink, native, e);
    }
    if (sys::Unlink(native.c_str()) != 0) return Fail(sys::Call::Unlink, native, errno);
    return true;
}

bool RenameNoReplaceNative(const std::string& from, const std::string& to) {
    if (sys::Rename(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return Fail(sys::Call::Rename, from, e, to);
    // The file system cannot rename without replacing: a link to the new name
    // fails when the name is taken, then the old name goes.
    if (sys::Link(from.c_str(), to.c_str()) != 0) return Fail(sys::Call::Link, from, errno, to);
    if (sys::Unlink(from.c_str()) != 0) {
        Fail(sys::Call::Unlink, from, errno);
        sys::Unlink(to.c_str());
        return false;
    }
    return true;
}

bool RenameReplaceNative(const std::string& from, const std::string& to) {
    if (sys::Rename(from.c_str(), to.c_str(), 0) != 0)
        return Fail(sys::Call::Rename, from, errno, to);
    return true;
}

int CreateExclusive(std::string_view windowsPath, unsigned mode) {
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Open)) return -1;
    const int fd = OpenRetrying(native, O_WRONLY | O_CREAT | O_EXCL, mode & 07777);
    if (fd < 0) Fail(sys::Call::Open, native, errno);
    return fd;
}

bool CopyNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a, sys::Call::Open) || !ToNative(to, b, sys::Call::Open)) return false;
    return CopyNative(a, b, false);
}

bool MoveNoReplace(std::string_view from, std::string_view to) {
    std::string a, b;
    if (!ToNative(from, a, sys::Call::Rename) || !ToNative(to, b, sys::Call::Rename)) return false;
    if (RenameNoReplaceChecked(a, b)) return true;
    if (t_last.code != EXDEV) return false;
    if (!CopyNative(a, b, true)) return false;
    if (sys::Unlink(a.c_str()) != 0) {
        Fail(sys::Call::Unlink, a, errno);
        // The source stays; so must nothing else.
        sys::Unlink(b.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(std::string_view windowsPath, std::string& bytes) {
    bytes.clear();
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Open)) return false;
    struct stat st;
    const int fd = OpenRegularForReading(native, st);
    if (fd < 0) return false;
    bool ok = true;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
    } catch (const std::exception&) {
        ok = Fail(sys::Call::Read, native, ENOMEM);
    }
    // What the size promised, or less when the file shrank meanwhile.
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = sys::Read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            ok = Fail(sys::Call::Read, native, errno);
        else if (n == 0)
            break;
        else
            done += static_cast<size_t>(n);
    }
    sys::Close(fd);
    if (ok)
        bytes.resize(done);
    else
        bytes.clear();
    return ok;
}

// --- File ------------------------------------------------------------------

File::~File() {
    if (m_fd >= 0) sys::Close(m_fd);
}

File::File(File&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
    other.m_fd = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) sys::Close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

bool File::Open(const std::string& nativePath, int flags, unsigned mode) {
    if (m_fd >= 0) sys::Close(m_fd);
    m_path = nativePath;
    m_fd = OpenRetrying(nativePath, flags, mode & 07777);
    if (m_fd < 0) return Fail(sys::Call::Open, nativePath, errno);
    return true;
}

bool File::OpenWindowsPath(std::string_view windowsPath, int flags, unsigned mode) {
    std::string native;
    if (!ToNative(windowsPath, native, sys::Call::Open)) {
        if (m_fd >= 0) sys::Close(m_fd);
        m_fd = -1;
        m_path.assign(windowsPath);
        return false;
    }
    return Open(native, flags, mode);
}

bool File::OpenUnnamed(const std::string& nativeFolder, unsigned mode) {
    if (m_fd >= 0) sys::Close(m_fd);
    m_path = nativeFolder;
    do {
        m_fd =
            sys::OpenUnnamed(nativeFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) return Fail(sys::Call::OpenUnnamed, nativeFolder, errno);
    return true;
}

namespace {
// Whether linkat takes the descriptor itself (AT_EMPTY_PATH): newer systems
// let a process link a file it opened, older ones only with a capability and
// answer ENOENT otherwise. The descriptor saves a walk through /proc.
std::atomic<bool> g_linkByDescriptor{true};
} // namespace

bool File::LinkTo(const std::string& native) const {
    const bool byDescriptor = g_linkByDescriptor.load(std::memory_order_relaxed);
    if (byDescriptor) {
        if (sys::Linkat(m_fd, "", AT_FDCWD, native.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT) return Fail(sys::Call::Linkat, EntryOf(m_fd), errno, native);
    }
    // The entry's link is followed to the open file itself; an unnamed file
    // made without O_EXCL may be linked this way.
    const std::string entry = EntryOf(m_fd);
    if (sys::Linkat(AT_FDCWD, entry.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return Fail(sys::Call::Linkat, entry, errno, native);
    if (byDescriptor) g_linkByDescriptor.store(false, std::memory_order_relaxed);
    return true;
}

bool File::Read(void* buffer, size_t count, size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = sys::Read(m_fd, buffer, count);
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR) return Fail(sys::Call::Read, m_path, errno);
    }
}

bool File::WriteAll(const void* data, size_t count) {
    return WriteAllFd(m_fd, static_cast<const char*>(data), count, m_path);
}

bool File::Sync() {
    if (sys::Fsync(m_fd) != 0) return Fail(sys::Call::Fsync, m_path, errno);
    return true;
}

bool File::Close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    // Linux releases the descriptor even when close reports EINTR.
    if (sys::Close(fd) != 0 && errno != EINTR) return Fail(sys::Call::Close, m_path, errno);
    return true;
}

bool CanLinkUnnamed() {
    static const bool can = [] {
        // A descriptor's entry must lead to the very file it holds.
        const int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string entry = EntryOf(fd);
        struct stat held, reached;
        const bool same = ::fstat(fd, &held) == 0 && ::stat(entry.c_str(), &reached) == 0 &&
                          held.st_dev == reached.st_dev && held.st_ino == reached.st_ino;
        ::close(fd);
        return same;
    }();
    return can;
}

bool SyncFolder(std::string_view windowsPath) {
    File folder;
    if (!folder.OpenWindowsPath(windowsPath, O_RDONLY | O_DIRECTORY)) return false;
    return folder.Sync() && folder.Close();
}

} // namespace os
