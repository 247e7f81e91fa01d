// EventLog: the window's on-screen log, a ring of 1,000 lines with the time
// each was added.  Once 1,000 lines have been added the log shows the newest
// 999, the oldest first (the write position then runs one ahead of the
// oldest shown).  Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

class EventLog {
public:
    static constexpr int32_t kEntries = 1000;

    void Add(std::string_view text, double when);

    int32_t WritePosition() const { return write_; }
    int32_t OldestPosition() const { return oldest_; }
    // Data row r (1 to 999) of the log grid: the entry at the oldest
    // position + r - 1, wrapped.
    int32_t EntryOfRow(int32_t row) const;
    const std::string& Text(int32_t entry) const { return texts_[static_cast<size_t>(entry)]; }
    double Time(int32_t entry) const { return times_[static_cast<size_t>(entry)]; }

private:
    std::array<std::string, kEntries> texts_;
    std::array<double, kEntries> times_{};
    int32_t write_ = 0;
    int32_t oldest_ = 0;
};

}  // namespace server
