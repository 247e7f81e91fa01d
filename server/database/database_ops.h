// Codes and packet layouts of the DataBase thread.
//
// Every packet sent to the thread begins with the DataBaseOp word: byte 0
// the code (a request code in a mailbox request, an event code in a ring
// event), byte 1 the sender's channel (0x02 workstations, 0x00 forwarded
// device messages and the one-shot port, 0x07 the time thread's ticks).
// Senders write both as one little-endian word; dispatch reads byte 0 only.
// Events that concern one client carry its int32 connection id at bytes 2-5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace server {

// Byte 0 of a mailbox request.
enum DataBaseRequestCode : uint8_t {
    kRequestStatistics = 0x0E,
    kRequestCostStatistics = 0x88,
    kRequestCreateBase = 0xA0,
    kRequestListBases = 0xA1,
    kRequestColumns = 0xA2,
    kRequestAddField = 0xA3,
    kRequestDeleteField = 0xA4,
    kRequestAddRecord = 0xA5,
    kRequestEditRecord = 0xA6,
    kRequestDeleteRecord = 0xA7,
    kRequestSelectedColumns = 0xA8,
    kRequestOperatorColumns = 0xA9,
    kRequestTableImage = 0xAA,
    kRequestTemplateSettings = 0xAB,
    kRequestNotServed = 0xAE,  // sent by a workstation command, never answered
    kRequestEditDictionary = 0xAF,
    kRequestBaseImage = 0xB3,
    kRequestFieldToVarString = 0xB4,
    kRequestCreateTemplate = 0xB6,
    kRequestMesListMaps = 0xB7,
    kRequestSubscribe = 0xF2,
    kRequestLogin = 0xF6,
};

// Byte 0 of a ring event.
enum DataBaseEventCode : uint8_t {
    kEventMvdConfirm = 0x32,
    kEventMvdFullList = 0x33,  // a peer's full police list, posted by the link port
    kEventMvdDelete = 0x35,
    kEventStrelecCommand = 0x37,
    kEventAlarm = 0x80,
    kEventTeploSt31 = 0x81,
    kEventTeploVersion = 0x82,
    kEventTeploSt51 = 0x83,
    kEventAlarmCoded = 0x84,
    kEventGpsReport = 0x85,
    kEventTeploSt71 = 0x89,
    kEventDeviceMessage = 0x8A,
    kEventStrelec = 0x8B,
    kEventBaseSettings = 0xB2,
    kEventCopyObject = 0xB5,
    kEventMesPrune = 0xE2,
    kEventLinkRecords = 0xE3,
    kEventMesDelete = 0xE4,
    kEventMesClear = 0xE7,
    kEventMesConfirmByNumber = 0xE8,
    kEventMesConfirm = 0xEC,
    kEventMvdClear = 0xED,
    kEventMvdConfirmByNumber = 0xEE,  // posted by a workstation command, taken and dropped
    kEventClientGone = 0xF3,
    kEventServiceModeSweep = 0xF8,
    kEventAddFile = 0xF9,
    kEventDeleteFile = 0xFA,
    kEventGpsPosition = 0xFC,
    kEventGpsStatus = 0xFE,
    kEventGpsTimeoutSweep = 0xFF,
};

// The DataBaseOp word of a code from a channel.
constexpr uint16_t DataBaseOpWord(uint8_t code, uint8_t channel) {
    return static_cast<uint16_t>(code | (channel << 8));
}

// Kinds given with a ring event; stored and never read.
constexpr int32_t kEventKindPlain = 0;
constexpr int32_t kEventKindGpsFollowUp = 5;
constexpr int32_t kEventKindTimeTick = 7;

// Event packets of this size or more carry a client connection id at 2..5.
constexpr size_t kEventClientIdEnd = 6;

// Main-ring reports of the start-up, posted with kind 3.
constexpr int32_t kMainRingKind = 3;
constexpr uint16_t kMainRingAllLoaded = 0x0300;   // operation 0, channel 3
constexpr uint16_t kMainRingBaseOpened = 0x0301;  // operation 1, channel 3

constexpr uint16_t kMainRingBaseRemoved = 0x0307;    // operation 7: String[8] name
constexpr uint16_t kMainRingDictionaryEdit = 0x0309; // operation 9: name, ids, change block
constexpr uint16_t kMainRingTableImage = 0x030B;     // operation 11: ids, TableImage
constexpr uint16_t kMainRingBaseSize = 0x0311;       // operation 17: name, records, size, 4 zeros

// Base opened: word, name as String[8], int32 records, int32 data size,
// int32 load milliseconds.
constexpr size_t kBaseOpenedReportSize = 23;
// All bases loaded: word, int32 declared, int32 opened.
constexpr size_t kAllLoadedReportSize = 10;

// Longest base name (the stem of its description file).
constexpr size_t kBaseNameMax = 8;

// Sizes of the thread's queues.
constexpr int kDataBaseMailboxSlots = 1000;
constexpr size_t kDataBaseRingEntries = 4000;

// The event-class table and the template registry have this many entries.
constexpr size_t kRegistryEntries = 65536;

}  // namespace server
