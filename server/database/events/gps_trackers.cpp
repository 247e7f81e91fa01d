// GPS trackers: reports (event 0x85), their follow-ups through the thread's
// own ring (0xFC moved, 0xFE did not) and the ten-second sweep (0xFF).
//
// A report that moved the tracker by 30 hundredths of a second of arc or
// more in either position is archived into "gps_" + the server's date and
// then updates the tracker's record in "gps"; a report without movement, or
// silence, more than a minute after the record's last change ("r_dt") sets
// the stand-still flag 0x01 of "status".
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/database/database.h"
#include "server/database/events/event_records.h"
#include "server/database/events/heat_meters.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"
#include "tables/text_convert.h"

namespace server {

namespace events {

int64_t PositionValue(std::string_view b) {
    auto at = [&](size_t i) { return i < b.size() ? static_cast<int64_t>(static_cast<uint8_t>(b[i])) : 0; };
    return at(0) * 360000 + at(1) * 6000 + at(2) * 100 + at(3);
}

int32_t TrackerSpeed(uint8_t whole, uint8_t fraction) {
    // The number is built as text with '.' and read back, so that 12 and 50
    // give 12.50 and no locale changes the separator.
    const std::string text = std::to_string(whole) + "." + std::to_string(fraction);
    double s = 0;
    std::from_chars(text.data(), text.data() + text.size(), s);
    return tables::TruncToInt32(s * 1.604);
}

}  // namespace events

namespace {

using namespace events;

constexpr size_t kReportSize = 23;
constexpr size_t kFixAt = 4;
constexpr size_t kYAt = 12;
constexpr size_t kXAt = 16;
constexpr size_t kSpeedAt = 21;
constexpr size_t kBlockWidth = 15;  // number, y, x, byte 20, two speed bytes
constexpr int64_t kMoveThreshold = 30;
constexpr uint8_t kStill = 0x01;

// The report of events 0x85, 0xFC and 0xFE; empty (logged) when short.
std::string_view TakeReport(DataBase& db, const DbEvent& ev) {
    if (ev.packet.size() < 2 + kReportSize) {
        db.WriteLog("GPS report of event " + std::to_string(ev.Code()) + " too short, ignored");
        return {};
    }
    return ev.packet.substr(2, kReportSize);
}

int32_t TrackerOf(std::string_view report) {
    int32_t n;
    std::memcpy(&n, report.data(), sizeof n);
    return n;
}

double FixOf(std::string_view report) {
    double t;
    std::memcpy(&t, report.data() + kFixAt, sizeof t);
    return t;
}

struct Gps {
    int32_t index = -1;
    tables::TGFBaseS* base = nullptr;
};
Gps OpenGps(DataBase& db) {
    Gps g;
    g.index = db.FindOpenBase("gps");
    if (g.index >= 0) g.base = db.Base(static_cast<size_t>(g.index));
    return g;
}

// Sets the stand-still flag of record p when the record's last change is
// more than a minute before `at` and the flag is clear; true when set.
bool MarkStill(DataBase& db, const Gps& g, int32_t p, double at) {
    tables::TGFBaseS& b = *g.base;
    const int32_t status = IntAt(b, "status", p);
    if (status & kStill) return false;
    if (!(at - TimeAt(b, "r_dt", p) > 60.0 * 1000.0 * db.OneMs())) return false;
    SeekRecord(b, p);
    b.Edit();
    if (tables::FieldGFB* f = FieldAt(b, "status", p)) f->SetInteger(status | kStill);
    const int32_t nabs = b.Post();
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(g.index), nabs);
    return true;
}

// The array field with its first four bytes replaced.
std::string WithPosition(tables::TGFBaseS& b, const char* field, int32_t p, std::string_view position) {
    std::string bytes = BytesAt(b, field, p);
    if (bytes.size() < 4) bytes.resize(4, '\0');
    bytes.replace(0, 4, position);
    return bytes;
}

}  // namespace

void DataBase::OnEventGpsReport(const DbEvent& ev) {
    const std::string_view report = TakeReport(*this, ev);
    if (report.empty()) return;
    const Gps g = OpenGps(*this);
    if (!g.base) return;
    const int32_t p = FirstWith(*g.base, "number", TrackerOf(report));
    if (p == 0) return;
    const int64_t dx = PositionValue(BytesAt(*g.base, "lastx", p)) - PositionValue(report.substr(kXAt, 4));
    const int64_t dy = PositionValue(BytesAt(*g.base, "lasty", p)) - PositionValue(report.substr(kYAt, 4));
    const bool moved = std::llabs(dx) >= kMoveThreshold || std::llabs(dy) >= kMoveThreshold;
    std::string packet;
    packet += static_cast<char>(moved ? kEventGpsPosition : kEventGpsStatus);
    packet += static_cast<char>(kEventKindGpsFollowUp);
    packet += report;
    if (moved) {
        std::string block(report.substr(0, 4));
        block += report.substr(kYAt, 4);
        block += report.substr(kXAt, 4);
        block += report.substr(20, 3);
        PostArchive(event_records::kEventChannel, BuildTrackRecord(CalendarNow(), FixOf(report), block.substr(0, kBlockWidth)),
                    "GPS track record");
    }
    if (PostEvent(kEventKindGpsFollowUp, packet)) return;
    // Own ring full: the follow-up is handled now rather than lost.
    DbEvent follow;
    follow.packet = packet;
    follow.op = static_cast<uint16_t>(static_cast<uint8_t>(packet[0]) | (kEventKindGpsFollowUp << 8));
    if (moved) OnEventGpsPosition(follow);
    else OnEventGpsStatus(follow);
}

void DataBase::OnEventGpsPosition(const DbEvent& ev) {
    const std::string_view report = TakeReport(*this, ev);
    if (report.empty()) return;
    const Gps g = OpenGps(*this);
    if (!g.base) return;
    tables::TGFBaseS& b = *g.base;
    const int32_t p = FirstWith(b, "number", TrackerOf(report));
    if (p == 0) return;
    const std::string lastx = WithPosition(b, "lastx", p, report.substr(kXAt, 4));
    const std::string lasty = WithPosition(b, "lasty", p, report.substr(kYAt, 4));
    const int32_t status = IntAt(b, "status", p);
    SeekRecord(b, p);
    b.Edit();
    if (tables::FieldGFB* f = FieldAt(b, "lastx", p)) f->SetArrayByte(lastx);
    if (tables::FieldGFB* f = FieldAt(b, "lasty", p)) f->SetArrayByte(lasty);
    if (tables::FieldGFB* f = FieldAt(b, "speed", p))
        f->SetInteger(TrackerSpeed(static_cast<uint8_t>(report[kSpeedAt]), static_cast<uint8_t>(report[kSpeedAt + 1])));
    if (status & kStill)
        if (tables::FieldGFB* f = FieldAt(b, "status", p)) f->SetInteger(status & ~kStill);
    const int32_t nabs = b.Post();
    if (nabs >= 0) BroadcastRecord(static_cast<size_t>(g.index), nabs);
}

void DataBase::OnEventGpsStatus(const DbEvent& ev) {
    const std::string_view report = TakeReport(*this, ev);
    if (report.empty()) return;
    const Gps g = OpenGps(*this);
    if (!g.base) return;
    const int32_t tracker = TrackerOf(report);
    const double fix = FixOf(report);
    for (int32_t p = FirstWith(*g.base, "number", tracker); p != 0;
         p = FirstWith(*g.base, "number", tracker, [p](int32_t r) { return r > p; }))
        if (MarkStill(*this, g, p, fix)) return;
}

void DataBase::OnEventGpsTimeoutSweep(const DbEvent&) {
    const Gps g = OpenGps(*this);
    if (!g.base) return;
    const double now = CalendarNow();
    for (int32_t p = 1; p <= g.base->TotalCount; ++p)
        if (!IsDeleted(*g.base, p)) MarkStill(*this, g, p, now);
}

}  // namespace server
