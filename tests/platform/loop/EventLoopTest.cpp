#include "platform/loop/EventLoop.h"
#include "platform/loop/Thread.h"
#include "tests/support/AllocationFaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <alloca.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace evloop;
using namespace std::chrono_literals;

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the listing's own descriptor
}

// Pumps until `done` holds; a generous bound only stops a broken test.
template <class Pred> bool PumpUntil(EventLoop& loop, Pred done) {
    auto give_up = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() > give_up) return false;
        loop.process_messages(10);
    }
    return true;
}

} // namespace

TEST(EventLoop, OneLoopPerThreadAndCurrent) {
    EXPECT_EQ(EventLoop::Current(), nullptr);
    {
        EventLoop loop;
        EXPECT_EQ(EventLoop::Current(), &loop);
        EXPECT_THROW(EventLoop second, std::logic_error);
        EXPECT_TRUE(loop.in_loop_thread());
    }
    EXPECT_EQ(EventLoop::Current(), nullptr);
    EXPECT_THROW(Timer timer, std::logic_error);
}

TEST(EventLoop, PostsFromManyThreadsAllRunInEachSendersOrder) {
    EventLoop loop;
    constexpr int kThreads = 8, kPosts = 500;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t, handle = loop.handle()] {
            for (int i = 0; i < kPosts; ++i)
                ASSERT_TRUE(handle.post([&seen, t, i] { seen[t].push_back(i); }));
        });
    for (auto& s : senders)
        s.join();
    // Everything already queued runs in one pass.
    EXPECT_TRUE(loop.process_messages());
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
    EXPECT_FALSE(loop.process_messages());
}

TEST(EventLoop, RunEndsOnQuitFromAnotherThreadAndQuitSticks) {
    EventLoop loop;
    std::atomic<int> ran{0};
    LoopHandle handle = loop.handle();
    std::thread other([handle, &ran] {
        handle.post([&ran] { ++ran; });
        handle.quit();
    });
    loop.run();
    other.join();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(loop.quitting());
    loop.run(); // a second run returns at once
}

TEST(EventLoop, TaskPostedByATaskRunsOnTheNextPass) {
    EventLoop loop;
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        loop.post([&] { order.push_back(3); });
    });
    loop.post([&] { order.push_back(2); });
    loop.process_messages();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    loop.process_messages();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Start, Stop and modal dialogs pump the host loop from inside a handler.
TEST(EventLoop, NestedPumpFromAHandlerServesOtherWorkAndNotItself) {
    EventLoop loop;
    std::vector<std::string> order;
    Timer other([&] { order.push_back("other timer"); }, 0ms);
    Timer outer;
    outer.set_interval(0ms);
    outer.set_on_timer([&] {
        outer.stop();
        order.push_back("outer begins");
        other.start();
        loop.post([&] { order.push_back("post"); });
        bool done = false;
        loop.post([&] { done = true; });
        while (!done)
            loop.process_messages(10);
        other.stop();
        order.push_back("outer ends");
    });
    outer.start();
    ASSERT_TRUE(PumpUntil(loop, [&] { return !order.empty() && order.back() == "outer ends"; }));
    EXPECT_EQ(order.front(), "outer begins");
    EXPECT_NE(std::find(order.begin(), order.end(), "post"), order.end());
    EXPECT_EQ(std::count(order.begin(), order.end(), "outer begins"), 1);
    loop.process_messages();
    EXPECT_EQ(order.back(), "outer ends");
}

TEST(EventLoop, HandleOutlivesLoopAndRefusesPosts) {
    LoopHandle handle;
    EXPECT_FALSE(handle.post([] {}));
    bool dropped_ran = false;
    {
        EventLoop loop;
        handle = loop.handle();
        EXPECT_FALSE(handle.ended());
        EXPECT_TRUE(handle.post([&] { dropped_ran = true; }));
    }
    EXPECT_TRUE(handle.ended());
    EXPECT_FALSE(handle.post([] {}));
    handle.quit(); // harmless
    EXPECT_FALSE(dropped_ran);
}

TEST(EventLoop, HandlerExceptionsAreCaught) {
    EventLoop loop;
    bool after = false;
    loop.post([] { throw std::runtime_error("boom"); });
    loop.post([] { throw 42; });
    loop.post([&] { after = true; });
    loop.process_messages();
    EXPECT_TRUE(after);
}

TEST(EventLoop, WatchesDescriptorsAndUnwatchInsideAPass) {
    EventLoop loop;
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
    int calls_a = 0, calls_b = 0;
    // Whichever runs first unwatches the other: it must not run in this pass.
    loop.watch(a[0], kReadable, [&](short revents) {
        EXPECT_TRUE(revents & kReadable);
        ++calls_a;
        loop.unwatch(b[0]);
    });
    loop.watch(b[0], kReadable, [&](short) {
        ++calls_b;
        loop.unwatch(a[0]);
    });
    ASSERT_EQ(write(a[1], "x", 1), 1);
    ASSERT_EQ(write(b[1], "y", 1), 1);
    loop.process_messages(1000);
    EXPECT_EQ(calls_a + calls_b, 1);
    EXPECT_FALSE(loop.watching(a[0]) && loop.watching(b[0]));

    // Writable interest, then idle interest.
    int writable = 0;
    loop.watch(a[1], kWritable, [&](short revents) {
        if (revents & kWritable) ++writable;
        loop.set_events(a[1], 0);
    });
    loop.process_messages(1000);
    loop.process_messages(0);
    EXPECT_EQ(writable, 1);
    loop.unwatch(a[1]);
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

TEST(Timer, TicksInDueOrderThenStartOrderAndRepeatUntilStopped) {
    EventLoop loop;
    // `slow` is started first and due last as long as the starts after it take
    // less than its interval; a run slower than that tries a longer interval,
    // so the order checked never depends on how fast the starts are.
    for (auto slow_interval = 5ms;; slow_interval *= 4) {
        ASSERT_LT(slow_interval, 60s) << "the starts never took less than the interval";
        std::vector<std::string> ticks;
        Timer slow([&] { ticks.push_back("slow"); }, slow_interval);
        Timer first([&] { ticks.push_back("first"); }, 0ms);
        Timer second([&] { ticks.push_back("second"); }, 0ms);
        Timer repeat;
        repeat.set_interval(1ms);
        int repeats = 0;
        repeat.set_on_timer([&] {
            if (++repeats == 3) repeat.stop();
        });
        const auto started = Clock::now();
        slow.start();
        first.start();
        second.start();
        first.stop();  // a stopped timer never ticks, even when already due
        first.start(); // restarted: now after `second`
        if (Clock::now() - started >= slow_interval) continue;
        repeat.start();
        ASSERT_TRUE(PumpUntil(loop, [&] {
            return std::find(ticks.begin(), ticks.end(), "slow") != ticks.end() && repeats == 3;
        }));
        // 0 ms timers tick once per pass until stopped; keep the first of each.
        std::vector<std::string> firsts;
        for (auto& t : ticks)
            if (std::find(firsts.begin(), firsts.end(), t) == firsts.end()) firsts.push_back(t);
        EXPECT_EQ(firsts, (std::vector<std::string>{"second", "first", "slow"}));
        EXPECT_FALSE(repeat.enabled());
        // Stopped timers are silent afterwards.
        slow.stop();
        first.stop();
        second.stop();
        ticks.clear();
        loop.process_messages(5);
        EXPECT_TRUE(ticks.empty());
        EXPECT_EQ(repeats, 3);
        return;
    }
}

TEST(Timer, HandlerMayDeleteItsTimerAndTimersOutliveTheirLoopInertly) {
    auto loop = std::make_unique<EventLoop>();
    auto timer = std::make_unique<Timer>();
    int ticks = 0;
    timer->set_on_timer([&] {
        ++ticks;
        timer.reset();
    });
    timer->set_interval(0ms);
    timer->start();
    ASSERT_TRUE(PumpUntil(*loop, [&] { return timer == nullptr; }));
    EXPECT_EQ(ticks, 1);

    Timer orphan([] {}, 1ms);
    orphan.start();
    loop.reset();
    orphan.start(); // no loop: nothing happens
    orphan.stop();
}

// Any allocation of a pass may fail: the entries of more descriptors than fit
// on its stack, a callback's or a timer handler's copy, the list of due
// timers, a timer's next entry on the heap, the list of taken tasks. The pass
// leaves that work for a later one: every posted task runs once, every ready
// descriptor is served once, and every timer ticks on. A handler's failure is
// caught even when its line finds no memory.
TEST(EventLoop, APassWithoutMemoryLeavesItsWorkForALaterOne) {
    struct Work {
        int ran[3] = {};
        int served[9] = {};
        int ticks[2] = {};
    };
    bool fired = true;
    for (int nth = 1; fired; ++nth) {
        ASSERT_LE(nth, 5000) << "a pass allocates without end";
        SCOPED_TRACE("allocation " + std::to_string(nth));
        EventLoop loop;
        // Held by every handler, so that each handler is stored, and copied,
        // on the heap.
        auto work = std::make_shared<Work>();
        int pairs[9][2];
        for (int i = 0; i < 9; ++i) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pairs[i]),
                      0);
            ASSERT_EQ(write(pairs[i][1], "x", 1), 1);
            loop.watch(pairs[i][0], kReadable, [work, fd = pairs[i][0], i](short) {
                char byte;
                if (read(fd, &byte, 1) == 1) ++work->served[i];
            });
        }
        // The last one fails: its line, which needs memory too, may be lost.
        for (int t = 0; t < 3; ++t)
            loop.post([work, t] {
                ++work->ran[t];
                if (t == 2) throw std::runtime_error("the task failed");
            });
        // Each tick of `grows` restarts `far`, whose earlier entries stay on
        // the heap, so the heap needs more memory now and then.
        Timer far([] {}, 1h);
        Timer grows(
            [work, &far] {
                ++work->ticks[0];
                far.start();
            },
            0ms);
        Timer steady([work] { ++work->ticks[1]; }, 0ms);
        grows.start();
        steady.start();
        const auto all = [](const auto& counts, int least) {
            return std::all_of(std::begin(counts), std::end(counts),
                               [&](int count) { return count >= least; });
        };
        allocfault::FailNthOnThisThread(nth);
        const bool done = PumpUntil(loop, [&] {
            return all(work->ran, 1) && all(work->served, 1) && all(work->ticks, 40);
        });
        // The nth allocation did not come: every one of the passes has failed once.
        fired = !allocfault::Disarm();
        EXPECT_TRUE(done) << "work was lost";
        loop.process_messages(0);
        for (int count : work->ran)
            EXPECT_EQ(count, 1) << "a posted task ran more than once, or never";
        for (int count : work->served)
            EXPECT_EQ(count, 1);
        for (auto& pair : pairs) {
            close(pair[0]);
            close(pair[1]);
        }
        if (testing::Test::HasFailure()) return;
    }
}

// A loop's end needs no memory: the tasks still queued are dropped all the
// same, none of them run.
TEST(EventLoop, AnEndingLoopDropsItsTasksWithoutMemory) {
    auto ran = std::make_shared<int>(0);
    {
        EventLoop loop;
        for (int i = 0; i < 3; ++i)
            loop.post([ran] { ++*ran; });
        allocfault::FailNextOnThisThread();
    }
    EXPECT_TRUE(allocfault::Disarm()) << "the loop's end needed memory";
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(ran.use_count(), 1) << "a queued task was kept";
}

TEST(Thread, EndNoticeArrivesOnOwnerLoopAndOwnerJoins) {
    EventLoop host;
    int baseline = OpenDescriptors();
    std::atomic<bool> body_ran{false};
    std::thread::id body_thread;
    bool noticed = false;
    auto thread = std::make_unique<Thread>(
        [&](EventLoop& loop) {
            body_thread = std::this_thread::get_id();
            EXPECT_EQ(EventLoop::Current(), &loop);
            // SIGINT, SIGTERM and SIGPIPE stay with the host's thread.
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            EXPECT_TRUE(sigismember(&mask, SIGINT));
            EXPECT_TRUE(sigismember(&mask, SIGTERM));
            EXPECT_TRUE(sigismember(&mask, SIGPIPE));
            body_ran = true;
            loop.run();
        },
        [&](Thread& t) {
            EXPECT_TRUE(host.in_loop_thread());
            EXPECT_TRUE(t.ended());
            t.join();
            noticed = true;
        });
    // Posted before the thread runs: served by its loop once it does.
    std::atomic<bool> early{false};
    ASSERT_TRUE(thread->loop().post([&] { early = true; }));
    ASSERT_TRUE(thread->start());
    thread->loop().quit();
    ASSERT_TRUE(PumpUntil(host, [&] { return noticed; }));
    EXPECT_TRUE(body_ran);
    EXPECT_TRUE(early);
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_FALSE(thread->joinable());
    EXPECT_FALSE(thread->loop().post([] {}));
    thread.reset();
    EXPECT_EQ(OpenDescriptors(), baseline);
}

TEST(Thread, OwnerMayDestroyTheThreadInsideTheNotice) {
    EventLoop host;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(
            std::make_unique<Thread>([](EventLoop&) { throw std::runtime_error("x"); },
                                     [&](Thread& t) {
                                         for (auto& p : threads)
                                             if (p.get() == &t) p.reset();
                                     }));
        ASSERT_TRUE(threads.back()->start());
    }
    ASSERT_TRUE(PumpUntil(host, [&] {
        for (auto& p : threads)
            if (p) return false;
        return true;
    }));
}

TEST(Thread, JoinedEarlyMeansNoNoticeAndDestructorJoins) {
    EventLoop host;
    bool noticed = false;
    {
        Thread t([](EventLoop& loop) { loop.run(); }, [&](Thread&) { noticed = true; });
        ASSERT_TRUE(t.start());
        t.loop().quit();
        t.join();
        EXPECT_TRUE(t.ended());
    }
    {
        // Never joined by hand: the destructor waits, never detaches.
        Thread t([](EventLoop& loop) { loop.run(); }, [&](Thread&) { noticed = true; });
        ASSERT_TRUE(t.start());
        t.loop().quit();
    }
    host.process_messages();
    EXPECT_FALSE(noticed); // both objects were gone before their notices ran
}

TEST(Thread, RunsOnAStackOfTheSizeAskedAndRefusesOneTooSmall) {
    EventLoop host;
    size_t size = 0;
    {
        Thread t([&](EventLoop&) {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &size);
            pthread_attr_destroy(&attr);
        });
        t.set_stack_size(512 * 1024);
        ASSERT_TRUE(t.start());
        t.join();
    }
    EXPECT_GE(size, 512u * 1024);
    EXPECT_LT(size, 1024u * 1024); // not the system's default

    bool ran = false;
    Thread small([&](EventLoop&) { ran = true; });
    small.set_stack_size(1);
    EXPECT_FALSE(small.start());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(small.loop().post([] {}));
    EXPECT_FALSE(ran);
}

// Writes `size` bytes of stack below its caller's frame.
__attribute__((noinline)) void TouchStack(size_t size) {
    volatile char* deep = static_cast<char*>(alloca(size));
    for (size_t i = 0; i < size; i += 512)
        deep[i] = 1;
}

// Resident pages among those of [from, from + size).
size_t ResidentPages(void* from, size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(size / page);
    if (mincore(from, size, resident.data()) != 0) return SIZE_MAX;
    return static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char v) { return v & 1; }));
}

// A thread that went deep gives its deep pages back as it ends, rather than
// keeping them resident while it waits to be joined and its stack for the
// next thread; one that stayed shallow keeps the pages it used for the next.
TEST(Thread, OnlyAThreadThatWentDeepGivesItsStackPagesBack) {
    struct Case {
        const char* label;
        size_t touched;
        bool kept;
    } cases[] = {{"deep", 200 * 1024, false}, {"shallow", 24 * 1024, true}};
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EventLoop host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char* frame = nullptr;
        Thread t([&](EventLoop&) {
            frame = static_cast<char*>(__builtin_frame_address(0));
            TouchStack(c.touched);
        });
        t.set_stack_size(256 * 1024);
        ASSERT_TRUE(t.start());
        while (!t.ended())
            std::this_thread::sleep_for(1ms);
        // The pages written, less the two nearest the body's frame.
        char* const low = reinterpret_cast<char*>(
            (reinterpret_cast<uintptr_t>(frame) - c.touched + page) & ~(page - 1));
        const size_t size = c.touched - 3 * page;
        EXPECT_EQ(ResidentPages(low, size), c.kept ? size / page : 0);
        t.join();
    }
}

// A thread without a loop makes no descriptor, runs its last act on itself
// once it is marked ended, and inherits the signal mask of the plug-in thread
// that made it.
TEST(Thread, AThreadWithoutALoopTellsOfItsOwnEnd) {
    EventLoop host;
    const int baseline = OpenDescriptors();
    std::atomic<bool> told{false};
    std::atomic<int> blocked{0};
    std::thread::id bodyThread, lastThread;
    std::unique_ptr<Thread> inner;
    Thread outer([&](EventLoop&) {
        inner = std::make_unique<Thread>(
            [&] {
                bodyThread = std::this_thread::get_id();
                sigset_t mask;
                pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                blocked = sigismember(&mask, SIGINT) + sigismember(&mask, SIGTERM) +
                          sigismember(&mask, SIGPIPE);
            },
            [&] {
                lastThread = std::this_thread::get_id();
                EXPECT_TRUE(inner->ended());
                told = true;
            });
        EXPECT_FALSE(inner->loop().post([] {}));
        EXPECT_EQ(OpenDescriptors(), baseline + 1) << "the outer thread's loop only";
        ASSERT_TRUE(inner->start());
    });
    ASSERT_TRUE(outer.start());
    outer.join();
    while (!told)
        std::this_thread::sleep_for(1ms);
    inner->join();
    EXPECT_EQ(lastThread, bodyThread);
    EXPECT_NE(bodyThread, std::this_thread::get_id());
    EXPECT_EQ(blocked.load(), 3);
    inner.reset();
    EXPECT_EQ(OpenDescriptors(), baseline);
}

// Each allocation of the owner's as it joins a thread and keeps its stack
// fails in turn, and each of the thread's way out (its loop's end, its end
// notice): the thread ends all the same, the process goes on, and the notice
// arrives or, without memory for it, never does. (The owner's come first: a
// fresh stack cache grows as it keeps its first stack.)
TEST(Thread, AThreadsEndWithoutMemoryEndsItAlone) {
    EventLoop host;
    for (const bool onTheOwner : {true, false}) {
        bool fired = true;
        for (int nth = 1; fired; ++nth) {
            SCOPED_TRACE((onTheOwner ? "the owner's allocation " : "the thread's allocation ") +
                         std::to_string(nth));
            bool noticed = false;
            auto thread = std::make_unique<Thread>(
                [&](EventLoop&) {
                    if (!onTheOwner) allocfault::FailNthOnThisThread(nth);
                },
                [&](Thread&) { noticed = true; });
            thread->set_stack_size(256 * 1024);
            ASSERT_TRUE(thread->start());
            if (onTheOwner) {
                ASSERT_TRUE(PumpUntil(host, [&] { return noticed; }));
                allocfault::FailNthOnThisThread(nth);
                thread.reset();
                fired = !allocfault::Disarm();
            } else {
                thread->join();
                fired = !allocfault::Disarm();
                if (!fired) EXPECT_TRUE(PumpUntil(host, [&] { return noticed; }));
                thread.reset();
            }
        }
    }
}

TEST(Thread, StartFailureLeavesNothingRunning) {
    EventLoop host;
    loopfault::FailThreadStart(EAGAIN);
    bool ran = false;
    Thread t([&](EventLoop&) { ran = true; });
    EXPECT_FALSE(t.start());
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(t.started());
    EXPECT_FALSE(t.loop().post([] {}));
    loopfault::Clear();

    // The end notice needs the owner's loop: a thread without one cannot own.
    bool refused = false;
    std::thread([&] {
        try {
            Thread orphan([](EventLoop&) {});
        } catch (const std::logic_error&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ran);
}
