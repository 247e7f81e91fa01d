// Small helpers of the event handlers for reading and changing records of
// an open base by physical record number (1..TotalCount), the order every
// scan of these handlers walks.  Fields are found by number or name; a
// missing field reads as 0 or empty.
//
// Database thread only, like the bases.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "tables/field_types.h"
#include "tables/gfbase.h"
#include "tables/text_convert.h"

namespace server::events {

// The base at that index when it is open, else null.
inline tables::TGFBaseS* OpenBaseAt(tables::TGFBaseS* base) { return base && base->Opened ? base : nullptr; }

// True when bit 0x01 of the record's "p_d" (field 2) is set.
inline bool IsDeleted(tables::TGFBaseS& b, int32_t p) {
    const auto& fields = b.Fields();
    if (fields.size() < 2) return false;
    const auto& pd = fields[1]->Columns.ByteValues;
    return p >= 1 && static_cast<size_t>(p) <= pd.size() && (pd[static_cast<size_t>(p) - 1] & 0x01) != 0;
}

// The field with that number or name positioned on physical record p.
inline tables::FieldGFB* FieldAt(tables::TGFBaseS& b, int32_t number, int32_t p) {
    return b.FieldByNumberAbs(number, p);
}
inline tables::FieldGFB* FieldAt(tables::TGFBaseS& b, std::string_view name, int32_t p) {
    tables::FieldGFB* f = b.FieldByName(name);
    if (f) b.CurRecord = p;
    return f;
}

template <typename Key>
int32_t IntAt(tables::TGFBaseS& b, Key key, int32_t p) {
    tables::FieldGFB* f = FieldAt(b, key, p);
    return f ? f->GetInteger() : 0;
}
template <typename Key>
int64_t Int64At(tables::TGFBaseS& b, Key key, int32_t p) {
    tables::FieldGFB* f = FieldAt(b, key, p);
    return f ? f->GetInt64() : 0;
}
template <typename Key>
std::string StringAt(tables::TGFBaseS& b, Key key, int32_t p) {
    tables::FieldGFB* f = FieldAt(b, key, p);
    return f ? f->GetString() : std::string();
}
template <typename Key>
double DateAt(tables::TGFBaseS& b, Key key, int32_t p) {
    tables::FieldGFB* f = FieldAt(b, key, p);
    return f ? f->GetDateTime() : 0.0;
}
// The bytes of an array field (empty when the field is missing or no array).
template <typename Key>
std::string BytesAt(tables::TGFBaseS& b, Key key, int32_t p) {
    std::string bytes;
    tables::FieldGFB* f = FieldAt(b, key, p);
    if (f && (f->FieldType == 11 || f->FieldType == 22)) f->GetArrayByte(bytes);
    return bytes;
}

// A time field as a calendar time by its type: a cardinal (as "r_dt") holds
// seconds since 2000-01-01 local time, a datetime or datetimes field the
// time itself; any other type, and a missing field, reads 0.  Every age the
// handlers compute reads its fields through this.
inline double TimeOf(tables::FieldGFB* f) {
    if (!f) return 0.0;
    if (f->FieldType == FieldTypeCode(FieldType::Cardinal))
        return tables::SecondsToDateTime(static_cast<uint32_t>(f->GetInt64()));
    return f->GetDateTime();
}
template <typename Key>
double TimeAt(tables::TGFBaseS& b, Key key, int32_t p) {
    return TimeOf(FieldAt(b, key, p));
}

// The first undeleted record (in record order) whose field with that number
// (or name) holds value and for which also(p) holds; 0 when none.  Answered
// by the table engine's index.  A missing field reads as 0.
inline int32_t FirstWith(tables::TGFBaseS& b, int32_t number, int64_t value,
                         const std::function<bool(int32_t)>& also = {}) {
    if (number > 0) return b.FirstRecordWith(number, value, also);
    if (value != 0) return 0;
    for (int32_t p = 1; p <= b.TotalCount; ++p)
        if (!IsDeleted(b, p) && (!also || also(p))) return p;
    return 0;
}
inline int32_t FirstWith(tables::TGFBaseS& b, std::string_view name, int64_t value,
                         const std::function<bool(int32_t)>& also = {}) {
    return FirstWith(b, b.FieldNumber(name), value, also);
}

// Puts the cursor on physical record p (so that Edit acts on it); false
// when p is no record of the index.
bool SeekRecord(tables::TGFBaseS& b, int32_t p);

// The first undeleted record (in record order) for which match(p) holds;
// 0 when none.
template <typename Match>
int32_t FirstLive(tables::TGFBaseS& b, Match&& match) {
    for (int32_t p = 1; p <= b.TotalCount; ++p)
        if (!IsDeleted(b, p) && match(p)) return p;
    return 0;
}

// The weekly schedule of an object: one 12-byte field per day ("vo" for
// Sunday, day 1, to "su"), one bit per quarter hour of the day.
inline const char* ScheduleDayField(int dayOfWeek) {
    static const char* const kDays[] = {"vo", "po", "vt", "sr", "ch", "pa", "su"};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? kDays[dayOfWeek - 1] : "vo";
}

// The quarter hour of a time in a day's schedule field: byte hour / 2,
// bit 4 × (hour mod 2) + minute / 15.
struct ScheduleSlot {
    size_t byte;
    int bit;
};
inline ScheduleSlot ScheduleSlotAt(double now) {
    const platform::TimeParts t = platform::DecodeTime(now);
    return {static_cast<size_t>(t.hour / 2), ((t.hour % 2) ? 4 : 0) + t.minute / 15};
}

}  // namespace server::events
