// Preloaded into a test program (LD_PRELOAD), every thread start waits 50 ms
// before the thread is made, the way a loaded machine can be slow to make
// one. A test that looks for a thread as soon as something was listed, not
// when the thread runs, fails under it.
#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <thread>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*body)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return create(thread, attributes, body, argument);
}
