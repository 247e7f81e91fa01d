// The value codec of record images: how one field value is laid out in a
// RecordImage (sent to subscribed workstations) and in a MaskedRecordImage
// (sent between linked servers).  The server table writes both and reads
// masked images; the client table reads RecordImages with the same code.
//
// Layouts by type (Size and ArrayLength are the field's):
//   1, 10, 12, 14, 19, 21   int32                 2       Size bytes: length, text
//   3, 18                   1 byte                4       1 byte, 0 or 1
//   5                       uint16                6       single
//   7, 9                    double                8, 25   uint32
//   11, 22                  Size bytes            13, 20  int64
//   15                      uint16 code, then ArrayLength bytes: the code's
//                           text (length byte, characters; zero when none)
//   16                      the code byte, then the text as for 15
//   23                      Size items of ArrayLength bytes (length, text)
//   24 in a RecordImage     int32 heap length, int32 offset (-1: none), then,
//                           when the heap is not empty and the offset is not
//                           -1, the text as a length byte and characters
//   24 in a masked image    the text as a length byte and characters
//   other codes             no value bytes
// Heads: see table_format.h (RecordImage 17 bytes, masked 18 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "tables/field.h"

namespace tables {
class TGFBaseS;
}

namespace tables::image {

enum class Kind { Record, Masked };

// One value as read from an image.
struct Value {
    int64_t integer = 0;   // 1, 3, 4, 5, 8, 10, 12, 13, 14, 18, 19, 20, 21, 25
    double real = 0;       // 6 (a single), 7, 9
    std::string text;      // 2, the text of 15/16, 24
    std::string bytes;     // 11, 22 (Size bytes)
    std::vector<std::string> items;  // 23 (Size items)
    uint32_t code = 0;     // 15, 16
    int32_t heapLength = 0;           // 24 in a RecordImage
    int32_t heapOffset = -1;          // 24 in a RecordImage
    bool hasText = false;             // 24 in a RecordImage: the text followed
};

// Appends the value of record index i (0-based) of f.
void WriteValue(platform::ByteWriter& w, const FieldGFB& f, size_t i, Kind kind);
// Reads one value laid out for a field of that type and widths.  False
// (nothing consumed) when the value runs past the image.
bool ReadValue(platform::ByteReader& r, uint8_t type, int32_t size, int32_t arrayLength, Kind kind,
               Value& out);

// A RecordImage of table t without the entry of the field named `name`
// (lower case).  Entries are walked by the table's own field widths; an
// entry that cannot be read ends the result there, so nothing past it is
// passed on.  True when anything was left out.  `out` must not hold
// the bytes `image` views.
bool WithoutEntry(const TGFBaseS& t, std::string_view image, std::string_view name, std::string& out);

// The 16-byte field name of an entry (String[15], zero after the name).
void WriteName(platform::ByteWriter& w, const std::string& name);
// The 9-byte table name of a head (String[8], zero after the name).
void WriteTableName(platform::ByteWriter& w, const std::string& name);

}  // namespace tables::image
