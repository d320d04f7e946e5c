#include "platform/loop/EventLoop.h"

#include "platform/os/LogSink.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace evloop {

static_assert(kReadable == POLLIN && kWritable == POLLOUT);

namespace {
thread_local EventLoop* t_current = nullptr;
// How soon a pass that could not poll every descriptor (no memory for their
// entries) is followed by the next.
constexpr int kRetryWithoutMemoryMs = 10;
} // namespace

// The part of a loop that other threads touch. `fd` stays open until the last
// handle goes, so a late post never writes to a reused descriptor.
struct LoopHandle::Mailbox {
    std::mutex lock;
    std::deque<Task> tasks;
    // Written under the lock; read without it by the loop's own checks,
    // which a busy listener makes once per accepted connection.
    std::atomic<bool> quit{false};
    bool ended = false;
    bool served = false;
    int fd = -1;

    ~Mailbox() {
        if (fd >= 0) ::close(fd);
    }
    void wake() {
        uint64_t one = 1;
        // A full counter already means "awake"; nothing else can fail here.
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
};

LoopHandle LoopHandle::Create() {
    auto box = std::make_shared<Mailbox>();
    box->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (box->fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return LoopHandle(std::move(box));
}

bool LoopHandle::post(Task task) const {
    if (!m_box || !task) return false;
    {
        std::lock_guard<std::mutex> guard(m_box->lock);
        if (m_box->ended) return false;
        m_box->tasks.push_back(std::move(task));
        m_box->wake();
    }
    return true;
}

void LoopHandle::quit() const {
    if (!m_box) return;
    std::lock_guard<std::mutex> guard(m_box->lock);
    if (m_box->ended) return;
    m_box->quit = true;
    m_box->wake();
}

bool LoopHandle::ended() const {
    if (!m_box) return true;
    std::lock_guard<std::mutex> guard(m_box->lock);
    return m_box->ended;
}

void LoopHandle::close() const {
    if (!m_box) return;
    {
        std::lock_guard<std::mutex> guard(m_box->lock);
        m_box->ended = true;
        // Nothing wakes an ended loop, so its descriptor can go now rather
        // than with the last handle.
        if (m_box->fd >= 0) ::close(m_box->fd);
        m_box->fd = -1;
    }
    // The queued tasks are dropped outside the lock (a task's destructor may
    // take other locks), one at a time: a list of them would need memory, and
    // a loop's destructor must not fail. Nothing is queued after `ended`.
    for (;;) {
        Task dropped;
        {
            std::lock_guard<std::mutex> guard(m_box->lock);
            if (m_box->tasks.empty()) return;
            dropped = std::move(m_box->tasks.front());
            m_box->tasks.pop_front();
        }
    }
}

void LogCaught(const char* where) noexcept {
    // The line is built from the exception being handled; building it may
    // find no memory (the exception may be just that), and then the line is
    // lost, never the thread.
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            os::Log(std::string(where) + " threw: " + e.what());
        } catch (...) {
            os::Log(std::string(where) + " threw: unknown exception");
        }
    } catch (...) {
    }
}

EventLoop::EventLoop() : m_handle(LoopHandle::Create()) {
    bind_to_thread();
}

EventLoop::EventLoop(LoopHandle handle) : m_handle(std::move(handle)) {
    if (!m_handle.m_box) throw std::logic_error("EventLoop: empty loop handle");
    {
        std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
        if (m_handle.m_box->served || m_handle.m_box->ended)
            throw std::logic_error("EventLoop: the loop handle is already served");
        m_handle.m_box->served = true;
    }
    try {
        bind_to_thread();
    } catch (...) {
        std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
        m_handle.m_box->served = false;
        throw;
    }
}

void EventLoop::bind_to_thread() {
    if (t_current) throw std::logic_error("EventLoop: this thread already has a loop");
    m_thread = std::this_thread::get_id();
    t_current = this;
    std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
    m_handle.m_box->served = true;
}

EventLoop::~EventLoop() {
    m_handle.close();
    for (auto& [id, timer] : m_timers)
        timer->m_loop = nullptr;
    if (t_current == this) t_current = nullptr;
}

EventLoop* EventLoop::Current() {
    return t_current;
}

bool EventLoop::quitting() const {
    return m_handle.m_box->quit.load(std::memory_order_acquire);
}

int EventLoop::next_timeout(int timeout_ms) const {
    {
        std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
        if (!m_handle.m_box->tasks.empty() || m_handle.m_box->quit) return 0;
    }
    if (timeout_ms == 0 || (m_heap.empty() && m_unscheduled == 0)) return timeout_ms;
    Clock::time_point next = Clock::time_point::max();
    if (!m_heap.empty()) next = m_heap.top().due;
    if (m_unscheduled > 0)
        for (const auto& [id, timer] : m_timers)
            if (timer->m_unscheduled && timer->m_unscheduled_due < next)
                next = timer->m_unscheduled_due;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    long long ms = wait.count() < 0 ? 0 : wait.count();
    if (ms > INT_MAX) ms = INT_MAX;
    if (timeout_ms < 0 || ms < timeout_ms) return static_cast<int>(ms);
    return timeout_ms;
}

bool EventLoop::process_messages(int timeout_ms) {
    assert(in_loop_thread());
    // A loop watches a few descriptors: their entries live on the stack, and
    // a pass allocates nothing. (Passes nest, in modal loops, so nothing of a
    // pass is kept in the loop.)
    constexpr size_t kOnStack = 8;
    size_t count = m_watches.size() + 1;
    int timeout = next_timeout(timeout_ms);
    pollfd fdsOnStack[kOnStack];
    uint64_t generationsOnStack[kOnStack];
    std::vector<pollfd> fdsOnHeap;
    std::vector<uint64_t> generationsOnHeap;
    pollfd* fds = fdsOnStack;
    uint64_t* generations = generationsOnStack;
    if (count > kOnStack) {
        try {
            fdsOnHeap.resize(count);
            generationsOnHeap.resize(count);
            fds = fdsOnHeap.data();
            generations = generationsOnHeap.data();
        } catch (...) {
            // No memory for every entry: this pass polls those that fit on
            // the stack, and the next follows soon for the rest.
            count = kOnStack;
            if (timeout < 0 || timeout > kRetryWithoutMemoryMs) timeout = kRetryWithoutMemoryMs;
        }
    }
    fds[0] = {m_handle.m_box->fd, POLLIN, 0};
    size_t next = 1;
    for (const auto& [fd, w] : m_watches) {
        if (next == count) break;
        fds[next] = {fd, w.events, 0};
        generations[next - 1] = w.generation;
        ++next;
    }

    int n = ::poll(fds, count, timeout);
    bool ran = false;
    if (n > 0) {
        if (fds[0].revents) {
            uint64_t wakes;
            [[maybe_unused]] ssize_t r = ::read(fds[0].fd, &wakes, sizeof wakes);
        }
        for (size_t i = 1; i < count; ++i) {
            if (!fds[i].revents) continue;
            // The watch may have gone, or been replaced, by an earlier callback.
            auto it = m_watches.find(fds[i].fd);
            if (it == m_watches.end() || it->second.generation != generations[i - 1]) continue;
            // A copy, as the callback may unwatch itself. Without memory for
            // it the descriptor waits for the next pass, whose poll reports
            // it again at once.
            std::function<void(short)> on_ready;
            try {
                on_ready = it->second.on_ready;
            } catch (...) {
                continue;
            }
            short revents = fds[i].revents;
            RunCaught("descriptor handler", [&] { on_ready(revents); });
            ran = true;
        }
    }
    ran = run_timers() || ran;
    ran = run_posted() || ran;
    return ran;
}

void EventLoop::run() {
    // The pass after the quit was seen runs what was posted before it, so
    // work handed over just before a quit is not lost.
    for (;;) {
        bool last = quitting();
        process_messages(last ? 0 : -1);
        if (last) return;
    }
}

bool EventLoop::run_timers() {
    schedule_unscheduled();
    if (m_heap.empty()) return false;
    auto now = Clock::now();
    std::vector<TimerEntry> due;
    while (!m_heap.empty() && m_heap.top().due <= now) {
        // Copied before it leaves the heap: an entry there is no memory for
        // stays on the heap, due, for the next pass (which does not wait).
        try {
            due.push_back(m_heap.top());
        } catch (...) {
            break;
        }
        m_heap.pop();
    }
    bool ran = false;
    for (const auto& entry : due) {
        auto it = m_timers.find(entry.timer);
        if (it == m_timers.end() || it->second->m_generation != entry.generation ||
            !it->second->m_enabled)
            continue;
        ran = it->second->tick() || ran;
    }
    return ran;
}

bool EventLoop::run_posted() {
    // Most passes find nothing posted; an empty deque would still allocate.
    {
        std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
        if (m_handle.m_box->tasks.empty()) return false;
    }
    // Without memory for it the tasks stay queued, untouched, and the next
    // pass (which does not wait while tasks are queued) takes them.
    std::optional<std::deque<Task>> tasks;
    try {
        tasks.emplace();
    } catch (...) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_handle.m_box->lock);
        tasks->swap(m_handle.m_box->tasks);
    }
    for (auto& task : *tasks)
        RunCaught("posted task", task);
    return !tasks->empty();
}

void EventLoop::watch(int fd, short events, std::function<void(short)> on_ready) {
    assert(in_loop_thread());
    m_watches[fd] = Watch{events, ++m_watch_generation, std::move(on_ready)};
}

void EventLoop::set_events(int fd, short events) {
    auto it = m_watches.find(fd);
    if (it != m_watches.end()) it->second.events = events;
}

void EventLoop::unwatch(int fd) {
    assert(in_loop_thread());
    m_watches.erase(fd);
}

bool EventLoop::watching(int fd) const {
    return m_watches.count(fd) != 0;
}

uint64_t EventLoop::add_timer(Timer* timer) {
    uint64_t id = m_next_timer++;
    m_timers[id] = timer;
    return id;
}

void EventLoop::remove_timer(uint64_t id) {
    m_timers.erase(id);
}

void EventLoop::schedule(Timer& timer, Clock::time_point due) {
    try {
        m_heap.push(TimerEntry{due, m_next_seq++, timer.m_id, timer.m_generation});
        set_unscheduled(timer, false);
    } catch (...) {
        // An enabled timer without an entry would never tick again: it is
        // kept in mind, and each pass tries again.
        set_unscheduled(timer, true);
        timer.m_unscheduled_due = due;
    }
}

void EventLoop::schedule_unscheduled() {
    if (m_unscheduled == 0) return;
    for (auto& [id, timer] : m_timers) {
        if (!timer->m_unscheduled) continue;
        schedule(*timer, timer->m_unscheduled_due);
        if (timer->m_unscheduled) return; // still no memory: the next pass
    }
}

void EventLoop::set_unscheduled(Timer& timer, bool unscheduled) {
    if (timer.m_unscheduled == unscheduled) return;
    timer.m_unscheduled = unscheduled;
    if (unscheduled)
        ++m_unscheduled;
    else
        --m_unscheduled;
}

Timer::Timer(Task on_timer, std::chrono::milliseconds interval)
    : m_loop(EventLoop::Current()),
      m_interval(interval.count() < 0 ? std::chrono::milliseconds(0) : interval),
      m_on_timer(std::move(on_timer)) {
    if (!m_loop) throw std::logic_error("Timer: the calling thread has no event loop");
    m_id = m_loop->add_timer(this);
}

Timer::~Timer() {
    if (!m_loop) return;
    m_loop->set_unscheduled(*this, false);
    m_loop->remove_timer(m_id);
}

void Timer::set_interval(std::chrono::milliseconds interval) {
    m_interval = interval.count() < 0 ? std::chrono::milliseconds(0) : interval;
    if (m_enabled) start();
}

void Timer::start() {
    assert(!m_loop || m_loop->in_loop_thread());
    m_enabled = true;
    ++m_generation; // entries of an earlier start are now stale
    if (m_loop) m_loop->schedule(*this, Clock::now() + m_interval);
}

void Timer::stop() {
    m_enabled = false;
    ++m_generation;
    if (m_loop) m_loop->set_unscheduled(*this, false);
}

bool Timer::tick() {
    uint64_t generation = m_generation;
    EventLoop* loop = m_loop;
    uint64_t id = m_id;
    bool ticked = true;
    if (m_on_timer) {
        // A copy: the handler may replace itself or delete the timer. Without
        // memory for it the tick is left for the next pass.
        Task handler;
        try {
            handler = m_on_timer;
        } catch (...) {
            ticked = false;
        }
        if (ticked) RunCaught("timer handler", handler);
    }
    // Re-arm only when the handler left this timer alone (alive, enabled, not restarted).
    auto it = loop->m_timers.find(id);
    if (it == loop->m_timers.end()) return ticked;
    Timer* self = it->second;
    if (self->m_enabled && self->m_generation == generation && self->m_loop)
        loop->schedule(*self, ticked ? Clock::now() + self->m_interval : Clock::now());
    return ticked;
}

} // namespace evloop
