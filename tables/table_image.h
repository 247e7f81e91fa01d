// Writers of the column and whole-base blocks of table_image_format.h:
// one field's ColumnImage, the head and template trailer of a TableImage,
// and the head of a BaseFileImage.  The database thread assembles its
// answers from these; the client table reads the same blocks.
//
// Blank values: a column written with ColumnValues::Blank keeps its
// descriptor and its length, and every value is empty (texts length 0 and
// zeros, numbers 0, a varstring's place -1 with an empty text store, a
// reference list with no entries), for readers that take columns by
// position and count but must not learn the values.
//
// Threads: the table's own thread (the writers only read the table).
#pragma once

#include <cstdint>
#include <string>

#include "tables/gfbase.h"
#include "tables/table_image_format.h"

namespace tables {

enum class ColumnValues { Stored, Blank };

// Bytes the ColumnImage of f will take for a base with `count` reached
// records and `totalCount` stored ones.
size_t ColumnImageSize(const FieldGFB& f, int32_t count, int32_t totalCount, ColumnValues values);
// Appends the ColumnImage of f; values follow the descriptor only when
// count is at least 1, one per stored record.  The buffer grows once for
// the block (reference-list entries aside).
void AppendColumnImage(std::string& out, const FieldGFB& f, int32_t count, int32_t totalCount,
                       ColumnValues values);

// The 26-byte head of a TableImage with `fields` columns and the flag byte.
void AppendTableImageHead(std::string& out, const TGFBaseS& t, int32_t fields, uint8_t flag);
// "Name" and "Desc" as length-prefixed texts, then the 16 template slots.
void AppendTemplateTrailer(std::string& out, const TGFBaseS& t);
// The 16 template slots alone.
void AppendTemplateSlots(std::string& out, const TGFBaseS& t);
// The BaseFileImage up to its columns: magic, version, name, counts, type,
// "Name" and "Desc" as String[255], the slots, the column count and the
// type again.
void AppendBaseFileHead(std::string& out, const TGFBaseS& t, int32_t fields);

}  // namespace tables
