// Field type codes shared by the record tables (server and desk) and the
// typed record container.  One byte on disk and on the wire; code 17 is not
// used, 0 stands for an unknown type word.
#pragma once

#include <cstdint>

enum class FieldType : uint8_t {
    None = 0,
    Integer = 1,
    String = 2,
    Byte = 3,
    Boolean = 4,
    Word = 5,
    Float = 6,
    Double = 7,
    Cardinal = 8,
    DateTime = 9,
    Memo = 10,
    ArrayByte = 11,
    File = 12,
    Int64 = 13,
    Desc = 14,
    WordSpr = 15,
    ByteSpr = 16,
    Char = 18,
    AutoInc = 19,
    AutoInc64 = 20,
    Color = 21,
    ArrayBoolean = 22,
    ArrayString = 23,
    VarString = 24,
    DateTimes = 25,
};

constexpr uint8_t FieldTypeCode(FieldType t) { return static_cast<uint8_t>(t); }
