#pragma once
// A plug-in thread: either with a loop of its own, whose end is reported on
// the loop of the thread that made it (the owner, normally the host thread),
// or without one, telling of its end itself as the last thing it does.
//
// The owner makes the object, starts it, and joins it when it learns of the
// end (or earlier, when it must wait, as a stop does). The thread is never
// detached: a `Thread` destroyed while its thread runs joins it first.
//
// The new thread runs with SIGINT, SIGTERM and SIGPIPE blocked, so those go
// to the host's own thread and a peer that went away never kills the process.
// A thread made on a plug-in thread inherits that mask; one made on any other
// thread gets it blocked around its creation. A loop thread makes its
// `EventLoop` (serving `loop()`) and runs the body with it. Whatever a body
// throws is caught (logged to the debug log).
#include "platform/loop/EventLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <pthread.h>

namespace evloop {

class Thread {
public:
    using Body = std::function<void(EventLoop& loop)>;
    using EndNotice = std::function<void(Thread& thread)>;
    // The body of a thread without a loop, and what it does last.
    using PlainBody = std::function<void()>;
    using LastAct = std::function<void()>;

    // Owner's thread, which must have a loop (the end notice is posted
    // there); throws std::logic_error when it has none. The notice is
    // optional. Makes the new thread's mailbox now, so `loop()` can be posted
    // to (and quit) before the thread runs. Nothing starts yet.
    Thread(Body body, EndNotice on_end = {});
    // Any thread. The same with the owner's loop named: a thread that only
    // makes and starts threads (a listener) hands them to the host thread,
    // which gets their end notices and joins them. `start` may then be called
    // on the making thread; the rest stays the owner's.
    Thread(Body body, EndNotice on_end, LoopHandle owner);
    // Any thread. A thread without a loop: no mailbox, no descriptor, nothing
    // posted anywhere. It runs `body`, is marked ended, then runs `last` (which
    // may tell its owner, and must not wait) as its last act; an owner told
    // there joins it at once, waiting at most for the thread's way out.
    // `loop()` is empty. `start` may be called on the making thread.
    Thread(PlainBody body, LastAct last);
    // Owner's thread. Joins a thread that was started and not yet joined.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Owner's (or the making) thread, once. True when the thread runs. False when it cannot
    // be made (errno says why; the test faults can force this): the mailbox
    // is closed, no notice will come, and the caller still owns whatever it
    // meant to hand to the thread.
    bool start();
    // Before `start`: the size of the new thread's stack, in bytes (a
    // multiple of the page size); 0 (the default) is the system's. Such a
    // stack is kept for reuse by a later thread once this one is joined, so
    // threads made by the hundred map and unmap no stacks; a thread that went
    // deep into it gives the pages it used back as it ends (one that stayed
    // shallow keeps them for the next thread, which uses them again).
    void set_stack_size(size_t bytes) { m_stack_size = bytes; }

    // Any thread. The thread's loop: post work to it, or quit it to end a
    // body that runs the loop. Posts fail once the thread's loop has ended,
    // and always for a thread without a loop.
    LoopHandle loop() const { return m_loop; }

    // Any thread. True once the body has returned (or thrown).
    bool ended() const { return m_ended->load(); }
    bool started() const { return m_started; }
    // True while a started thread has not been joined.
    bool joinable() const { return m_started && !m_joined; }

    // Owner's thread. Waits until the thread has ended; a no-op when it was
    // never started or is already joined. The end notice may still arrive
    // afterwards: it is delivered only while this object exists.
    void join();
    // Owner's thread. Joins the thread when it has exited already, never
    // waiting. True when it is joined now (or was, or never started).
    bool try_join();

private:
    struct Control;
    static void* Entry(void* arg);

    Body m_body;
    PlainBody m_plain;
    LastAct m_last;
    LoopHandle m_owner;
    LoopHandle m_loop;
    std::shared_ptr<Control> m_control;
    std::shared_ptr<std::atomic<bool>> m_ended;
    pthread_t m_handle{};
    size_t m_stack_size = 0;
    void* m_stack = nullptr; // ours, when m_stack_size is set; back to the cache once joined
    bool m_started = false;
    bool m_joined = false;
};

// Fault injection for tests; inert unless a test arms it. Thread-safe.
namespace loopfault {
// The nth next `Thread::start` (1 = the very next) fails with `error`
// without making a thread.
void FailThreadStart(int error, int nth = 1);
// Disarms everything.
void Clear();
} // namespace loopfault

} // namespace evloop
