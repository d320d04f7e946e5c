#include "platform/os/CrashGuard.h"

#if !defined(__x86_64__)
#error "The crash guard reads x86-64 registers."
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

namespace os {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// One guard of the calling thread; guards form a chain through `outer`.
struct GuardFrame {
    sigjmp_buf jump;
    FaultRecord* record;
    GuardFrame* outer;
};

// The innermost guard of this thread. The signal handler reads it, so it must
// never need an allocation on first touch: initial-exec TLS is a plain load,
// also in a library loaded with dlopen.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* volatile t_guard = nullptr;

// Process-wide installation state, changed under g_installMutex. The handler
// reads g_previous, which is written before our handlers go in and stays put
// until they are gone.
std::mutex g_installMutex;
int g_installCount = 0;
std::atomic<bool> g_installed{false};
struct sigaction g_previous[kSignalCount];
pthread_t g_installer;

// An alternate signal stack we mapped, with the setting it replaced.
struct AltStack {
    void* mapping = nullptr;
    size_t mappingSize = 0;
    stack_t previous{};
};
AltStack g_installerStack;

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

size_t AltStackSize() {
    size_t size = kMinAltStackSize;
#ifdef _SC_SIGSTKSZ
    const long wanted = sysconf(_SC_SIGSTKSZ);
    if (wanted > 0) size = std::max(size, static_cast<size_t>(wanted) * 4);
#endif
    const size_t page = PageSize();
    return (size + page - 1) / page * page;
}

// Maps a stack with an inaccessible page below it and makes it the calling
// thread's alternate signal stack. False (nothing changed) when that fails.
bool PushAltStack(AltStack& alt) {
    const size_t page = PageSize();
    const size_t size = AltStackSize();
    void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, page, PROT_NONE); // an overflow of the handler faults instead of scribbling
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(mapping) + page;
    ours.ss_size = size;
    ours.ss_flags = 0;
    if (sigaltstack(&ours, &alt.previous) != 0) {
        munmap(mapping, size + page);
        return false;
    }
    alt.mapping = mapping;
    alt.mappingSize = size + page;
    return true;
}

// Puts back the setting that PushAltStack replaced and frees the stack.
void PopAltStack(AltStack& alt) {
    if (!alt.mapping) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK)) {
        return; // still running on it (called from a handler): leave it in place
    }
    stack_t previous = alt.previous;
    if (previous.ss_flags & SS_DISABLE) {
        previous = stack_t{};
        previous.ss_flags = SS_DISABLE;
    }
    sigaltstack(&previous, nullptr);
    munmap(alt.mapping, alt.mappingSize);
    alt = AltStack{};
}

// True when the calling thread has an alternate stack large enough for us.
bool HasUsableAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    if (current.ss_flags & SS_ONSTACK) return true; // cannot change it now anyway
    return !(current.ss_flags & SS_DISABLE) && current.ss_size >= kMinAltStackSize;
}

void CopyRegisters(const ucontext_t& uc, FaultRecord::Registers& r) {
    const greg_t* g = uc.uc_mcontext.gregs;
    r.rax = static_cast<uint64_t>(g[REG_RAX]);
    r.rbx = static_cast<uint64_t>(g[REG_RBX]);
    r.rcx = static_cast<uint64_t>(g[REG_RCX]);
    r.rdx = static_cast<uint64_t>(g[REG_RDX]);
    r.rsi = static_cast<uint64_t>(g[REG_RSI]);
    r.rdi = static_cast<uint64_t>(g[REG_RDI]);
    r.rbp = static_cast<uint64_t>(g[REG_RBP]);
    r.rsp = static_cast<uint64_t>(g[REG_RSP]);
    r.r8 = static_cast<uint64_t>(g[REG_R8]);
    r.r9 = static_cast<uint64_t>(g[REG_R9]);
    r.r10 = static_cast<uint64_t>(g[REG_R10]);
    r.r11 = static_cast<uint64_t>(g[REG_R11]);
    r.r12 = static_cast<uint64_t>(g[REG_R12]);
    r.r13 = static_cast<uint64_t>(g[REG_R13]);
    r.r14 = static_cast<uint64_t>(g[REG_R14]);
    r.r15 = static_cast<uint64_t>(g[REG_R15]);
    r.rip = static_cast<uint64_t>(g[REG_RIP]);
}

// The exception code a fault signal stands for.
uint32_t CodeFor(int sig, const siginfo_t& info, const FaultRecord::Registers& regs) {
    switch (sig) {
    case SIGSEGV: {
        // A fault right at the stack pointer is the stack running into its guard page.
        const uint64_t addr = reinterpret_cast<uint64_t>(info.si_addr);
        const uint64_t distance = addr > regs.rsp ? addr - regs.rsp : regs.rsp - addr;
        if (info.si_code != SI_KERNEL && distance <= kMinAltStackSize)
            return kExceptionStackOverflow;
        return kExceptionAccessViolation;
    }
    case SIGBUS:
        return info.si_code == BUS_ADRALN ? kExceptionDatatypeMisalignment : kExceptionInPageError;
    case SIGFPE:
        switch (info.si_code) {
        case FPE_INTOVF:
            return kExceptionIntOverflow;
        case FPE_FLTDIV:
            return kExceptionFltDivideByZero;
        case FPE_FLTOVF:
            return kExceptionFltOverflow;
        case FPE_FLTUND:
            return kExceptionFltUnderflow;
        case FPE_FLTRES:
            return kExceptionFltInexactResult;
        case FPE_FLTINV:
            return kExceptionFltInvalidOperation;
        case FPE_FLTSUB:
            return kExceptionArrayBoundsExceeded;
        default:
            return kExceptionIntDivideByZero;
        }
    case SIGILL:
        return info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG
                   ? kExceptionPrivInstruction
                   : kExceptionIllegalInstruction;
    default:
        return kExceptionNoncontinuable;
    }
}

// Hands a signal we do not take to the handler that was there before us.
void ForwardToPrevious(int sig, siginfo_t* info, void* context) {
    size_t index = 0;
    while (index < kSignalCount && kSignals[index] != sig)
        ++index;
    if (index == kSignalCount) return;
    const struct sigaction& previous = g_previous[index];
    const bool fromKernel = info && info->si_code > 0;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN && !fromKernel) return;
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // The default action: with it in place, a fault recurs when the
        // instruction runs again, and a sent signal is delivered once we return.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        if (!fromKernel) raise(sig);
        return;
    }
    previous.sa_handler(sig);
}

void OnFaultSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    GuardFrame* guard = t_guard;
    // Only a fault of this thread's own code is ours; a signal sent by someone
    // (si_code <= 0) keeps its usual meaning.
    if (guard && info && info->si_code > 0 && context) {
        FaultRecord& record = *guard->record;
        CopyRegisters(*static_cast<const ucontext_t*>(context), record.regs);
        record.code = CodeFor(sig, *info, record.regs);
        record.signal = sig;
        CaptureFaultMemory(record);
        t_guard = guard->outer;
        siglongjmp(guard->jump, 1);
    }
    errno = savedErrno;
    ForwardToPrevious(sig, info, context);
    errno = savedErrno;
}

// Fills a record for a C++ exception from the state where it was caught.
__attribute__((noinline)) void RecordCppException(FaultRecord& record, const char* message) {
    record.code = kExceptionCpp;
    record.signal = 0;
    ucontext_t uc;
    if (getcontext(&uc) == 0) {
        CopyRegisters(uc, record.regs);
        CaptureFaultMemory(record);
    }
    try {
        record.message = message ? message : "";
    } catch (...) {
        record.message.clear();
    }
}

// Runs the body; C++ exceptions stop here. Kept out of line so that the
// sigsetjmp frame of RunGuarded stays small and simple.
__attribute__((noinline)) bool RunBody(const std::function<void()>& body, FaultRecord& fault) {
    try {
        body();
        return true;
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must go on unwinding
    } catch (const std::exception& e) {
        RecordCppException(fault, e.what());
    } catch (...) {
        RecordCppException(fault, nullptr);
    }
    return false;
}

// While the outermost guard of a thread runs, the thread needs an alternate
// stack for the handler; one it lacks is lent for that time.
class GuardAltStack {
public:
    GuardAltStack() {
        if (t_guard == nullptr && g_installed.load(std::memory_order_acquire) &&
            !HasUsableAltStack())
            PushAltStack(m_alt);
    }
    ~GuardAltStack() { PopAltStack(m_alt); }
    GuardAltStack(const GuardAltStack&) = delete;
    GuardAltStack& operator=(const GuardAltStack&) = delete;

private:
    AltStack m_alt;
};

void ResetRecord(FaultRecord& fault) {
    fault.code = 0;
    fault.signal = 0;
    fault.regs = {};
    fault.codeByteCount = 0;
    fault.stackWordCount = 0;
    fault.frameCount = 0;
    fault.message.clear();
}

} // namespace

bool ReadMemory(uint64_t address, void* out, size_t size) {
    if (size == 0) return true;
    if (address + size < address) return false;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // Straight to the system call: no interceptor gets to look at the address.
    const long n =
        syscall(SYS_process_vm_readv, static_cast<long>(getpid()), &local, 1L, &remote, 1L, 0L);
    if (n >= 0) return static_cast<size_t>(n) == size;
    if (errno == EFAULT) return false;
    // process_vm_readv refused (a sandbox): the kernel also reports an
    // unreadable buffer handed to write(2) as EFAULT, so copy through a pipe.
    int fds[2];
    if (syscall(SYS_pipe2, fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool ok = false;
    if (size <= 4096) {
        const long written = syscall(SYS_write, fds[1], remote.iov_base, size);
        ok = written == static_cast<long>(size) &&
             syscall(SYS_read, fds[0], out, size) == static_cast<long>(size);
    }
    syscall(SYS_close, fds[0]);
    syscall(SYS_close, fds[1]);
    return ok;
}

void CaptureFaultMemory(FaultRecord& record) {
    const int savedErrno = errno;
    record.codeByteCount = 0;
    while (record.codeByteCount < FaultRecord::kCodeBytes &&
           ReadMemory(record.regs.rip + record.codeByteCount,
                      record.codeBytes + record.codeByteCount, 8))
        record.codeByteCount += 8;

    record.stackWordCount = 0;
    while (record.stackWordCount < FaultRecord::kStackWords &&
           ReadMemory(record.regs.rsp + record.stackWordCount * 8,
                      record.stackWords + record.stackWordCount, 8 * sizeof(uint64_t)))
        record.stackWordCount += 8;

    record.frameCount = 0;
    uint64_t frameAddress = record.regs.rbp;
    while (record.frameCount < FaultRecord::kMaxFrames) {
        FaultRecord::Frame& frame = record.frames[record.frameCount];
        if (!ReadMemory(frameAddress, frame.words, sizeof frame.words)) break;
        frame.codeReadable = ReadMemory(frame.words[1], frame.code, sizeof frame.code);
        ++record.frameCount;
        frameAddress = frame.words[0];
    }
    errno = savedErrno;
}

void InstallCrashHandlers() {
    std::lock_guard guard(g_installMutex);
    if (g_installCount++ > 0) return;
    g_installer = pthread_self();
    PushAltStack(g_installerStack);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], nullptr, &g_previous[i]);
    struct sigaction ours {};
    ours.sa_sigaction = OnFaultSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &ours, nullptr);
    g_installed.store(true, std::memory_order_release);
}

void RemoveCrashHandlers() {
    std::lock_guard guard(g_installMutex);
    if (g_installCount == 0 || --g_installCount > 0) return;
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed.store(false, std::memory_order_release);
    // Another thread's alternate stack cannot be changed from here; it stays
    // mapped rather than be freed under that thread.
    if (pthread_equal(g_installer, pthread_self())) PopAltStack(g_installerStack);
}

bool CrashHandlersInstalled() {
    return g_installed.load(std::memory_order_acquire);
}

bool RunGuarded(const std::function<void()>& body, FaultRecord& fault) {
    ResetRecord(fault);
    GuardAltStack altStack;
    GuardFrame frame;
    frame.record = &fault;
    frame.outer = t_guard;
    if (sigsetjmp(frame.jump, 1) != 0) {
        // Back from the handler: the fault is in the record.
        t_guard = frame.outer;
        return false;
    }
    t_guard = &frame;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool returned;
    try {
        returned = RunBody(body, fault);
    } catch (...) {
        t_guard = frame.outer;
        throw;
    }
    t_guard = frame.outer;
    return returned;
}

} // namespace os
