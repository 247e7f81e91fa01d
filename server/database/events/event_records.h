// The archive record builders of the event processing: one packet ('p',
// sender channel, record) per record type, laid out as
// server/threads/event_records.h says, ready for the archive thread's ring.
// Which record an event gets is chosen here too, from its sub-op and the
// outcome of its lookups.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/database/events/alarm_event.h"

namespace server::events {

// The record of an event of 0x80 or 0x84 of that type (object found, code
// found or not, object unknown, heat meter); empty for a type that is no
// event record.  now: the record time; radio: the 8 radio-system bytes and
// the radio-system number of type 0x0500 (zero for event 0x84).
std::string BuildEventRecord(const AlarmEvent& ev, uint16_t type, double now,
                             std::string_view radioBytes = {}, int32_t radioNumber = 0);
// Type 0x05FF of a radio-system event without a "strelec" record: the
// radio-system number, the name of the object of that number (or the text
// for none) and the 8 radio-system bytes.
std::string BuildRadioUnmatchedRecord(int32_t number, std::string_view name, std::string_view radioBytes,
                                      double now);
// Type 0x0055 of event 0x8A: subType is payload byte 18, tail bytes 19..29.
std::string BuildDeviceRecord(const AlarmEvent& ev, uint8_t subType, std::string_view tail, double now);
// The object-state records 0x0008, 0x001D, 0x0009, 0x001A, 0x0021.
std::string BuildStateRecord(uint16_t type, uint8_t typeo, int32_t number, std::string_view name, double now);
// Service mode ended, 0xF005: "obsls" split at its first "@#"; without one
// the first part is empty and the second the whole text.
std::string BuildServiceEndRecord(uint8_t typeo, int32_t number, std::string_view name,
                                  std::string_view obsls, double now);

// A numbered link message 0x9900 into stemPrefix ("mes_" or "mvd_") plus the
// date of now minus chPo hours, which is also its record time.
struct NumberedMessage {
    uint8_t kind = 0;  // 1 relay, 2 confirmation
    int64_t absAbs = 0;
    std::string name;
    std::string org;
    std::string text;
    std::string city;
};
std::string BuildNumberedMessage(std::string_view stemPrefix, double now, int32_t chPo,
                                 const NumberedMessage& m);
// The same record with its time and both hour-shift bytes given: the
// archive stem is stemPrefix plus the date of `when`.  A message received
// over a link keeps its sender's time and first shift byte.
std::string BuildNumberedRecord(std::string_view stemPrefix, double when, uint8_t shiftA, uint8_t shiftB,
                                const NumberedMessage& m);

// A heat-meter reading (types 0xA001 to 0xA072) into "st_" + the reading's
// date: yyyymmdd for a day reading, yyyymm for a month reading (granularity
// 2); the block is the meter number and the reading's body.
std::string BuildMeterRecord(uint16_t type, bool month, double when, int32_t meter, std::string_view body);
// A GPS track record 0x1000 into "gps_" + the date of now, stamped with the
// fix time; block: the 15 bytes of number, positions, byte and speed.
std::string BuildTrackRecord(double now, double fix, std::string_view block);

// Record choice for event 0x80 (0: no record).
uint16_t ObjectUnknownType(uint8_t subOp);
uint16_t CodeUnknownType(uint8_t subOp);
// The success record of a found, non-heat event by its sub-op after the
// state stage's rewrite (0x90, 0x92 to 0x04; 0xB9, 0xBA to 0xB8); 0 for the
// sub-ops without one.
uint16_t FoundType(uint8_t subOp, uint8_t sourceKind);
// The heat-meter record: 0x0101 for code "0006", else 0x0100.
uint16_t HeatType(std::string_view code);
// The tag a failed build or post of an event record of 0x80 logs.
const char* RecordTag(uint16_t type);

}  // namespace server::events
