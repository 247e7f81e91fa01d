/*
 * Runs one worker per object: Resume() launches Execute() once, Stop() raises the flag and then
 * joins, and joinLock_ keeps starting and waiting from touching thread_ together.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace platform {

Thread::~Thread() { Stop(); }

void Thread::Resume() {
    bool expected = false;
    // Just one caller wins this exchange, so thread_ is never assigned over a thread that is still
    // joinable.
    if (!started_.compare_exchange_strong(expected, true)) return;
    std::lock_guard<std::mutex> g(joinLock_);
    thread_ = std::thread([this] {
        if (!name_.empty()) {
            std::string n = name_.substr(0, 15);  // the kernel keeps 15 characters
            pthread_setname_np(pthread_self(), n.c_str());
        }
        Execute();
        finished_.store(true);
    });
}

void Thread::WaitFor() {
    std::lock_guard<std::mutex> g(joinLock_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // a thread that waits for itself would hang
            return;
        }
        thread_.join();
    }
}

void Thread::Stop() {
    Terminate();
    WaitFor();
}

}  // namespace platform
