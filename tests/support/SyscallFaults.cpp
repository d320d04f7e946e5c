/*
 * Installs test faults in the OS layer's call table: each rename fails with EXDEV, or a read-only
 * open of a regular file finds a FIFO that was put in the file's place.
 */
#include "tests/support/SyscallFaults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {
namespace {

int OpenAfterPipeSwap(const char* path, int flags, mode_t mode) {
    struct stat st;
    // A stat that fails, a write or a directory open leaves the path untouched.
    if ((flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY) && ::stat(path, &st) == 0 &&
        S_ISREG(st.st_mode)) {
        ::unlink(path);
        ::mkfifo(path, 0600);
    }
    return os::sys::System<os::sys::Call::Open>()(path, flags, mode);
}

} // namespace

void PretendCrossDevice() {
    os::sys::Fail(os::sys::Call::Rename, EXDEV, 1, os::sys::kEvery);
}

void SwapInPipeBeforeReading() {
    os::sys::Replace<os::sys::Call::Open>(&OpenAfterPipeSwap);
}

} // namespace testsupport
