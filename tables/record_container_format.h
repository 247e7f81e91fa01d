// Layout of a serialised typed record container (TGFDataS), shared by the
// writer and the reader.  The same bytes are the payload of most messages
// of both programs and the content of a saved container file.  All integers
// are little-endian; texts are code page 1251.
//
//   header (24 bytes)
//     0   int32   Reserved1
//     4   int32   Reserved2
//     8   double  Stamp (calendar time of the save)
//     16  int32   Reserved3
//     20  int32   GroupCount
//   GroupCount group blocks:
//     int32   Id
//     int32   NextNumber
//     byte n, n characters   Name (n <= 255)
//     int32   ParamCount
//     ParamCount parameter entries of 29 bytes:
//       int32 Id, 16 bytes Name (string[15]), byte ParamType, int32 Size,
//       int32 Reserved
//     int32   R, the number of records
//     R record entries: int32 length L, then L bytes of values
//
// A record holds one value per parameter, back to back in parameter order,
// each in the width of its type (ValueWidth below); a varstring value is a
// length byte and that many characters, so offsets vary per record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tables/field_types.h"

namespace gfdata {

// Header.
constexpr size_t kHeaderSize = 24;
constexpr size_t kReserved1Offset = 0;
constexpr size_t kReserved2Offset = 4;
constexpr size_t kStampOffset = 8;
constexpr size_t kReserved3Offset = 16;
constexpr size_t kGroupCountOffset = 20;

// Group block: Id (4), NextNumber (4), name length byte (1), ParamCount (4),
// R (4) are present even for an empty group.
constexpr size_t kMinGroupBlockSize = 4 + 4 + 1 + 4 + 4;
constexpr size_t kMaxGroupName = 255;

// Parameter entry.
constexpr size_t kParamEntrySize = 29;
constexpr size_t kParamNameSize = 16;  // string[15]: length byte + 15 characters
constexpr size_t kMaxParamName = 15;

// Record entry: int32 length, then the bytes.
constexpr size_t kRecordLengthSize = 4;

// Largest arraybyte Size: a container travels as one message, and no
// message is larger (the framing's default cap, 64 MiB).
constexpr int32_t kMaxArrayByteSize = 64 * 1024 * 1024;

// Group and parameter ids are numbered upwards from 1; a loaded id must
// leave room for the next.
constexpr int32_t kMaxId = 2147483646;

// Varstring value: length byte then at most 255 characters.
constexpr size_t kMaxVarString = 255;

// Record arguments of the accessors.
constexpr int32_t kAppendRecord = -1;   // append a zero-filled record first
constexpr int32_t kCurrentRecord = -2;  // the group's CurrentRecord

// The automatic first parameter of every group: the record counter.
constexpr char kCounterName[] = "dn_abs";

// Width of a value of a fixed-width type inside a record; 0 for arraybyte
// (its width is the parameter's Size), varstring (1 + its length byte) and
// for codes that never occur in a container.
constexpr int32_t FixedWidth(uint8_t type) {
    switch (static_cast<FieldType>(type)) {
        case FieldType::Byte:
        case FieldType::Boolean: return 1;
        case FieldType::Word: return 2;
        case FieldType::Integer:
        case FieldType::Float:
        case FieldType::Cardinal:
        case FieldType::DateTimes: return 4;
        case FieldType::Double:
        case FieldType::DateTime:
        case FieldType::Int64: return 8;
        default: return 0;
    }
}

// True for the twelve type codes a container uses.
constexpr bool IsContainerType(uint8_t type) {
    return FixedWidth(type) > 0 || type == FieldTypeCode(FieldType::ArrayByte) ||
           type == FieldTypeCode(FieldType::VarString);
}

}  // namespace gfdata
