// The lookups that complete an alarm event: the object (or heat meter), the
// code in the object's template, the zone- or user-specific text, the
// per-object overrides of "shuser" and the class in "evclass".
//
// Every scan walks the records in record order from record 1, skips
// deleted ones (except the class lookup) and takes the first match.
#include <cstdio>

#include "platform/cp1251.h"
#include "server/database/database.h"
#include "server/database/events/alarm_event.h"
#include "server/database/events/record_access.h"
#include "tables/text_convert.h"

namespace server {

using namespace events;

namespace {

// These are fixed 1-based field numbers, so a layout that moves one of these fields makes the
// lookups read the wrong column; field 1 is the record's n_abs.
constexpr int32_t kObjNumber = 7;    // "object": object number
constexpr int32_t kObjName = 8;      // object name
constexpr int32_t kObjTemplate = 39; // template number
constexpr int32_t kTplCode = 7;      // template bases: "code"
constexpr int32_t kTplZone = 8;      // "zoneuser"
constexpr int32_t kTplClass = 9;     // "clas"
constexpr int32_t kTplDesc = 10;     // "desc"
constexpr int32_t kHeatTemplate = 1020;
constexpr uint8_t kSourceDouble = 31;  // events of an object's second number
constexpr uint8_t kSubOpShifted = 0x68;

// The sign test comes before the cast, since -1 as size_t would be a huge index. Callers treat
// null as "base not available" and leave the event as it is.
tables::TGFBaseS* Open(DataBase& db, int32_t index) {
    return index < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(index)));
}

std::string Lower(std::string_view s) { return platform::LowerCase1251(s); }

// Decimal value of a text, 0 when it is none.
int32_t DecimalOf(const std::string& s) {
    // A text that is no number gives 0, which stays below the 900 limit in ResolveZoneCode and so
    // ends the zone lookup there.
    int32_t v = 0;
    return tables::ParseInt32(s, v) ? v : 0;
}

}  // namespace

// Two optional steps may first rewrite ObjectNumber and Code; the plain lookup then uses the
// rewritten values. FindTemplateCode depends on the ObjectFound and TemplateNumber set here.
void DataBase::FindObject(AlarmEvent& ev) {
    tables::TGFBaseS* obj = Open(*this, remembered_.object);
    if (!obj) return;
    if (ev.SourceKind == kSourceDouble) {
        try {
            const int32_t nduble = obj->FieldNumber("nduble");
            // Several objects may share a second number. The r > p filter resumes behind the last
            // hit; without it, each continue would find the same record again and never end.
            for (int32_t p = FirstWith(*obj, nduble, ev.ObjectNumber); p != 0;
                 p = FirstWith(*obj, nduble, ev.ObjectNumber, [p](int32_t r) { return r > p; })) {
                const int32_t n = IntAt(*obj, kObjNumber, p);
                const std::string stat = BytesAt(*obj, "stat", p);
                if (stat.size() < 4 || (static_cast<uint8_t>(stat[3]) & 0x02) == 0) continue;
                // The first record with number n is also what the plain lookup takes for n, so the
                // template tested is the one used later, even if p is a duplicate.
                const int32_t q = FirstWith(*obj, kObjNumber, n);
                if (q == 0) continue;
                // A scratch event takes what FindTemplateCode writes, so a rejected candidate
                // leaves no text or class in ev. ObjectFound must be set or the call returns at
                // once.
                AlarmEvent trial;
                trial.Code = ev.Code;
                trial.ObjectFound = true;
                trial.TemplateNumber = IntAt(*obj, kObjTemplate, q);
                FindTemplateCode(trial);
                if (trial.CodeFound) {
                    ev.ObjectNumber = n;
                    break;
                }
            }
        } catch (...) {
            // This rule fails silently; the plain lookup below goes on.
        }
    }
    if (ev.SubOp == kSubOpShifted) {
        try {
            const int32_t p = FirstWith(*obj, "nduble", ev.ObjectNumber);
            if (p != 0) {
                ev.ObjectNumber = IntAt(*obj, kObjNumber, p);
                uint32_t hex = 0;
                // A code that is not hex counts as -128: (-128 - 128) % 256 is 0, so the event's
                // code becomes "0".
                const int32_t code = tables::ParseHex32(ev.Code, hex) ? static_cast<int32_t>(hex) : -128;
                // The modulo is taken into 0..255: "10" becomes "90".
                const int32_t shifted = (((code - 128) % 256) + 256) % 256;
                // Two hex digits at most, printed without a leading zero: "85" is 133, less 128
                // gives "5".
                char text[8];
                std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(shifted));
                ev.Code = text;
            }
        } catch (...) {
        }
    }
    try {
        const int32_t p = FirstWith(*obj, kObjNumber, ev.ObjectNumber);
        if (p == 0) return;
        ev.ObjectFound = true;
        ev.TemplateNumber = IntAt(*obj, kObjTemplate, p);
        ev.ObjectName = StringAt(*obj, kObjName, p);
        ev.ObjectNAbs = IntAt(*obj, 1, p);
        ev.ObjectStatus = static_cast<uint8_t>(IntAt(*obj, "status", p));
        ev.ObjectRecord = p;
        const std::string sost = BytesAt(*obj, "sost", p);
        if (!sost.empty()) {
            // Cleared first so that a value shorter than four bytes leaves zeros behind it; an
            // empty one keeps the event's previous state.
            ev.Sost = {};
            for (size_t i = 0; i < 4 && i < sost.size(); ++i) ev.Sost[i] = static_cast<uint8_t>(sost[i]);
            const std::string stat = BytesAt(*obj, "stat", p);
            if (stat.size() >= 3) {
                // Bit 0x08 follows bit 0x40 of stat byte 2, whatever "sost" holds: 0x09 becomes
                // 0x01 when that bit is clear. A "stat" under three bytes leaves it alone.
                ev.Sost[0] = static_cast<uint8_t>((ev.Sost[0] & ~0x08) |
                                                  ((static_cast<uint8_t>(stat[2]) & 0x40) ? 0x08 : 0));
            }
        }
        SeekRecord(*obj, p);  // the base's current record is left on the object
    } catch (...) {
        WriteLog("Error $700B");
        ev.ObjectFound = false;
    }
}

void DataBase::FindHeatMeter(AlarmEvent& ev) {
    // Set before the search, so every early return leaves this text as the name.
    ev.ObjectName = platform::W("Не найден - ") + std::to_string(ev.ObjectNumber);
    try {
        tables::TGFBaseS* teplo = Open(*this, FindBase("teplo"));
        if (!teplo) return;
        const int32_t p = FirstWith(*teplo, 7, ev.ObjectNumber);
        if (p == 0) return;
        ev.ObjectFound = true;
        // The fixed number sends heat meters through FindTemplateCode just like objects.
        ev.TemplateNumber = kHeatTemplate;
        ev.ObjectName = StringAt(*teplo, "name", p);
    } catch (...) {
        WriteLog("Error $700C");
        ev.ObjectFound = false;
    }
}

void DataBase::FindTemplateCode(AlarmEvent& ev) {
    if (!ev.ObjectFound) return;
    try {
        if (ev.TemplateNumber == 0) return;  // no template base bears 0
        int32_t index = -1;
        // The two arrays run in parallel: entry k of one is the template number, entry k of the
        // other its base index. Without a match index stays -1 and Open gives null.
        for (size_t k = 0; k < templateCount_ && k < templateNumbers_.size(); ++k) {
            if (templateNumbers_[k] == ev.TemplateNumber) {
                index = templateBases_[k];
                break;
            }
        }
        tables::TGFBaseS* tpl = Open(*this, index);
        if (!tpl) return;
        // Set before the code is searched, because ApplyObjectOverrides tests the type even when
        // the code is not found.
        ev.TemplateIsType2 = tpl->BaseType == 2;
        ev.TemplateBase = index;
        const std::string code = Lower(ev.Code);
        const int32_t p = FirstLive(*tpl, [&](int32_t r) { return Lower(StringAt(*tpl, kTplCode, r)) == code; });
        if (p == 0) return;
        if (ev.TemplateIsType2) ev.ZoneCode = StringAt(*tpl, kTplZone, p).substr(0, 4);
        ev.EventClass = static_cast<uint16_t>(IntAt(*tpl, kTplClass, p));
        ev.EventText = ev.DetailText = StringAt(*tpl, kTplDesc, p);
        ev.CodeFound = true;
    } catch (...) {
        WriteLog("Error $700D");
        ev.CodeFound = false;
    }
}

// A zone code of 900 or more points to a second row of the same template base: "901" with user 5
// takes the row whose code is "901" and whose "zoneuser" is 5. EventText keeps the general text.
void DataBase::ResolveZoneCode(AlarmEvent& ev) {
    if (!ev.CodeFound || DecimalOf(ev.ZoneCode) < 900) return;
    try {
        tables::TGFBaseS* tpl = Open(*this, ev.TemplateBase);
        if (!tpl) return;
        const int32_t p = FirstLive(*tpl, [&](int32_t r) {
            return IntAt(*tpl, kTplZone, r) == ev.ZoneUser && StringAt(*tpl, kTplCode, r) == ev.ZoneCode;
        });
        if (p == 0) return;
        ev.DetailText = StringAt(*tpl, kTplDesc, p);
        const int32_t cls = IntAt(*tpl, kTplClass, p);
        // 65535 in the row means: keep the class of the code's own row.
        if (cls != 65535) ev.EventClass = static_cast<uint16_t>(cls);
    } catch (...) {
        WriteLog("Error $700E");
    }
}

// Two independent overrides, both keyed by the object's n_abs: first by event code, then, for type
// 2 templates, by zone code and user. The second runs last, so its detail text and class win.
void DataBase::ApplyObjectOverrides(AlarmEvent& ev) {
    tables::TGFBaseS* sh = Open(*this, remembered_.shuser);
    if (!sh) return;
    try {
        const std::string code = Lower(ev.Code);
        const int32_t p = FirstWith(*sh, 9, ev.ObjectNAbs, [&](int32_t r) { return Lower(StringAt(*sh, 7, r)) == code; });
        if (p != 0) {
            ev.EventText = ev.DetailText = StringAt(*sh, 10, p);
            const int32_t cls = IntAt(*sh, 11, p);
            // The "keep the class" value is 255 here, not the 65535 of the template bases.
            if (cls != 255) ev.EventClass = static_cast<uint16_t>(cls);
            if (sh->FieldExists("newobj")) ev.RedirectObject = IntAt(*sh, "newobj", p);
        }
    } catch (...) {
        // The code override fails silently.
    }
    if (!ev.TemplateIsType2) return;
    const std::string zone = Lower(ev.ZoneCode);
    const int32_t p = FirstWith(*sh, 9, ev.ObjectNAbs, [&](int32_t r) {
        return Lower(StringAt(*sh, 7, r)) == zone && IntAt(*sh, 8, r) == ev.ZoneUser;
    });
    if (p == 0) return;
    ev.DetailText = StringAt(*sh, 10, p);
    const int32_t cls = IntAt(*sh, 11, p);
    // Event codes starting with '3' take the zone's text but keep their class.
    if (cls != 255 && (ev.Code.empty() || ev.Code[0] != '3')) ev.EventClass = static_cast<uint16_t>(cls);
}

void DataBase::FindEventClass(AlarmEvent& ev) {
    if (!ev.CodeFound) return;
    tables::TGFBaseS* ec = Open(*this, remembered_.evclass);
    if (!ec) {
        // Without the base the class counts as found, with method 0 and no name; an open base
        // lacking the class leaves ClassFound unchanged.
        ev.ClassFound = true;
        ev.ClassMethod = 0;
        ev.ClassName.clear();
        return;
    }
    try {
        for (int32_t p = 1; p <= ec->TotalCount; ++p) {  // deleted classes count too
            if (IntAt(*ec, 1, p) != ev.EventClass) continue;
            ev.ClassFound = true;
            ev.ClassMethod = IntAt(*ec, "typem", p);
            ev.ClassName = StringAt(*ec, "name", p);
            return;
        }
    } catch (...) {
        WriteLog("Error $700F");
        ev.ClassFound = false;
    }
}

namespace events {

// Turns a record number into its position in VisibleIndex, which the cursor works with: with {3,
// 1, 2}, record 3 is at position 1. A record not listed there gives false.
bool SeekRecord(tables::TGFBaseS& b, int32_t p) {
    if (p < 1 || p > b.TotalCount) return false;
    const auto& vi = b.VisibleIndex;
    int32_t position = 0;
    // Shortcut for an index in plain record order, which spares the scan.
    if (static_cast<size_t>(p) <= vi.size() && vi[static_cast<size_t>(p) - 1] == p) {
        position = p;
    } else {
        for (size_t k = 0; k < vi.size(); ++k)
            if (vi[k] == p) position = static_cast<int32_t>(k) + 1;
    }
    if (position == 0) return false;
    // Pending edits are discarded before the cursor moves, but only once the position is known, so
    // a failed seek leaves them untouched.
    if (b.Editing) b.Cancel();
    b.SetRecordIndex(position);
    b.CurRecord = p;
    return b.CursorRecord == p;
}

}  // namespace events

}  // namespace server
