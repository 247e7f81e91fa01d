/*
 * Checks the order, threading and lifetime rules of an event loop that runs posted calls, timers
 * and blocking calls from other threads. Some tests let Run() work until a handler calls Quit();
 * others call ProcessPending() for a single pass and check how many handlers it ran. The thread
 * that creates the loop counts as its thread until another one attaches. Timers start disabled, so
 * tests enable them and sleep past the interval to make them due before a pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Ends a Run() that would otherwise hang when the code under test is broken;
// the test then fails on what did not happen instead of blocking CI.
class Guard {
public:
    explicit Guard(EventLoop& loop) : loop_(loop), thread_([this] { Wait(); }) {}
    // Setting done_ first lets the thread leave at its next check, within about 5 ms, so the join
    // is short. The loop must outlive the guard.
    ~Guard() {
        done_ = true;
        thread_.join();
    }
    bool Fired() const { return fired_; }

private:
    void Wait() {
        // 2000 waits of 5 ms give the test about ten seconds before the guard steps in.
        for (int i = 0; i < 2000 && !done_; ++i) std::this_thread::sleep_for(5ms);
        if (!done_) {
            fired_ = true;
            loop_.Quit();
        }
    }
    EventLoop& loop_;
    std::atomic<bool> done_{false};
    std::atomic<bool> fired_{false};
    // Declared last because members are initialised in this order: the thread starts at once and
    // reads loop_ and both flags.
    std::thread thread_;
};

// Waits (bounded) until cond holds.
template <typename Cond>
bool Eventually(Cond cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last try, for a condition that came true during the final sleep.
    return cond();
}

}  // namespace

TEST(EventLoop, PostedCallsRunOnTheLoopThreadInOrder) {
    EventLoop loop;
    std::vector<int> seen[3];  // per poster, written on the loop thread only
    std::atomic<int> wrongThread{0};
    std::thread::id loopThread;
    std::vector<std::thread> posters;
    std::atomic<int> finished{0};
    std::thread runner([&] {
        // Stored before Run(), on the thread that later runs the posted calls, so they can read it
        // without a lock.
        loopThread = std::this_thread::get_id();
        loop.Run();
    });
    for (int p = 0; p < 3; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < 200; ++i)
                loop.Post([&, p, i] {
                    if (std::this_thread::get_id() != loopThread) ++wrongThread;
                    seen[p].push_back(i);
                });
            loop.Post([&] {
                // A poster's finishing call is queued behind its own 200 calls. When the third one
                // runs, all 600 have therefore run, and Quit() cannot cut any off.
                if (++finished == 3) loop.Quit();
            });
        });
    for (auto& t : posters) t.join();
    {
        // The posters are joined by now, so all work is queued and the guard needs to watch just
        // the runner's end.
        Guard guard(loop);
        runner.join();
        EXPECT_FALSE(guard.Fired());
    }
    EXPECT_EQ(wrongThread, 0);
    for (auto& s : seen) {
        ASSERT_EQ(s.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(s[i], i);
    }
}

TEST(EventLoop, CallsPostedDuringAPassWaitForTheNext) {
    EventLoop loop;
    std::vector<int> order;
    loop.Post([&] {
        order.push_back(1);
        loop.Post([&] { order.push_back(3); });
    });
    loop.Post([&] { order.push_back(2); });
    // The pass takes the two calls queued at its start. The one that pushes 3 is added while it
    // runs, so it is left for the next pass, which returns 1.
    EXPECT_EQ(loop.ProcessPending(), 2);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(loop.ProcessPending(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(loop.ProcessPending(), 0);
}

TEST(EventLoop, TimerEnabledFromAnotherThreadFiresInRun) {
    EventLoop loop;
    std::atomic<int> ticks{0};
    Timer status(loop, 5, [&] {
        if (++ticks == 2) loop.Quit();
    });
    std::thread enabler([&] {
        // The delay gives Run() time to start waiting with no timer enabled, so enabling one has
        // to wake it.
        std::this_thread::sleep_for(10ms);
        status.SetEnabled(true);  // as the database thread does
    });
    Guard guard(loop);
    loop.Run();
    enabler.join();
    EXPECT_FALSE(guard.Fired());
    EXPECT_GE(ticks, 2);
}

TEST(EventLoop, DisabledZeroIntervalAndRemovedTimersDoNotFire) {
    EventLoop loop;
    int disabled = 0, zero = 0, removed = 0, live = 0;
    Timer a(loop, 1, [&] { ++disabled; });
    Timer b(loop, 0, [&] { ++zero; });
    b.SetEnabled(true);
    auto c = std::make_unique<Timer>(loop, 1, [&] { ++removed; });
    c->SetEnabled(true);
    // Destroying an enabled timer must take it off the loop, or the pass below would call into a
    // dead object.
    c.reset();
    // The control: it shows that the pass does fire timers, so the three zeros mean something. Ten
    // periods go by, yet it ticks once.
    Timer d(loop, 1, [&] { ++live; });
    d.SetEnabled(true);
    std::this_thread::sleep_for(10ms);
    loop.ProcessPending();
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(live, 1);
    EXPECT_FALSE(a.Enabled());
    EXPECT_TRUE(d.Enabled());
    EXPECT_EQ(b.Interval(), 0);
}

TEST(EventLoop, OverrunTimerFiresOncePerPassWithoutBacklog) {
    EventLoop loop;
    int ticks = 0;
    Timer t(loop, 1, [&] {
        ++ticks;
        std::this_thread::sleep_for(20ms);  // overruns twenty periods
    });
    t.SetEnabled(true);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(loop.ProcessPending(), 1);
    // Twenty periods passed inside the handler: one tick waits, no more.
    EXPECT_EQ(loop.ProcessPending(), 1);
    // The new handler takes over without enabling the timer again. It adds the third tick to the
    // two from the slow handler.
    t.SetOnTimer([&] { ++ticks; });
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(loop.ProcessPending(), 1);
    EXPECT_EQ(ticks, 3);
}

TEST(EventLoop, HandlerThatProcessesPendingIsNotReentered) {
    EventLoop loop;
    int depth = 0, maxDepth = 0, slowTicks = 0, otherTicks = 0, posted = 0;
    Timer slow(loop, 1);
    Timer other(loop, 1, [&] { ++otherTicks; });
    slow.SetOnTimer([&] {
        ++slowTicks;
        maxDepth = std::max(maxDepth, ++depth);
        // Sleeping past the 1 ms interval makes this timer due again before the nested pass, which
        // must skip it or depth would reach 2.
        std::this_thread::sleep_for(5ms);
        // Posted calls run ahead of timers in a pass, so the outer pass is already beyond them and
        // the nested one has to run this.
        loop.Post([&] { ++posted; });
        loop.ProcessPending();  // lets other work run while "waiting"
        --depth;
    });
    slow.SetEnabled(true);
    other.SetEnabled(true);
    std::this_thread::sleep_for(5ms);
    loop.ProcessPending();
    EXPECT_EQ(slowTicks, 1);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(posted, 1);
    EXPECT_GE(otherTicks, 1);
}

TEST(EventLoop, TimerMayDestroyItselfInItsHandler) {
    EventLoop loop;
    int ticks = 0;
    auto t = std::make_unique<Timer>(loop, 1);
    t->SetOnTimer([&] {
        ++ticks;
        // This destroys the timer while its handler is running, so the handler touches nothing
        // afterwards, and the loop must not use the timer once it returns.
        t.reset();
    });
    t->SetEnabled(true);
    std::this_thread::sleep_for(5ms);
    loop.ProcessPending();
    std::this_thread::sleep_for(5ms);
    loop.ProcessPending();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(t, nullptr);
}

TEST(EventLoop, TimerMayOutliveItsLoop) {
    auto loop = std::make_unique<EventLoop>();
    Timer t(*loop, 1, [] {});
    t.SetEnabled(true);
    loop.reset();
    // With the loop gone, the setters must change the timer alone; the new interval is still kept.
    t.SetInterval(5);
    t.SetEnabled(false);
    EXPECT_EQ(t.Interval(), 5);
}

TEST(EventLoop, SynchronizeRunsOnTheLoopAndWaits) {
    EventLoop loop;
    std::thread::id ranOn;
    int value = 0;
    bool result = false;
    std::thread runner;
    std::thread worker([&] {
        // Plain variables are enough here: the worker is blocked while the loop's thread writes
        // them, and reads them after Synchronize returns.
        result = loop.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            value = 42;
        });
        // The call has run by the time Synchronize returns.
        EXPECT_EQ(value, 42);
        // An exception from the call is passed back to the waiting thread.
        EXPECT_THROW(loop.Synchronize([] { throw std::runtime_error("in the main thread"); }),
                     std::runtime_error);
        // Posted after both calls have returned, so quitting cannot release either of them early.
        loop.Post([&] { loop.Quit(); });
    });
    {
        Guard guard(loop);
        loop.Run();
        EXPECT_FALSE(guard.Fired());
    }
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(EventLoop, SynchronizeFromTheLoopThreadRunsAtOnce) {
    EventLoop loop;
    int inner = 0;
    bool nested = false;
    // Queueing and waiting here would hang, since the waiting thread is the one that has to run
    // the call. It is run directly instead, from inside a posted call too.
    loop.Post([&] { nested = loop.Synchronize([&] { ++inner; }); });
    EXPECT_TRUE(loop.Synchronize([&] { ++inner; }));  // not in Run(), still the loop's thread
    EXPECT_EQ(inner, 1);
    loop.ProcessPending();
    EXPECT_TRUE(nested);
    EXPECT_EQ(inner, 2);
}

TEST(EventLoop, QuitReleasesWaitingSynchronizeWithoutRunningIt) {
    EventLoop loop;
    std::atomic<bool> ran{false};
    // -1 means that Synchronize has not returned yet; 0 and 1 are its answers.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = loop.Synchronize([&] { ran = true; }) ? 1 : 0; });
    // The loop is busy elsewhere (say, joining threads in its close handler):
    // it never gets to the call.
    ASSERT_TRUE(Eventually([&] { return loop.NextTimeoutMs() == 0; }));
    loop.Quit();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);

    // After Quit: no waiting, nothing runs.
    std::thread late([&] { result = loop.Synchronize([&] { ran = true; }) ? 1 : 0; });
    late.join();
    EXPECT_EQ(result, 0);
    loop.Post([&] { ran = true; });
    EXPECT_EQ(loop.ProcessPending(), 0);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(loop.Quitting());
    loop.Run();  // returns at once
}

TEST(EventLoop, DestroyingTheLoopReleasesWaiters) {
    auto loop = std::make_unique<EventLoop>();
    std::atomic<int> result{-1};
    // The raw pointer is copied into the lambda, so the worker does not read the unique_ptr while
    // the test resets it.
    std::thread worker([&, l = loop.get()] { result = l->Synchronize([] {}) ? 1 : 0; });
    // A timeout of 0 shows that the call is queued. Destroying the loop sooner could let the
    // worker call into a dead object.
    ASSERT_TRUE(Eventually([&] { return loop->NextTimeoutMs() == 0; }));
    loop.reset();
    worker.join();
    EXPECT_EQ(result, 0);
}

TEST(EventLoop, DrivenFromAnotherLoop) {
    EventLoop loop;
    std::atomic<int> wakes{0};
    loop.SetWakeup([&] { ++wakes; });
    // With nothing queued and no timer enabled there is no deadline, shown as -1.
    EXPECT_EQ(loop.NextTimeoutMs(), -1);

    Timer slowTimer(loop, 10000, [] {});
    slowTimer.SetEnabled(true);
    const int64_t next = loop.NextTimeoutMs();
    EXPECT_GT(next, 0);
    EXPECT_LE(next, 10000);

    // The GUI thread attaches; work posted from elsewhere wakes it up.
    int ran = 0;
    std::thread gui([&] {
        loop.AttachToCurrentThread();
        // Earlier steps may already have caused wakeups, so the count is compared with its value
        // just before the post.
        const int before = wakes;
        std::thread other([&] { loop.Post([&] { ++ran; }); });
        other.join();
        EXPECT_GT(wakes, before);
        EXPECT_EQ(loop.NextTimeoutMs(), 0);
        EXPECT_EQ(loop.ProcessPending(), 1);
    });
    gui.join();
    EXPECT_EQ(ran, 1);
    // This thread is no longer the loop's: a pass here does nothing.
    loop.Post([&] { ++ran; });
    EXPECT_FALSE(loop.IsLoopThread());
    EXPECT_EQ(loop.ProcessPending(), 0);
    EXPECT_EQ(ran, 1);
}

TEST(EventLoop, EscapingExceptionsAreReportedAndTheLoopGoesOn) {
    EventLoop loop;
    std::vector<std::string> reports;
    loop.SetExceptionHandler([&](std::exception_ptr e) {
        try {
            // An exception_ptr gives no access to its message; it has to be thrown again and
            // caught.
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reports.push_back(ex.what());
        }
    });
    int after = 0;
    Timer t(loop, 1, [] { throw std::runtime_error("timer"); });
    t.SetEnabled(true);
    loop.Post([] { throw std::runtime_error("post"); });
    loop.Post([&] { ++after; });
    std::this_thread::sleep_for(5ms);
    loop.ProcessPending();
    // Posted calls come before timers in the pass, which fixes the order of the reports. The first
    // failure stops neither the next posted call nor the timer.
    EXPECT_EQ(reports, (std::vector<std::string>{"post", "timer"}));
    EXPECT_EQ(after, 1);
}
