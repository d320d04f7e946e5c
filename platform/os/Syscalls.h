#pragma once
// The table of system calls the OS layer makes. Every open, read, write, sync,
// close, stat, lstat, folder creation, removal, rename, link and accept of the
// layer, and the eventfd that lets a waiting connection be woken, goes through
// here, so a test can make any one of them fail, or put its own function in
// its place, at run time and in this one place. Nothing but tests changes the
// table; untouched, each entry is the system's own call.
//
// The calls keep the system's contract: -1 (or a null result) and errno.
//
// Threads: every call may run on any thread. Changes to the table are
// thread-safe, but a test that changes it owns the whole process meanwhile.
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace os::sys {

enum class Call {
    Open,   // open(2)
    Read,   // read(2)
    Write,  // write(2)
    Fsync,  // fsync(2)
    Close,  // close(2)
    Stat,   // stat(2), following links
    Fstat,  // fstat(2)
    Mkdir,  // mkdir(2)
    Unlink, // unlink(2)
    Rename, // renameat2(2) with flags; 0 is a plain rename(2)
    Link,   // link(2)
    Accept, // accept4(2)
    // open(2) of an unnamed file in a folder (O_TMPFILE), apart from Open so
    // that a test can refuse it alone, as a file system without it does
    OpenUnnamed,
    Linkat,  // linkat(2)
    Eventfd, // eventfd(2)
    Lstat,   // lstat(2): the directory entry itself, a link not followed
    Count
};

// The call's system name ("open", "write", ...).
const char* CallName(Call call);

// A failure as the system's users see it, naming the call, the path and the
// system's reason: `open "/srv/up/a.txt": Permission denied`, or for two
// paths `rename "/srv/a" to "/srv/b": File exists`. The paths are native
// (UTF-8); the text is the system's (Windows-1252, see NativePathText).
std::string ErrorText(std::string_view call, std::string_view path, int code,
                      std::string_view secondPath = {});
std::string ErrorText(Call call, std::string_view path, int code, std::string_view secondPath = {});
// The system's text for an error code alone; empty when it knows none.
std::string ReasonText(int code);

int Open(const char* path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* data, size_t count);
int Fsync(int fd);
int Close(int fd);
int Stat(const char* path, struct stat* st);
int Fstat(int fd, struct stat* st);
int Mkdir(const char* path, mode_t mode);
int Unlink(const char* path);
int Rename(const char* from, const char* to, unsigned flags = 0);
int Link(const char* from, const char* to);
int Accept(int fd, sockaddr* address, socklen_t* length, int flags);
int OpenUnnamed(const char* folder, int flags, mode_t mode);
int Linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int Eventfd(unsigned initial, int flags);
int Lstat(const char* path, struct stat* st);

// ---- Changing the table (tests) -------------------------------------------

// The function type of each entry.
template <Call C> struct Signature;
template <> struct Signature<Call::Open> { using type = int (*)(const char*, int, mode_t); };
template <> struct Signature<Call::Read> { using type = ssize_t (*)(int, void*, size_t); };
template <> struct Signature<Call::Write> { using type = ssize_t (*)(int, const void*, size_t); };
template <> struct Signature<Call::Fsync> { using type = int (*)(int); };
template <> struct Signature<Call::Close> { using type = int (*)(int); };
template <> struct Signature<Call::Stat> { using type = int (*)(const char*, struct stat*); };
template <> struct Signature<Call::Fstat> { using type = int (*)(int, struct stat*); };
template <> struct Signature<Call::Mkdir> { using type = int (*)(const char*, mode_t); };
template <> struct Signature<Call::Unlink> { using type = int (*)(const char*); };
template <> struct Signature<Call::Rename> {
    using type = int (*)(const char*, const char*, unsigned);
};
template <> struct Signature<Call::Link> { using type = int (*)(const char*, const char*); };
template <> struct Signature<Call::Accept> {
    using type = int (*)(int, sockaddr*, socklen_t*, int);
};
template <> struct Signature<Call::OpenUnnamed> { using type = int (*)(const char*, int, mode_t); };
template <> struct Signature<Call::Linkat> {
    using type = int (*)(int, const char*, int, const char*, int);
};
template <> struct Signature<Call::Eventfd> { using type = int (*)(unsigned, int); };
template <> struct Signature<Call::Lstat> { using type = int (*)(const char*, struct stat*); };

using AnyFunction = void (*)();
void ReplaceAny(Call call, AnyFunction function);
AnyFunction SystemAny(Call call);

// Puts `function` in the place of the call; null puts the system's own back.
template <Call C> void Replace(typename Signature<C>::type function) {
    ReplaceAny(C, reinterpret_cast<AnyFunction>(function));
}
// The system's own function of an entry, for a replacement to pass on to.
template <Call C> typename Signature<C>::type System() {
    return reinterpret_cast<typename Signature<C>::type>(SystemAny(C));
}

// Every call of that kind from the nth next on (1 = the very next) fails
// with `error` without reaching the system, `times` calls in a row (kEvery:
// until Reset). One armed fault per kind; arming again replaces it.
inline constexpr int kEvery = -1;
void Fail(Call call, int error, int nth = 1, int times = 1);

// The system's own calls in every entry and no fault armed.
void Reset();

} // namespace os::sys
