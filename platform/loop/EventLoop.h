#pragma once
// The per-thread event loop: one `poll` call waits for watched descriptors, an
// eventfd that other threads use to wake it, and the next due timer.
//
// A thread that wants events makes one `EventLoop` and keeps it for as long as
// it serves them; the loop belongs to that thread (the loop's thread). Posted
// tasks, descriptor callbacks and timer ticks all run on the loop's thread,
// from `process_messages` or `run`, never from inside another call.
//
// Handlers may throw: the loop catches, logs one debug line and goes on, so an
// exception never ends a thread or reaches the host. The loop's own
// allocations may fail too: a pass that finds no memory for its work leaves
// that work for a later pass, so no posted task, descriptor event or timer is
// lost or runs twice.
//
// Other threads reach a loop only through a `LoopHandle`, which stays safe to
// use after the loop is gone (a post then fails and the task is dropped).
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

namespace evloop {

class EventLoop;
class Timer;

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;

// A shared reference to a loop's mailbox: post and quit from any thread.
// Cheap to copy. An empty handle (default-constructed) refuses every post.
class LoopHandle {
public:
    LoopHandle() = default;

    // A mailbox that no loop serves yet; a loop adopts it with
    // `EventLoop(LoopHandle)`. Tasks posted before that wait for the loop's
    // first pass; a quit requested before that ends its `run` at once.
    // Throws std::system_error when the eventfd cannot be made.
    static LoopHandle Create();

    // Any thread. Queues the task for the loop's thread and wakes it. False
    // when the handle is empty or its loop has ended (the task is dropped,
    // on the calling thread).
    bool post(Task task) const;

    // Any thread. Asks the loop to quit: `run` returns after the current pass.
    // The request stays for the loop's life. Nothing happens once it ended.
    void quit() const;

    // Any thread. True once the loop serving this mailbox was destroyed, or
    // the mailbox was closed without ever being served.
    bool ended() const;

    bool valid() const { return m_box != nullptr; }
    bool operator==(const LoopHandle& other) const { return m_box == other.m_box; }

private:
    // Ends the mailbox: later posts fail, queued tasks are dropped, the
    // wake-up descriptor is closed. By its loop's end, or for a thread that
    // never ran one.
    void close() const;

    struct Mailbox;
    explicit LoopHandle(std::shared_ptr<Mailbox> box) : m_box(std::move(box)) {}
    std::shared_ptr<Mailbox> m_box;
    friend class EventLoop;
    friend class Thread;
};

// Readiness bits for `watch`; the callback receives poll's revents, which may
// also hold POLLERR, POLLHUP or POLLNVAL.
enum : short { kReadable = 0x001 /* POLLIN */, kWritable = 0x004 /* POLLOUT */ };

class EventLoop {
public:
    // Makes the calling thread's loop with a new mailbox. Throws
    // std::logic_error when the thread already has a loop, std::system_error
    // when the eventfd cannot be made.
    EventLoop();
    // The same, serving a mailbox made earlier (see LoopHandle::Create).
    // Throws std::logic_error when the handle is empty or already served.
    explicit EventLoop(LoopHandle handle);

    // Loop's thread. Marks the mailbox ended (later posts fail), drops tasks
    // still queued, and detaches timers still bound to it (they stay inert).
    // Descriptors still watched are forgotten, not closed.
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The calling thread's loop, or null when it has none.
    static EventLoop* Current();

    // Any thread.
    LoopHandle handle() const { return m_handle; }
    bool post(Task task) const { return m_handle.post(std::move(task)); }
    void quit() const { m_handle.quit(); }
    bool quitting() const;
    bool in_loop_thread() const { return std::this_thread::get_id() == m_thread; }

    // Loop's thread. One pass: waits at most `timeout_ms` (0: not at all, -1:
    // until something happens) for a descriptor, a post or the next timer,
    // then runs the ready descriptor callbacks, the due timers and the posted
    // tasks that were queued when the pass began. A pass never waits while a
    // task is queued or a quit is requested. Answers whether anything ran.
    // A handler may pump again (a nested pass, as a modal wait does): the
    // nested pass serves other work; a timer whose handler is running does
    // not tick inside it, but a descriptor that is still ready is reported
    // again.
    bool process_messages(int timeout_ms = 0);

    // Loop's thread. Passes until quit is requested, then one last pass that
    // does not wait (tasks posted before the quit still run).
    void run();

    // Loop's thread. Watches `fd` for `events` (kReadable, kWritable or both;
    // 0 keeps the descriptor registered but idle). Replaces an earlier watch of
    // the same descriptor. The callback runs on a pass where the descriptor is
    // ready; it may unwatch or rewatch any descriptor, its own included.
    void watch(int fd, short events, std::function<void(short revents)> on_ready);
    // Loop's thread. Changes the events of a watched descriptor; no-op otherwise.
    void set_events(int fd, short events);
    // Loop's thread. Stops watching; no callback for `fd` runs after this,
    // even one already reported ready in the current pass.
    void unwatch(int fd);
    bool watching(int fd) const;

private:
    struct Watch {
        short events;
        uint64_t generation;
        std::function<void(short)> on_ready;
    };
    struct TimerEntry {
        Clock::time_point due;
        uint64_t seq;
        uint64_t timer;
        uint64_t generation;
        bool operator>(const TimerEntry& o) const {
            return due != o.due ? due > o.due : seq > o.seq;
        }
    };

    void bind_to_thread();
    int next_timeout(int timeout_ms) const;
    bool run_timers();
    bool run_posted();

    // Timer bookkeeping, used by Timer on the loop's thread.
    uint64_t add_timer(Timer* timer);
    void remove_timer(uint64_t id);
    // Puts the timer's next tick (its current generation) on the heap. Never
    // throws: without memory for the entry the timer is marked unscheduled,
    // keeping its due time, and a later pass puts it on the heap.
    void schedule(Timer& timer, Clock::time_point due);
    void schedule_unscheduled();
    void set_unscheduled(Timer& timer, bool unscheduled);

    LoopHandle m_handle;
    std::thread::id m_thread;
    std::map<int, Watch> m_watches;
    uint64_t m_watch_generation = 0;
    std::unordered_map<uint64_t, Timer*> m_timers;
    std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> m_heap;
    uint64_t m_next_timer = 1;
    uint64_t m_next_seq = 0;
    size_t m_unscheduled = 0; // timers whose entry found no memory

    friend class Timer;
};

// A timer on the loop of the thread that made it: once started it calls its
// handler every `interval` until stopped (a handler that wants one tick stops
// it). Ticks come from the loop's passes, so they are never early and may be
// late by as much as the loop is busy. Timers due in the same pass tick in
// order of their due time, then of their start.
//
// Every operation, construction and destruction included, belongs to the
// loop's thread. A timer whose loop was destroyed first does nothing.
class Timer {
public:
    // Binds to the calling thread's loop. Throws std::logic_error when the
    // thread has none. Starts disabled.
    explicit Timer(Task on_timer = {},
                   std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void set_on_timer(Task on_timer) { m_on_timer = std::move(on_timer); }
    // Negative intervals count as 0 (a tick on each pass). Restarts the
    // period of an enabled timer.
    void set_interval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const { return m_interval; }

    // Arms the timer: the first tick comes one interval from now. Starting an
    // enabled timer restarts its period.
    void start();
    // Disarms it; no tick runs after this, even one already due.
    void stop();
    bool enabled() const { return m_enabled; }

private:
    friend class EventLoop;
    // Answers false when the handler could not run (no memory for its copy).
    bool tick();

    EventLoop* m_loop;
    uint64_t m_id = 0;
    uint64_t m_generation = 0;
    bool m_enabled = false;
    bool m_unscheduled = false; // enabled, its next tick not on the heap yet
    Clock::time_point m_unscheduled_due{};
    std::chrono::milliseconds m_interval;
    Task m_on_timer;
};

// Inside a catch block: logs "<where> threw: <what>" for the exception being
// handled. Never throws; a line it has no memory for is not logged.
void LogCaught(const char* where) noexcept;

// Runs `fn`, catching every exception; logs "<where> threw: <what>" to the
// debug log. Answers false when it threw. Used for every handler call. Takes
// the callable as it is, so calling it allocates nothing outside the catch.
template <class Fn> bool RunCaught(const char* where, Fn&& fn) {
    try {
        fn();
        return true;
    } catch (...) {
        LogCaught(where);
    }
    return false;
}

} // namespace evloop
