// A worker thread in the manner of the class library's thread objects:
// created suspended, resumed once, asked to stop through a flag that its
// loop reads (Terminate / Terminated), and waited for.
//
// A derived class implements Execute().  Its destructor must call Stop()
// (or the owner must, before deleting it), so that Execute() never runs
// while the derived part is being destroyed.  ~Thread also stops, as a last
// guard.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class Thread {
public:
    explicit Thread(std::string name = {}) : name_(std::move(name)) {}
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Starts Execute() on a new thread; later calls do nothing.
    void Resume();
    // Sets the flag Execute() polls.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }
    // Joins the thread (returns at once when it never started).
    void WaitFor();
    // Terminate() then WaitFor().
    void Stop();
    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }
    const std::string& Name() const { return name_; }

protected:
    virtual void Execute() = 0;

private:
    std::string name_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::mutex joinLock_;
    std::thread thread_;
};

}  // namespace platform
