// The radio system's events (0x8B) and commands (0x37) on the database
// thread.
#include "server/database/events/radio_system.h"

#include <algorithm>
#include <cstdio>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/database/database.h"
#include "server/database/events/alarm_event.h"
#include "server/database/events/event_payload.h"
#include "server/database/events/event_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"

namespace server {

namespace events::radio {

uint16_t DeviceFlags(uint8_t flags, uint8_t highBank) {
    // With flags 0x05 the result is 0x0005 (devices 1 and 3), or 0x0500 (devices 9 and 11) when
    // the high bank is chosen. One event thus never covers both banks.
    return static_cast<uint16_t>(highBank != 0 ? flags << 8 : flags);
}

std::string EventCode(uint8_t digitA, uint8_t digitB, uint8_t number) {
    // The longest text is 7 characters (three decimal digits and two bytes in hexadecimal), so the
    // buffer cannot truncate it.
    char text[16];
    std::snprintf(text, sizeof text, "%u%X%X", static_cast<unsigned>(number), static_cast<unsigned>(digitA),
                  static_cast<unsigned>(digitB));
    // Number 5 with digits 14 and 1 gives "5E1". Number 130 with digits 1 and 2 gives "13012", cut
    // to "1301", so a three-digit number loses digit B.
    return std::string(text).substr(0, 4);
}

std::string CommandPacket(int32_t numsys, uint8_t numrr, uint8_t numdu, uint8_t command, uint8_t param1,
                          uint8_t param2) {
    std::string out;
    platform::ByteWriter w(out);
    w.u16(kCommandOp);
    if (numsys >= kShortFormFrom) {
        // The short form names the device by its number and has no room for relay parameters, so
        // param1 and param2 are dropped.
        w.u16(kShortFormKind).i32(numsys).u8(numrr).u8(numdu).u8(command);
        return out;
    }
    w.u16(kLongFormKind).i32(numsys).u8(numrr).u8(command);
    uint8_t low = 0, high = 0, flagged = 0;
    // Device numbers outside 1 to 16 have no bit in the two mask bytes; they leave both bytes and
    // the flag at 0.
    if ((command == kArm || command == kDisarm) && numdu >= 1 && numdu <= 16) {
        // The devices are split over two bytes: device 3 sets 0x04 in the low byte, device 11 sets
        // 0x04 in the high byte.
        if (numdu <= 8) low = static_cast<uint8_t>(1u << (numdu - 1));
        else high = static_cast<uint8_t>(1u << (numdu - 9));
        flagged = 1;
    } else if (command == kRelayOn) {
        // The relay parameters travel in the same two bytes as the device mask; the flag stays 0
        // to tell the two uses apart.
        low = param1;
        high = param2;
    }
    // The padding depends on evaluation order: since C++17 the three chained writes happen before
    // out.size() is read, so it is 13 and 9 zeros follow.
    w.u8(low).u8(high).u8(flagged).zeros(kLongFormSize - out.size());
    return out;
}

}  // namespace events::radio

using namespace events;

namespace {

constexpr size_t kOpWord = 2;

// "strelec" when it is open with its four fields, else null.
tables::TGFBaseS* StrelecBase(DataBase& db) {
    const int32_t index = db.Remembered().strelec;
    tables::TGFBaseS* b = index < 0 ? nullptr : OpenBaseAt(db.Base(static_cast<size_t>(index)));
    if (!b) return nullptr;
    for (const char* f : {"numrr", "numdu", "numsys", "number"})
        if (!b->FieldExists(f)) return nullptr;
    return b;
}

}  // namespace

void DataBase::OnEventStrelec(const DbEvent& event) {
    try {
        // The payload offsets count from after the op word, so it is cut off first. The min keeps
        // substr from throwing on a packet shorter than two bytes.
        const Payload in(event.packet.substr(std::min(event.packet.size(), kOpWord)), radio::kEventPayload);
        if (in.U8(radio::kEventProcess) == 0 && in.U8(radio::kEventSkip) != 0) return;
        tables::TGFBaseS* st = StrelecBase(*this);
        if (!st) return;
        const int32_t system = in.I32(radio::kEventSystem);
        const uint8_t repeater = in.U8(radio::kEventRepeater);
        const uint8_t digitA = in.U8(radio::kEventDigitA);
        const std::string code = radio::EventCode(digitA, in.U8(radio::kEventDigitB), in.U8(radio::kEventNumber));
        const std::string radioBytes(in.Bytes(radio::kEventRadioBytes, event_records::kRadioBytesWidth));
        const int32_t numsys = st->FieldNumber("numsys");
        // Handles one device of the event: finds its record by system, repeater and device, then
        // passes on a filled event, or an empty one if there is no match.
        auto device = [&](int32_t d) {
            const int32_t p = FirstWith(*st, numsys, system, [&](int32_t r) {
                return IntAt(*st, "numrr", r) == repeater && IntAt(*st, "numdu", r) == d;
            });
            AlarmEvent ev;
            if (p != 0) {
                ev.ObjectNumber = IntAt(*st, "number", p);
                ev.SourceKind = 5;
                ev.ZoneUser = in.U8(radio::kEventZone);
                ev.Code = code;
                ev.HeatFlag = 0;
            }
            ProcessStrelecEvent(ev, p != 0, radioBytes, system);
        };
        // The repeater itself is stored as device 0, so its events are looked up once and the
        // device flags are not read.
        if (digitA == radio::kRepeaterDigit) {
            device(0);
            return;
        }
        const uint16_t flags = radio::DeviceFlags(in.U8(radio::kEventFlags), in.U8(radio::kEventHighBank));
        // One packet can yield up to 16 separate events. With no flag set it yields none, not even
        // an unmatched record.
        for (int32_t d = 1; d <= 16; ++d)
            if ((flags >> (d - 1)) & 1) device(d);
    } catch (...) {
        // Failures of this event are swallowed.
    }
}

void DataBase::ProcessStrelecEvent(AlarmEvent& ev, bool matched, std::string_view radioBytes, int32_t radioNumber) {
    // A matched event goes through the common coded-event path. An unmatched one changes no object
    // here and only leaves an archive record.
    if (matched) {
        ProcessCodedEvent(ev, radioBytes, radioNumber);
        return;
    }
    try {
        AlarmEvent byNumber;
        // With no device record to go by, the radio-system number is tried as an object number,
        // just to put a name in the archive record.
        byNumber.ObjectNumber = radioNumber;
        FindObject(byNumber);
        const std::string name = byNumber.ObjectFound ? byNumber.ObjectName : platform::W("Объект не найден");
        PostArchive(event_records::kEventChannel,
                    BuildRadioUnmatchedRecord(radioNumber, name, radioBytes, CalendarNow()), "radio-system record");
    } catch (...) {
        // This record fails silently.
    }
}

void DataBase::OnEventStrelecCommand(const DbEvent& event) {
    try {
        // Unlike the event payload, the command offsets include the op word, so the packet is
        // passed whole.
        const Payload in(event.packet, radio::kCommandPacket);
        tables::TGFBaseS* st = StrelecBase(*this);
        if (!st) return;
        // If several records carry the same object number, only the first live one gets the
        // command.
        const int32_t p = FirstWith(*st, "number", in.I32(radio::kCommandObject));
        if (p == 0) return;
        PutMainRing(radio::CommandPacket(IntAt(*st, "numsys", p), static_cast<uint8_t>(IntAt(*st, "numrr", p)),
                                         static_cast<uint8_t>(IntAt(*st, "numdu", p)), in.U8(radio::kCommandCode),
                                         in.U8(radio::kCommandParam1), in.U8(radio::kCommandParam2)));
    } catch (...) {
        // A failure ends the command without a log line.
    }
}

void DataBase::InstallRadioSystemHandlers() {
    SetEventHandler(kEventStrelec, "$7016", [this](const DbEvent& e) { OnEventStrelec(e); });
    SetEventHandler(kEventStrelecCommand, "", [this](const DbEvent& e) { OnEventStrelecCommand(e); });
}

}  // namespace server
