#pragma once
// The thread rule of an object or a module, checked in every build.
//
// The check is one comparison of thread ids. A call from another thread is
// logged ("<what>: called off its thread; refused") and refused by the
// caller: it answers its failure value and touches nothing, so a misplaced
// call shows in the debug log instead of corrupting state that only one
// thread may change. Where a call cannot be refused (a destructor), the
// caller ends the process instead (`CheckOrAbort`).
#include <atomic>
#include <thread>

namespace evloop {

class OwnerThread {
public:
    // Bound to the calling thread.
    OwnerThread() noexcept : m_id(std::this_thread::get_id()) {}
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    // Any thread. The calling thread is the owner from now on.
    void Bind() noexcept { m_id.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    // Any thread. True on the owner thread.
    bool IsCurrent() const noexcept {
        return m_id.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Any thread. True on the owner thread; otherwise logs the refusal and
    // answers false.
    bool Check(const char* what) const noexcept;
    // Any thread. Returns on the owner thread; otherwise logs the call, writes
    // it to standard error and aborts.
    void CheckOrAbort(const char* what) const noexcept;

private:
    std::atomic<std::thread::id> m_id;
};

// The plug-in's host thread: the thread that loaded the module, until the
// plug-in binds the thread that calls its entry point (at init).
OwnerThread& HostThread() noexcept;

} // namespace evloop
