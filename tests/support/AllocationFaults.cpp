#include "tests/support/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <pthread.h>

namespace {
// The armed thread and how many of its allocations are left up to the one
// that fails; 0: none armed.
std::atomic<pthread_t> g_thread{};
std::atomic<int> g_countdown{0};

bool FailsNow() {
    if (g_countdown.load(std::memory_order_relaxed) <= 0) return false;
    if (!pthread_equal(g_thread.load(), pthread_self())) return false;
    return g_countdown.fetch_sub(1) == 1;
}
} // namespace

namespace allocfault {
void FailNextOnThisThread() {
    FailNthOnThisThread(1);
}
void FailNthOnThisThread(int nth) {
    g_countdown = 0;
    g_thread = pthread_self();
    g_countdown = nth < 1 ? 1 : nth;
}
bool Disarm() {
    return g_countdown.exchange(0) > 0;
}
} // namespace allocfault

// Every form that allocates or frees without an alignment, so that each pair
// meets in malloc and free (the aligned forms stay the library's own pair).
void* operator new(std::size_t size) {
    if (FailsNow()) throw std::bad_alloc();
    for (;;) {
        if (void* memory = std::malloc(size ? size : 1)) return memory;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
