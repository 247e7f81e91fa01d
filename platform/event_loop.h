// The main thread's message loop: window-style timers, calls posted from
// other threads, and the blocking hand-over into the main thread that the
// class library calls Synchronize.
//
// One EventLoop per program.  Its thread is the one that calls Run() (or,
// when another loop drives it, the one that calls AttachToCurrentThread()
// and then ProcessPending()); by default the thread that created it.
//
// What runs where:
//   - Timer handlers, posted calls and synchronised calls run on the loop's
//     thread, one at a time, never two at once.
//   - Post, Synchronize, Quit and every Timer member may be called from any
//     thread.  The database thread enables the status timer this way.
//   - One pass (ProcessPending) first runs the calls posted before it began,
//     in posting order, then every timer that is due.  A handler may itself
//     call ProcessPending (to let other work run while it waits); that runs
//     the other timers and the later posts, but never re-enters a timer
//     whose handler is still running.
//   - A timer fires at most once per pass and keeps no backlog: as with a
//     window timer, at most one tick waits while its handler (or anything
//     else) keeps the thread busy; the ticks missed beyond that one are
//     dropped, and a fresh period starts when the waiting tick is handled.
//     A timer on time keeps its cadence.  An interval of 0 or less never
//     fires.
//
// Stopping: Quit() ends Run() after the handler now running returns.  From
// then on posted calls are dropped, and Synchronize() returns false at once
// without running the call, including calls already waiting; so a worker
// thread blocked in Synchronize() wakes up and can be joined.  The usual
// shutdown is: Quit(), then stop and join the worker threads.  Quit is for
// good: a loop does not restart.
//
// Driving from another loop (the Qt programs): attach once on the GUI
// thread, call ProcessPending() whenever NextTimeoutMs() says something is
// due, and re-arm after every wake-up call (SetWakeup), which the loop makes
// from whatever thread posted work, enabled a timer or changed an interval.
//
// Lock: one mutex per loop guards the queue, the timers and the state; no
// handler runs while it is held, and it is taken by no other lock's holder
// here.  A Timer may outlive its loop (it then never fires again); a
// Timer's handler must not outlive what it captures.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace platform {

namespace event_loop_detail {
struct Core;
struct TimerState;
}  // namespace event_loop_detail

class EventLoop {
public:
    EventLoop();
    ~EventLoop();  // Quit()s first
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Queues fn to run on the loop's thread after the calls queued before
    // it.  Dropped once the loop is quitting.
    void Post(std::function<void()> fn);

    // Runs fn on the loop's thread and waits until it has run.  On the
    // loop's own thread it runs at once.  Returns false, not running fn,
    // when the loop is quitting or quits while fn waits its turn.  An
    // exception thrown by fn is thrown again here, in the caller's thread.
    bool Synchronize(std::function<void()> fn);

    // Runs passes until Quit(), sleeping until the next timer is due or
    // something is posted.  The calling thread becomes the loop's thread.
    void Run();
    void Quit();
    bool Quitting() const;

    // One pass (see above); returns how many calls and handlers ran.
    int ProcessPending();
    // Milliseconds until the next pass has something to do: 0 when posted
    // calls wait, -1 when nothing is due at all (no posts, no enabled timer).
    int64_t NextTimeoutMs() const;
    // Called (from any thread, with no lock held) when new work is posted or
    // the timing changes, so that a driving loop can re-arm itself.
    void SetWakeup(std::function<void()> wake);
    void AttachToCurrentThread();
    bool IsLoopThread() const;

    // What happens to an exception that escapes a handler or a posted call:
    // by default it is written to stderr and the loop goes on (the class
    // library's application handler reported it and went on too).
    void SetExceptionHandler(std::function<void(std::exception_ptr)> handler);

private:
    friend class Timer;
    std::shared_ptr<event_loop_detail::Core> core_;
};

// A window timer on a loop: Interval in milliseconds, Enabled, and the
// handler OnTimer.  Enabling (or changing the interval of an enabled timer)
// starts a fresh period: the first tick comes one interval later.
class Timer {
public:
    explicit Timer(EventLoop& loop, int intervalMs = 1000, std::function<void()> onTimer = {});
    ~Timer();  // removes the timer; a handler already running finishes
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const;
    void SetInterval(int intervalMs);
    int Interval() const;
    void SetOnTimer(std::function<void()> onTimer);

private:
    std::shared_ptr<event_loop_detail::Core> core_;
    std::shared_ptr<event_loop_detail::TimerState> state_;
};

}  // namespace platform
