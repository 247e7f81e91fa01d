// RequestMailbox: 1,000 request slots under one lock, through which other
// threads ask a worker thread (database, archive, time) for an answer.
//
// Caller: PostRequest -> slot (or -1 when every slot is taken); then
// TakeReply(slot) every millisecond until it returns true or the caller's
// bound is reached, then CancelRequest(slot).
// Worker: TakeRequest (lowest slot number first) -> Request; PutReply.
//
// Each post gets a ticket, the server-wide sequence value at the post.  The
// worker's answer carries the ticket of the request it served, and is stored
// only while the slot still holds that very request: an answer that comes
// after its caller cancelled is dropped, even when another caller has posted
// into the same slot since.
//
// Thread safety: every member holds the mailbox's lock for its whole run and
// takes no other lock (the sequence counter is atomic).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sequence.h"

namespace platform {

class RequestMailbox {
public:
    static constexpr int kSlots = 1000;

    struct Request {
        int64_t slot = -1;
        int64_t ticket = 0;
        std::string data;
    };

    explicit RequestMailbox(SequenceCounter* counter = nullptr, int slots = kSlots)
        : slots_(static_cast<size_t>(slots)), counter_(counter ? counter : &own_) {}
    RequestMailbox(const RequestMailbox&) = delete;
    RequestMailbox& operator=(const RequestMailbox&) = delete;

    // Copies the request into the first free slot; -1 when none is free.
    int64_t PostRequest(std::string_view bytes) {
        std::lock_guard<std::mutex> g(lock_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            Slot& s = slots_[i];
            if (s.inUse) continue;
            s.inUse = true;
            s.pending = true;
            s.sequence = counter_->Next();
            s.ticket = s.sequence;
            s.data.assign(bytes.data(), bytes.size());
            return static_cast<int64_t>(i);
        }
        return -1;
    }
    int64_t PostRequest(const void* data, int32_t length) {
        return PostRequest(length > 0 ? std::string_view(static_cast<const char*>(data),
                                                         static_cast<size_t>(length))
                                      : std::string_view());
    }

    // True once answered: the answer is copied out and the slot freed.
    // False while the request waits or is being served, and for a slot
    // outside the mailbox.
    bool TakeReply(int64_t slot, std::string& answer) {
        if (slot < 0 || slot >= static_cast<int64_t>(slots_.size())) return false;
        std::lock_guard<std::mutex> g(lock_);
        Slot& s = slots_[static_cast<size_t>(slot)];
        if (!s.inUse || s.pending) return false;
        answer = std::move(s.data);
        s = Slot{};
        return true;
    }

    // Frees the slot whatever its state; nothing for a slot outside.
    void CancelRequest(int64_t slot) {
        if (slot < 0 || slot >= static_cast<int64_t>(slots_.size())) return;
        std::lock_guard<std::mutex> g(lock_);
        slots_[static_cast<size_t>(slot)] = Slot{};
    }

    // Worker side: the posted request in the lowest-numbered slot.
    bool TakeRequest(Request& out) {
        std::lock_guard<std::mutex> g(lock_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            Slot& s = slots_[i];
            if (!s.inUse || !s.pending || s.sequence == -1) continue;
            out.slot = static_cast<int64_t>(i);
            out.ticket = s.ticket;
            out.data = std::move(s.data);
            s.data = std::string();
            s.sequence = -1;
            return true;
        }
        return false;
    }

    // Stores the answer to a taken request; dropped when its caller has
    // cancelled since.  Always true.
    bool PutReply(const Request& req, std::string_view answer) {
        if (req.slot < 0 || req.slot >= static_cast<int64_t>(slots_.size())) return true;
        std::lock_guard<std::mutex> g(lock_);
        Slot& s = slots_[static_cast<size_t>(req.slot)];
        if (s.inUse && s.pending && s.sequence == -1 && s.ticket == req.ticket) {
            s.data.assign(answer.data(), answer.size());
            s.pending = false;
        }
        return true;
    }

    // Slots in use and free, for the statistics answers.
    int32_t InUseCount() const {
        std::lock_guard<std::mutex> g(lock_);
        int32_t n = 0;
        for (const auto& s : slots_) n += s.inUse ? 1 : 0;
        return n;
    }
    int32_t FreeCount() const { return static_cast<int32_t>(slots_.size()) - InUseCount(); }

private:
    struct Slot {
        bool inUse = false;
        bool pending = false;
        int64_t sequence = 0;
        int64_t ticket = 0;
        std::string data;
    };

    mutable std::mutex lock_;
    std::vector<Slot> slots_;
    SequenceCounter own_;
    SequenceCounter* counter_;
};

// The caller's protocol: post, try at once, then poll every millisecond up
// to `bound` more times; cancel on giving up.  False on time-out (also when
// no slot was free).
bool AskMailbox(RequestMailbox& box, std::string_view request, int bound, std::string& answer);

}  // namespace platform
