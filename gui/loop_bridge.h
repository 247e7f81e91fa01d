// Drives a platform::EventLoop from Qt's loop on the GUI thread: a
// single-shot precise timer is armed for the loop's next timeout; a pass
// (ProcessPending) runs when it fires, and the timer is re-armed after each
// pass and whenever the loop calls its wake-up (from any thread: the call
// is queued to the GUI thread).  When the loop is quitting, Qt's loop is
// asked to quit too.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "platform/event_loop.h"

namespace gui {

class LoopBridge {
public:
    // Attaches the loop to the calling (GUI) thread.
    explicit LoopBridge(platform::EventLoop& loop);
    ~LoopBridge();
    LoopBridge(const LoopBridge&) = delete;
    LoopBridge& operator=(const LoopBridge&) = delete;

    // Passes run so far (tests).
    int Passes() const { return passes_; }

private:
    void Arm();
    void Pass();

    platform::EventLoop& loop_;
    std::unique_ptr<QObject> context_;  // queued wake-ups die with it
    QTimer timer_;
    int passes_ = 0;
};

}  // namespace gui
