// Layouts of what other threads hand the archive thread: ring packets
// (records to archive, fetches) and mailbox requests with their answers.
//
// Ring packet: byte 0 SoobRecordKind, byte 1 the poster's channel (not
// examined), then the kind's own bytes.
//   'p' typed record: 2 string[30] stem, 33 granularity, 34 date-time,
//       42 uint16 record type, 44 the type's block.
//   's' structure record: from 2 the poster's structure, which begins with
//       the same 42 bytes (stem, granularity, date-time, type); the
//       writers' source offsets count from the structure's first byte.
//
// Mailbox request: byte 0 SoobRequestCode, byte 1 a channel (not examined).
//   14  statistics; answer 32 bytes: int64 busy ms, int64 pass count,
//       int32 slots in use, int32 free slots, int32 ring read index,
//       int32 ring write index.
//   113 journal increment: 2 string[30] stem, 33/37/41 int32 sizes the asker
//       holds of .fm8, .fp8, .fz8.  Answer: 55-byte head (string[30] stem,
//       then int32 offset and int32 length for .fm8, .fp8, .fz8), then the
//       pieces in that order.
//   114 month end: 2 int32 meter key, 6 int32 month, 10 int32 year.
//   117 day end: 2 int32 meter key, 6 date-time.
//       Answer of both: empty, or 66 bytes: uint16 record type, then bytes
//       4 to 67 of the 68-byte reading.
#pragma once

#include <cstddef>
#include <cstdint>

namespace server::soob {

// SoobRecordKind, byte 0 of a ring packet.
enum SoobRecordKind : uint8_t {
    kTypedRecord = 'p',
    kStructRecord = 's',
    kGpsTrack = 't',
    kMesFetch = 'v',
    kMvdFetch = 'w',
};

// SoobRequestCode, byte 0 of a mailbox request.
enum SoobRequestCode : uint8_t {
    kStatistics = 14,
    kJournalIncrement = 113,
    kMonthEnd = 114,
    kDayEnd = 117,
};

constexpr size_t kStemMax = 30;  // string[30]: 31 bytes

// Typed packet ('p'), offsets from the packet's first byte.
namespace typed {
constexpr size_t kStem = 2;
constexpr size_t kGranularity = 33;
constexpr size_t kWhen = 34;
constexpr size_t kType = 42;
constexpr size_t kBlock = 44;
}  // namespace typed

// Structure packet ('s'): the structure starts at packet offset 2; offsets
// below count from the structure's first byte.
namespace structure {
constexpr size_t kStart = 2;
constexpr size_t kStem = 0;
constexpr size_t kGranularity = 31;
constexpr size_t kWhen = 32;
constexpr size_t kType = 40;
constexpr size_t kHeadSize = 42;
}  // namespace structure

// A text source of a packet: string[255], a length byte and 255 bytes.
constexpr size_t kTextSource = 256;

// Statistics (14).
constexpr size_t kStatisticsAnswerSize = 32;

// Journal increment (113).
namespace increment {
constexpr size_t kStem = 2;
constexpr size_t kPoolHeld = 33;
constexpr size_t kRecordsHeld = 37;
constexpr size_t kIndexHeld = 41;
constexpr size_t kRequestSize = 45;
constexpr size_t kHeadSize = 55;
// Offset and length of a file that does not exist or could not be read.
constexpr int32_t kMissing = -2;
// Offset and length when the asker holds exactly what the server has.
constexpr int32_t kUnchanged = -1;
}  // namespace increment

// Month-end (114) and day-end (117) lookups.
namespace lookup {
constexpr size_t kKey = 2;
constexpr size_t kMonth = 6;
constexpr size_t kYear = 10;
constexpr size_t kDay = 6;  // date-time
constexpr size_t kRequestSize = 14;
constexpr size_t kAnswerSize = 66;
}  // namespace lookup

// Block size of a typed packet ('p') of the type, 0 when the type is not
// archived from typed packets.
size_t TypedBlockSize(uint16_t type);
// Bytes of a structure ('s', from the structure's first byte) that the
// writer takes for the type, 0 when the type is not archived from
// structures; for 0x0200 without its closing short string.
size_t StructureSize(uint16_t type);

}  // namespace server::soob
