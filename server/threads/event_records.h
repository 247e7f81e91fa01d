// Layouts of the typed archive records that the event processing of the
// database thread posts to the archive thread ('p' packets, soob_packets.h).
//
// Packet: 0 'p', 1 sender channel, then the record.  Record offsets below
// count from the record's first byte (packet offset = record offset + 2):
//   0   string[30] archive stem ("sk8_" / "mes_" / "mvd_" + yyyymmdd)
//   31  granularity, always 3 (day)
//   32  date-time of the record
//   40  uint16 record type
//   42  the type's fields; every byte no field covers is 0.
// Widths: numbers int32 or uint16 as named, Code 5 bytes (length byte and
// 4 characters), a text 256 bytes (length byte, at most 255 characters),
// Sost 4 bytes.  Each type's length counts from record offset 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server::event_records {

// Sender channels (also the ring entry's kind).
constexpr uint8_t kEventChannel = 5;
constexpr uint8_t kStateChannel = 3;  // object-state records and numbered messages

// Record head.
constexpr size_t kStem = 0;
constexpr size_t kGranularity = 31;
constexpr size_t kWhen = 32;
constexpr size_t kType = 40;
constexpr size_t kFields = 42;
constexpr uint8_t kDayGranularity = 3;
constexpr uint8_t kMonthGranularity = 2;

constexpr size_t kCodeWidth = 5;    // length byte, 4 characters
constexpr size_t kCodeMax = 4;
constexpr size_t kTextWidth = 256;  // length byte, 255 characters
constexpr size_t kTextMax = 255;
constexpr size_t kSostWidth = 4;

// One field of a layout: record offset and what goes there.
enum class Src : uint8_t {
    ObjectNumber, Address, SourceKind, Aux1, Aux2, EventClass, Code, ObjectName, FullText,
    ObjectStatus, Sost, ZoneUserLow, ZoneUser, Extra18, Extra13A, Extra13B, Extra13C, Extra13D,
    Extra13E, Extra13F, Tail1, Tail2, Tail3, Tail4, Tail5, HeatBlock,
};
struct Field {
    uint16_t at;
    Src src;
};

// ---- event 0x80, object and code found ----
constexpr uint16_t kType0426 = 0x0426, kType0401 = 0x0401, kType0404 = 0x0404, kType0424 = 0x0424;
constexpr size_t kLenRadio = 571;
constexpr Field kRadio[] = {{42, Src::ObjectNumber}, {46, Src::Aux2},        {47, Src::EventClass},
                            {49, Src::Code},         {54, Src::ObjectName},  {310, Src::FullText},
                            {566, Src::ObjectStatus}, {567, Src::Sost}};

constexpr uint16_t kType0119 = 0x0119;
constexpr size_t kLen0119 = 583;
constexpr Field k0119[] = {{42, Src::ObjectNumber}, {46, Src::Extra13A},   {47, Src::Extra13B},
                           {49, Src::Extra13C},     {51, Src::Extra13D},   {52, Src::Code},
                           {57, Src::Aux1},         {58, Src::Extra13E},   {59, Src::Aux2},
                           {60, Src::EventClass},   {62, Src::Extra13F},   {63, Src::ZoneUser},
                           {65, Src::ObjectName},   {321, Src::FullText},  {577, Src::SourceKind},
                           {578, Src::ObjectStatus}, {579, Src::Sost}};

constexpr uint16_t kType01FF = 0x01FF;
constexpr size_t kLen01FF = 573;
constexpr Field k01FF[] = {{42, Src::ObjectNumber}, {46, Src::SourceKind}, {47, Src::Aux1},
                           {48, Src::Aux2},         {49, Src::EventClass}, {51, Src::Code},
                           {56, Src::ObjectName},   {312, Src::FullText},  {568, Src::ObjectStatus},
                           {569, Src::Sost}};

constexpr uint16_t kType0109 = 0x0109;
constexpr size_t kLen0109 = 576;
constexpr Field k0109[] = {{42, Src::ObjectNumber}, {46, Src::Address},     {50, Src::Aux1},
                           {51, Src::EventClass},   {53, Src::Code},        {58, Src::ObjectName},
                           {314, Src::FullText},    {570, Src::ObjectStatus}, {571, Src::Sost},
                           {575, Src::ZoneUserLow}};

constexpr uint16_t kType0103 = 0x0103;
constexpr size_t kLen0103 = 596;
constexpr Field k0103[] = {{42, Src::SourceKind},   {43, Src::ObjectNumber}, {47, Src::Address},
                           {51, Src::Aux1},         {52, Src::Aux2},         {53, Src::EventClass},
                           {55, Src::Code},         {60, Src::ObjectName},   {316, Src::FullText},
                           {572, Src::ObjectStatus}, {573, Src::Sost},       {577, Src::Extra18},
                           {595, Src::ZoneUserLow}};

constexpr uint16_t kType0131 = 0x0131;
constexpr size_t kLen0131 = 570;
constexpr Field k0131[] = {{42, Src::ObjectNumber}, {46, Src::EventClass}, {48, Src::Code},
                           {53, Src::ObjectName},   {309, Src::FullText},  {565, Src::ObjectStatus},
                           {566, Src::Sost}};

constexpr uint16_t kType0123 = 0x0123;
constexpr size_t kLen0123 = 577;
constexpr Field k0123[] = {{42, Src::ObjectNumber}, {46, Src::Address},     {50, Src::Aux1},
                           {51, Src::Aux2},         {52, Src::EventClass},  {54, Src::Code},
                           {59, Src::ObjectName},   {315, Src::FullText},   {571, Src::SourceKind},
                           {572, Src::ObjectStatus}, {573, Src::Sost}};

constexpr uint16_t kType0104 = 0x0104;
constexpr size_t kLen0104 = 577;
constexpr Field k0104[] = {{42, Src::ObjectNumber}, {46, Src::Address},     {50, Src::Aux1},
                           {51, Src::Aux2},         {52, Src::EventClass},  {54, Src::Code},
                           {59, Src::ObjectName},   {315, Src::FullText},   {571, Src::ObjectStatus},
                           {572, Src::Sost},        {576, Src::ZoneUserLow}};

constexpr uint16_t kType0184 = 0x0184;  // 0x0104, then the tail
constexpr size_t kLen0184 = 586;
constexpr Field k0184Tail[] = {{577, Src::Tail1}, {578, Src::Tail2}, {580, Src::Tail3},
                               {582, Src::Tail4}, {584, Src::Tail5}};

constexpr uint16_t kType0100 = 0x0100;  // heat meter, code other than "0006"
constexpr size_t kLen0100 = 572;
constexpr Field k0100[] = {{42, Src::SourceKind}, {43, Src::ObjectNumber}, {47, Src::Address},
                           {51, Src::Aux1},       {52, Src::Aux2},         {53, Src::EventClass},
                           {55, Src::Code},       {60, Src::ObjectName},   {316, Src::FullText}};
constexpr uint16_t kType0101 = 0x0101;  // heat meter, code "0006": 0x0100, then the heat block
constexpr size_t kLen0101 = 584;
constexpr size_t kHeatBlockAt = 572;
constexpr size_t kHeatBlockWidth = 12;

// ---- event 0x80, object not found ----
constexpr uint16_t kType0F01 = 0x0F01;
constexpr size_t kLen0F01 = 52;
constexpr Field k0F01[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::Aux2}};
constexpr uint16_t kType0F09 = 0x0F09;
constexpr size_t kLen0F09 = 57;
constexpr Field k0F09[] = {{42, Src::ObjectNumber}, {46, Src::Address}, {50, Src::Code},
                           {55, Src::Aux1},         {56, Src::ZoneUserLow}};
constexpr uint16_t kType0F04 = 0x0F04;
constexpr size_t kLen0F04 = 53;
constexpr Field k0F04[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::SourceKind}, {52, Src::Aux2}};
constexpr uint16_t kType0FFE = 0x0FFE;
constexpr size_t kLen0FFE = 54;
constexpr Field k0FFE[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::SourceKind},
                           {52, Src::Aux2},         {53, Src::Aux1}};
constexpr uint16_t kType0F31 = 0x0F31;
constexpr size_t kLen0F31 = 52;
constexpr Field k0F31[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::SourceKind}};
constexpr uint16_t kType0F37 = 0x0F37;
constexpr size_t kLen0F37 = 59;
constexpr Field k0F37[] = {{42, Src::ObjectNumber}, {46, Src::Address}, {50, Src::Code},
                           {55, Src::ZoneUser},     {57, Src::Aux2},    {58, Src::Aux1}};

// ---- event 0x80, object found, code not ----
constexpr uint16_t kType0E01 = 0x0E01;
constexpr size_t kLen0E01 = 308;
constexpr Field k0E01[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::ObjectName}, {307, Src::Aux2}};
constexpr uint16_t kType0E09 = 0x0E09;
constexpr size_t kLen0E09 = 313;
constexpr Field k0E09[] = {{42, Src::ObjectNumber}, {46, Src::Address}, {50, Src::Code},
                           {55, Src::ObjectName},   {311, Src::Aux1},   {312, Src::ZoneUserLow}};
constexpr uint16_t kType0E04 = 0x0E04;
constexpr size_t kLen0E04 = 309;
constexpr Field k0E04[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::ObjectName},
                           {307, Src::SourceKind},  {308, Src::Aux2}};
constexpr uint16_t kType0132 = 0x0132;
constexpr size_t kLen0132 = 304;
constexpr Field k0132[] = {{42, Src::ObjectNumber}, {46, Src::ObjectName}, {302, Src::Aux1}, {303, Src::Aux2}};
constexpr uint16_t kType0E31 = 0x0E31;
constexpr size_t kLen0E31 = 308;
constexpr Field k0E31[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::ObjectName}, {307, Src::SourceKind}};
constexpr uint16_t kType0E37 = 0x0E37;
constexpr size_t kLen0E37 = 315;
constexpr Field k0E37[] = {{42, Src::ObjectNumber}, {46, Src::Address}, {50, Src::Code},
                           {55, Src::ZoneUser},     {57, Src::Aux2},    {58, Src::Aux1},
                           {59, Src::ObjectName}};

// ---- event 0x84 and the radio-system events 0x8B ----
constexpr uint16_t kType0F05 = 0x0F05;
constexpr size_t kLen0F05 = 59;
constexpr Field k0F05[] = {{42, Src::ObjectNumber}, {50, Src::Code}, {55, Src::ZoneUser}};
constexpr uint16_t kType0E05 = 0x0E05;
constexpr size_t kLen0E05 = 309;
constexpr Field k0E05[] = {{42, Src::ObjectNumber}, {46, Src::Code}, {51, Src::ZoneUser}, {53, Src::ObjectName}};
constexpr uint16_t kType0500 = 0x0500;
constexpr size_t kLen0500 = 583;
// Bytes 49 to 52 are covered by no field and stay 0.
constexpr Field k0500[] = {{42, Src::ObjectNumber}, {46, Src::EventClass}, {48, Src::ObjectStatus},
                           {53, Src::ZoneUserLow},  {54, Src::Code},       {59, Src::ObjectName},
                           {315, Src::FullText}};
constexpr size_t k0500RadioBytes = 571;   // 8 bytes, zero for event 0x84
constexpr size_t k0500RadioNumber = 579;  // int32, zero for event 0x84
// A radio-system event without a matching "strelec" record.
constexpr uint16_t kType05FF = 0x05FF;
constexpr size_t kLen05FF = 310;
constexpr size_t k05FFNumber = 42;       // int32: the radio-system number
constexpr size_t k05FFName = 46;         // text: the object of that number, or "Объект не найден"
constexpr size_t k05FFRadioBytes = 302;  // 8 bytes as they came
constexpr size_t kRadioBytesWidth = 8;

// ---- event 0x8A ----
constexpr uint16_t kType0055 = 0x0055;
constexpr size_t kLen0055 = 319;
constexpr size_t k0055SourceKind = 42;
constexpr size_t k0055ObjectNumber = 43;
constexpr size_t k0055Address = 47;
constexpr size_t k0055ObjectName = 51;
constexpr size_t k0055SubType = 307;
constexpr size_t k0055Tail = 308;  // payload bytes 19 to 29
constexpr size_t k0055TailWidth = 11;

// ---- heat-meter readings (event channel), "st_" + the reading's date ----
// 42 int32 meter number, 46 the reading's body (64 bytes; 90 for 0xA071 and
// 0xA072).  Day readings go into "st_yyyymmdd", month readings into
// "st_yyyymm" with granularity 2.
constexpr uint16_t kTypeA001 = 0xA001, kTypeA002 = 0xA002;  // st31, st41
constexpr uint16_t kTypeA051 = 0xA051, kTypeA054 = 0xA054;  // st51, st54
constexpr uint16_t kTypeA071 = 0xA071, kTypeA072 = 0xA072;  // st71, st72

// ---- GPS track (event channel), "gps_" + the server's date ----
// 42 int32 tracker number, 46 position y, 50 position x, 54 the report's
// byte 20, 55 speed whole part, 56 speed fraction digits; the rest is 0.
constexpr uint16_t kType1000 = 0x1000;
constexpr size_t kLen1000 = 583;
constexpr size_t k1000BlockWidth = 15;

// ---- object-state records (channel 3) ----
constexpr uint16_t kType0008 = 0x0008;  // long-term guard window at event time
constexpr uint16_t kType001D = 0x001D;  // weekly schedule at event time
constexpr uint16_t kType0009 = 0x0009;  // long-term guard window, sweep
constexpr uint16_t kType001A = 0x001A;  // weekly schedule, sweep
constexpr uint16_t kType0021 = 0x0021;  // missed test deadline, sweep
constexpr size_t kLenState = 303;
constexpr size_t kStateTypeo = 42;   // 1 byte
constexpr size_t kStateNumber = 43;  // int32
constexpr size_t kStateName = 47;    // text

// Service mode ended (channel 3).
constexpr uint16_t kTypeF005 = 0xF005;
constexpr size_t kLenF005 = 815;
constexpr size_t kF005Before = 303;  // "obsls" before the first "@#"
constexpr size_t kF005After = 559;   // and after it

// ---- numbered link message (channel 3), "mes_" / "mvd_" ----
constexpr uint16_t kType9900 = 0x9900;
constexpr size_t kLen9900 = 1085;
constexpr size_t k9900Number = 42;      // 8 bytes, filled by the archive writer
constexpr size_t k9900ShiftA = 50;      // "ChPo", low byte
constexpr size_t k9900ShiftB = 51;      // "ChPo", low byte
constexpr size_t k9900Kind = 52;        // 1 relay of an alarm event, 2 a confirmation
constexpr size_t k9900AbsAbs = 53;      // int64
constexpr size_t k9900Name = 61;        // text
constexpr size_t k9900Org = 317;        // text: the card's "descorg"
constexpr size_t k9900Text = 573;       // text
constexpr size_t k9900City = 829;       // text: the card's "city"
constexpr uint8_t kMessageRelay = 1;
constexpr uint8_t kMessageConfirmation = 2;

}  // namespace server::event_records
