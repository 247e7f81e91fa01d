/*
 * Runs posted calls, synchronised calls and timers on one owner thread. Other threads put items
 * into the shared Core under its lock and then signal; Run alternates between ProcessPending and
 * sleeping until a change or the next due timer. A host with its own loop can instead call
 * ProcessPending itself, guided by NextTimeoutMs and the wake-up function. Handlers run with the
 * lock released, so they may post, change timers or quit. Loop and timers share ownership of Core,
 * so a Timer may outlive its EventLoop.
 */
#include "platform/event_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

namespace event_loop_detail {

using Clock = std::chrono::steady_clock;

// Shared by the Timer and any pass that has copied the timer list, so a handler may destroy its
// own Timer. The fields are guarded by Core::lock once the timer is listed.
struct TimerState {
    int interval = 1000;
    bool enabled = false;
    bool running = false;  // its handler is on the stack
    Clock::time_point due{};
    std::function<void()> onTimer;
};

// The meeting point of a thread waiting in Synchronize and the loop. An item goes from Waiting to
// Running to Done, or from Waiting to Cancelled when Quit finds it still queued; a running call is
// left to finish.
struct SyncCall {
    enum class State { Waiting, Running, Done, Cancelled };
    State state = State::Waiting;
    std::exception_ptr error;
};

struct Item {
    std::function<void()> fn;
    std::shared_ptr<SyncCall> sync;  // set for a synchronised call
};

// State and error of a SyncCall are guarded by this lock too. The difference pushed - popped
// equals the queue's length, which ProcessPending uses to limit a pass.
struct Core {
    mutable std::mutex lock;
    std::condition_variable wakeCv;  // the sleeping Run()
    std::condition_variable doneCv;  // threads waiting in Synchronize()
    std::deque<Item> queue;
    uint64_t pushed = 0;  // items ever queued
    uint64_t popped = 0;  // items ever taken
    std::vector<std::shared_ptr<TimerState>> timers;
    bool quitting = false;
    uint64_t generation = 0;  // bumped whenever Run() should look again
    std::atomic<std::thread::id> owner{std::this_thread::get_id()};
    std::function<void()> wake;
    std::function<void(std::exception_ptr)> onException;

    // With the lock held: records a change; the caller then calls Signal()
    // with the returned wake-up after unlocking.
    std::function<void()> Changed() {
        // Run compares this number with the one it saw before sleeping, so a timer change wakes it
        // even though the queue stays empty.
        ++generation;
        return wake;
    }
    // Called without the lock, because the wake-up function may call back into the loop and the
    // mutex is not recursive.
    void Signal(const std::function<void()>& w) {
        wakeCv.notify_all();
        if (w) w();
    }

    // With the lock held: when the next timer is due (nullopt: none).
    std::optional<Clock::time_point> NextDue() const {
        // Running timers are left out: a nested Run inside a handler would otherwise find that
        // timer due again and again without being able to run it.
        std::optional<Clock::time_point> next;
        for (const auto& t : timers)
            if (t->enabled && !t->running && t->interval > 0 && (!next || t->due < *next))
                next = t->due;
        return next;
    }

    // Copies the handler under the lock and calls it outside, so it may use the loop or replace
    // itself. Without a handler the exception is printed to stderr and the loop goes on.
    void Report(std::exception_ptr e) {
        std::function<void(std::exception_ptr)> h;
        {
            std::lock_guard<std::mutex> g(lock);
            h = onException;
        }
        if (h) {
            h(e);
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "event loop: unhandled exception: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "event loop: unhandled exception\n");
        }
    }
};

}  // namespace event_loop_detail

using namespace event_loop_detail;

EventLoop::EventLoop() : core_(std::make_shared<Core>()) {}

EventLoop::~EventLoop() { Quit(); }

void EventLoop::Post(std::function<void()> fn) {
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        if (core_->quitting || !fn) return;
        core_->queue.push_back(Item{std::move(fn), nullptr});
        ++core_->pushed;
        w = core_->Changed();
    }
    core_->Signal(w);
}

// Returns true once fn has run, and false if the loop was quitting or quits before fn starts. An
// exception from fn reaches the caller in either thread. From another thread this blocks until the
// owner processes the queue or the loop quits, so the caller must not hold a lock that the owner
// needs to get there.
bool EventLoop::Synchronize(std::function<void()> fn) {
    if (!fn) return true;
    // Queueing from the owner thread would wait for itself, so the call is made directly, ahead of
    // items already queued.
    if (IsLoopThread()) {
        if (Quitting()) return false;
        fn();
        return true;
    }
    std::shared_ptr<Core> core = core_;  // the loop may go while we wait
    auto call = std::make_shared<SyncCall>();
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core->lock);
        if (core->quitting) return false;
        core->queue.push_back(Item{std::move(fn), call});
        ++core->pushed;
        w = core->Changed();
    }
    core->Signal(w);
    std::unique_lock<std::mutex> lk(core->lock);
    core->doneCv.wait(lk, [&] {
        return call->state == SyncCall::State::Done || call->state == SyncCall::State::Cancelled;
    });
    if (call->state == SyncCall::State::Cancelled) return false;
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

void EventLoop::Run() {
    // Whichever thread calls Run becomes the owner; otherwise ProcessPending would refuse to work
    // there.
    AttachToCurrentThread();
    Core& c = *core_;
    while (true) {
        ProcessPending();
        std::unique_lock<std::mutex> lk(c.lock);
        if (c.quitting) break;
        // Items posted during the last pass are handled at once, without sleeping.
        if (!c.queue.empty()) continue;
        // Read under the same lock as NextDue and held until the wait begins, so no change can
        // slip in unnoticed between looking and sleeping.
        const uint64_t seen = c.generation;
        auto ready = [&] { return c.quitting || c.generation != seen || !c.queue.empty(); };
        if (auto due = c.NextDue())
            c.wakeCv.wait_until(lk, *due, ready);
        else
            c.wakeCv.wait(lk, ready);
    }
}

void EventLoop::Quit() {
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        if (core_->quitting) return;
        core_->quitting = true;
        for (Item& item : core_->queue)
            if (item.sync) item.sync->state = SyncCall::State::Cancelled;
        // Counts the dropped items as taken, to keep pushed - popped equal to the queue's length.
        core_->popped += core_->queue.size();
        core_->queue.clear();
        w = core_->Changed();
    }
    // Releases the threads whose calls were just cancelled; their predicate looks at the call's
    // state, not at quitting.
    core_->doneCv.notify_all();
    core_->Signal(w);
}

bool EventLoop::Quitting() const {
    std::lock_guard<std::mutex> g(core_->lock);
    return core_->quitting;
}

// One pass: queued calls first, then due timers. Returns the number of handlers run, and 0 on any
// thread but the owner.
int EventLoop::ProcessPending() {
    if (!IsLoopThread()) return 0;
    Core& c = *core_;
    int ran = 0;
    uint64_t limit;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.quitting) return 0;
        // With 5 pushed and 3 popped, this pass takes two items; one posted meanwhile becomes the
        // sixth and waits for the next pass. Items taken by a nested pass raise popped as well, so
        // the outer pass does not overrun its limit.
        limit = c.pushed;
    }

    // Posted calls, those queued before this pass only: a call that posts
    // again cannot keep the timers from running.
    while (true) {
        Item item;
        {
            std::lock_guard<std::mutex> g(c.lock);
            if (c.quitting || c.queue.empty() || c.popped >= limit) break;
            item = std::move(c.queue.front());
            c.queue.pop_front();
            ++c.popped;
            if (item.sync) item.sync->state = SyncCall::State::Running;
        }
        ++ran;
        if (item.sync) {
            std::exception_ptr error;
            try {
                item.fn();
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> g(c.lock);
                item.sync->error = error;
                item.sync->state = SyncCall::State::Done;
            }
            c.doneCv.notify_all();
        } else {
            try {
                item.fn();
            } catch (...) {
                c.Report(std::current_exception());
            }
        }
    }

    // Timers that are due.
    std::vector<std::shared_ptr<TimerState>> timers;
    {
        std::lock_guard<std::mutex> g(c.lock);
        // A copy of the list, since handlers may create or destroy timers while the loop below
        // walks it.
        timers = c.timers;
    }
    const Clock::time_point now = Clock::now();
    for (const auto& t : timers) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(c.lock);
            // Checked again for each timer, so a handler that quits stops the remaining ones.
            if (c.quitting) break;
            // A timer removed meanwhile is disabled by its destructor.
            if (!t->enabled || t->running || t->interval <= 0 || t->due > now) continue;
            const auto period = std::chrono::milliseconds(t->interval);
            // Stepping from the old due time avoids drift. With a period of 100 and due at 1000, a
            // pass at 1030 sets 1100; a pass at 1250 finds 1100 already past and sets 1350, so
            // there is one tick and no burst.
            t->due += period;
            if (t->due <= now) t->due = now + period;  // drop the missed ticks
            t->running = true;
            fn = t->onTimer;  // a copy: the handler may replace its own
        }
        if (fn) {
            ++ran;
            try {
                fn();
            } catch (...) {
                c.Report(std::current_exception());
            }
        }
        std::lock_guard<std::mutex> g(c.lock);
        t->running = false;
    }
    return ran;
}

int64_t EventLoop::NextTimeoutMs() const {
    std::lock_guard<std::mutex> g(core_->lock);
    if (core_->quitting) return -1;
    if (!core_->queue.empty()) return 0;
    auto due = core_->NextDue();
    if (!due) return -1;
    const auto left = *due - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounded up, so that 0.4 ms left gives 1 rather than 0, which would make the host poll before
    // the timer is due.
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

void EventLoop::SetWakeup(std::function<void()> wake) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->wake = std::move(wake);
}

void EventLoop::AttachToCurrentThread() { core_->owner.store(std::this_thread::get_id()); }

bool EventLoop::IsLoopThread() const {
    return core_->owner.load() == std::this_thread::get_id();
}

void EventLoop::SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    std::lock_guard<std::mutex> g(core_->lock);
    core_->onException = std::move(handler);
}

// --- Timer -------------------------------------------------------------------

Timer::Timer(EventLoop& loop, int intervalMs, std::function<void()> onTimer)
    : core_(loop.core_), state_(std::make_shared<TimerState>()) {
    state_->interval = intervalMs;
    state_->onTimer = std::move(onTimer);
    std::lock_guard<std::mutex> g(core_->lock);
    // No signal is needed: a new timer is disabled and cannot change when the loop must wake.
    core_->timers.push_back(state_);
}

Timer::~Timer() {
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        // A pass may still hold this state in its copied list; clearing the flag makes it skip the
        // timer. A handler already running is not waited for.
        state_->enabled = false;
        auto& ts = core_->timers;
        for (auto it = ts.begin(); it != ts.end(); ++it)
            if (*it == state_) {
                ts.erase(it);
                break;
            }
        w = core_->Changed();
    }
    core_->Signal(w);
}

void Timer::SetEnabled(bool enabled) {
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        // Enabling an enabled timer does not restart its period; it must be disabled first.
        if (state_->enabled == enabled) return;
        state_->enabled = enabled;
        if (enabled) state_->due = Clock::now() + std::chrono::milliseconds(state_->interval);
        w = core_->Changed();
    }
    core_->Signal(w);
}

bool Timer::Enabled() const {
    std::lock_guard<std::mutex> g(core_->lock);
    return state_->enabled;
}

void Timer::SetInterval(int intervalMs) {
    std::function<void()> w;
    {
        std::lock_guard<std::mutex> g(core_->lock);
        if (state_->interval == intervalMs) return;
        state_->interval = intervalMs;
        // A changed interval starts a full new period from now, while setting the same value
        // leaves the due time alone.
        if (state_->enabled) state_->due = Clock::now() + std::chrono::milliseconds(intervalMs);
        w = core_->Changed();
    }
    core_->Signal(w);
}

int Timer::Interval() const {
    std::lock_guard<std::mutex> g(core_->lock);
    return state_->interval;
}

void Timer::SetOnTimer(std::function<void()> onTimer) {
    std::lock_guard<std::mutex> g(core_->lock);
    state_->onTimer = std::move(onTimer);
}

}  // namespace platform
