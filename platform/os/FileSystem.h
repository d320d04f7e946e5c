#pragma once
// File-system calls that take the path model's Windows-form texts ("C:\dir\name").
// Each call turns the text into a native path through the drive map (DriveMap.h)
// and converts the names from Windows-1252 to UTF-8 on the way.
//
// Errors: a call that fails answers false (or -1, or Absent) and records the
// system's error code (errno) as the calling thread's last file-system error,
// which LastFsError() reads until the next failure on that thread. A path whose
// drive is not mapped fails with ENODEV, one holding a NUL with EINVAL. Success
// leaves the code as it was.
//
// Nothing here replaces an existing item, except RenameReplace, which exists
// for two callers only: an upload in overwrite mode moving its finished
// temporary file into place, and the realm-file save.
//
// Threads: every call may run on any thread; the only shared state is the
// drive map (a snapshot per call) and the test faults.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace os {

// Only a regular file is a File; a pipe, socket or device is Other, which no
// operation here reads, measures, copies or deletes.
enum class FileKind { Absent, File, Folder, Other };

// The calling thread's last file-system error code (0 when none yet).
int LastFsError();
void SetLastFsError(int code);

// The system's text for an error code (strerror), empty when the system knows
// no text for it.
std::string FsErrorText(int code);

// Folder, regular file, other (pipe, socket, device), or absent. A bare drive
// such as "C:" is its mapped folder. A path that cannot be read (a missing parent, a
// file in the middle, an unmapped drive) is Absent. Links are followed.
FileKind StatPath(std::string_view windowsPath);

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

// Fault injection for tests; inert unless a test arms it. Thread-safe.
namespace fsfault {

enum class Call {
    MakeFolder, // MakeFolder
    RemoveFile, // RemoveFile, and the removal of a moved file's source
    Rename,     // RenameNoReplace, RenameReplace and the rename step of MoveNoReplace
    CopyWrite,  // each write of the copy loop of CopyNoReplace and MoveNoReplace
};

// The nth next call of that kind (1 = the very next) fails with `error`
// without touching the file system. One armed fault per kind.
void Fail(Call call, int error, int nth = 1);

// While on, every rename fails with EXDEV, as between two file systems, so
// MoveNoReplace takes its copy route.
void PretendCrossDevice(bool on);

// Runs `hook` with the native path just before a file is opened for reading
// (the copy's source, ReadWholeFile), so a test can swap in another kind of
// file between the caller's checks and the open. An empty hook disarms it.
void BeforeOpenForReading(std::function<void(const std::string& nativePath)> hook);

// Disarms everything.
void Clear();

} // namespace fsfault

} // namespace os
