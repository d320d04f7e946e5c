#pragma once
// The crash guard: runs a piece of code so that a hardware fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL) or a C++ exception inside it comes back to the caller
// as a fault record instead of ending the process or escaping into the host.
//
// How it works. InstallCrashHandlers puts a handler on the four signals that
// runs on an alternate stack. RunGuarded pushes a guard frame for the calling
// thread and runs the body. When the body faults, the handler copies the
// faulting state (registers, code bytes, stack words, the frame-pointer chain)
// into the guard's record, reading memory through a call that cannot fault,
// and jumps back to the guard; all further work (writing a report) happens
// there, outside the handler. The jump skips the destructors of everything
// between the guard and the fault: callers that hold locks across guarded code
// must put them back themselves (the crash log's guard does so for the debug
// log's lock). A fault on a thread that is inside no guard goes to whatever
// handler was installed before ours.
//
// Several plug-in files in one process each carry a copy of this code. Their
// handlers form a chain down to the host's: each takes the faults of its own
// guards (the innermost guard of the thread wins) and hands on the rest. A
// copy that removes its handler mends the chain whatever the order, so no
// handler ever points into a file that has been unloaded, and the handler the
// host had before the first copy is back when the last one is removed.
//
// Codes are the Windows exception codes the crash report names, so one table
// serves every source of faults.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace os {

// Exception codes.
inline constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
inline constexpr uint32_t kExceptionBreakpoint = 0x80000003;
inline constexpr uint32_t kExceptionSingleStep = 0x80000004;
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionInPageError = 0xC0000006;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionNoncontinuable = 0xC0000025;
inline constexpr uint32_t kExceptionInvalidDisposition = 0xC0000026;
inline constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
inline constexpr uint32_t kExceptionFltDenormalOperand = 0xC000008D;
inline constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFltInexactResult = 0xC000008F;
inline constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090;
inline constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFltStackCheck = 0xC0000092;
inline constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionPrivInstruction = 0xC0000096;
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
// A C++ exception caught by the guard.
inline constexpr uint32_t kExceptionCpp = 0xE06D7363;

// The smallest alternate signal stack we run on (SIGSTKSZ is not a constant).
inline constexpr size_t kMinAltStackSize = 64 * 1024;

// What the report shows of the faulting thread. Fixed-size so that the signal
// handler can fill it without allocating.
struct FaultRecord {
    static constexpr size_t kCodeBytes = 32;  // bytes at rip, read 8 at a time
    static constexpr size_t kStackWords = 32; // quad words at rsp, read 8 at a time
    static constexpr size_t kFrameWords = 12; // frame pointer, return address, 10 slots
    static constexpr size_t kMaxFrames = 80;

    struct Registers {
        uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
        uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
        uint64_t rip;
    };
    struct Frame {
        uint64_t words[kFrameWords]; // [0] the caller's frame address, [1] the return address
        uint8_t code[8];             // the bytes at the return address
        bool codeReadable;
    };

    uint32_t code = 0; // exception code (above)
    int signal = 0;    // the signal that raised it; 0 for a C++ exception
    Registers regs{};
    uint8_t codeBytes[kCodeBytes]{};
    size_t codeByteCount = 0; // a multiple of 8: only whole readable lines
    uint64_t stackWords[kStackWords]{};
    size_t stackWordCount = 0; // a multiple of 8
    Frame frames[kMaxFrames]{};
    size_t frameCount = 0;
    std::string message; // a C++ exception's what(); empty otherwise
};

// Installs the handlers for SIGSEGV, SIGBUS, SIGFPE and SIGILL, in front of
// whatever handles them now, and gives the calling thread an alternate signal
// stack of at least kMinAltStackSize for as long as they stay installed. Calls nest: only the first
// installs, only the matching last RemoveCrashHandlers removes. Call from the host thread.
void InstallCrashHandlers();

// Takes this copy's handlers out of the chain: the handler ours replaced is
// current again, or is what the handler installed after ours hands on to.
// Puts back the alternate stack InstallCrashHandlers replaced and frees its
// own, unless another was put over it meanwhile (another copy's, removed
// later): that one will put ours back, so ours stays mapped. When a handler of someone else's was
// installed after ours, ours may still be called through it: the file holding this code then stays
// loaded for the life of the process. Call on the thread that installed,
// with no guard running.
void RemoveCrashHandlers();

// True while this copy's handlers are installed.
bool CrashHandlersInstalled();

// Runs `body`. Answers true when it returned normally. Answers false after a
// fault inside it, with `fault` filled: a signal (only while the handlers are
// installed) or a C++ exception (always; code kExceptionCpp and its message).
// Guards nest and belong to the calling thread; a thread without an alternate
// stack of its own gets one for the time of its outermost guard. Any thread.
bool RunGuarded(const std::function<void()>& body, FaultRecord& fault);

// Fills the memory parts of `record` (code bytes, stack words, frames) from its
// registers, reading with a call that fails instead of faulting. The signal
// handler uses it; it is exposed so that reports of a made-up state can be built.
// Async-signal-safe.
void CaptureFaultMemory(FaultRecord& record);

// Copies `size` bytes at `address` into `out`; false (and `out` unspecified)
// when any of them is unreadable. Never faults. Async-signal-safe.
bool ReadMemory(uint64_t address, void* out, size_t size);

} // namespace os
