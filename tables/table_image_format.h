// Layouts of the column and whole-base blocks that the server's database
// thread writes and the desk's client table reads: ColumnImage (one field's
// descriptor and values), TableImage (a whole base), the head of the column
// answers, and BaseFileImage (a whole base as a ".kof" template file holds
// it).  Every number is little-endian, every text code page 1251.  The
// descriptor is Stru_FieldDesc of table_format.h (33 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/table_format.h"

namespace tables::format {

// ---- ColumnImage: the descriptor, then, only when the base's Count is at
// least 1, one value per stored record (TotalCount of them, storage order,
// removed records included), then what the type appends after the values.
//   1, 19, 21          int32                 2         Size bytes: length, text
//   3, 4               1 byte (4: 0 or 1)    5         uint16
//   6                  single                7, 9      double
//   8, 25              uint32                11, 22    Size bytes
//   13, 20             int64                 23        Size texts of ArrayLength bytes
//   15                 uint16 code; after the values int32 E, then E entries:
//                      uint32 code, the text in ArrayLength bytes
//   16                 the code byte; after the values int32 E, then E entries:
//                      uint16 code, the text in ArrayLength bytes
//   24                 int32 place in the text store (-1: none); after the
//                      values int32 H and the store's H bytes
//   10, 12, 14, 18     no values: the block is the descriptor alone
// A record's value has the width of its column-file element.
constexpr size_t kColumnImageDesc = 0;     // Stru_FieldDesc
constexpr size_t kColumnImageValues = kFieldDescSize;
constexpr size_t kWordSprImageCode = 4;    // code width of a wordspr list entry
constexpr size_t kByteSprImageCode = 2;    // code width of a bytespr list entry

// ---- TableImage: head of 26 bytes, the columns of fields 1..F in order,
// then, for a template base only, the template trailer ----
constexpr size_t kTableImageName = 0;      // String[8]
constexpr size_t kTableImageCount = 9;     // int32 Count
constexpr size_t kTableImageFields = 13;   // int32 F
constexpr size_t kTableImageType = 17;     // int32 "Type"
constexpr size_t kTableImageIType = 21;    // int32 "IType"
constexpr size_t kTableImageFlag = 25;     // byte: 0, or the subscription flag
constexpr size_t kTableImageHeadSize = 26;
constexpr int32_t kTemplateBaseType = 2;
// Template trailer: "Name" and "Desc" as a length byte and characters, then
// the 16 template slots in order, each: "go" (1 byte), "nn" String[4],
// "ni" String[4], "namen" as a length byte and characters.
constexpr size_t kSlotCodeMax = 4;         // "nn" and "ni": String[4]
constexpr size_t kSlotCodeBytes = 5;

// ---- column answers (the catalogue's columns, selected columns): name,
// record count, a count, then the blocks ----
constexpr size_t kColumnsAnswerName = 0;   // String[8]
constexpr size_t kColumnsAnswerCount = 9;  // int32 record count
constexpr size_t kColumnsAnswerColumns = 13;  // int32 columns that follow
constexpr size_t kColumnsAnswerHeadSize = 17;

// ---- catalogue entry: name, int32 F, F descriptors (no values) ----
constexpr size_t kCatalogueEntryHead = 13;

// ---- BaseFileImage ----
constexpr uint8_t kBaseFileMagic[4] = {0xFF, 0xEE, 0xEE, 0xFF};
constexpr int32_t kBaseFileVersion = 1;
constexpr size_t kBaseFileMagicAt = 0;     // 4 bytes
constexpr size_t kBaseFileVersionAt = 4;   // int32
constexpr size_t kBaseFileName = 8;        // String[8]
constexpr size_t kBaseFileCount = 17;      // int32 record count
constexpr size_t kBaseFileNAbsCount = 21;  // int32 next absolute number
constexpr size_t kBaseFileType = 25;       // int32 "Type"
constexpr size_t kBaseFileIType = 29;      // int32 "IType"
constexpr size_t kBaseFileTitle = 33;      // "Name" as String[255]
constexpr size_t kBaseFileDesc = 289;      // "Desc" as String[255]
constexpr size_t kBaseFileSlots = 545;     // the 16 slots as in the trailer
constexpr size_t kBaseFileTextMax = 255;
// After the slots: int32 C (columns), int32 "Type" again, then C
// ColumnImages of fields 1..C.

}  // namespace tables::format
