// MessageRing: a fixed ring of entries (sequence number, kind, bytes) with
// a write index, a read index, a full flag and one lock.
//
// A put copies the bytes and is refused when the ring is full (nothing is
// stored); a take removes the oldest entry.  Capacities are fixed at
// construction: 10,000 for the main windows, 4,000 for the database and
// archive threads, 1,000 for the time thread.  Entries are numbered from the
// counter given at construction (the server-wide one on the server); without
// one, the ring numbers its entries itself.
//
// Thread safety: every member takes the ring's own lock and no other, and
// never sleeps while holding it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sequence.h"

namespace platform {

struct RingEntry {
    int64_t sequence = 0;
    int32_t kind = 0;
    std::string data;
};

class MessageRing {
public:
    explicit MessageRing(size_t capacity, SequenceCounter* counter = nullptr)
        : entries_(capacity), counter_(counter ? counter : &own_) {}
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // False when the ring is full; the packet is then lost.
    bool Put(int32_t kind, std::string_view bytes) {
        std::lock_guard<std::mutex> g(lock_);
        RingEntry* e = ClaimLocked(kind);
        if (e) e->data.assign(bytes.data(), bytes.size());
        return e != nullptr;
    }
    // The same, taking the bytes over instead of copying them (a large
    // archive report); on refusal bytes are left as they were.
    bool PutMoved(int32_t kind, std::string&& bytes) {
        std::lock_guard<std::mutex> g(lock_);
        RingEntry* e = ClaimLocked(kind);
        if (e) e->data = std::move(bytes);
        return e != nullptr;
    }
    bool Put(int32_t kind, const void* data, int32_t length) {
        return Put(kind, length > 0 ? std::string_view(static_cast<const char*>(data),
                                                       static_cast<size_t>(length))
                                    : std::string_view());
    }

    // Removes the oldest entry into out.  False when the ring is empty, and
    // also when the removed entry had no bytes (it is consumed all the same).
    bool Take(std::string& out) {
        RingEntry e;
        if (!TakeEntry(e)) {
            out.clear();
            return false;
        }
        out = std::move(e.data);
        return !out.empty();
    }
    // Removes the oldest entry whatever its bytes; false only when empty.
    bool TakeEntry(RingEntry& out) {
        std::lock_guard<std::mutex> g(lock_);
        if (write_ == read_ && !full_) return false;
        RingEntry& e = entries_[read_];
        out.sequence = e.sequence;
        out.kind = e.kind;
        out.data = std::move(e.data);
        e.data = std::string();  // release the bytes
        if (++read_ == entries_.size()) read_ = 0;
        full_ = false;
        return true;
    }

    size_t Capacity() const { return entries_.size(); }
    size_t Count() const {
        std::lock_guard<std::mutex> g(lock_);
        if (full_) return entries_.size();
        return (write_ + entries_.size() - read_) % entries_.size();
    }
    int32_t ReadIndex() const {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int32_t>(read_);
    }
    int32_t WriteIndex() const {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int32_t>(write_);
    }
    bool Full() const {
        std::lock_guard<std::mutex> g(lock_);
        return full_;
    }

private:
    // The next entry, numbered and of the kind, its bytes still to be set;
    // nullptr when the ring is full.  With lock_ held.
    RingEntry* ClaimLocked(int32_t kind) {
        if (write_ == read_ && full_) return nullptr;
        RingEntry& e = entries_[write_];
        e.sequence = counter_->Next();
        e.kind = kind;
        if (++write_ == entries_.size()) write_ = 0;
        if (write_ == read_) full_ = true;
        return &e;
    }

    mutable std::mutex lock_;
    std::vector<RingEntry> entries_;
    size_t read_ = 0;
    size_t write_ = 0;
    bool full_ = false;
    SequenceCounter own_;
    SequenceCounter* counter_;
};

}  // namespace platform
