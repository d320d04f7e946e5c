#pragma once
// Failing system calls for tests, on the OS layer's call table (Syscalls.h).
#include "platform/os/Syscalls.h"

namespace testsupport {

// The system's own calls and no fault, from construction to destruction.
class ScopedSyscalls {
public:
    ScopedSyscalls() { os::sys::Reset(); }
    ~ScopedSyscalls() { os::sys::Reset(); }
    ScopedSyscalls(const ScopedSyscalls&) = delete;
    ScopedSyscalls& operator=(const ScopedSyscalls&) = delete;
};

// Every rename fails with EXDEV, as between two file systems, until Reset.
void PretendCrossDevice();

// Every open for reading of a regular file finds a pipe in the file's place:
// the file is replaced by a FIFO just before the system opens it, as another
// process could do between a caller's checks and its open. Until Reset.
void SwapInPipeBeforeReading();

} // namespace testsupport
