#include "platform/loop/Thread.h"

#include "platform/os/FileSystem.h"
#include "platform/os/LogSink.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace evloop {

namespace {
std::atomic<int> g_fail_start_error{0};
std::atomic<int> g_fail_start_countdown{0};

size_t PageSize() {
    return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Answers the armed error when this call is the one to fail, else 0.
int TakeStartFault() {
    int left = g_fail_start_countdown.load();
    while (left > 0) {
        if (g_fail_start_countdown.compare_exchange_weak(left, left - 1))
            return left == 1 ? g_fail_start_error.load() : 0;
    }
    return 0;
}

// Stacks of threads made with a size of their own, kept once their thread is
// joined for the next thread of that size. A stack the C library makes is
// handed back to the system page by page when its thread ends, and on a
// process with many threads each such hand-back interrupts every core; a
// stack of ours is not, and a kept one needs no new mapping either. Each has
// an inaccessible page below it, so an overflow faults instead of writing
// over other memory. Any thread.
class StackCache {
public:
    // The lowest usable address of a stack of `size` bytes; null when none
    // can be had (errno says why).
    void* Take(size_t size) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (size_t i = m_free.size(); i-- > 0;) {
                if (m_free[i].size != size) continue;
                void* stack = m_free[i].stack;
                m_free.erase(m_free.begin() + static_cast<std::ptrdiff_t>(i));
                return stack;
            }
        }
        const size_t page = PageSize();
        void* base = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        if (::mprotect(base, page, PROT_NONE) != 0) {
            const int error = errno;
            ::munmap(base, size + page);
            errno = error;
            return nullptr;
        }
        return static_cast<char*>(base) + page;
    }

    // A stack whose thread was joined, or never ran.
    void Give(void* stack, size_t size) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_free.size() < kKept) {
                try {
                    m_free.push_back({stack, size});
                    return;
                } catch (const std::bad_alloc&) {
                    // No room to keep it: it goes back to the system.
                }
            }
        }
        Unmap(stack, size);
    }

    ~StackCache() {
        for (const Entry& entry : m_free)
            Unmap(entry.stack, entry.size);
    }

private:
    struct Entry {
        void* stack;
        size_t size;
    };
    // Enough for a busy server's connections at once; more are unmapped.
    static constexpr size_t kKept = 128;

    static void Unmap(void* stack, size_t size) {
        const size_t page = PageSize();
        ::munmap(static_cast<char*>(stack) - page, size + page);
    }

    std::mutex m_lock;
    std::vector<Entry> m_free;
};

// Most threads use the top few pages of their stack; those pages stay with
// the stack for the next thread, which uses them again without a fault. A
// thread that went deeper gives back what lies below: kept, those pages would
// stay resident for nothing. The page just below a fixed depth tells which
// kind a thread was: it is filled with a pattern when the stack is handed
// out, and only a frame that reached it changes it.
constexpr size_t kShallowStack = 64 * 1024;
constexpr uint64_t kShallowPattern = 0x5da1c0ffee5eed5aULL;

// The marked page of a stack; null when the stack is too small to have one
// (such a stack is small enough to keep whole).
uint64_t* MarkedPage(void* lowest, size_t size) {
    if (size < kShallowStack + 2 * PageSize()) return nullptr;
    return reinterpret_cast<uint64_t*>(static_cast<char*>(lowest) + size - kShallowStack -
                                       PageSize());
}

void MarkStack(void* lowest, size_t size) {
    if (uint64_t* page = MarkedPage(lowest, size))
        std::fill_n(page, PageSize() / sizeof(uint64_t), kShallowPattern);
}

// Read below the running frame, where no frame lives any more.
__attribute__((no_sanitize("address"))) bool WentDeep(void* lowest, size_t size) {
    const uint64_t* page = MarkedPage(lowest, size);
    if (!page) return false;
    const size_t words = PageSize() / sizeof(uint64_t);
    for (size_t i = 0; i < words; ++i)
        if (page[i] != kShallowPattern) return true;
    return false;
}

// Gives back the pages below `frame` (less one page, so the rest of the
// thread's way out runs on kept pages) when the thread went deep.
void ReleaseDeepStack(void* lowest, size_t size, void* frame) {
    if (!WentDeep(lowest, size)) return;
    const uintptr_t page = PageSize();
    const auto from = reinterpret_cast<uintptr_t>(lowest);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(frame) - page) & ~(page - 1);
    if (to > from) ::madvise(lowest, to - from, MADV_DONTNEED);
}

// Set on every plug-in thread: its signal mask is the one its threads need.
thread_local bool t_plugin_thread = false;

StackCache& Stacks() {
    static StackCache cache;
    return cache;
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
    : m_body(std::move(body)), m_owner(std::move(owner)),
      m_control(std::make_shared<Control>(Control{this, std::move(on_end)})),
      m_ended(std::make_shared<std::atomic<bool>>(false)) {
    m_loop = LoopHandle::Create();
}

Thread::Thread(PlainBody body, LastAct last)
    : m_plain(std::move(body)), m_last(std::move(last)),
      m_control(std::make_shared<Control>(Control{this, EndNotice()})),
      m_ended(std::make_shared<std::atomic<bool>>(false)) {}

Thread::~Thread() {
    m_control->self = nullptr;
    join();
    if (!m_started) m_loop.close();
    if (m_stack) Stacks().Give(m_stack, m_stack_size);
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
    int rc = 0;
    if (m_stack_size) {
        // The size must be one a thread can run on before a stack is taken.
        rc = pthread_attr_setstacksize(&attr, m_stack_size);
        if (rc == 0) {
            m_stack = Stacks().Take(m_stack_size);
            rc = m_stack ? pthread_attr_setstack(&attr, m_stack, m_stack_size) : errno;
        }
    }
    if (rc == 0 && t_plugin_thread) {
        rc = pthread_create(&m_handle, &attr, &Thread::Entry, this);
    } else if (rc == 0) {
        // The new thread inherits the mask in force while it is made.
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        rc = pthread_create(&m_handle, &attr, &Thread::Entry, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0 && m_stack) {
        Stacks().Give(m_stack, m_stack_size);
        m_stack = nullptr;
    }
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
    t_plugin_thread = true;
    Thread* self = static_cast<Thread*>(arg);
    Body body = std::move(self->m_body);
    PlainBody plain = std::move(self->m_plain);
    LastAct last = std::move(self->m_last);
    LoopHandle own = self->m_loop;
    LoopHandle owner = self->m_owner;
    std::weak_ptr<Control> control = self->m_control;
    std::shared_ptr<std::atomic<bool>> ended = self->m_ended;
    void* const stack = self->m_stack;
    const size_t stack_size = self->m_stack_size;
    // Marked here, not by the maker: the thread is still at the top of its
    // stack, far above the marked page, and the maker (a listener making a
    // thread per connection) is spared the page's writing.
    if (stack) MarkStack(stack, stack_size);

    if (!own.valid()) {
        if (plain) RunCaught("thread body", plain);
        plain = nullptr; // its captures are released on this thread, before the end
        ended->store(true);
        // The object may be gone once the owner learns of the end, but the
        // stack stays until the owner has joined this thread.
        if (last) RunCaught("thread's last act", last);
        last = nullptr;
        if (stack) ReleaseDeepStack(stack, stack_size, __builtin_frame_address(0));
        os::ForgetThreadFailure(); // nothing of ours runs at the thread's end
        return nullptr;
    }
    RunCaught("thread body", [&] {
        EventLoop loop(own);
        if (body) body(loop);
    });
    own.close();    // when the loop could not be made, posts must fail all the same
    body = nullptr; // its captures are released on this thread, before the notice
    if (stack) ReleaseDeepStack(stack, stack_size, __builtin_frame_address(0));
    ended->store(true);
    // A notice with no memory to post it is lost; the owner still joins the
    // thread when it lets it go.
    RunCaught("thread's end notice", [&] {
        owner.post([control] {
            auto live = control.lock();
            if (!live || !live->self || !live->on_end) return;
            EndNotice notice = live->on_end; // the notice may destroy the Thread
            notice(*live->self);
        });
    });
    os::ForgetThreadFailure(); // nothing of ours runs at the thread's end
    return nullptr;
}

bool Thread::try_join() {
    if (!m_started || m_joined) return true;
    if (pthread_tryjoin_np(m_handle, nullptr) != 0) return false;
    m_joined = true;
    return true;
}

void Thread::join() {
    if (!m_started || m_joined) return;
    assert(!pthread_equal(pthread_self(), m_handle)); // a thread cannot wait for itself
    pthread_join(m_handle, nullptr);
    m_joined = true;
}

} // namespace evloop
