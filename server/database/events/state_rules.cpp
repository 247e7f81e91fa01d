// The state rules: how an event changes its object's record in "object"
// ("status", "statusp", "sost", "byten", "testdate", "stat03", ...), by the
// class's method and the object's status at lookup time.
//
// One current "sost": the rules read the record's bytes once; every step
// reads and updates that value and every write stores it, so no step undoes
// another's change.  The bit 0x08 of byte 0 that the lookup takes from
// "stat" goes only into the event's archived Sost, never into "sost".
//
// Every step that changes the record makes it current, edits, posts and
// broadcasts it.
#include <cmath>

#include "platform/datetime.h"
#include "server/database/database.h"
#include "server/database/events/alarm_event.h"
#include "server/database/events/event_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"

namespace server {

using namespace events;

namespace {

constexpr double kTestWindowDays = 20.0 / 86400.0;  // 20 seconds

enum Method : int32_t { kAlarm = 1, kZoneFault = 2, kArming = 3, kDisarming = 4, kTest = 5, kZoneRestored = 6 };

// The rules' working state on one object record.
class ObjectRules {
public:
    ObjectRules(DataBase& db, AlarmEvent& ev, tables::TGFBaseS& obj, int32_t index)
        : db_(db), ev_(ev), obj_(obj), index_(index), p_(ev.ObjectRecord) {
        sostBytes_ = BytesAt(obj_, "sost", p_);
        for (size_t i = 0; i < 4 && i < sostBytes_.size(); ++i) sost_[i] = static_cast<uint8_t>(sostBytes_[i]);
        stat_ = BytesAt(obj_, "stat", p_);
    }

    uint8_t& Sost(size_t i) { return sost_[i]; }
    bool SostEmpty() const { return sostBytes_.empty(); }
    uint8_t Stat(size_t i) const { return i < stat_.size() ? static_cast<uint8_t>(stat_[i]) : 0; }
    bool HasStat() const { return !stat_.empty(); }
    tables::TGFBaseS& Base() { return obj_; }
    int32_t Record() const { return p_; }

    // Opens the edit on the object record.
    void Begin() {
        if (!SeekRecord(obj_, p_)) throw std::runtime_error("object record gone");
        obj_.Edit();
    }
    void Set(std::string_view field, int32_t v) {
        if (tables::FieldGFB* f = FieldAt(obj_, field, p_)) f->SetInteger(v);
    }
    void SetDate(std::string_view field, double t) {
        if (tables::FieldGFB* f = FieldAt(obj_, field, p_)) f->SetDateTime(t);
    }
    void SetBytes(std::string_view field, std::string_view bytes) {
        if (tables::FieldGFB* f = FieldAt(obj_, field, p_)) f->SetArrayByte(bytes);
    }
    int32_t Get(std::string_view field) { return IntAt(obj_, field, p_); }
    // Stores the current value in "sost" (bytes beyond the fourth kept).
    void WriteSost() {
        std::string bytes = sostBytes_;
        if (bytes.size() < 4) bytes.resize(4, '\0');
        for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(sost_[i]);
        SetBytes("sost", bytes);
        sostBytes_ = bytes;
    }
    void Post() {
        const int32_t nabs = obj_.Post();
        if (nabs >= 0) db_.BroadcastRecord(static_cast<size_t>(index_), nabs);
    }
    void Cancel() {
        if (obj_.Editing) obj_.Cancel();
    }
    // The archived Sost: the current value, bit 0x08 of byte 0 from "stat".
    std::array<uint8_t, 4> Archived() const {
        std::array<uint8_t, 4> out = sost_;
        if (stat_.size() >= 3)
            out[0] = static_cast<uint8_t>((out[0] & ~0x08) | ((static_cast<uint8_t>(stat_[2]) & 0x40) ? 0x08 : 0));
        return out;
    }

private:
    DataBase& db_;
    AlarmEvent& ev_;
    tables::TGFBaseS& obj_;
    int32_t index_;
    int32_t p_;
    std::string sostBytes_;
    std::array<uint8_t, 4> sost_{};
    std::string stat_;
};

// Sets (or clears) the zone bits of the template's fault entries whose code
// ("nn" to set, "ni" to clear) equals the event's code exactly; true when a
// bit changed.  Clearing the last bit moves status 10 to 3 and 9 to 4.
bool ChangeZoneBits(DataBase& db, AlarmEvent& ev, ObjectRules& r, bool set) {
    tables::TGFBaseS* tpl = ev.TemplateBase >= 0 ? OpenBaseAt(db.Base(static_cast<size_t>(ev.TemplateBase))) : nullptr;
    if (!tpl) return false;
    int32_t byten = r.Get("byten") & 0xFFFF;
    const int32_t before = byten;
    for (size_t i = 0; i < tpl->Faults.size() && i < 16; ++i) {
        const tables::stru_neispsh& f = tpl->Faults[i];
        if (!f.go || (set ? f.nn : f.ni) != ev.Code) continue;
        const int32_t mask = 1 << i;
        byten = set ? (byten | mask) : (byten & ~mask);
    }
    if (byten == before) return false;
    r.Set("byten", byten);
    if (!set && byten == 0) {
        if (ev.ObjectStatus == 10) r.Set("status", 3);
        else if (ev.ObjectStatus == 9) r.Set("status", 4);
    }
    return true;
}

void PostStateRecord(DataBase& db, ObjectRules& r, uint16_t type, double now) {
    tables::TGFBaseS& b = r.Base();
    const std::string packet = BuildStateRecord(type, static_cast<uint8_t>(IntAt(b, "typeo", r.Record())),
                                                IntAt(b, "number", r.Record()), StringAt(b, "name", r.Record()), now);
    db.PostArchive(event_records::kStateChannel, packet, "object-state record");
}

// Inside the open edit: the guard windows at event time.
void CheckGuardWindows(DataBase& db, ObjectRules& r) {
    if (!r.HasStat()) return;
    const double now = db.CalendarNow();
    try {
        if (r.Stat(0) & 0x40) {
            const double from = DateAt(r.Base(), "lsdate", r.Record());
            const double to = DateAt(r.Base(), "lsdate2", r.Record());
            if (from < now && now < to) {
                r.Set("statusp", r.Get("status"));
                r.Set("status", 1);
                r.Sost(0) |= 0x40;
                r.WriteSost();
                PostStateRecord(db, r, event_records::kType0008, now);
            }
        }
    } catch (...) {
    }
    try {
        if (r.Stat(0) & 0x20) {
            const std::string day = BytesAt(r.Base(), ScheduleDayField(db.DayOfWeek()), r.Record());
            const auto [byte, bit] = ScheduleSlotAt(now);
            if (day.size() == 12 && (static_cast<uint8_t>(day[byte]) >> bit) & 1) {
                r.Set("statusp", 4);
                r.Set("status", 1);
                r.Sost(3) |= 0x80;
                r.Sost(0) |= 0x40;
                r.WriteSost();
                PostStateRecord(db, r, event_records::kType001D, now);
            }
        }
    } catch (...) {
    }
}

void FlagAlarmPending(DataBase& db, ObjectRules& r) {
    const std::string otr = BytesAt(r.Base(), "otr1m", r.Record());
    r.SetBytes("otr1m", std::string(otr.size(), '\0'));
    r.SetDate("trtime", db.CalendarNow());
    if (!(r.Sost(0) & 0x40)) {
        r.Sost(0) |= 0x40;
        r.WriteSost();
    }
}

void ClearArmingAlarm(ObjectRules& r) {
    if (!(r.Sost(0) & 0x01)) return;
    r.Sost(0) &= static_cast<uint8_t>(~0x01);
    r.Sost(3) &= static_cast<uint8_t>(~0x80);
    r.WriteSost();
}

// Method 1 to 4 by status: true when the record was changed in the edit.
bool GuardMethod(DataBase& db, AlarmEvent& ev, ObjectRules& r) {
    const int32_t s = ev.ObjectStatus;
    switch (ev.ClassMethod) {
    case kAlarm: {
        int32_t status = 0, statusp = -1;
        switch (s) {
        case 2: status = 6; break;
        case 3: status = 8; break;
        case 4: status = 1; break;
        case 9: statusp = 9; status = 1; break;
        case 10: statusp = 10; status = 8; break;
        default: return false;
        }
        if (statusp >= 0) r.Set("statusp", statusp);
        r.Set("status", status);
        FlagAlarmPending(db, r);
        return true;
    }
    case kZoneFault:
        switch (s) {
        case 1: ChangeZoneBits(db, ev, r, true); r.Set("statusp", 9); return true;
        case 2: case 6: case 9: case 10: return ChangeZoneBits(db, ev, r, true);
        case 3: ChangeZoneBits(db, ev, r, true); r.Set("status", 10); return true;
        case 4: ChangeZoneBits(db, ev, r, true); r.Set("status", 9); return true;
        case 5: r.Set("statusp", 9); ChangeZoneBits(db, ev, r, true); return true;
        case 7: case 8: ChangeZoneBits(db, ev, r, true); r.Set("statusp", 10); return true;
        default: return false;
        }
    case kArming:
        switch (s) {
        case 1: r.Set("status", 8); break;
        case 2: case 4: r.Set("status", 3); break;
        case 3:
            if (!(r.Sost(0) & 0x01)) return false;
            break;
        case 5: r.Set("status", 7); break;
        case 9: r.Set("status", 10); break;
        default: return false;
        }
        ClearArmingAlarm(r);
        return true;
    case kDisarming:
        switch (s) {
        case 3: r.Set("status", 4); break;
        case 7: r.Set("status", 5); break;
        case 8: r.Set("status", 1); break;
        case 10: r.Set("status", 9); break;
        default: return false;
        }
        CheckGuardWindows(db, r);
        return true;
    default:
        return false;
    }
}

}  // namespace

void DataBase::ApplyStateRules(AlarmEvent& ev) {
    if (!ev.ObjectFound || !ev.CodeFound || !ev.ClassFound || ev.HeatFlag) return;
    tables::TGFBaseS* obj = remembered_.object >= 0 ? OpenBaseAt(Base(static_cast<size_t>(remembered_.object))) : nullptr;
    if (!obj || ev.ObjectRecord < 1 || ev.ObjectRecord > obj->TotalCount) return;
    ObjectRules r(*this, ev, *obj, remembered_.object);
    try {
        const double now = CalendarNow();
        // 1, 2: the state bytes of sub-ops 0x90, 0x92, 0xB9, 0xBA into "stat03".
        if (ev.SubOp == 0x92 || ev.SubOp == 0xBA || ev.SubOp == 0x90 || ev.SubOp == 0xB9) {
            std::string stat03 = BytesAt(*obj, "stat03", ev.ObjectRecord);
            if (stat03.size() == 128) {
                static const uint8_t kPlaces[16] = {49, 50, 0, 52, 1, 2, 17, 18, 3, 4, 5, 6, 51, 53, 54, 59};
                const bool mapped = ev.SubOp == 0x92 || ev.SubOp == 0xBA;
                for (size_t i = 0; i < 16; ++i)
                    stat03[mapped ? kPlaces[i] : 60 + i] = static_cast<char>(ev.StateBytes[i]);
                r.Begin();
                r.SetBytes("stat03", stat03);
                r.Post();
            }
        }
        // 3: the device address of an addressed device.
        if (ev.TemplateIsType2 && ev.SourceKind == 37 && ev.AddressHigh != 0) {
            const int32_t address = static_cast<int32_t>((static_cast<uint32_t>(ev.AddressHigh - 1) << 24) +
                                                         static_cast<uint32_t>(ev.Address));
            if (IntAt(*obj, 91, ev.ObjectRecord) != address) {
                r.Begin();
                if (tables::FieldGFB* f = FieldAt(*obj, 91, ev.ObjectRecord)) f->SetInteger(address);
                r.Post();
            }
        }
        // 4: test codes "70" and "71" of sub-ops 0xE0 and 0xE1.
        if (ev.SubOp == 0xE0 || ev.SubOp == 0xE1) {
            uint8_t& b0 = r.Sost(0);
            if (ev.Code == "70" && !(b0 & (0x04 | 0x20 | 0x80))) {
                b0 |= 0x80 | 0x40;
                r.Begin();
                r.WriteSost();
                r.SetDate("testdate", now);
                r.Post();
            } else if (ev.Code == "71" && !(b0 & (0x04 | 0x20)) && (b0 & 0x80)) {
                b0 &= static_cast<uint8_t>(~0x80);
                r.Begin();
                r.WriteSost();
                r.SetDate("testdate", now);
                r.Post();
            }
        }
        // 5: an event of the object's second number ends a missed test.
        if (ev.SourceKind == 31) {
            r.Sost(0) &= static_cast<uint8_t>(~0x80);
            r.Begin();
            r.WriteSost();
            r.SetDate("testdate", now);
            r.Post();
        }
        // 6, 7: fire-service and police classes.
        if (ev.EventClass == 4 && !(r.Sost(2) & 0x80)) {
            r.Sost(2) |= 0x80;
            r.Begin();
            r.WriteSost();
            r.Post();
        }
        if (ev.EventClass == 3 && !(r.Sost(2) & 0x08)) {
            r.Sost(2) |= 0x08;
            r.Begin();
            r.WriteSost();
            r.Post();
        }
        // 8: the class method.
        const bool blocked = (r.Sost(0) & (0x20 | 0x04)) != 0;
        if (ev.ClassMethod >= kAlarm && ev.ClassMethod <= kDisarming) {
            if (!blocked) {
                r.Begin();
                if (GuardMethod(*this, ev, r)) r.Post();
                else r.Cancel();
            }
        } else if (ev.ClassMethod == kTest) {
            if (!r.SostEmpty()) {
                const double last = DateAt(*obj, "testdate", ev.ObjectRecord);
                uint8_t& b0 = r.Sost(0);
                if (now <= last + kTestWindowDays) {
                    if (b0 & 0x80) {
                        b0 &= static_cast<uint8_t>(~0x80);
                        r.Begin();
                        r.WriteSost();
                        r.SetDate("testdate", now);
                        r.Post();
                    }
                } else {
                    b0 &= static_cast<uint8_t>(~0x80);
                    r.Begin();
                    r.WriteSost();
                    r.SetDate("testdate", now);
                    r.Post();
                }
            }
        } else if (ev.ClassMethod == kZoneRestored) {
            r.Begin();
            if (ChangeZoneBits(*this, ev, r, false)) r.Post();
            else r.Cancel();
        }
    } catch (...) {
        r.Cancel();
        WriteLog("Error $7010");
    }
    ev.Sost = r.Archived();
}

}  // namespace server
