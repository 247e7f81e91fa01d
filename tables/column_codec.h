// One element of a column in its file layout: encoding a record's value
// into the bytes of the ".ffb" element and decoding such bytes back into
// the in-memory column.  Lengths read from files are clamped to the
// element (a string's length byte to Size - 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tables/field.h"

namespace tables {

// Bytes of the element of record index i (0-based), ElementBytes() long.
std::string EncodeElement(const FieldGFB& f, size_t i);
// Stores the element at p (ElementBytes() bytes) into record index i.
void DecodeElement(FieldGFB& f, size_t i, const uint8_t* p);
// Appends the elements of records 0..n-1 in the column-file layout (n
// times ElementBytes() bytes); records the column lacks give zero elements.
void AppendElements(std::string& out, const FieldGFB& f, size_t n);
// Number of entries the field's per-record column holds.
size_t ColumnLength(const FieldGFB& f);
// A text in a fixed element of `width` bytes: a length byte, at most
// width - 1 characters (and 255), zero filler.
void PutFixedText(std::string& out, const std::string& s, size_t width);

}  // namespace tables
