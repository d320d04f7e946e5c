// The crash guard with real faults: signals become fault records, C++
// exceptions stop at the guard, and the handlers leave nothing behind.
#include "platform/os/CrashGuard.h"
#include "tests/support/FaultHelpers.h"
#include "tests/support/TestEnv.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>

namespace {

// Fixture that installs the crash handlers before each test and removes them after, so every
// TEST_F body runs with handlers in place and the next test starts without them; the
// CrashGuardInstall tests use plain TEST instead because they plant their own handlers first.
class CrashGuardTest : public ::testing::Test {
protected:
    void SetUp() override { os::InstallCrashHandlers(); }
    void TearDown() override { os::RemoveCrashHandlers(); }
};

// One table row per fault kind: the lambda that raises it, and the exception code and signal
// number the resulting record must carry.
struct SignalCase {
    const char* name;
    // The lambda gets a scratch path and a slot for any mapping it makes, so the bus-error case
    // can map a file and the loop can still unmap it after the fault has cut the lambda short.
    std::function<void(const std::string& scratch, void** mapping)> fault;
    uint32_t code;
    int signal;
};

TEST_F(CrashGuardTest, EachFaultSignalBecomesItsExceptionCodeWithTheFaultingState) {
    // Provides the scratch path handed to each case; only the bus-error case uses it.
    testenv::TempDir dir;
    const SignalCase cases[] = {
        {"null write", [](const std::string&, void**) { faults::NullWrite(); },
         os::kExceptionAccessViolation, SIGSEGV},
        {"divide by zero", [](const std::string&, void**) { faults::DivideByZero(); },
         os::kExceptionIntDivideByZero, SIGFPE},
        {"illegal instruction", [](const std::string&, void**) { faults::IllegalInstruction(); },
         os::kExceptionIllegalInstruction, SIGILL},
        {"read past a mapped file",
         [](const std::string& scratch, void** mapping) { faults::BusError(scratch, mapping); },
         os::kExceptionInPageError, SIGBUS},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* mapping = nullptr;
        os::FaultRecord fault;
        const std::string scratch = dir.str() + "/empty";
        // RunGuarded answers false when the body faulted, and fills the record; the lambda never
        // reaches its own end here.
        EXPECT_FALSE(os::RunGuarded([&] { c.fault(scratch, &mapping); }, fault));
        // The fault jumps out of the body before the body can clean up, so the mapping it
        // published through the pointer is released here.
        if (mapping) munmap(mapping, 4096);
        EXPECT_EQ(fault.code, c.code);
        EXPECT_EQ(fault.signal, c.signal);
        // A message is only set for C++ exceptions, as the next test shows, so signal faults leave
        // it empty.
        EXPECT_TRUE(fault.message.empty());
        // The state is the faulting thread's: readable code at rip, the stack
        // at rsp and a frame chain leading back through this test.
        EXPECT_NE(fault.regs.rip, 0u);
        // In a live faulting thread, memory at rip and rsp is readable, so the full 32 code bytes
        // and 32 stack words are captured.
        EXPECT_EQ(fault.codeByteCount, 32u);
        EXPECT_EQ(fault.stackWordCount, 32u);
        EXPECT_GE(fault.frameCount, 2u);
        // The first frame's saved frame pointer lies above rbp, because callers' frames sit at
        // higher addresses on a downward-growing stack.
        EXPECT_EQ(fault.frames[0].words[0] > fault.regs.rbp, true) << "frames lead outwards";
        EXPECT_TRUE(fault.frames[0].codeReadable);
    }
    // ud2 is what the illegal instruction runs: the bytes at rip are its bytes.
    os::FaultRecord fault;
    // ASSERT rather than EXPECT, because the code bytes read next mean nothing unless the guard
    // caught the fault.
    ASSERT_FALSE(os::RunGuarded([] { faults::IllegalInstruction(); }, fault));
    EXPECT_EQ(fault.codeBytes[0], 0x0F);
    EXPECT_EQ(fault.codeBytes[1], 0x0B);
}

TEST_F(CrashGuardTest, CppExceptionsStopAtTheGuardWithTheirMessage) {
    os::FaultRecord fault;
    // The thrown exception becomes a record with the C++ code, signal 0 and the thrown text as its
    // message.
    EXPECT_FALSE(os::RunGuarded([] { faults::Throw("disk on fire"); }, fault));
    EXPECT_EQ(fault.code, os::kExceptionCpp);
    EXPECT_EQ(fault.signal, 0);
    EXPECT_EQ(fault.message, "disk on fire");
    EXPECT_GE(fault.frameCount, 1u);

    // The same record is reused, so the empty message shows it is cleared before the body runs
    // rather than keeping the earlier text.
    EXPECT_FALSE(os::RunGuarded([] { faults::ThrowNonStandard(); }, fault));
    EXPECT_EQ(fault.code, os::kExceptionCpp);
    EXPECT_EQ(fault.message, "") << "a record is reset for each guard";

    bool ran = false;
    // A body that returns normally makes RunGuarded answer true, and the body does run.
    EXPECT_TRUE(os::RunGuarded([&] { ran = true; }, fault));
    EXPECT_TRUE(ran);
}

// Plain TEST with no fixture, so no handlers are installed; catching C++ exceptions does not
// depend on the signal handlers.
TEST(CrashGuardWithoutHandlers, StillCatchesCppExceptions) {
    ASSERT_FALSE(os::CrashHandlersInstalled());
    os::FaultRecord fault;
    EXPECT_FALSE(os::RunGuarded([] { faults::Throw("no handlers"); }, fault));
    EXPECT_EQ(fault.message, "no handlers");
}

TEST_F(CrashGuardTest, GuardsNestAndTheInnermostTakesTheFault) {
    os::FaultRecord outer, inner, after;
    bool innerAnswer = true;
    EXPECT_TRUE(os::RunGuarded(
        [&] {
            // The inner guard takes the fault and returns false to the outer body, which carries
            // on running.
            innerAnswer = os::RunGuarded([] { faults::NullWrite(); }, inner);
            // The outer guard is still in force after the inner one took its fault.
            EXPECT_FALSE(os::RunGuarded([] { faults::DivideByZero(); }, after));
        },
        outer));
    EXPECT_FALSE(innerAnswer);
    EXPECT_EQ(inner.code, os::kExceptionAccessViolation);
    EXPECT_EQ(after.code, os::kExceptionIntDivideByZero);
    // outer.code stays 0 because the outer body returned normally; neither inner fault reached it.
    EXPECT_EQ(outer.code, 0u);

    // And once every guard has returned, guarding starts afresh.
    EXPECT_FALSE(os::RunGuarded([] { faults::NullWrite(); }, outer));
    EXPECT_EQ(outer.code, os::kExceptionAccessViolation);
}

// A null new stack makes sigaltstack report the calling thread's alternate stack without changing
// it.
stack_t CurrentAltStack() {
    stack_t st{};
    sigaltstack(nullptr, &st);
    return st;
}

TEST_F(CrashGuardTest, OtherThreadsGetAnAltStackForTheirGuardsAndGiveItBack) {
    os::FaultRecord nullWrite, overflow;
    bool guarded = true;
    stack_t before{}, during{}, after{};
    // Alternate stacks are per thread, so this worker starts without the main thread's stack, and
    // a guard has to supply one.
    std::thread worker([&] {
        before = CurrentAltStack();
        guarded = os::RunGuarded(
            [&] {
                // Read inside the guard, while the lent stack is in place.
                during = CurrentAltStack();
                faults::NullWrite();
            },
            nullWrite);
        // Only an alternate stack lets the handler run once the stack is used up.
        os::RunGuarded([] { faults::StackOverflow(); }, overflow);
        after = CurrentAltStack();
    });
    worker.join();
    EXPECT_FALSE(guarded);
    EXPECT_EQ(nullWrite.code, os::kExceptionAccessViolation);
    EXPECT_EQ(overflow.code, os::kExceptionStackOverflow);
    // During the guard an alternate stack is enabled, and it is at least kMinAltStackSize bytes.
    EXPECT_FALSE(during.ss_flags & SS_DISABLE);
    EXPECT_GE(during.ss_size, os::kMinAltStackSize);
    // The lent stack is taken back and the thread's own setting put back.
    if ((before.ss_flags & SS_DISABLE) || before.ss_size < os::kMinAltStackSize) {
        // Only when the thread had no usable stack of its own, whether disabled or too small, must
        // the guard install a different one.
        EXPECT_NE(during.ss_sp, before.ss_sp);
    }
    EXPECT_EQ(after.ss_flags, before.ss_flags);
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
}

// A handler of someone else's, installed before ours.
sigjmp_buf g_previousJump;
// volatile sig_atomic_t, so the count written in the handler is seen after siglongjmp returns to
// the test.
volatile sig_atomic_t g_previousCalls = 0;
// Counts its calls and leaves the fault by jumping back to the sigsetjmp point, so the faulting
// write is never resumed.
void PreviousHandler(int, siginfo_t*, void*) {
    g_previousCalls = g_previousCalls + 1;
    siglongjmp(g_previousJump, 1);
}

TEST(CrashGuardInstall, FaultsOutsideAnyGuardGoToThePreviousHandler) {
    struct sigaction theirs {
    }, saved{};
    theirs.sa_sigaction = PreviousHandler;
    theirs.sa_flags = SA_SIGINFO;
    sigemptyset(&theirs.sa_mask);
    // Their handler goes in before ours, and the old disposition is saved so it can be put back at
    // the end.
    ASSERT_EQ(sigaction(SIGSEGV, &theirs, &saved), 0);

    // Installed after theirs, so the crash handlers hold theirs as the previous SIGSEGV handler.
    os::InstallCrashHandlers();
    g_previousCalls = 0;
    // sigsetjmp returns 0 on the first pass, which runs the fault; the handler's siglongjmp comes
    // back with 1 and skips it. The 1 passed in saves the signal mask, so SIGSEGV is not left
    // blocked after the jump.
    if (sigsetjmp(g_previousJump, 1) == 0) faults::NullWrite();
    EXPECT_EQ(g_previousCalls, 1);

    // Inside a guard the fault is ours and theirs is not called.
    os::FaultRecord fault;
    EXPECT_FALSE(os::RunGuarded([] { faults::NullWrite(); }, fault));
    // Still 1: the guarded fault stayed with the guard and was not passed on.
    EXPECT_EQ(g_previousCalls, 1);
    os::RemoveCrashHandlers();
    // Restores the disposition saved before the test, so later tests see the original SIGSEGV
    // handler.
    sigaction(SIGSEGV, &saved, nullptr);
}

// Runs only in the death-test child: it installs handlers with nothing before them and faults
// outside any guard.
void FaultUnguarded() {
    rlimit noCore{};
    setrlimit(RLIMIT_CORE, &noCore); // a dying child leaves no core file behind
    os::InstallCrashHandlers();
    faults::NullWrite();
}

TEST(CrashGuardInstall, AnUnguardedFaultWithNoPreviousHandlerEndsTheProcess) {
    // EXPECT_EXIT runs this in a child process; with no previous handler, the fault must end that
    // process by SIGSEGV rather than be swallowed.
    EXPECT_EXIT(FaultUnguarded(), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST(CrashGuardInstall, RemovingPutsBackThePreviousHandlersAndAltStack) {
    struct sigaction theirs {
    }, saved[4];
    theirs.sa_sigaction = PreviousHandler;
    // SA_ONSTACK is set so the check after removal can see that the flags come back too, not just
    // the function.
    theirs.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&theirs.sa_mask);
    const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sigaction(signals[i], &theirs, &saved[i]), 0);
    // Their alternate stack, whose address and size are compared once the handlers are removed.
    std::vector<char> theirStack(96 * 1024);
    stack_t theirAlt{}, savedAlt{};
    theirAlt.ss_sp = theirStack.data();
    theirAlt.ss_size = theirStack.size();
    ASSERT_EQ(sigaltstack(&theirAlt, &savedAlt), 0);

    os::InstallCrashHandlers();
    os::InstallCrashHandlers(); // nested: only the outer pair counts
    EXPECT_TRUE(os::CrashHandlersInstalled());
    // While the handlers are installed, the alternate stack in use is not theirs.
    EXPECT_NE(CurrentAltStack().ss_sp, theirAlt.ss_sp);
    struct sigaction now {};
    sigaction(SIGFPE, nullptr, &now);
    EXPECT_NE(now.sa_sigaction, &PreviousHandler);
    // Installs are counted: the first remove only undoes the inner install, so the handlers stay
    // until the count returns to zero.
    os::RemoveCrashHandlers();
    EXPECT_TRUE(os::CrashHandlersInstalled());
    os::RemoveCrashHandlers();
    EXPECT_FALSE(os::CrashHandlersInstalled());

    // After the last remove, each of the four signals again runs PreviousHandler, keeping both its
    // SA_SIGINFO and SA_ONSTACK flags.
    for (int i = 0; i < 4; ++i) {
        sigaction(signals[i], nullptr, &now);
        EXPECT_EQ(now.sa_sigaction, &PreviousHandler) << "signal " << signals[i];
        EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
    }
    const stack_t alt = CurrentAltStack();
    EXPECT_EQ(alt.ss_sp, theirAlt.ss_sp);
    EXPECT_EQ(alt.ss_size, theirAlt.ss_size);

    // Puts back the dispositions and the alternate stack from before the test.
    for (int i = 0; i < 4; ++i)
        sigaction(signals[i], &saved[i], nullptr);
    sigaltstack(&savedAlt, nullptr);
}

// ReadMemory copies only when every byte of the range is readable, and answers false otherwise.
TEST(CrashGuardMemory, ReadsOnlyWhatIsReadable) {
    const long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Locks the second page, so the first page's last bytes sit just before an unreadable address.
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    std::memcpy(area + page - 8, "abcdefgh", 8);
    char out[16] = {};
    const auto at = [](const void* p) { return reinterpret_cast<uint64_t>(p); };
    EXPECT_TRUE(os::ReadMemory(at(area + page - 8), out, 8));
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    // The read starts 8 bytes before the page end, so 16 bytes would run 8 bytes into the locked
    // page.
    EXPECT_FALSE(os::ReadMemory(at(area + page - 8), out, 16)) << "straddles into the locked page";
    EXPECT_FALSE(os::ReadMemory(at(area + page), out, 1));
    EXPECT_FALSE(os::ReadMemory(0, out, 8));
    // Adding 8 to this address passes the top of the address space, so the range wraps and is
    // refused.
    EXPECT_FALSE(os::ReadMemory(~uint64_t{0} - 3, out, 8)) << "wraps around";
    munmap(area, 2 * page);
}

} // namespace
