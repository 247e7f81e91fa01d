/*
 * Appends a table's columns and heads to a byte string in layouts that readers walk by fixed
 * offsets and widths. A column block is the descriptor, then one element per stored record, then a
 * list or text store for the types that have one. ColumnImageSize and AppendColumnImage share the
 * same helpers and the same test for a bare descriptor, so the reserved size follows the written
 * layout; a layout change has to reach both.
 */
#include "tables/table_image.h"

#include "platform/bytes.h"
#include "tables/column_codec.h"
#include "tables/record_image.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// The types refused here write a bare descriptor, with no elements and no tail, whatever the
// record count.
bool HasValues(uint8_t type) {
    return type != tc::Memo && type != tc::File && type != tc::Desc && type != tc::Char;
}

size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// Bytes after the values: the reference list or the text store.
size_t TailSize(const FieldGFB& f, ColumnValues values) {
    // The leading 4 is the int32 entry count or store length, which a blank column carries too. A
    // wordspr list of 3 entries with ArrayLength 21 takes 4 + 3 * (4 + 21) = 79 bytes when stored
    // and 4 when blank.
    const bool blank = values == ColumnValues::Blank;
    switch (f.FieldType) {
    case tc::WordSpr:
        return 4 + (blank ? 0 : f.RefCount() * (format::kWordSprImageCode + Width(f.ArrayLength)));
    case tc::ByteSpr:
        return 4 + (blank ? 0 : f.RefCount() * (format::kByteSprImageCode + Width(f.ArrayLength)));
    case tc::VarString:
        return 4 + (blank ? 0 : f.Heap().size());
    default:
        return 0;
    }
}

// A negative total counts as no records; cast straight to size_t it would become a huge number.
size_t Records(int32_t totalCount) { return totalCount > 0 ? static_cast<size_t>(totalCount) : 0; }

}  // namespace

size_t ColumnImageSize(const FieldGFB& f, int32_t count, int32_t totalCount, ColumnValues values) {
    if (count < 1 || !HasValues(f.FieldType)) return format::kFieldDescSize;
    return format::kFieldDescSize + Records(totalCount) * static_cast<size_t>(f.ElementBytes()) +
           TailSize(f, values);
}

void AppendColumnImage(std::string& out, const FieldGFB& f, int32_t count, int32_t totalCount,
                       ColumnValues values) {
    out.reserve(out.size() + ColumnImageSize(f, count, totalCount, values));
    out += Stru_FieldDesc::Of(f).ToBytes();
    if (count < 1 || !HasValues(f.FieldType)) return;
    const size_t n = Records(totalCount);
    platform::ByteWriter w(out);
    if (values == ColumnValues::Blank) {
        if (f.FieldType == tc::VarString) {
            // Place 0 is a real offset into a text store, so an empty value has to be -1 and zero
            // filling will not do.
            for (size_t i = 0; i < n; ++i) w.i32(format::kNoHeapText);
        } else {
            w.zeros(n * static_cast<size_t>(f.ElementBytes()));
        }
        if (TailSize(f, values) > 0) w.i32(0);  // no list entries, empty store
        return;
    }
    AppendElements(out, f, n);
    switch (f.FieldType) {
    case tc::WordSpr: case tc::ByteSpr: {
        const bool word = f.FieldType == tc::WordSpr;
        w.i32(static_cast<int32_t>(f.RefCount()));
        for (size_t k = 0; k < f.RefCount(); ++k) {
            // List codes are wider here than in the column: 4 bytes for a wordspr code, 2 for a
            // bytespr code.
            if (word) w.u32(f.RefCode(k));
            else w.u16(static_cast<uint16_t>(f.RefCode(k)));
            PutFixedText(out, f.RefText(k), Width(f.ArrayLength));
        }
        break;
    }
    case tc::VarString:
        w.i32(static_cast<int32_t>(f.Heap().size()));
        w.bytes(f.Heap().data(), f.Heap().size());
        break;
    default:
        break;
    }
}

void AppendTableImageHead(std::string& out, const TGFBaseS& t, int32_t fields, uint8_t flag) {
    platform::ByteWriter w(out);
    image::WriteTableName(w, t.NameTable);
    w.i32(t.Count());
    w.i32(fields);
    w.i32(t.BaseType);
    w.i32(t.IType);
    w.u8(flag);
}

void AppendTemplateSlots(std::string& out, const TGFBaseS& t) {
    platform::ByteWriter w(out);
    for (const stru_neispsh& slot : t.Faults) {
        w.u8(slot.go ? 1 : 0);
        w.shortString(slot.nn, format::kSlotCodeMax);
        w.shortString(slot.ni, format::kSlotCodeMax);
        w.lengthString(slot.namen);
    }
}

void AppendTemplateTrailer(std::string& out, const TGFBaseS& t) {
    platform::ByteWriter w(out);
    w.lengthString(t.BaseName);
    w.lengthString(t.BaseDesc);
    AppendTemplateSlots(out, t);
}

void AppendBaseFileHead(std::string& out, const TGFBaseS& t, int32_t fields) {
    platform::ByteWriter w(out);
    w.bytes(format::kBaseFileMagic, sizeof format::kBaseFileMagic);
    w.i32(format::kBaseFileVersion);
    image::WriteTableName(w, t.NameTable);
    w.i32(t.Count());
    w.i32(t.NAbsCount);
    w.i32(t.BaseType);
    w.i32(t.IType);
    // The fixed-width texts keep later offsets constant: the first starts at 33 and takes 256
    // bytes, the second starts at 289, and the slots follow at 545.
    w.shortString(t.BaseName, format::kBaseFileTextMax);
    w.shortString(t.BaseDesc, format::kBaseFileTextMax);
    AppendTemplateSlots(out, t);
    w.i32(fields);
    w.i32(t.BaseType);
}

}  // namespace tables
