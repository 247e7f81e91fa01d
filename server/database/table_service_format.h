// Layouts of the table-service requests and events of the DataBase thread
// and of the reports it posts for them to the main window (kind 3).
// Request and event packets begin with the DataBaseOp word (database_ops.h);
// base names are String[8] (9 bytes), field names String[15] (16 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace server::table_service {

// ---- requests 0xA2 (columns) and 0xAA (table image) ----
constexpr size_t kImageRequestConnection = 2;  // int32 connection id
constexpr size_t kImageRequestName = 6;        // String[8]
constexpr size_t kImageRequestFlag = 15;       // byte: 1 = also subscribe
constexpr size_t kImageRequestMin = 15;        // without the flag: no subscription
constexpr uint8_t kSubscribeFlag = 1;

// ---- requests 0xA8 (selected columns), 0xA9 (operator's columns), 0xB3 ----
constexpr size_t kNamedRequestName = 2;        // String[8]
constexpr size_t kNamedRequestMin = 11;
constexpr size_t kSelectedNamesAt = 11;        // then String[15] names, 16 bytes each
constexpr size_t kOperatorKindBytes = 2;       // 0xA9: uint16 client kind, the last two bytes
constexpr uint16_t kDutyOperatorKind = 1;
// "ini\oper.ini": section [base name], keys "Field1", "Field2", ... until
// the first missing one.
constexpr const char kOperatorIni[] = "ini\\oper.ini";
constexpr const char kOperatorKey[] = "Field";
constexpr const char kOperatorEnd[] = "$no$";

// ---- request 0xF2 (subscribe) ----
constexpr size_t kSubscribeName = 2;           // String[8]
constexpr size_t kSubscribeConnection = 11;    // int32
constexpr size_t kSubscribeSize = 15;

// ---- event 0xF3 (client gone): int32 connection id at 2 ----
constexpr size_t kClientGoneConnection = 2;
constexpr size_t kClientGoneSize = 6;

// ---- event 0xB2 (template slot) ----
constexpr size_t kSlotEventName = 2;           // String[8]
constexpr size_t kSlotEventNumber = 11;        // byte, 1..16
constexpr size_t kSlotEventGo = 12;            // byte
constexpr size_t kSlotEventNn = 13;            // String[4]
constexpr size_t kSlotEventNi = 18;            // String[4]
constexpr size_t kSlotEventNamen = 23;         // String[255]
constexpr size_t kSlotEventSize = 279;
constexpr size_t kSlotEventForwarded = 2;      // bytes 2..278 go to the subscribers

// ---- answer of 0x0E (statistics), 32 bytes ----
constexpr size_t kStatisticsSize = 32;

// ---- reports to the main window ----
constexpr uint16_t kReportBaseRequested = 0x0302;  // word, String[8]: 11 bytes
constexpr size_t kReportBaseRequestedSize = 11;
constexpr uint16_t kReportSubscribers = 0x0303;    // word, String[8], int32 count, 4 zeros: 19 bytes
constexpr size_t kReportSubscribersSize = 19;
// word, String[8], int32 N, N int32 connection ids, then the payload.
constexpr uint16_t kReportRecordChanged = 0x0305;  // payload: the RecordImage
constexpr uint16_t kReportTemplateSlot = 0x030A;   // payload: event 0xB2 from byte 2
constexpr size_t kReportIdsCount = 11;
constexpr size_t kReportIds = 15;

}  // namespace server::table_service
