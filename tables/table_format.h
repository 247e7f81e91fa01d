// Layouts of the record table's files and wire blocks, in one place so that
// the writers and readers can be checked against each other.  Every number
// is little-endian, every text code page 1251.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tables::format {

// ---- files of a base (P = data path, T = table name) ----
// P + T + ".gfb"   description (ini); sections below
// P + T + "\"      the base folder, one set of files per field:
//   name + ".ffb"  the column: TotalCount elements of the field's width
//   name + ".ffs"  reference list of a wordspr/bytespr field
//   name + ".ffv"  text heap of a varstring field
//   name + ".bak", ".sba"  the ".ffb" and ".ffs" of the last removed field
constexpr const char kDescExt[] = ".gfb";
constexpr const char kColumnExt[] = ".ffb";
constexpr const char kListExt[] = ".ffs";
constexpr const char kHeapExt[] = ".ffv";
constexpr const char kColumnBackupExt[] = ".bak";
constexpr const char kListBackupExt[] = ".sba";

constexpr const char kSecMain[] = "Main";
constexpr const char kKeyCountRecord[] = "CountRecord";
constexpr const char kKeyNAbsCount[] = "N_AbsCount";
constexpr const char kKeyType[] = "Type";
constexpr const char kKeyIType[] = "IType";
constexpr const char kKeyName[] = "Name";
constexpr const char kKeyDesc[] = "Desc";
constexpr const char kSecLink[] = "Link";
constexpr const char kSecFields[] = "Fields";
constexpr const char kLinkManyTag[] = "#1:M";  // link kind 0, one to many
constexpr const char kLinkOneTag[] = "#1:1";   // link kind 1, one to one
constexpr int kFaultCount = 16;                 // sections "N1".."N16"
// Default bound of the column memory of one base (TGFBaseS::MaxBaseBytes).
constexpr int64_t kDefaultMaxBaseBytes = int64_t{4} << 30;  // 4 GiB
// "n_abs" numbers run from 1 up; the highest int32 is never given, so a
// "N_AbsCount" there means that no number is left.
constexpr int32_t kNoNAbsLeft = 2147483647;

// Reference list ".ffs": entries back to back, entry k at
// k * (code width + ArrayLength): the code, then ArrayLength bytes holding a
// length byte and at most ArrayLength - 1 characters.
constexpr int kWordSprCodeBytes = 2;
constexpr int kByteSprCodeBytes = 1;
constexpr size_t kWordSprUsage = 65536;  // usage counters of a wordspr list
constexpr size_t kByteSprUsage = 256;

// Text heap ".ffv": first byte 0 (the empty text at offset 0), then texts,
// each a length byte and its characters.  A record's element is the offset
// of its text's length byte; -1 = no text.
constexpr int32_t kNoHeapText = -1;

// ---- Stru_FieldDesc, 33 bytes ----
constexpr size_t kFieldDescSize = 33;
constexpr size_t kFieldDescNumber = 0;       // int32
constexpr size_t kFieldDescName = 4;         // String[15], 16 bytes
constexpr size_t kFieldDescType = 20;        // byte
constexpr size_t kFieldDescSizeAt = 21;      // int32 Size
constexpr size_t kFieldDescArrayLen = 25;    // int32 ArrayLength
constexpr size_t kFieldDescReserved = 29;    // 4 bytes, written as zero
constexpr size_t kFieldNameMax = 15;         // String[15]
constexpr size_t kFieldNameBytes = 16;
constexpr size_t kTableNameMax = 8;          // String[8]
constexpr size_t kTableNameBytes = 9;

// ---- RecordImage: head of 17 bytes, then per changed field the name
// (16 bytes) and the value ----
constexpr size_t kImageTableName = 0;   // String[8]
constexpr size_t kImageRecordIndex = 9; // int32, 0-based physical index
constexpr size_t kImageRecordCount = 13;// int32, TotalCount
constexpr size_t kImageHeadSize = 17;

// ---- MaskedRecordImage: name, 8 zero bytes, field count, then entries ----
constexpr size_t kMaskedZeros = 9;      // 8 bytes of zero
constexpr size_t kMaskedCount = 17;     // byte: entries that follow
constexpr size_t kMaskedHeadSize = 18;

// ---- ChangedMask: field i (0-based) is bit i % 8 of byte i / 8 ----
constexpr size_t kChangedMaskSize = 20;
constexpr size_t kMaskFields = kChangedMaskSize * 8;  // first 160 fields
constexpr int kSystemFieldCount = 6;  // n_abs, p_d, crc, r_dt, dost, user

// ---- edit journal: JournalFolder + yyyymmdd + ".ldb", CP1251, CR LF ----
constexpr const char kJournalExt[] = ".ldb";

}  // namespace tables::format
