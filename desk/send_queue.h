// SendQueue: the desk's queue of whole messages (MessageHeader and payload)
// waiting for the network thread: 100 slots, a read and a write index, a
// full flag and one lock, held only while a message is copied in or out.
// Any thread may put; only the network thread takes and clears.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>

namespace desk {

class SendQueue {
public:
    static constexpr size_t kSlots = 100;

    // False (the message is dropped) when every slot holds one.
    bool PutQueue(std::string_view message) {
        std::lock_guard<std::mutex> g(lock_);
        if (full_) return false;
        slots_[write_].assign(message.data(), message.size());
        write_ = (write_ + 1) % kSlots;
        full_ = write_ == read_;
        return true;
    }
    // The oldest message; false when none waits.
    bool TakeQueue(std::string& out) {
        std::lock_guard<std::mutex> g(lock_);
        if (read_ == write_ && !full_) return false;
        out = std::move(slots_[read_]);
        slots_[read_] = std::string();
        read_ = (read_ + 1) % kSlots;
        full_ = false;
        return true;
    }
    // Drops every waiting message (a lost connection).
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& s : slots_) s = std::string();
        read_ = write_ = 0;
        full_ = false;
    }

private:
    std::mutex lock_;
    std::array<std::string, kSlots> slots_;
    size_t read_ = 0, write_ = 0;
    bool full_ = false;
};

}  // namespace desk
