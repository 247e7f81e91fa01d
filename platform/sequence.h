// The server-wide sequence counter: every put into a ring or mailbox of the
// server takes the next value.  64-bit, so it never wraps during a run and
// never reaches -1 (the mailbox's mark of a request being served).
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

class SequenceCounter {
public:
    // The value after the increment: 1, 2, 3, ...
    int64_t Next() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }
    int64_t Current() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> value_{0};
};

}  // namespace platform
