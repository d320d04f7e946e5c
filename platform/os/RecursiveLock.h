#pragma once
// A lock that admits the thread holding it again. Unlike std::recursive_mutex it
// can tell how deep the calling thread holds it and release down to a depth, so
// that a crash guard that jumped out of a locked region (skipping the unlocks)
// can put the lock back the way it found it.
#include "platform/os/ThreadSafety.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace os {

class CAPABILITY("mutex") RecursiveLock {
public:
    void lock() ACQUIRE() {
        const auto me = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_acquire) == me) {
            ++m_depth;
            return;
        }
        m_mutex.lock();
        m_owner.store(me, std::memory_order_release);
        m_depth = 1;
    }

    void unlock() RELEASE() {
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_release);
            m_mutex.unlock();
        }
    }

    // How many times the calling thread holds the lock (0 when it does not).
    unsigned HeldDepth() const {
        return m_owner.load(std::memory_order_acquire) == std::this_thread::get_id() ? m_depth : 0;
    }

    // Unlocks until the calling thread holds the lock `depth` times at most.
    // The analysis cannot follow a release by count.
    void ReleaseTo(unsigned depth) NO_THREAD_SAFETY_ANALYSIS {
        while (HeldDepth() > depth)
            unlock();
    }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0; // touched only by the owner
};

} // namespace os
