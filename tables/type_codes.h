// The field type codes as plain bytes, for code that switches on a field's
// FieldType member (whose name hides the enum inside the classes).
#pragma once

#include <cstdint>

#include "tables/field_types.h"

namespace tables::tc {

constexpr uint8_t None = FieldTypeCode(::FieldType::None);
constexpr uint8_t Integer = FieldTypeCode(::FieldType::Integer);
constexpr uint8_t String = FieldTypeCode(::FieldType::String);
constexpr uint8_t Byte = FieldTypeCode(::FieldType::Byte);
constexpr uint8_t Boolean = FieldTypeCode(::FieldType::Boolean);
constexpr uint8_t Word = FieldTypeCode(::FieldType::Word);
constexpr uint8_t Float = FieldTypeCode(::FieldType::Float);
constexpr uint8_t Double = FieldTypeCode(::FieldType::Double);
constexpr uint8_t Cardinal = FieldTypeCode(::FieldType::Cardinal);
constexpr uint8_t DateTime = FieldTypeCode(::FieldType::DateTime);
constexpr uint8_t Memo = FieldTypeCode(::FieldType::Memo);
constexpr uint8_t ArrayByte = FieldTypeCode(::FieldType::ArrayByte);
constexpr uint8_t File = FieldTypeCode(::FieldType::File);
constexpr uint8_t Int64 = FieldTypeCode(::FieldType::Int64);
constexpr uint8_t Desc = FieldTypeCode(::FieldType::Desc);
constexpr uint8_t WordSpr = FieldTypeCode(::FieldType::WordSpr);
constexpr uint8_t ByteSpr = FieldTypeCode(::FieldType::ByteSpr);
constexpr uint8_t Char = FieldTypeCode(::FieldType::Char);
constexpr uint8_t AutoInc = FieldTypeCode(::FieldType::AutoInc);
constexpr uint8_t AutoInc64 = FieldTypeCode(::FieldType::AutoInc64);
constexpr uint8_t Color = FieldTypeCode(::FieldType::Color);
constexpr uint8_t ArrayBoolean = FieldTypeCode(::FieldType::ArrayBoolean);
constexpr uint8_t ArrayString = FieldTypeCode(::FieldType::ArrayString);
constexpr uint8_t VarString = FieldTypeCode(::FieldType::VarString);
constexpr uint8_t DateTimes = FieldTypeCode(::FieldType::DateTimes);

// Types whose value is one int32 in IntValues.
constexpr bool IsInt32Kind(uint8_t t) {
    return t == Integer || t == Memo || t == File || t == Desc || t == AutoInc || t == Color;
}
constexpr bool IsRefList(uint8_t t) { return t == WordSpr || t == ByteSpr; }

}  // namespace tables::tc

namespace tables::tc {

// The width of a type whose size does not come from its argument; 0 for
// the types that take one (string, arraybyte, arrayboolean, arraystring)
// and for codes that are not field types.
constexpr int32_t FixedSizeOf(uint8_t t) {
    switch (t) {
    case Integer: case Memo: case File: case Desc: case AutoInc: case Color:
    case Float: case Cardinal: case DateTimes: case VarString:
        return 4;
    case Byte: case Boolean: case ByteSpr: case Char:
        return 1;
    case Word: case WordSpr:
        return 2;
    case Double: case DateTime: case Int64: case AutoInc64:
        return 8;
    default:
        return 0;
    }
}

}  // namespace tables::tc
