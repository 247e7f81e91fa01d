// The once-a-second object-state sweep of the database thread's loop.
//
// Its first half confirms the fire-service copies ("mes" status 2) that the fire
// desk has left unanswered past their waiting time ("DefaultMchTime"
// minutes, or the object's "zmes": 255 at once).  Its second half walks the objects:
// an unarmed object inside its long-term guard window or a booked quarter-
// hour of its weekly schedule goes into alarm, an overdue test report is
// flagged.  At most 51 changes are archived per pass; the rest wait for the
// next pass.
#include <string>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/database/database.h"
#include "server/database/events/event_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"

namespace server {

namespace {

using namespace events;

// The limit counts archive calls in the object half alone; confirmed fire copies and cleared
// schedule bits do not use it up.
constexpr int32_t kChangesPerPass = 51;

// Edits record p of the base with fill, posts it and broadcasts the change.
template <typename Fill>
void Change(DataBase& db, int32_t index, int32_t p, Fill&& fill) {
    // The index must name an open base. The callers check this once before their loops, and the
    // dereference here relies on it.
    tables::TGFBaseS& b = *db.Base(static_cast<size_t>(index));
    SeekRecord(b, p);
    b.Edit();
    fill(b);
    const int32_t nabs = b.Post();
    // A negative result from Post suppresses the broadcast, so subscribers hear only of changes
    // that came back with a record number.
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(index), nabs);
}

// A field the base lacks is skipped silently, so a base without "statusp", for example, still gets
// its other changes.
void SetIntField(tables::TGFBaseS& b, const char* name, int32_t p, int32_t v) {
    if (tables::FieldGFB* f = FieldAt(b, name, p)) f->SetInteger(v);
}

void ConfirmFireCopies(DataBase& db) {
    const int32_t objIndex = db.Remembered().object, mesIndex = db.Remembered().mes;
    tables::TGFBaseS* obj = objIndex < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(objIndex)));
    tables::TGFBaseS* mes = mesIndex < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(mesIndex)));
    // Without this check a missing "date_p" would read as 0, and every waiting copy would look
    // long overdue.
    if (!obj || !mes || !mes->FieldExists("status") || !mes->FieldExists("date_p")) return;
    const double now = db.CalendarNow();
    const bool hasZmes = obj->FieldExists("zmes");
    for (int32_t p = 1; p <= mes->TotalCount; ++p) {
        if (IsDeleted(*mes, p) || IntAt(*mes, "status", p) != 2) continue;
        // The key packs two numbers: the high 32 bits are the owning server, the low 32 bits the
        // value of field 1 in that server's object base. 0x0000000500000007 is object 7 of server
        // 5.
        const int64_t absAbs = Int64At(*mes, "abs_abs", p);
        // Only a copy of this server's own object has a local object.
        const bool own = static_cast<int32_t>(absAbs >> 32) == db.OwnNumber();
        const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(absAbs & 0xFFFFFFFF));
        // Zero stands for "no local object" from here on. It covers another server's copy, a low
        // half that is negative as int32, and an object that is not found; all of them use the
        // default waiting time.
        const int32_t o = own && low >= 0 ? FirstWith(*obj, 1, low) : 0;
        int32_t minutes = db.Settings().defaultMchTime;
        if (o != 0 && hasZmes) {
            // A "zmes" of 1 to 254 replaces the default minutes. Zero or a negative value keeps
            // the default.
            const int32_t z = IntAt(*obj, "zmes", o);
            if (z == 255) minutes = 0;
            else if (z > 0) minutes = z;
        }
        // Calendar times count in days, so minutes are divided by 1440: a wait of 36 minutes adds
        // 0.025. The comparison is strict, so even a wait of 0 needs the clock to be past
        // "date_p".
        if (!(now > TimeAt(*mes, "date_p", p) + minutes / 1440.0)) continue;
        SeekRecord(*mes, p);
        mes->Edit();
        // Status 3 takes the copy out of the status 2 filter above, so later passes do not confirm
        // it again.
        SetIntField(*mes, "status", p, 3);
        const int32_t nabs = mes->Post();
        if (nabs >= 0) {
            db.QueueMesChange(nabs);
            db.BroadcastRecord(static_cast<size_t>(mesIndex), nabs);
        }
        NumberedMessage m;
        m.kind = event_records::kMessageConfirmation;
        m.absAbs = absAbs;
        m.name = StringAt(*mes, "name", p);
        m.org = db.Core().OrgName();
        m.city = db.Core().OrgCity();
        m.text = platform::W("Автоматическое подтверждение факта пожара");
        db.PostArchive(event_records::kStateChannel, BuildNumberedMessage("mes_", now, db.Settings().chPo, m),
                       "numbered link message");
        // The copy is confirmed by now; what follows only mirrors that into the local object, if
        // there is one.
        if (o == 0) continue;
        std::string sost = BytesAt(*obj, "sost", o);
        // The bits changed below sit in the third byte, so a shorter or missing array is left
        // alone. Passing this check also proves the field exists, which the unguarded FieldAt
        // below needs.
        if (sost.size() < 3) continue;
        // Sets 0x20 and clears 0x10 and keeps the other bits: 0x11 becomes 0x21.
        sost[2] = static_cast<char>((static_cast<uint8_t>(sost[2]) | 0x20) & ~0x10);
        Change(db, objIndex, o, [&](tables::TGFBaseS& b) { FieldAt(b, "sost", o)->SetArrayByte(sost); });
    }
}

void SweepObjects(DataBase& db) {
    const int32_t index = db.Remembered().object;
    tables::TGFBaseS* obj = index < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(index)));
    if (!obj) return;
    // These four fields are required because the writes to "sost" below use the field without a
    // null check. Other fields may be missing and then read as 0 or empty.
    for (const char* f : {"ktime", "stat", "sost", "status"})
        if (!obj->FieldExists(f)) return;
    tables::TGFBaseS& b = *obj;
    const double now = db.CalendarNow();
    // The time, day field and quarter hour are taken once, so every object in the pass is judged
    // against the same moment.
    const char* dayField = ScheduleDayField(db.DayOfWeek());
    // At 13:50 the slot is byte 6 (13 / 2), bit 7 (4 for the odd hour plus 50 / 15 = 3).
    const ScheduleSlot slot = ScheduleSlotAt(now);
    const size_t quarterByte = slot.byte;
    const int quarterBit = slot.bit;
    const bool noTestTrev = db.Core().NoTestTrev();
    int32_t changes = 0;
    auto archive = [&](uint16_t type, int32_t p) {
        db.PostArchive(event_records::kStateChannel,
                       BuildStateRecord(type, static_cast<uint8_t>(IntAt(b, "typeo", p)), IntAt(b, "number", p),
                                        StringAt(b, "name", p), now),
                       "object-state record");
        ++changes;
    };
    // A negative status means "write the bytes only" and leaves both status fields as they are.
    // Otherwise "statusp" keeps the status being left.
    auto writeSost = [&](int32_t p, const std::string& sost, int32_t statusp, int32_t status) {
        Change(db, index, p, [&](tables::TGFBaseS& r) {
            FieldAt(r, "sost", p)->SetArrayByte(sost);
            if (status >= 0) {
                SetIntField(r, "statusp", p, statusp);
                SetIntField(r, "status", p, status);
            }
        });
    };
    // Each pass starts again at record 1. Objects already handled are passed over because their
    // "sost" bits are set, so the limit does not hold back later records for good.
    for (int32_t p = 1; p <= b.TotalCount && changes < kChangesPerPass; ++p) {
        if (IsDeleted(b, p)) continue;
        const std::string stat = BytesAt(b, "stat", p);
        const std::string ktime = BytesAt(b, "ktime", p);
        std::string sost = BytesAt(b, "sost", p);
        const int32_t status = IntAt(b, "status", p);
        const bool complete = ktime.size() == 3 && !sost.empty();
        // Bytes beyond the end of a short array read as 0, and setS ignores writes to them, so the
        // array never grows here.
        auto s = [&](size_t i) -> uint8_t { return i < sost.size() ? static_cast<uint8_t>(sost[i]) : 0; };
        auto setS = [&](size_t i, uint8_t v) {
            if (i < sost.size()) sost[i] = static_cast<char>(v);
        };
        // Only statuses 4 and 9 can be put into alarm by the two guard checks; the test deadline
        // further down applies to any status.
        if (stat.size() >= 2 && (status == 4 || status == 9)) {
            const uint8_t stat0 = static_cast<uint8_t>(stat[0]);
            // Bit 0x40 of "stat" enables the long-term window, whose two ends are both excluded.
            // Bit 0x01 of "sost" marks an alarm already raised, so the window does not raise it
            // again each second.
            if ((stat0 & 0x40) && !(s(0) & 0x01) && !sost.empty() && TimeAt(b, "lsdate", p) < now &&
                now < TimeAt(b, "lsdate2", p)) {
                setS(0, s(0) | 0x01);
                writeSost(p, sost, status, 1);
                archive(event_records::kType0009, p);
                // Leaves the whole sweep, so this object's schedule and test deadline wait for the
                // next pass.
                if (changes >= kChangesPerPass) break;
            }
            // The same object goes on to the schedule and the test deadline
            // in this pass; the bits set above keep each change to once.
            if (stat0 & 0x20) {
                const std::string day = BytesAt(b, dayField, p);
                // A day holds 96 quarter hours, hence exactly 12 bytes; any other length counts as
                // no schedule and keeps the index below in range.
                if (day.size() == 12) {
                    const bool booked = (static_cast<uint8_t>(day[quarterByte]) >> quarterBit) & 1;
                    // Once the quarter hour is no longer booked, bit 0x80 of byte 3 is cleared so
                    // that a later booking can raise an alarm. While it is set, a booked quarter
                    // hour raises none.
                    if (!booked && (s(3) & 0x80)) {
                        setS(3, s(3) & ~0x80);
                        writeSost(p, sost, 0, -1);
                    } else if (booked && complete && !(s(0) & 0x01) && !(s(3) & 0x80)) {
                        setS(0, s(0) | 0x01);
                        writeSost(p, sost, status, 1);
                        archive(event_records::kType001A, p);
                        if (changes >= kChangesPerPass) break;
                    }
                }
            }
        }
        // Bit 0x80 means the overdue test is already flagged; 0x04 and 0x20 also exempt the object
        // from the deadline.
        if (!complete || (s(0) & (0x04 | 0x20 | 0x80))) continue;
        const uint8_t days = static_cast<uint8_t>(ktime[0]), hours = static_cast<uint8_t>(ktime[1]),
                      minutes = static_cast<uint8_t>(ktime[2]);
        // An all-zero interval means no test is expected; without this line it would be overdue at
        // once.
        if (days == 0 && hours == 0 && minutes == 0) continue;
        // For "ktime" bytes 1, 12, 0 the deadline is 1.5 days after "testdate".
        const double deadline = TimeAt(b, "testdate", p) + days + hours / 24.0 + minutes / 1440.0;
        if (!(now > deadline)) continue;
        setS(0, s(0) | 0x80 | 0x40);
        int32_t newStatus = status, newStatusp = -1;
        std::string otr = BytesAt(b, "otr1m", p);
        // In this mode an overdue test also moves the status. For 9 and 10 the old status goes to
        // "statusp"; for 3 and 4 "statusp" is not written.
        if (noTestTrev) {
            if (!otr.empty()) otr[0] = static_cast<char>(static_cast<uint8_t>(otr[0]) & ~0x0F);
            // status is the value read before this pass changed anything. If a guard check has
            // just written 1 for an old 4 or 9, the mapping gives 1 again, so the two steps agree.
            switch (status) {
            case 3: newStatus = 8; break;
            case 4: newStatus = 1; break;
            case 9: newStatus = 1, newStatusp = 9; break;
            case 10: newStatus = 8, newStatusp = 10; break;
            default: break;
            }
        }
        Change(db, index, p, [&](tables::TGFBaseS& r) {
            if (tables::FieldGFB* f = FieldAt(r, "trtime", p)) f->SetDateTime(now);
            if (tables::FieldGFB* f = FieldAt(r, "testdate", p)) f->SetDateTime(now);
            FieldAt(r, "sost", p)->SetArrayByte(sost);
            if (noTestTrev) {
                if (tables::FieldGFB* f = FieldAt(r, "otr1m", p)) f->SetArrayByte(otr);
                SetIntField(r, "status", p, newStatus);
                if (newStatusp >= 0) SetIntField(r, "statusp", p, newStatusp);
            }
        });
        archive(event_records::kType0021, p);
    }
}

}  // namespace

// The order matters for an object touched by both halves: the second reads "sost" afresh and so
// keeps the bits the first has just written.
void DataBase::SweepObjectStates() {
    ConfirmFireCopies(*this);
    try {
        SweepObjects(*this);
    } catch (...) {
        // A failure ends this pass; the next pass starts over.
    }
}

void DataBase::InstallObjectSweep() {
    SetSweepStep([this] { SweepObjectStates(); });
}

}  // namespace server
