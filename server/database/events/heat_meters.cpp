// Heat-meter readings (events 0x81, 0x83, 0x89) and meter versions (0x82).
//
// Each reading whose kind belongs to its event and whose date is valid goes
// into the heat archive ("st_" + the reading's day or month); the day
// readings "st31" and "st51" are also applied to the meter's record in
// "teplo" when they are newer than its "actual".  The archive record is
// posted before "teplo" is touched, so it stays written when the update
// fails.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "server/database/database.h"
#include "server/database/events/event_records.h"
#include "server/database/events/heat_meters.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"

namespace server {

namespace events {

// Turns raw meter packets into archive records and, for two of the day kinds, into new values of a
// database record. TakeReading cuts off the two head bytes, KindOf and KindsOf settle the record
// type, and ReadingTime yields the one time used for both the archive stamp and the newer-than
// test. ApplyDayReading then decodes the values by the kValues offsets, with the float conversion
// that belongs to the event. Version packets take the same cut but write a single text field.
float MeterFloatToSingle(const uint8_t b[4]) {
    // The meter's exponent is two above the IEEE one; the clamp keeps 0 and 1 from wrapping round
    // to 254 and 255.
    const uint8_t e = b[0] >= 2 ? static_cast<uint8_t>(b[0] - 2) : 0;
    // Least significant byte first, as the memcpy needs on a little-endian machine. The exponent's
    // low bit moves into the third byte and the sign stays on top: 81 00 00 00 has e = 127 and
    // becomes 00 00 80 3F, which is 1.0.
    const uint8_t ieee[4] = {b[3], b[2], static_cast<uint8_t>((b[1] & 0x7F) | ((e & 1) << 7)),
                             static_cast<uint8_t>((b[1] & 0x80) | (e >> 1))};
    float v;
    std::memcpy(&v, ieee, sizeof v);
    return v;
}

float BytesToSingle(const uint8_t b[4]) {
    float v;
    std::memcpy(&v, b, sizeof v);
    return v;
}

// 0x27 gives 27 and 0x3A gives 0. In ReadingTime such a 0 rejects a bad day or month, while a bad
// hour, minute or second passes as 0.
uint8_t BcdValue(uint8_t b) {
    const uint8_t hi = b >> 4, lo = b & 0x0F;
    return hi > 9 || lo > 9 ? 0 : static_cast<uint8_t>(hi * 10 + lo);
}

// The raw byte is compared, not its value: 0x99 gives 1999 and 0x24 gives 2024, but 0x9A gives
// 1900 because its digits count as 0.
int BcdYear(uint8_t b) { return (b >= 0x5F ? 1900 : 2000) + BcdValue(b); }

bool ReadingTime(uint8_t event, bool month, bool st51, std::string_view reading, double& out) {
    // Bytes past the end read as 0, so a reading cut before its month fails the month test below.
    auto at = [&](size_t i) { return i < reading.size() ? static_cast<uint8_t>(reading[i]) : uint8_t{0}; };
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (event == kEventTeploSt71) {
        d = at(25), mo = at(26), y = 2000 + at(27), h = at(28);
    } else {
        d = BcdValue(at(26)), mo = BcdValue(at(27)), y = BcdYear(at(28));
        h = BcdValue(at(30)), mi = BcdValue(at(31)), s = BcdValue(at(32));
    }
    // Cleared before the range check, so a month reading is not refused for its time bytes.
    if (month) h = mi = s = 0;
    else if (event == kEventTeploSt71) mi = s = 0;
    // Done before the range check: hour 24 becomes 23 and passes. Leaving hour 0 alone means the
    // date never has to step back a day.
    if (st51 && h > 0) h -= 1;
    double date = 0;
    if (mo == 0 || d == 0 || !platform::TryEncodeDate(y, mo, d, date)) return false;
    if (h > 23 || mi > 59 || s > 59) return false;
    out = date + platform::EncodeTime(h, mi, s, 0);
    return true;
}

}  // namespace events

namespace {

namespace er = event_records;
using namespace events;

// Sizes without the two head bytes, so the packets need at least 92 and 118 bytes. The furthest
// value in kValues starts at 85 and ends at 88, inside the shorter reading.
constexpr size_t kReadingSize = 90;
constexpr size_t kReadingSize71 = 116;
constexpr size_t kKindAt = 3;
constexpr size_t kMeterAt = 8;
constexpr size_t kBodyAt = 25;
constexpr size_t kBodySize = 64;    // offsets 25-88
constexpr size_t kBodySize71 = 90;  // offsets 25-114
constexpr size_t kVersionAt = 31;
constexpr size_t kVersionWidth = 5;

struct Kind {
    const char* name;
    uint16_t type;
    bool month;
};

// The two kinds of each reading event: day first, then month.
const Kind* KindsOf(uint8_t event) {
    static const Kind k81[] = {{"st31", er::kTypeA001, false}, {"st41", er::kTypeA002, true}};
    static const Kind k83[] = {{"st51", er::kTypeA051, false}, {"st54", er::kTypeA054, true}};
    static const Kind k89[] = {{"st71", er::kTypeA071, false}, {"st72", er::kTypeA072, true}};
    switch (event) {
    case kEventTeploSt31: return k81;
    case kEventTeploSt51: return k83;
    default: return k89;
    }
}

// Field names of "teplo" and the reading offsets of their values in events
// 0x81 and 0x83 (0: written as 0).
struct ValueField {
    const char* name;
    uint8_t at81;
    uint8_t at83;
};
// Offset 0 can mark a missing value because the value bytes start far behind it. The "vobrp"
// value, for example, is read at 61 in event 0x81 and at 41 in 0x83.
constexpr ValueField kValues[] = {
    {"vpodm", 33, 0},   {"vobrm", 37, 0},   {"vpodg", 41, 49},  {"vobrg", 45, 53},  {"vpodgh", 49, 57},
    {"vpodv", 53, 0},   {"vpodp", 57, 37},  {"vobrp", 61, 41},  {"ndpodm", 65, 73}, {"ndobrm", 69, 77},
    {"ndpodt", 73, 61}, {"ndobrt", 77, 65}, {"worktime", 81, 85}, {"e", 85, 81},
};

// The reading of the event, or empty (logged) when the packet is too short.
std::string_view TakeReading(DataBase& db, const DbEvent& ev, size_t size) {
    if (ev.packet.size() < 2 + size) {
        // The min keeps the unsigned subtraction from wrapping when the packet has fewer than two
        // bytes.
        db.WriteLog("Heat reading of event " + std::to_string(ev.Code()) + " too short (" +
                    std::to_string(ev.packet.size() - std::min<size_t>(ev.packet.size(), 2)) + " bytes), ignored");
        return {};
    }
    return ev.packet.substr(2, size);
}

std::string KindOf(std::string_view reading) {
    // A length byte precedes the name; it is capped at 4, the length of the known names. A length
    // of 2 gives "st", which matches no kind.
    const size_t n = std::min<size_t>(static_cast<uint8_t>(reading[kKindAt]), 4);
    return std::string(reading.substr(kKindAt + 1, n));
}

int32_t MeterOf(std::string_view reading) {
    int32_t meter;
    // Copied bytewise because the number need not be aligned within the packet.
    std::memcpy(&meter, reading.data() + kMeterAt, sizeof meter);
    return meter;
}

// The first live record of the meter in "teplo"; 0 when none.
int32_t FindMeter(tables::TGFBaseS& teplo, int32_t meter) { return FirstWith(teplo, "number", meter); }

void ApplyDayReading(DataBase& db, uint8_t event, std::string_view reading, double when) {
    const int32_t index = db.FindOpenBase("teplo");
    if (index < 0) return;
    tables::TGFBaseS& teplo = *db.Base(static_cast<size_t>(index));
    const int32_t p = FindMeter(teplo, MeterOf(reading));
    if (p == 0) return;
    // Strictly newer, so the same reading arriving twice changes the record once.
    if (!(when > TimeAt(teplo, "actual", p))) return;  // holds this or a later reading
    SeekRecord(teplo, p);
    teplo.Edit();
    for (const ValueField& v : kValues) {
        tables::FieldGFB* f = FieldAt(teplo, v.name, p);
        if (!f) continue;
        const size_t at = event == kEventTeploSt31 ? v.at81 : v.at83;
        const auto* bytes = reinterpret_cast<const uint8_t*>(reading.data() + at);
        // A value the event does not carry is overwritten with 0, so none from an earlier reading
        // stays beside the new ones. Only event 0x81 uses the meter's own float format.
        f->SetFloat(at == 0 ? 0.0f : event == kEventTeploSt31 ? MeterFloatToSingle(bytes) : BytesToSingle(bytes));
    }
    // Posted together with the values, since the next reading is compared with this time.
    if (tables::FieldGFB* f = FieldAt(teplo, "actual", p)) f->SetDateTime(when);
    const int32_t nabs = teplo.Post();
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(index), nabs);
}

}  // namespace

void DataBase::OnEventHeatReading(const DbEvent& ev) {
    const uint8_t event = ev.Code();
    const std::string_view reading = TakeReading(*this, ev, event == kEventTeploSt71 ? kReadingSize71 : kReadingSize);
    if (reading.empty()) return;
    const std::string kind = KindOf(reading);
    const Kind* kinds = KindsOf(event);
    // Only the event's own two names count: "st51" inside event 0x81 matches neither and is
    // dropped without a log line.
    const Kind* k = kind == kinds[0].name ? &kinds[0] : kind == kinds[1].name ? &kinds[1] : nullptr;
    if (!k) return;
    const bool st51 = event == kEventTeploSt51 && !k->month;
    double when = 0;
    if (!ReadingTime(event, k->month, st51, reading, when)) {
        WriteLog("Heat reading " + kind + " with an invalid date, ignored");
        return;
    }
    PostArchive(er::kEventChannel, BuildMeterRecord(k->type, k->month, when, MeterOf(reading),
                                                       reading.substr(kBodyAt, event == kEventTeploSt71 ? kBodySize71 : kBodySize)),
                "heat reading");
    // Month readings and both kinds of event 0x89 end in the archive.
    if (k->month || event == kEventTeploSt71) return;
    // The archive record is already posted here, so a failure costs only the update of "teplo".
    try {
        ApplyDayReading(*this, event, reading, when);
    } catch (...) {
        WriteLog("Error $7032");
    }
}

void DataBase::OnEventTeploVersion(const DbEvent& ev) {
    const std::string_view reading = TakeReading(*this, ev, kReadingSize);
    // The empty test must come first, as indexing an empty view is undefined. Without the 'd'
    // marker the packet is ignored silently.
    if (reading.empty() || reading[kBodyAt] != 'd') return;
    const int32_t index = FindOpenBase("teplo");
    if (index < 0) return;
    tables::TGFBaseS& teplo = *Base(static_cast<size_t>(index));
    const int32_t p = FindMeter(teplo, MeterOf(reading));
    if (p == 0) return;
    SeekRecord(teplo, p);
    teplo.Edit();
    // No time is compared here, so the version that arrives last stays.
    if (tables::FieldGFB* f = FieldAt(teplo, "ver5", p)) f->SetString(reading.substr(kVersionAt, kVersionWidth));
    const int32_t nabs = teplo.Post();
    if (nabs >= 0) BroadcastRecord(static_cast<size_t>(index), nabs);
}

void DataBase::InstallMeterAndTrackerHandlers() {
    // One handler serves three events and tells them apart by the event code. The lambdas hold
    // this object's address, so it must outlive their registration.
    auto reading = [this](const DbEvent& e) { OnEventHeatReading(e); };
    SetEventHandler(kEventTeploSt31, "$7032", reading);
    SetEventHandler(kEventTeploSt51, "$7032", reading);
    SetEventHandler(kEventTeploSt71, "$7032", reading);
    SetEventHandler(kEventTeploVersion, "$702F", [this](const DbEvent& e) { OnEventTeploVersion(e); });
    SetEventHandler(kEventGpsReport, "$7030", [this](const DbEvent& e) { OnEventGpsReport(e); });
    SetEventHandler(kEventGpsPosition, "$7031", [this](const DbEvent& e) { OnEventGpsPosition(e); });
    SetEventHandler(kEventGpsStatus, "$7030", [this](const DbEvent& e) { OnEventGpsStatus(e); });
    SetEventHandler(kEventGpsTimeoutSweep, "$702C", [this](const DbEvent& e) { OnEventGpsTimeoutSweep(e); });
}

}  // namespace server
