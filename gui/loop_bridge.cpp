/*
 * Lets one single-shot timer stand for the program's loop: Arm sets it to the next timeout, Pass
 * does the due work and arms again.
 */
#include "gui/loop_bridge.h"

#include <QCoreApplication>
#include <algorithm>

namespace gui {

LoopBridge::LoopBridge(platform::EventLoop& loop) : loop_(loop), context_(std::make_unique<QObject>()) {
    loop_.AttachToCurrentThread();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, context_.get(), [this] { Pass(); });
    QObject* context = context_.get();
    loop_.SetWakeup([context, this] {
        QMetaObject::invokeMethod(context, [this] { Arm(); }, Qt::QueuedConnection);
    });
    Arm();
}

LoopBridge::~LoopBridge() {
    // First no new wake-ups, then context_ goes and drops those already queued, which hold this.
    loop_.SetWakeup({});
    timer_.stop();
    context_.reset();
}

void LoopBridge::Arm() {
    if (loop_.Quitting()) {
        timer_.stop();
        QCoreApplication::exit(0);  // not quit(): that would first ask every window to close
        return;
    }
    const int64_t due = loop_.NextTimeoutMs();
    if (due < 0) {
        timer_.stop();
        return;
    }
    // The timer takes an int; a longer wait is cut to about 12 days and armed again.
    const int ms = static_cast<int>(std::min<int64_t>(due, 1 << 30));
    if (!timer_.isActive() || timer_.remainingTime() > ms) timer_.start(ms);
}

void LoopBridge::Pass() {
    ++passes_;
    loop_.ProcessPending();
    Arm();
}

}  // namespace gui
