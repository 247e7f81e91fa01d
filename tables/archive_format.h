// Layouts of the event archive files, in one place for the writer (the
// archive thread), its lookups, the archive queries (server) and the day journal (desk).
//
// Archive trio (all in the archive folder, "PathSoob", put unchanged in front
// of every name): stem + ".fz8" index, ".fp8" records, ".fm8" string pool.
//
//   .fz8  header: granularity (1), uint16 year, then month, day, hour,
//         minute (1 byte each) as far as the granularity reaches;
//         then 7-byte index entries: 0xFF, uint16 record type,
//         int32 offset in .fp8 of the record's first (time) byte.
//   .fp8  records back to back: the time bytes finer than the granularity
//         (month, day, hour, minute, second), then the type's block.
//   .fm8  length byte + characters, back to back; a text field of a record
//         is the int32 offset of its length byte.
//
// Counter stores "n_abs.dat" (fire-service, "mes_") and "n_abs.dam"
// (police, "mvd_"): 12-byte records {int32 key, int64 value}, no header.
//
// Absolute index files: N div 100,000 in decimal plus ".dat" / ".dam";
// entry N mod 100,000 at byte (N mod 100,000) * 8:
// {int32 .fz8 offset of the message's index entry, uint16 year, month, day}.
//
// All integers little-endian, texts in code page 1251.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace archive {

// File extensions of a trio.
constexpr std::string_view kIndexExt = ".fz8";
constexpr std::string_view kRecordExt = ".fp8";
constexpr std::string_view kPoolExt = ".fm8";

// ArchiveGranularity: how many date fields the header holds and which time
// fields each record carries.  Other values: no date fields, no time bytes.
enum ArchiveGranularity : uint8_t {
    kYear = 1,
    kMonth = 2,
    kDay = 3,
    kHour = 4,
    kMinute = 5,
};

// Header: granularity byte, then the year (2) and one byte per further
// date field.  3 bytes at granularity 1 up to 7 at 5; 1 byte otherwise.
size_t HeaderSize(uint8_t granularity);
// Time bytes per record: 5 at granularity 1 down to 1 at 5; 0 otherwise.
size_t TimeByteCount(uint8_t granularity);

// ArchiveIndexEntry (7 bytes).
constexpr size_t kIndexEntrySize = 7;
constexpr uint8_t kIndexLead = 0xFF;         // offset 0
constexpr size_t kIndexEntryType = 1;        // uint16
constexpr size_t kIndexEntryOffset = 3;      // int32 offset in .fp8

// Longest text kept in the pool (its length byte).
constexpr size_t kMaxPoolText = 255;

// A record's date and time split into the fields the files keep
// (milliseconds are dropped).
struct ArchiveTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// False for a value that is not a calendar time of years 1 to 9999.
bool SplitArchiveTime(double when, ArchiveTime& out);

std::string IndexHeader(uint8_t granularity, const ArchiveTime& t);
std::string IndexEntry(uint16_t type, int32_t recordOffset);
std::string TimeBytes(uint8_t granularity, const ArchiveTime& t);
// Reads the time bytes of one record into the fields finer than the
// granularity (the others are left as they are); false when the reader
// runs out.
bool ReadTimeBytes(uint8_t granularity, platform::ByteReader& in, ArchiveTime& t);

// Field kinds of a record type's block.
enum class FieldKind : uint8_t {
    Byte,      // 1
    Int16,     // 2
    Int32,     // 4
    DateTime,  // 8, day count since 1899-12-30
    Code,      // 5, string[4]
    Text,      // 4, int32 offset in .fm8
    Raw,       // n raw bytes
};
struct RecordField {
    FieldKind kind;
    uint8_t width;
};
struct RecordLayout {
    uint16_t type;
    uint16_t size;  // block size in .fp8 (sum of the field widths)
    std::vector<RecordField> fields;
};

// The record types that the archives hold; nullptr for any other type.
const RecordLayout* FindRecordLayout(uint16_t type);
const std::vector<RecordLayout>& AllRecordLayouts();

// Numbered message, record type 0x9900 (35 bytes).
namespace numbered {
constexpr uint16_t kType = 0x9900;
constexpr size_t kSize = 35;
constexpr size_t kNumber = 0;       // int64 absolute number
constexpr size_t kPosterShift = 8;  // byte, hours of the posting server
constexpr size_t kOwnShift = 9;     // byte, this server's "ChPo"
constexpr size_t kKind = 10;        // byte, message kind
constexpr size_t kLow = 11;         // int32
constexpr size_t kHigh = 15;        // int32
constexpr size_t kName = 19;        // text
constexpr size_t kAgency = 23;      // text
constexpr size_t kText = 27;        // text
constexpr size_t kCity = 31;        // text
}  // namespace numbered

// Heat-meter readings looked up by the month-end and day-end requests.
constexpr size_t kHeatReadingSize = 68;  // first int32 is the meter key

// AbsNumberStore.
enum class AbsKind { Mes, Mvd };
constexpr std::string_view kMesStoreName = "n_abs.dat";
constexpr std::string_view kMvdStoreName = "n_abs.dam";
constexpr size_t kStoreRecordSize = 12;  // int32 key, int64 value
constexpr size_t kStoreValueOffset = 4;

// AbsIndexFile.
constexpr int64_t kAbsIndexPerFile = 100000;
constexpr size_t kAbsIndexEntrySize = 8;  // int32 .fz8 offset, uint16 year, month, day
constexpr std::string_view kMesIndexExt = ".dat";
constexpr std::string_view kMvdIndexExt = ".dam";

std::string_view StoreName(AbsKind kind);
std::string_view AbsIndexExt(AbsKind kind);
// Name of the index file that holds number n (n >= 0): "1.dam" for 123456.
std::string AbsIndexFileName(AbsKind kind, int64_t n);
constexpr int64_t AbsIndexPosition(int64_t n) {
    return (n % kAbsIndexPerFile) * static_cast<int64_t>(kAbsIndexEntrySize);
}
std::string AbsIndexEntry(int32_t indexOffset, const ArchiveTime& day);

// Stem rules.  A stem names files in the archive folder, so it may hold no
// separator, drive, NUL or control character and must not be "." or "..".
bool IsSafeStem(std::string_view stem);
// The day archives of the link lists that a desk may ask increments of:
// "mvd_" or "mes_" followed by eight digits.
bool IsJournalStem(std::string_view stem);

// folder + stem + extension, as the settings write it (Windows form).
std::string ArchiveFile(std::string_view folder, std::string_view stem, std::string_view ext);

}  // namespace archive
