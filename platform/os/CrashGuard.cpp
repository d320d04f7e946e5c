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
#include <dlfcn.h>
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

// Several plug-in files may run in one process, each with its own copy of
// this code and so with its own handler, guards and state below. Each copy's
// handler takes the faults of its own guards and hands every other signal to
// the handler it replaced, so the handlers form a chain that ends at the
// host's. A copy leaves the chain without breaking it: when its handler is
// the current one it puts back the one it replaced; otherwise it asks the
// handlers above it (copies of this code, recognised by kChainMark in their
// signal mask) to take over what it replaced, so no handler is left pointing
// into a file that unloads. The host's own handler is back when the last copy
// has left. A chain that cannot be mended (a foreign handler was installed
// above ours and may call ours) keeps this file loaded instead.
//
// The chain's requests travel as direct calls of a handler: siginfo with
// kChainCode, and the context argument pointing at a ChainMessage.

// The real-time signals blocked (set) and left open (clear) while a handler of
// this code runs: together a mark no usual mask (empty, full, or a few
// classic signals) carries.
constexpr int kChainMarkSet[] = {64, 62, 61, 58};
constexpr int kChainMarkClear[] = {63, 60, 59, 57};
constexpr int kChainCode = -0x4356;                     // no system si_code, and below SI_USER
constexpr uint64_t kChainMagic = 0x436f727645736761ULL; // protocol 1

struct ChainMessage {
    enum Kind : uint32_t { Unlink = 1, DeeperGuard = 2 };
    uint64_t magic = kChainMagic;
    Kind kind = Unlink;
    // Unlink: the handler that leaves and the one it had replaced.
    void (*leaving)(int, siginfo_t*, void*) = nullptr;
    struct sigaction replacement {};
    // DeeperGuard: the asking copy's innermost guard frame on this thread.
    uintptr_t frame = 0;
    // Unlink: some copy took over `replacement`; DeeperGuard: some copy has a
    // guard deeper on the stack (entered later) than `frame`.
    bool answered = false;
};

// What this copy's handler hands signals on to, per signal. A copy above ours
// that leaves the chain replaces it while signals may be in flight, so the
// handler reads it through an index into a small ring: a reader is never
// handed a half-written record unless it stays inside the handler across
// kPreviousSlots - 1 further replacements.
constexpr int kPreviousSlots = 4;
struct sigaction g_previousSlots[kSignalCount][kPreviousSlots];
std::atomic<int> g_previousIndex[kSignalCount];

// This copy's installation state, changed under g_installMutex. A signal
// whose handler the process refused to change (a sanitizer may keep one for
// itself) has none of ours to take out again.
std::mutex g_installMutex;
int g_installCount = 0;
std::atomic<bool> g_installed{false};
bool g_inChain[kSignalCount];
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
    if (sigaltstack(nullptr, &current) != 0) return;
    if (current.ss_flags & SS_ONSTACK) return; // running on it (from a handler): leave it
    if (current.ss_sp != static_cast<char*>(alt.mapping) + PageSize()) {
        // Someone put another stack in place over ours and may put ours back
        // later: it stays mapped for the life of the process.
        alt = AltStack{};
        return;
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

// The index of `sig` in kSignals, or kSignalCount.
size_t SignalIndex(int sig) {
    size_t index = 0;
    while (index < kSignalCount && kSignals[index] != sig)
        ++index;
    return index;
}

const struct sigaction& Previous(size_t index) {
    return g_previousSlots[index][g_previousIndex[index].load(std::memory_order_acquire)];
}

void SetPrevious(size_t index, const struct sigaction& previous) {
    const int next = (g_previousIndex[index].load(std::memory_order_relaxed) + 1) % kPreviousSlots;
    g_previousSlots[index][next] = previous;
    g_previousIndex[index].store(next, std::memory_order_release);
}

void AddChainMark(sigset_t& mask) {
    for (const int sig : kChainMarkSet)
        sigaddset(&mask, sig);
}

// True when `action` is a handler of a copy of this code.
bool IsChainHandler(const struct sigaction& action) {
    if (!(action.sa_flags & SA_SIGINFO) || !action.sa_sigaction) return false;
    for (const int sig : kChainMarkSet)
        if (sigismember(&action.sa_mask, sig) != 1) return false;
    for (const int sig : kChainMarkClear)
        if (sigismember(&action.sa_mask, sig) != 0) return false;
    return true;
}

// Calls `handler` (a copy of this code) with `message`. Async-signal-safe.
void SendChainMessage(const struct sigaction& handler, int sig, ChainMessage& message) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = sig;
    info.si_code = kChainCode;
    handler.sa_sigaction(sig, &info, &message);
}

// The message a call of our handler carries, or null for a signal.
ChainMessage* AsChainMessage(const siginfo_t* info, void* context) {
    if (!info || info->si_code != kChainCode || !context) return nullptr;
    auto* message = static_cast<ChainMessage*>(context);
    return message->magic == kChainMagic ? message : nullptr;
}

// Answers a request of another copy, or passes it on down the chain.
void AnswerChainMessage(int sig, ChainMessage& message) {
    const size_t index = SignalIndex(sig);
    if (index == kSignalCount) return;
    const struct sigaction& previous = Previous(index);
    switch (message.kind) {
    case ChainMessage::Unlink:
        if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == message.leaving) {
            SetPrevious(index, message.replacement);
            message.answered = true;
            return;
        }
        break;
    case ChainMessage::DeeperGuard:
        if (t_guard && reinterpret_cast<uintptr_t>(t_guard) < message.frame) {
            message.answered = true;
            return;
        }
        break;
    default:
        return;
    }
    if (IsChainHandler(previous)) SendChainMessage(previous, sig, message);
}

// True when another copy down the chain holds a guard of this thread that was
// entered after `guard` (stacks grow down): that guard's fault it is.
bool DeeperGuardBelow(int sig, const GuardFrame* guard) {
    const size_t index = SignalIndex(sig);
    if (index == kSignalCount) return false;
    const struct sigaction& previous = Previous(index);
    if (!IsChainHandler(previous)) return false;
    ChainMessage message;
    message.kind = ChainMessage::DeeperGuard;
    message.frame = reinterpret_cast<uintptr_t>(guard);
    SendChainMessage(previous, sig, message);
    return message.answered;
}

// Hands a signal we do not take to the handler that was there before us.
void ForwardToPrevious(int sig, siginfo_t* info, void* context) {
    const size_t index = SignalIndex(sig);
    if (index == kSignalCount) return;
    const struct sigaction& previous = Previous(index);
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
    if (ChainMessage* message = AsChainMessage(info, context)) {
        AnswerChainMessage(sig, *message);
        errno = savedErrno;
        return;
    }
    GuardFrame* guard = t_guard;
    // Only a fault of this thread's own code is ours; a signal sent by someone
    // (si_code <= 0) keeps its usual meaning.
    if (guard && info && info->si_code > 0 && context && !DeeperGuardBelow(sig, guard)) {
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

// Makes the file holding this code stay loaded for the life of the process:
// a handler that may still be called must not be unmapped.
void KeepLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&OnFaultSignal), &self) == 0 || !self.dli_fname) return;
    dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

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
    struct sigaction ours {};
    ours.sa_sigaction = OnFaultSignal;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    AddChainMark(ours.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction previous {};
        sigaction(kSignals[i], nullptr, &previous);
        SetPrevious(i, previous);
        sigaction(kSignals[i], &ours, nullptr);
        struct sigaction now {};
        sigaction(kSignals[i], nullptr, &now);
        g_inChain[i] = (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnFaultSignal;
    }
    g_installed.store(true, std::memory_order_release);
}

void RemoveCrashHandlers() {
    std::lock_guard guard(g_installMutex);
    if (g_installCount == 0 || --g_installCount > 0) return;
    bool mended = true;
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (!g_inChain[i]) continue;
        g_inChain[i] = false;
        const struct sigaction previous = Previous(i);
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == OnFaultSignal) {
            sigaction(kSignals[i], &previous, nullptr);
        } else if (IsChainHandler(current)) {
            ChainMessage message;
            message.kind = ChainMessage::Unlink;
            message.leaving = OnFaultSignal;
            message.replacement = previous;
            SendChainMessage(current, kSignals[i], message);
            mended = mended && message.answered;
        } else {
            // Replaced by a handler that is not ours; it may still call ours.
            mended = false;
        }
    }
    if (!mended) KeepLoaded();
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
