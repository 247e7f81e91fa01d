// The alarm-event processor: events 0x80 (coded alarm events in twenty
// payload layouts), 0x84 (coded events of one layout) and 0x8A (device
// messages) of the receiver drivers, turned into object-state changes,
// archive records, link-list relays and SMS texts.
//
// A payload shorter than its layout reads as if padded with zero bytes.
#include <algorithm>
#include <vector>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/database/database.h"
#include "server/database/events/alarm_event.h"
#include "server/database/events/event_payload.h"
#include "server/database/events/event_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"

namespace server {

using namespace events;

namespace {

// Carries one AlarmEvent through numbered stages: payload, receiver, lookups, class, link relays,
// state rules, then archive and SMS. Later stages rely on what earlier ones left in it: Failure
// picks the kind of archive record, and Sost decides whether relays and SMS texts are held back.
// Events 0x84 and 0x8A take shorter paths through the same helpers. The stages edit bases that the
// whole thread shares, so their error handlers cancel open edits before going on. A failure in the
// lookups or state rules is logged and the event still reaches the archive stage.
constexpr size_t kPacketSubOp = 2;   // event 0x80: word, sub-op, payload
constexpr size_t kPayload80 = 3;
constexpr size_t kPayloadOther = 2;  // events 0x84, 0x8A: word, payload
// Sub-ops 0xB9 and 0xBA reach furthest: their tail starts at 44 and takes 9 bytes, ending at 53. A
// longer layout needs this raised, since it is the length payloads are padded to.
constexpr size_t kLongestLayout = 53;
constexpr uint8_t kSmsOp = 0x15;      // main-ring operation 21
constexpr uint8_t kSmsChannel = 0x03;

// Offsets 0 to 27 shared by sub-ops 0x01, 0x03, 0x04, 0x90, 0x92, 0xB8 to 0xBA.
void ReadCommon(const Payload& in, AlarmEvent& ev) {
    ev.SourceKind = in.U8(0);
    ev.Aux1 = in.U8(1);
    ev.Aux2 = in.U8(2);
    // A code takes five bytes in the packet, which is why the object number follows at 8.
    ev.Code = in.Code(3);
    ev.ObjectNumber = in.I32(8);
    ev.Address = in.I32(12);
    ev.AddressHigh = in.U8(25);
    ev.ZoneUser = in.U16(26);
}

// Takes 9 bytes from the given offset: one byte and four words.
void ReadTail(const Payload& in, size_t at, AlarmEvent& ev) {
    ev.Tail1 = in.U8(at);
    ev.Tail2 = in.U16(at + 1);
    ev.Tail3 = in.U16(at + 3);
    ev.Tail4 = in.U16(at + 5);
    ev.Tail5 = in.U16(at + 7);
}

// Sub-ops whose layout is the receiver family's "object, aux2, code".
void ReadShort(const Payload& in, uint8_t sourceKind, AlarmEvent& ev) {
    // These packets carry no source kind, so the caller supplies it.
    ev.ObjectNumber = in.I32(0);
    ev.Aux2 = in.U8(4);
    ev.Code = in.Code(5);
    ev.SourceKind = sourceKind;
}

}  // namespace

// Copies the payload of sub-op ev.SubOp into the event; false for a sub-op
// the forwarders never post.  *receiver: sub-op 0xE1's receiver number.
bool ReadAlarmPayload(std::string_view payload, AlarmEvent& ev, uint8_t* receiver) {
    // Padding to the longest layout lets each case read its offsets without length checks.
    const Payload in(payload, kLongestLayout);
    switch (ev.SubOp) {
    case 0x01:
        ReadCommon(in, ev);
        ev.HeatFlag = in.U8(28);
        in.Copy(29, ev.HeatBlock);
        break;
    case 0x03:
        ReadCommon(in, ev);
        in.Copy(28, ev.Extra18);
        break;
    case 0x04: ReadCommon(in, ev); break;
    case 0x90: case 0x92:
        ReadCommon(in, ev);
        in.Copy(28, ev.StateBytes);
        break;
    case 0xB8:
        ReadCommon(in, ev);
        ReadTail(in, 28, ev);
        break;
    case 0xB9: case 0xBA:
        ReadCommon(in, ev);
        in.Copy(28, ev.StateBytes);
        ReadTail(in, 44, ev);
        break;
    case 0x17:  // 0 to 15 as sub-op 0x01, the zone at 16, no high address
        ReadCommon(in, ev);
        // ReadCommon has just filled these two fields from offsets 25 and 26, so they must be
        // overwritten after the call, not before.
        ev.AddressHigh = 0;
        ev.ZoneUser = in.U16(16);
        break;
    case 0x13:
        ev.ObjectNumber = in.I32(0);
        ev.Extra13A = in.U8(4);
        ev.Extra13B = in.U16(5);
        ev.Extra13C = in.U16(7);
        ev.Extra13D = in.U8(9);
        ev.Code = in.Code(10);
        ev.Aux1 = in.U8(15);
        ev.Extra13E = in.U8(16);
        ev.Aux2 = in.U8(17);
        ev.Extra13F = in.U8(26);
        ev.ZoneUser = in.U16(27);
        ev.SourceKind = 19;
        break;
    case 0x1F:
        ev.ObjectNumber = in.I32(0);
        ev.Code = in.Code(4);
        ev.SourceKind = 31;
        break;
    case 0x20:
        ev.ObjectNumber = in.I32(0);
        ev.Aux1 = in.U8(4);
        ev.Aux2 = in.U8(5);
        ev.SourceKind = 32;
        break;
    case 0x68: ReadShort(in, 2, ev); break;
    case 0x6D:
        ev.ObjectNumber = in.I32(0);
        ev.Address = in.I32(4);
        ev.Aux1 = in.U8(8);
        ev.Code = in.Code(9);
        ev.ZoneUser = in.U16(14);
        ev.SourceKind = 9;
        break;
    case 0xC9: ReadShort(in, 1, ev); break;
    case 0xE0: ReadShort(in, 24, ev); break;
    case 0xE1:
        ev.ObjectNumber = in.I32(0);  // the receiver identifier until stage 3
        if (receiver) *receiver = in.U8(4);
        ev.Aux2 = in.U8(5);
        ev.Code = in.Code(6);
        ev.SourceKind = 24;
        break;
    case 0xE2:
        // The zone is the one field of this layout that ReadShort does not read.
        ReadShort(in, 26, ev);
        ev.ZoneUser = in.U16(18);
        break;
    case 0xFE:
        ev.ObjectNumber = in.I32(0);
        ev.Code = in.Code(4);
        ev.Aux1 = in.U8(9);
        ev.Aux2 = in.U8(10);
        ev.SourceKind = in.U8(19);
        break;
    case 0xFF:
        ev.SourceKind = in.U8(0);
        ev.ObjectNumber = in.I32(1);
        ev.Code = in.Code(5);
        ev.ZoneUser = in.U16(10);
        ev.Aux1 = in.U8(12);
        ev.Aux2 = in.U8(13);
        break;
    default:
        // Nothing in the event has been changed at this point; OnEventAlarm then ends without a
        // log line or an archive record.
        return false;
    }
    return true;
}

namespace {

const char* CopyTag(uint8_t subOp) {
    switch (subOp) {
    case 0x01: case 0xFE: case 0xFF: return "Error $9001";
    case 0x03: return "Error $9002";
    case 0x13: return nullptr;  // this copy logs nothing
    default: return "Error $9003";
    }
}

tables::TGFBaseS* OpenAt(DataBase& db, int32_t index) {
    // The sign is tested before the cast, which would turn -1 into the largest index. Callers
    // treat null as "no such base" and skip their work.
    return index < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(index)));
}

// One guard per archive record: a failure loses that record only.
void PostEventRecord(DataBase& db, const AlarmEvent& ev, uint16_t type, const char* tag,
                     std::string_view radioBytes = {}, int32_t radioNumber = 0) {
    try {
        const std::string packet = BuildEventRecord(ev, type, db.CalendarNow(), radioBytes, radioNumber);
        // An empty packet means there is nothing to archive. A null tag makes a failure to build
        // the record silent, but PostArchive still logs a record dropped because the ring stayed
        // full.
        if (!packet.empty()) db.PostArchive(event_records::kEventChannel, packet, tag ? tag : "event record");
    } catch (...) {
        if (tag && *tag) db.WriteLog(tag);
    }
}

}  // namespace

// Stage 3, sub-op 0xE1: the object number of the receiver; false when the
// event ends here.
static bool ResolveReceiver(DataBase& db, AlarmEvent& ev, uint8_t receiver) {
    tables::TGFBaseS* rd = OpenAt(db, db.Remembered().rs200rd);
    if (!rd) {
        // Without the receiver base the number is derived instead: receiver 3 becomes object
        // 30000.
        ev.ObjectNumber = static_cast<int32_t>(receiver) * 10000;
        return true;
    }
    // ObjectNumber still holds the receiver's identifier here and is replaced only once a number
    // is known.
    const int32_t id = ev.ObjectNumber;
    const int32_t p = FirstWith(*rd, 7, id);
    if (p != 0) {
        const int32_t number = IntAt(*rd, 8, p);
        // The receiver is known but has no object number, so the event ends without an archive
        // record.
        if (number == 0) return false;
        ev.ObjectNumber = number;
        return true;
    }
    // An unknown receiver is entered with number 0 and announced to the clients. This event ends
    // all the same, because there is no object to give it to yet.
    rd->Append();
    if (tables::FieldGFB* f = rd->FieldByName("numrd")) f->SetInteger(id);
    if (tables::FieldGFB* f = rd->FieldByName("number")) f->SetInteger(0);
    const int32_t nabs = rd->Post();
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(db.Remembered().rs200rd), nabs);
    return false;
}

namespace {

// Stage 6: the fire-service ("mes") or police ("mvd") copy of the object.
void RelayToLink(DataBase& db, AlarmEvent& ev, bool fire) {
    const int32_t index = fire ? db.Remembered().mes : db.Remembered().mvd;
    tables::TGFBaseS* link = OpenAt(db, index);
    if (!link) return;
    // Joins the server's own number (high 32 bits) and the object's (low 32 bits) into one key: 2
    // and 5 give 8589934597. The cast to unsigned keeps a negative object number from borrowing
    // from the high half.
    const int64_t absAbs = (static_cast<int64_t>(db.OwnNumber()) << 32) + static_cast<uint32_t>(ev.ObjectNAbs);
    const int32_t p = FirstWith(*link, 7, absAbs);
    // Only objects that already have a record in the link base are relayed.
    if (p == 0) return;
    // Must be read before the edit below, which turns status 1 into 2 and would hide that this was
    // the first alarm.
    const bool wasNew = IntAt(*link, "status", p) == 1;
    NumberedMessage m;
    m.kind = event_records::kMessageRelay;
    m.absAbs = Int64At(*link, 7, p);
    m.name = StringAt(*link, "name", p);
    if (wasNew) {
        // Edit takes no record number and works on the current record, so the seek has to come
        // first.
        SeekRecord(*link, p);
        link->Edit();
        if (tables::FieldGFB* f = FieldAt(*link, "status", p)) f->SetInteger(2);
        if (tables::FieldGFB* f = FieldAt(*link, "date_p", p)) f->SetDateTime(db.CalendarNow());
        const int32_t nabs = link->Post();
        // A negative result from Post means there is no record to queue or broadcast.
        if (nabs >= 0) {
            if (fire) db.QueueMesChange(nabs);
            else db.QueueMvdChange(nabs);
            db.BroadcastRecord(static_cast<size_t>(index), nabs);
        }
    }
    // The fire copy sends a message for each event, while the police copy sends one only on the
    // step from status 1 to 2.
    if (!fire && !wasNew) return;  // the police copy is told once
    m.org = db.Core().OrgName();
    m.city = db.Core().OrgCity();
    m.text = FullText(ev, false);
    db.PostArchive(event_records::kStateChannel,
                   BuildNumberedMessage(fire ? "mes_" : "mvd_", db.CalendarNow(), db.Settings().chPo, m),
                   "numbered link message");
}

// Stage 8: the SMS texts of the object.
void ComposeSms(DataBase& db, const AlarmEvent& ev) {
    const RememberedBases& rb = db.Remembered();
    tables::TGFBaseS* types = OpenAt(db, rb.smstype);
    tables::TGFBaseS* tels = OpenAt(db, rb.smstel);
    tables::TGFBaseS* objs = OpenAt(db, rb.smsobj);
    // Each text needs a row from all three bases: "smsobj" ties the object to a text type and a
    // person, "smstype" filters, and "smstel" describes the recipient.
    if (!types || !tels || !objs) return;
    const int32_t nObj = objs->FieldNumber("n_obj");
    // The filter r > p asks for a match beyond the current one, so one object can yield several
    // texts and the walk ends when FirstWith returns 0.
    for (int32_t p = FirstWith(*objs, nObj, ev.ObjectNAbs); p != 0;
         p = FirstWith(*objs, nObj, ev.ObjectNAbs, [p](int32_t r) { return r > p; })) {
        const int32_t typesms = IntAt(*objs, "typesms", p);
        const int32_t people = IntAt(*objs, "people", p);
        const int32_t t = FirstWith(*types, 1, typesms);
        if (t == 0) continue;
        const std::string classes = BytesAt(*types, 8, t);
        // The classes are a bit set: class 19 is byte 2, bit 3. A class beyond the end of the
        // field counts as not selected.
        const size_t byte = ev.EventClass / 8;
        if (byte >= classes.size() || !((static_cast<uint8_t>(classes[byte]) >> (ev.EventClass % 8)) & 1)) continue;
        const int32_t flags = IntAt(*types, 9, t);
        // Two flags of the text type hold the message back while the matching state bit is set.
        // Stage 7 has already run, so this is the state after the event, not before it.
        if (((flags & 0x0002) && (ev.Sost[0] & 0x04)) || ((flags & 0x0001) && (ev.Sost[0] & 0x20))) continue;
        const int32_t who = FirstWith(*tels, 1, people);
        if (who == 0) continue;
        // With setting 2 the text begins with the last four digits of the object number, without
        // leading zeros: 30042 gives "42".
        const std::string prefix = db.Settings().typeSmsSend != 2 ? ev.ObjectName
                                                                 : std::to_string(ev.ObjectNumber % 10000);
        std::string packet;
        platform::ByteWriter w(packet);
        w.u8(kSmsOp).u8(kSmsChannel);
        w.u8(static_cast<uint8_t>(IntAt(*objs, "typed", p)));
        w.i32(IntAt(*objs, "shn", p));
        w.lengthString(StringAt(*tels, 8, who));
        w.lengthString(StringAt(*tels, 9, who));
        w.lengthString(prefix + "-" + ev.ClassName + "-" + ev.DetailText);
        db.PostMainRing(kMainRingKind, packet, "SMS text");
    }
}

// Stage 8, heat meter with code "0006": the temperatures into "teplo".
void StoreTemperatures(DataBase& db, const AlarmEvent& ev) {
    // This base has no remembered index, so it is looked up by name; -1 for a missing one makes
    // OpenAt return null.
    const int32_t index = db.FindBase("teplo");
    tables::TGFBaseS* teplo = OpenAt(db, index);
    if (!teplo) return;
    const int32_t p = FirstWith(*teplo, "number", ev.ObjectNumber);
    if (p == 0) return;
    // Little-endian words in sixteenths of a degree: bytes 0x50 0x01 give 336, stored as 21.0.
    // Only sub-op 0x01 fills HeatBlock; with other sub-ops these bytes are zero.
    const uint16_t tna = static_cast<uint16_t>(ev.HeatBlock[8] | (ev.HeatBlock[9] << 8));
    const uint16_t tvn = static_cast<uint16_t>(ev.HeatBlock[10] | (ev.HeatBlock[11] << 8));
    SeekRecord(*teplo, p);
    teplo->Edit();
    if (tables::FieldGFB* f = FieldAt(*teplo, "tna", p)) f->SetFloat(static_cast<float>(tna) / 16.0f);
    if (tables::FieldGFB* f = FieldAt(*teplo, "tvn", p)) f->SetFloat(static_cast<float>(tvn) / 16.0f);
    const int32_t nabs = teplo->Post();
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(index), nabs);
}

// After a failure inside a stage: no base is left with an edit open, which
// would make later reads see its pending values.
void CancelOpenEdits(DataBase& db) {
    // All bases are searched because the catch blocks do not know which one the failed stage was
    // editing.
    for (size_t i = 0; i < db.BaseCount(); ++i)
        if (tables::TGFBaseS* b = db.Base(i); b && b->Editing) b->Cancel();
}

// Lookups shared by the events: the object or meter, its code, the zone.
void LookUp(DataBase& db, AlarmEvent& ev) {
    // The object or meter comes first because the later lookups build on it; when it is not found
    // they are skipped.
    if (ev.HeatFlag) db.FindHeatMeter(ev);
    else db.FindObject(ev);
    if (!ev.ObjectFound) {
        ev.Failure = kObjectUnknown;
        return;
    }
    db.FindTemplateCode(ev);
    // A failure that is already set is kept. The zone is still resolved when the code is unknown.
    if (!ev.CodeFound && ev.Failure == 0) ev.Failure = kCodeUnknown;
    db.ResolveZoneCode(ev);
}

}  // namespace

// Failures up to the receiver stage end the event with no archive record. From the lookups on, a
// failure is logged and the event continues to stage 8 with whatever has been filled in by then.
void DataBase::OnEventAlarm(const DbEvent& event) {
    AlarmEvent ev;
    try {
        // Thrown only to reach the catch below, so a short packet is logged like any other failure
        // here.
        if (event.packet.size() <= kPacketSubOp) throw std::out_of_range("no sub-op");
        ev.SubOp = static_cast<uint8_t>(event.packet[kPacketSubOp]);
    } catch (...) {
        WriteLog("Error $4!!B");
        return;
    }
    uint8_t receiver = 0;
    const char* copyTag = CopyTag(ev.SubOp);
    try {
        // The size check above makes this offset valid; a packet of exactly three bytes gives an
        // empty payload, which reads as zeros.
        if (!ReadAlarmPayload(event.packet.substr(kPacketSubOp + 1), ev, &receiver)) return;  // not posted by the forwarders
        // Codes are compared in lower case from here on; sub-op 0xC9 is the exception and keeps
        // its case.
        if (ev.SubOp != 0xC9) ev.Code = platform::LowerCase1251(ev.Code);
    } catch (...) {
        if (copyTag) WriteLog(copyTag);
        return;
    }
    try {
        if (ev.SubOp == 0xE1 && !ResolveReceiver(*this, ev, receiver)) return;
    } catch (...) {
        CancelOpenEdits(*this);
        WriteLog("Error $7016");
        return;
    }

    // Tells stage 8 whether stage 7 was entered. An exception in the lookups leaves the sub-op as
    // received, while one inside the state rules still lets it be mapped.
    bool stateStageReached = false;
    try {
        // Stage 4: lookups, again on each object an override redirects to.
        const AlarmEvent start = ev;
        // Guards against circular redirects: with 10 pointing to 20 and 20 back to 10, the second
        // target is already in the list, so the loop stops and keeps object 20.
        std::vector<int32_t> visited{ev.ObjectNumber};
        for (;;) {
            LookUp(*this, ev);
            if (ev.HeatFlag || !ev.ObjectFound || !ev.CodeFound) break;
            ApplyObjectOverrides(ev);
            // Read before ev is overwritten with the saved copy, which knows of no redirect.
            const int32_t target = ev.RedirectObject;
            if (target <= 0 || std::find(visited.begin(), visited.end(), target) != visited.end()) break;
            visited.push_back(target);
            ev = start;
            ev.ObjectNumber = target;
        }
        // Stage 5.
        FindEventClass(ev);
        // Stage 6: link relays.
        if (ev.ObjectFound && !ev.HeatFlag && !(ev.Sost[0] & (0x04 | 0x20))) {
            tables::TGFBaseS* obj = OpenAt(*this, remembered_.object);
            const std::string stat = obj ? BytesAt(*obj, "stat", ev.ObjectRecord) : std::string();
            // A "stat" field shorter than four bytes counts as zero, so such an object is not
            // relayed.
            const uint8_t stat3 = stat.size() >= 4 ? static_cast<uint8_t>(stat[3]) : 0;
            if (ev.EventClass == 4 && (stat3 & 0x10)) RelayToLink(*this, ev, true);
            if (ev.EventClass == 3 && (stat3 & 0x20)) RelayToLink(*this, ev, false);
        }
        // Stage 7: state rules, then the archived sub-op.
        stateStageReached = true;
        if (ev.ObjectFound && ev.CodeFound && ev.ClassFound && !ev.HeatFlag) ApplyStateRules(ev);
    } catch (...) {
        CancelOpenEdits(*this);
        WriteLog("Error $7016");
    }
    if (stateStageReached) {
        // Mapped only after the state rules, so that they still see the sub-op as it arrived; the
        // record types below are chosen by the mapped value.
        if (ev.SubOp == 0x90 || ev.SubOp == 0x92) ev.SubOp = 0x04;
        else if (ev.SubOp == 0xB9 || ev.SubOp == 0xBA) ev.SubOp = 0xB8;
    }

    // Stage 8: archive and SMS.
    if (ev.Failure == kObjectUnknown) {
        const uint16_t type = ObjectUnknownType(ev.SubOp);
        PostEventRecord(*this, ev, type, RecordTag(type));
    } else if (ev.Failure == kCodeUnknown) {
        const uint16_t type = CodeUnknownType(ev.SubOp);
        PostEventRecord(*this, ev, type, RecordTag(type));
    } else if (ev.HeatFlag) {
        const uint16_t type = HeatType(ev.Code);
        PostEventRecord(*this, ev, type, RecordTag(type));
        // The record has already been posted, so a failure to store the temperatures does not lose
        // it.
        if (type == event_records::kType0101) {
            try {
                StoreTemperatures(*this, ev);
            } catch (...) {
                CancelOpenEdits(*this);
                WriteLog(RecordTag(type));
            }
        }
    } else {
        try {
            ComposeSms(*this, ev);
        } catch (...) {
            // The archive record below is written all the same.
            WriteLog("SMS texts of object " + std::to_string(ev.ObjectNumber) + " not composed");
        }
        // A type of 0 means this combination of sub-op and source has no archive record.
        if (const uint16_t type = FoundType(ev.SubOp, ev.SourceKind)) PostEventRecord(*this, ev, type, RecordTag(type));
    }
}

void DataBase::OnEventAlarmCoded(const DbEvent& event) {
    AlarmEvent ev;
    // The min keeps substr from throwing on a packet shorter than its word. The layout ends with
    // the zone at 19, so 21 bytes cover it.
    const Payload in(event.packet.substr(std::min(event.packet.size(), kPayloadOther)), 21);
    ev.SourceKind = in.U8(0);
    ev.Code = in.Code(1);  // as it came
    ev.ObjectNumber = in.I32(6);
    ev.ZoneUser = in.U16(19);
    ev.HeatFlag = 0;
    ProcessCodedEvent(ev);
}

// A shorter path than OnEventAlarm: no redirects, link relays or SMS texts, and exactly one
// attempt at an archive record, even after a failed lookup.
void DataBase::ProcessCodedEvent(AlarmEvent& ev, std::string_view radioBytes, int32_t radioNumber) {
    try {
        LookUp(*this, ev);
        FindEventClass(ev);
        if (ev.ObjectFound && ev.CodeFound && ev.ClassFound) ApplyStateRules(ev);
    } catch (...) {
        CancelOpenEdits(*this);
        WriteLog("Error $7016");
    }
    // A lookup that threw before setting Failure falls through to the ordinary type.
    const uint16_t type = ev.Failure == kObjectUnknown ? event_records::kType0F05
                          : ev.Failure == kCodeUnknown ? event_records::kType0E05
                                                       : event_records::kType0500;
    PostEventRecord(*this, ev, type, nullptr, radioBytes, radioNumber);  // silent on failure
}

void DataBase::OnEventDeviceMessage(const DbEvent& event) {
    AlarmEvent ev;
    // The archived block of 11 bytes starts at 19, which makes 30. It includes the two bytes read
    // separately as high and selector.
    const Payload in(event.packet.substr(std::min(event.packet.size(), kPayloadOther)), 30);
    ev.SourceKind = in.U8(0);
    ev.ObjectNumber = in.I32(1);
    ev.Address = in.I32(5);
    const uint8_t subType = in.U8(18);
    const uint8_t high = in.U8(19);
    const uint8_t selector = in.U8(20);
    try {
        FindObject(ev);
        // Archived before any filtering, so messages of other subtypes and of unknown objects are
        // kept as well.
        PostArchive(event_records::kEventChannel, BuildDeviceRecord(ev, subType, in.Bytes(19, 11), CalendarNow()),
                    "device message record");
        tables::TGFBaseS* obj = OpenAt(*this, remembered_.object);
        if (subType != 10 || !obj) return;
        // The high byte goes on top of the address: 1 and 0x10 give 0x01000010. The sum is made
        // unsigned, so a high byte of 0x80 or more does not overflow a signed value.
        const int32_t address = static_cast<int32_t>((static_cast<uint32_t>(high) << 24) + static_cast<uint32_t>(ev.Address));
        // The record to change is found by address and a field 15 value of 37, not by the object
        // number that FindObject used for the archive record.
        const int32_t p = FirstWith(*obj, 91, address, [&](int32_t r) { return IntAt(*obj, 15, r) == 37; });
        if (p == 0) return;
        std::string sost = BytesAt(*obj, "sost", p);
        // Lengthened so that the fourth byte can be read and written even when the field is short
        // or missing.
        if (sost.size() < 4) sost.resize(4, '\0');
        uint8_t b3 = static_cast<uint8_t>(sost[3]);
        const uint8_t before = b3;
        // Bits 0x08 and 0x10 exclude each other: selector 0 clears both, 1 leaves only 0x08, 2
        // leaves only 0x10. With 0x10 set, selector 1 gives 0x08. Other selectors change nothing.
        if (selector == 0 && (b3 & 0x18)) b3 &= static_cast<uint8_t>(~0x18);
        else if (selector == 1 && !(b3 & 0x08)) b3 = static_cast<uint8_t>((b3 | 0x08) & ~0x10);
        else if (selector == 2 && !(b3 & 0x10)) b3 = static_cast<uint8_t>((b3 | 0x10) & ~0x08);
        // A repeated message that changes nothing is neither saved nor broadcast.
        if (b3 == before) return;
        sost[3] = static_cast<char>(b3);
        SeekRecord(*obj, p);
        obj->Edit();
        if (tables::FieldGFB* f = FieldAt(*obj, "sost", p)) f->SetArrayByte(sost);
        const int32_t nabs = obj->Post();
        if (nabs >= 0) BroadcastRecord(static_cast<size_t>(remembered_.object), nabs);
    } catch (...) {
        // Device messages fail silently.
        CancelOpenEdits(*this);
    }
}

void DataBase::InstallAlarmEventHandlers() {
    // DispatchEvent logs these tags only for exceptions that leave a handler; the stages catch and
    // log most of their own. This must run after InstallHandlers has cleared the tables, or the
    // entries would be lost.
    SetEventHandler(kEventAlarm, "$7016", [this](const DbEvent& e) { OnEventAlarm(e); });
    SetEventHandler(kEventAlarmCoded, "$7016", [this](const DbEvent& e) { OnEventAlarmCoded(e); });
    SetEventHandler(kEventDeviceMessage, "$7016", [this](const DbEvent& e) { OnEventDeviceMessage(e); });
    InstallRadioSystemHandlers();
    InstallMeterAndTrackerHandlers();
    InstallServiceModeSweep();
    InstallObjectSweep();
}

}  // namespace server
