#include "tests/support/AllocationFaults.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {
// The armed thread and how many of its allocations are left up to the one
// that fails; 0: none armed.
std::atomic<pthread_t> g_thread{};
std::atomic<int> g_countdown{0};

// The nth allocation of the next thread made fails; 0: none armed.
std::atomic<int> g_nextThread{0};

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
void FailNthOnNextThread(int nth) {
    g_nextThread = nth < 1 ? 1 : nth;
}
bool Disarm() {
    const bool forThread = g_countdown.exchange(0) > 0;
    const bool forNextThread = g_nextThread.exchange(0) > 0;
    return forThread || forNextThread;
}
} // namespace allocfault

namespace {
// A thread armed as it was made: its body, and its failure.
struct ArmedStart {
    void* (*body)(void*);
    void* argument;
    int nth;
};

void* StartArmed(void* start) {
    const ArmedStart armed = *static_cast<ArmedStart*>(start);
    std::free(start);
    allocfault::FailNthOnThisThread(armed.nth);
    return armed.body(armed.argument);
}
} // namespace

// The system's thread start, or the one preloaded before it. The wrapper's
// own memory comes from malloc, which no armed failure reaches.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int nth = g_nextThread.exchange(0);
    if (nth == 0) return create(thread, attributes, body, argument);
    auto* armed = static_cast<ArmedStart*>(std::malloc(sizeof(ArmedStart)));
    if (!armed) return EAGAIN;
    *armed = {body, argument, nth};
    const int result = create(thread, attributes, StartArmed, armed);
    if (result != 0) {
        std::free(armed);
        g_nextThread = nth; // armed still, for the next thread that is made
    }
    return result;
}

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
