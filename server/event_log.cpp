/*
 * Moves the oldest position ahead whenever the write position catches up with it, and maps grid
 * rows, counted from 1, to entries across the wrap.
 */
#include "server/event_log.h"

namespace server {

void EventLog::Add(std::string_view text, double when) {
    texts_[static_cast<size_t>(write_)] = std::string(text);
    times_[static_cast<size_t>(write_)] = when;
    if (++write_ == kEntries) write_ = 0;
    if (write_ == oldest_ && ++oldest_ == kEntries) oldest_ = 0;
}

int32_t EventLog::EntryOfRow(int32_t row) const {
    int32_t e = oldest_ + row - 1;
    if (e >= kEntries) e -= kEntries;
    if (e < 0) e = 0;
    return e;
}

}  // namespace server
