// AlarmEvent: the working record of one event inside the database thread.
// Every event gets a fresh one (all zero, texts empty); the payload readers
// fill the first block, the lookups the second, the state rules change
// Sost, and the archive record builders read all of it.
//
// Belongs to the database thread; never shared.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

struct AlarmEvent {
    // ---- from the payload ----
    uint8_t SubOp = 0;  // sub-op of event 0x80, 0 for other events
    uint8_t SourceKind = 0;
    int32_t ObjectNumber = 0;
    int32_t Address = 0;
    uint8_t AddressHigh = 0;  // one-based, 0 = none
    uint8_t Aux1 = 0;
    uint8_t Aux2 = 0;
    std::string Code;  // at most 4 characters
    uint16_t ZoneUser = 0;
    uint8_t HeatFlag = 0;
    std::array<uint8_t, 16> StateBytes{};
    std::array<uint8_t, 18> Extra18{};
    std::array<uint8_t, 12> HeatBlock{};
    uint8_t Tail1 = 0;
    uint16_t Tail2 = 0, Tail3 = 0, Tail4 = 0, Tail5 = 0;
    uint8_t Extra13A = 0;
    uint16_t Extra13B = 0, Extra13C = 0;
    uint8_t Extra13D = 0, Extra13E = 0, Extra13F = 0;

    // ---- lookups ----
    bool ObjectFound = false;
    int32_t ObjectNAbs = 0;
    std::string ObjectName;
    uint8_t ObjectStatus = 0;  // "status" at lookup time
    int32_t ObjectRecord = 0;  // physical record of the object in "object"
    // "sost" as the archive record carries it: the lookup-time value, after
    // the state rules the value they left; byte 0 bit 0x08 from "stat".
    std::array<uint8_t, 4> Sost{};
    bool CodeFound = false;
    int32_t TemplateNumber = 0;
    bool TemplateIsType2 = false;
    int32_t TemplateBase = -1;  // base index of the template, for the zone bits
    std::string ZoneCode;       // at most 4 characters
    uint16_t EventClass = 0;
    std::string EventText;
    std::string DetailText;
    bool ClassFound = false;
    int32_t ClassMethod = 0;
    std::string ClassName;
    int32_t RedirectObject = 0;
    uint8_t Failure = 0;  // 0 none, 1 object not found, 2 code not found
};

// Failure values.
constexpr uint8_t kObjectUnknown = 1;
constexpr uint8_t kCodeUnknown = 2;

// EventText, " - " and DetailText when the two differ, else DetailText.
// trimmed (event records): a result that begins with " - " loses it.
std::string FullText(const AlarmEvent& ev, bool trimmed);

// Copies a payload of event 0x80 into the event by the layout of ev.SubOp
// (zero-padded when short); false for a sub-op without a layout.
// receiver: sub-op 0xE1's receiver number (payload byte 4), may be null.
bool ReadAlarmPayload(std::string_view payload, AlarmEvent& ev, uint8_t* receiver);

}  // namespace server
