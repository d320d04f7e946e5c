/*
 * Code that triggers a crash on purpose, one kind per function, for the crash guard's tests. The
 * global volatile values and the recursion hide each outcome from the compiler, so it cannot fold
 * a fault away or prove a path unreachable.
 */
#include "tests/support/FaultHelpers.h"

#include <cstdint>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace faults {

namespace {
// Volatile, so every read comes from memory at run time and the compiler cannot see that the value
// is null or zero.
int* volatile g_null = nullptr;
volatile int g_zero = 0;
volatile bool g_stop = false;
uint64_t g_loopingFrame[12];

// Each frame holds a 1 KiB buffer. The addition after the call keeps the call from becoming a tail
// call, so every level keeps its stack frame.
__attribute__((noinline)) int Recurse(volatile char* previous) {
    volatile char buf[1024];
    buf[0] = previous ? previous[0] : 1;
    if (g_stop) return buf[0];
    return Recurse(buf) + buf[1];
}
} // namespace

__attribute__((noinline)) void NullWrite() {
    *g_null = 1;
}

__attribute__((noinline)) int DivideByZero() {
    volatile int numerator = 7;
    return numerator / g_zero;
}

__attribute__((noinline)) void Throw(const std::string& message) {
    throw std::runtime_error(message);
}

__attribute__((noinline)) void ThrowNonStandard() {
    throw 42;
}

__attribute__((noinline)) void IllegalInstruction() {
    __builtin_trap();
}

__attribute__((noinline)) int BusError(const std::string& emptyFile, void** mapping) {
    // O_TRUNC leaves the file empty, so the page mapped next lies wholly past the file's end and
    // reading it raises SIGBUS.
    const int fd = open(emptyFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (page == MAP_FAILED) return -1;
    *mapping = page;
    return *static_cast<volatile const char*>(page);
}

__attribute__((noinline)) int StackOverflow() {
    return Recurse(nullptr);
}

__attribute__((noinline)) void LoopingFrameChain() {
    // Slot 0 is the saved frame pointer and points at the array itself; slot 1 is the return
    // address. A walk that follows saved frame pointers keeps returning to this same frame.
    g_loopingFrame[0] = reinterpret_cast<uint64_t>(g_loopingFrame);
    g_loopingFrame[1] = reinterpret_cast<uint64_t>(&LoopingFrameChain);
    // Never returns: the write faults and the guard jumps past this frame.
    asm volatile("movq %0, %%rbp\n\tmovb $0, 0\n\t" : : "r"(g_loopingFrame) : "memory");
}

} // namespace faults
