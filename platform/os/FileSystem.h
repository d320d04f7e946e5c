#pragma once
// File-system calls that take the path model's Windows-form texts ("C:\dir\name").
// Each call turns the text into a native path through the drive map (DriveMap.h)
// and converts the names from Windows-1252 to UTF-8 on the way.
//
// Errors: a call that fails answers false (or -1, or Absent) and records, as
// the calling thread's last file-system failure, the system call that failed,
// its path (both paths of a rename or link) and the system's error code (errno).
// LastFsError() and LastFsErrorText() read it until the next failure on that
// thread. A path whose drive is not mapped fails with ENODEV, one holding a NUL
// with EINVAL; the failure then names the Windows-form text. Success leaves the
// record as it was.
//
// Nothing here replaces an existing item, except RenameReplace, which exists
// for two callers only: an upload in overwrite mode moving its finished
// temporary file into place, and the realm-file save.
//
// Every system call made here goes through the table of Syscalls.h, where
// tests make calls fail; only CanLinkUnnamed's one look at /proc does not.
//
// Threads: every call may run on any thread; the only shared state is the
// drive map (a snapshot per call).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Only a regular file is a File; a pipe, socket or device is Other, which no
// operation here reads, measures, copies or deletes.
enum class FileKind { Absent, File, Folder, Other };

// The calling thread's last file-system error code (0 when none yet).
int LastFsError();
// Sets the code alone; the failure then names no call.
void SetLastFsError(int code);

// The calling thread's last failure as one text naming the call, the path and
// the system's reason: `open "/srv/up/a.txt": Permission denied`, or for two
// paths `rename "/srv/a" to "/srv/b": File exists`. Empty when none yet. Like
// every text of the system it is Windows-1252: a character of a path that the
// set lacks shows as '?'.
std::string LastFsErrorText();

// Frees what the calling thread's last failure holds beyond its code, for a
// thread about to end: nothing here runs at a thread's end, so a thread that
// the plug-in starts calls this as its body ends. What other threads hold is
// freed when the library is unloaded. LastFsErrorText then names no path.
void ForgetThreadFailure();

// The system's text for an error code (strerror), empty when the system knows
// no text for it.
std::string FsErrorText(int code);

// Folder, regular file, other (pipe, socket, device), or absent. A bare drive
// such as "C:" is its mapped folder. A path that cannot be read (a missing parent, a
// file in the middle, an unmapped drive) is Absent. Links are followed.
FileKind StatPath(std::string_view windowsPath);

// The same for the directory entry of the path's last name, a link not
// followed: a symbolic link, wherever it leads or if nowhere, is Other. So an
// entry that holds a name shows, as StatPath does not show a dangling link.
// Absent when no entry has the name, or it cannot be read.
FileKind EntryKind(std::string_view windowsPath);

// Creates exactly one folder (mode 0777 less the umask); fails when the parent
// is missing or the name exists.
bool MakeFolder(std::string_view windowsPath);

// Deletes one regular file (or a link); never a folder (EISDIR) nor a pipe,
// socket or device (EINVAL).
bool RemoveFile(std::string_view windowsPath);

// The size in bytes of a regular file (64-bit); fails for a folder (EISDIR)
// and for anything else that is not a regular file (EINVAL).
bool FileSize(std::string_view windowsPath, int64_t& size);

// Renames a file or folder without ever replacing an existing target (EEXIST):
// renameat2 with RENAME_NOREPLACE, or, where the file system does not offer it,
// a hard link to the new name and the removal of the old one. A rename between
// two file systems fails with EXDEV. A pipe, socket or device is never
// renamed (EINVAL).
bool RenameNoReplace(std::string_view from, std::string_view to);

// The one atomic rename that replaces an existing file (rename(2)).
bool RenameReplace(std::string_view from, std::string_view to);

// Creates a new file that must not exist yet (O_EXCL), mode `mode` less the
// umask, open for writing. Answers the descriptor (close-on-exec), -1 on failure.
int CreateExclusive(std::string_view windowsPath, unsigned mode = 0666);

// Copies a regular file to a new file: the target is created exclusively
// (EEXIST when it exists, untouched), the bytes copied, then the source's
// permission bits and modification time applied. On any failure the partial
// target is removed. The source is opened without blocking and its type checked
// on the open descriptor, so a pipe, socket or device put in its place since any
// earlier check fails at once (EINVAL; EISDIR for a folder).
bool CopyNoReplace(std::string_view from, std::string_view to);

// Moves a file without replacing an existing target. Within a file system it is
// a non-replacing rename. Between file systems it copies (the copy flushed to
// disk) and then removes the source; when any step fails the copy is removed,
// so exactly one file is left: the source.
bool MoveNoReplace(std::string_view from, std::string_view to);

// Reads a whole regular file into `bytes`, opened and checked as the copy's
// source is. A file that cannot be held fails with ENOMEM; `bytes` is then empty.
bool ReadWholeFile(std::string_view windowsPath, std::string& bytes);

// An open file: its descriptor and the native path it was opened by, so that
// every failure names both. Each call records a failure like the calls above.
// The destructor closes quietly; Close reports. One owner, one thread.
class File {
public:
    File() = default;
    // Takes over `fd`, opened elsewhere at `nativePath`.
    File(int fd, std::string nativePath) : m_fd(fd), m_path(std::move(nativePath)) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // open(2) with close-on-exec added and EINTR retried; an open file is
    // closed first.
    bool Open(const std::string& nativePath, int flags, unsigned mode = 0666);
    // The same for a Windows-form path, through the drive map.
    bool OpenWindowsPath(std::string_view windowsPath, int flags, unsigned mode = 0666);

    // An unnamed regular file in the folder `nativeFolder` (open(2) with
    // O_TMPFILE), open for writing, mode `mode` less the umask, close-on-exec.
    // No name shows in the folder until LinkTo gives it one, and a file never
    // linked is gone with its descriptor, even after a crash. Fails (EOPNOTSUPP,
    // EISDIR, EINVAL, ...) on a file system without unnamed files; the failure
    // names the folder, which is the path of every later failure too.
    bool OpenUnnamed(const std::string& nativeFolder, unsigned mode = 0666);
    // Gives a file made by OpenUnnamed the name `native` (linkat(2) of the
    // descriptor, or of its /proc/self/fd entry where the system refuses
    // that), on the same file system. Never replaces: a name that is taken
    // fails with EEXIST. Only where CanLinkUnnamed().
    bool LinkTo(const std::string& native) const;

    // Up to `count` bytes into `buffer`; `got` is 0 at the end of the file.
    bool Read(void* buffer, size_t count, size_t& got);
    // Every byte of `data`, continuing short writes; a write that moves
    // nothing fails with EIO.
    bool WriteAll(const void* data, size_t count);
    bool Sync();
    // Closes; the descriptor is released even when the close fails.
    bool Close();

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path;
};

// Whether File::LinkTo can work in this process: /proc is mounted and its
// /proc/self/fd entries lead to the open files. Looked at once per process,
// with the system's own calls, so that a fault a test arms for a file never
// decides it.
bool CanLinkUnnamed();

// RemoveFile, RenameNoReplace and RenameReplace for paths that are native
// already: for a file the caller made and holds by the native path it made it
// at, so that its path is converted once. The renames do not look at what
// stands at `from` first (the caller made a regular file there).
bool RemoveFileNative(const std::string& native);
bool RenameNoReplaceNative(const std::string& from, const std::string& to);
bool RenameReplaceNative(const std::string& from, const std::string& to);

// Flushes a folder's entries (a file just renamed into it) to disk.
bool SyncFolder(std::string_view windowsPath);

} // namespace os
