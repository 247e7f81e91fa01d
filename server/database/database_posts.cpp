// The DataBase thread's posts into the archive and main rings, and its
// calendar clock.
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/datetime.h"
#include "server/database/database.h"

namespace server {

double DataBase::NowDefault() { return platform::Now(); }

int DataBase::DayOfWeek() const {
    // Day 0 (1899-12-30) was a Saturday.
    const int64_t day = static_cast<int64_t>(std::floor(CalendarNow()));
    return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

bool DataBase::PostWaiting(const std::function<bool()>& put, std::string_view what) {
    if (put()) return true;
    // A full ring empties within milliseconds unless its reader is stuck;
    // waiting a while loses nothing that a moment's patience would keep.
    for (int32_t waited = 0; waited < postWaitMs_ && !Terminated(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (put()) return true;
    }
    WriteLog(std::string("Ring full, dropped: ") + std::string(what));
    return false;
}

bool DataBase::PostArchive(int32_t kind, std::string_view packet, std::string_view what) {
    return PostWaiting([&] { return core_.PutArchiveRecord(kind, packet); }, what);
}

bool DataBase::PostMainRing(int32_t kind, std::string_view packet, std::string_view what) {
    return PostWaiting([&] { return core_.PutMainRing(kind, packet); }, what);
}

}  // namespace server
