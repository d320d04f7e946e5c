#pragma once
// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// a mutex and scoped lock that carry them. Other compilers see plain code.
//
// A field marked GUARDED_BY(lock) may be touched only while `lock` is held;
// a function marked REQUIRES(lock) is called with it held. The analysis runs
// at compile time only; nothing here costs anything at run time.
#include <mutex>

#if defined(__clang__)
#define CORVESTA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVESTA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) CORVESTA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY CORVESTA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) CORVESTA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) CORVESTA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) CORVESTA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) CORVESTA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CORVESTA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) CORVESTA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) CORVESTA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS CORVESTA_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace os {

// std::mutex as a capability the analysis knows.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Holds a lock for its scope. It may be released and taken again inside the
// scope, which is what std::condition_variable_any does while it waits.
template <typename Lockable> class SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(Lockable& lock) ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
    ~ScopedLock() RELEASE() {
        if (m_held) m_lock.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void lock() ACQUIRE() {
        m_lock.lock();
        m_held = true;
    }
    void unlock() RELEASE() {
        m_held = false;
        m_lock.unlock();
    }

private:
    Lockable& m_lock;
    bool m_held = true;
};

using MutexLock = ScopedLock<Mutex>;

} // namespace os
