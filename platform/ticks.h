// The processor tick counter.  Ticks come from steady_clock in nanoseconds,
// so the number of ticks per millisecond is known exactly and needs no
// calibration sleep.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

inline int64_t GetCpuTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kTicksPerMs = 1'000'000;

// Milliseconds between two tick readings, truncated.
inline int64_t TicksToMs(int64_t ticks) { return ticks / kTicksPerMs; }
inline int64_t ElapsedMs(int64_t since) { return TicksToMs(GetCpuTicks() - since); }

}  // namespace platform
