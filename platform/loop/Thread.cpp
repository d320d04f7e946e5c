#include "platform/loop/Thread.h"

#include "platform/os/LogSink.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace evloop {

namespace {
std::atomic<int> g_fail_start_error{0};
std::atomic<int> g_fail_start_countdown{0};

// Answers the armed error when this call is the one to fail, else 0.
int TakeStartFault() {
    int left = g_fail_start_countdown.load();
    while (left > 0) {
        if (g_fail_start_countdown.compare_exchange_weak(left, left - 1))
            return left == 1 ? g_fail_start_error.load() : 0;
    }
    return 0;
}
} // namespace

namespace loopfault {
void FailThreadStart(int error, int nth) {
    g_fail_start_error = error;
    g_fail_start_countdown = nth < 1 ? 1 : nth;
}
void Clear() {
    g_fail_start_countdown = 0;
    g_fail_start_error = 0;
}
} // namespace loopfault

// What the end notice reaches on the owner's thread; it goes with the object,
// so a notice that arrives after the owner let go finds nothing.
struct Thread::Control {
    Thread* self;
    EndNotice on_end;
};

Thread::Thread(Body body, EndNotice on_end)
    : m_body(std::move(body)),
      m_control(std::make_shared<Control>(Control{this, std::move(on_end)})),
      m_ended(std::make_shared<std::atomic<bool>>(false)) {
    EventLoop* owner = EventLoop::Current();
    if (!owner) throw std::logic_error("Thread: the owner's thread has no event loop");
    m_owner = owner->handle();
    m_loop = LoopHandle::Create();
}

Thread::Thread(Body body, EndNotice on_end, LoopHandle owner)
    : m_body(std::move(body)),
      m_owner(std::move(owner)),
      m_control(std::make_shared<Control>(Control{this, std::move(on_end)})),
      m_ended(std::make_shared<std::atomic<bool>>(false)) {
    m_loop = LoopHandle::Create();
}

Thread::~Thread() {
    m_control->self = nullptr;
    join();
    if (!m_started) m_loop.close();
}

bool Thread::start() {
    if (m_started) return false;
    if (int error = TakeStartFault()) {
        m_loop.close();
        errno = error;
        return false;
    }
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGPIPE);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = m_stack_size ? pthread_attr_setstacksize(&attr, m_stack_size) : 0;
    if (rc == 0) {
        // The new thread inherits the mask in force while it is made.
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        rc = pthread_create(&m_handle, &attr, &Thread::Entry, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        os::Log(std::string("pthread_create failed: ") + std::strerror(rc));
        m_loop.close();
        errno = rc;
        return false;
    }
    m_started = true;
    return true;
}

void* Thread::Entry(void* arg) {
    // Only what the thread needs is copied: the object may be destroyed (after
    // joining) as soon as the end is marked.
    Thread* self = static_cast<Thread*>(arg);
    Body body = std::move(self->m_body);
    LoopHandle own = self->m_loop;
    LoopHandle owner = self->m_owner;
    std::weak_ptr<Control> control = self->m_control;
    std::shared_ptr<std::atomic<bool>> ended = self->m_ended;

    RunCaught("thread body", [&] {
        EventLoop loop(own);
        if (body) body(loop);
    });
    own.close();  // when the loop could not be made, posts must fail all the same
    body = nullptr;  // its captures are released on this thread, before the notice
    ended->store(true);
    owner.post([control] {
        auto live = control.lock();
        if (!live || !live->self || !live->on_end) return;
        EndNotice notice = live->on_end;  // the notice may destroy the Thread
        notice(*live->self);
    });
    return nullptr;
}

void Thread::join() {
    if (!m_started || m_joined) return;
    assert(!pthread_equal(pthread_self(), m_handle));  // a thread cannot wait for itself
    pthread_join(m_handle, nullptr);
    m_joined = true;
}

} // namespace evloop
