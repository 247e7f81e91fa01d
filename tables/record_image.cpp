/*
 * Converts single table values between the column store and the packed bytes of a record image,
 * and can drop a named entry from such an image. WriteValue and ReadValue are mirror images: for
 * each type code they must agree on width and order, because the bytes carry no type of their own.
 * WithoutEntry uses ReadValue just to find where each entry ends, taking type and sizes from the
 * table's fields. The two kinds differ only for varstrings.
 */
#include "tables/record_image.h"

#include <algorithm>

#include "tables/column_codec.h"
#include "tables/gfbase.h"
#include "tables/table_format.h"
#include "tables/type_codes.h"

namespace tables::image {

namespace {

// A column shorter than the row index yields zero or an empty value, so WriteValue still puts out
// the full width of the type.
template <typename V>
typename V::value_type ValueAt(const V& v, size_t i) {
    return i < v.size() ? v[i] : typename V::value_type{};
}

// Reads width bytes holding a length-prefixed text (the length clamped to
// the width).
bool TakeText(platform::ByteReader& r, size_t width, std::string& out) {
    out.clear();
    if (width == 0) return true;
    if (!r.need(width)) return false;
    const uint8_t* p = r.cursor();
    // With a width of 10, a length byte of 200 is cut to 9 characters. The cursor still moves by
    // the whole width, so the next value starts in the right place.
    size_t len = std::min<size_t>(p[0], width - 1);
    out.assign(reinterpret_cast<const char*>(p + 1), len);
    r.skip(width);
    return true;
}

// Zero and negative sizes both mean no bytes; a plain cast would turn -1 into a huge width.
size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

}  // namespace

// Copies the head, then each entry whose name differs, so repeated entries of that name all go.
// The walk ends at an unknown field or an unreadable value, since the next entry cannot be found
// from there; that entry and the rest are not copied, and the result is then true as well. image
// must not view into out, which is overwritten first.
bool WithoutEntry(const TGFBaseS& t, std::string_view image, std::string_view name, std::string& out) {
    out.assign(image.substr(0, format::kImageHeadSize));
    if (image.size() <= format::kImageHeadSize) return false;
    platform::ByteReader r(image);
    r.seek(format::kImageHeadSize);
    while (!r.atEnd()) {
        // Taken before the name is read, so the copy below holds name and value byte for byte.
        const size_t entryAt = r.pos();
        const std::string entry = r.shortString(format::kFieldNameMax);
        if (!r.ok()) break;
        const FieldGFB* f = nullptr;
        for (const auto& field : t.Fields())
            if (field->Name == entry) {
                f = field.get();
                break;
            }
        Value v;
        if (!f || !ReadValue(r, f->FieldType, f->Size, f->ArrayLength, Kind::Record, v)) break;
        if (entry != name) out.append(image.substr(entryAt, r.pos() - entryAt));
    }
    // out is the head plus a selection of whole entries, so equal sizes mean that nothing was left
    // out.
    return out.size() != image.size();
}

void WriteName(platform::ByteWriter& w, const std::string& name) {
    // The limit must match the one WithoutEntry reads with, or the value after the name would be
    // read from the wrong place.
    w.shortString(name, format::kFieldNameMax);
}

void WriteTableName(platform::ByteWriter& w, const std::string& name) {
    w.shortString(name, format::kTableNameMax);
}

void WriteValue(platform::ByteWriter& w, const FieldGFB& f, size_t i, Kind kind) {
    const Stru_Data& c = f.Columns;
    const size_t size = Width(f.Size);
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
        w.i32(ValueAt(c.IntValues, i));
        break;
    case tc::String: PutFixedText(w.str(), ValueAt(c.StrValues, i), size); break;
    case tc::Byte: w.u8(ValueAt(c.ByteValues, i)); break;
    case tc::Char: w.u8(static_cast<uint8_t>(ValueAt(c.CharValues, i))); break;
    case tc::Boolean: w.u8(ValueAt(c.BoolValues, i) ? 1 : 0); break;
    case tc::Word: w.u16(ValueAt(c.WordValues, i)); break;
    case tc::Float: w.f32(ValueAt(c.SingleValues, i)); break;
    case tc::Double: w.f64(ValueAt(c.DoubleValues, i)); break;
    case tc::Cardinal: case tc::DateTimes: w.u32(ValueAt(c.CardValues, i)); break;
    case tc::DateTime: w.f64(ValueAt(c.DateValues, i)); break;
    case tc::ArrayByte: case tc::ArrayBoolean: {
        std::string v = ValueAt(c.ByteArrays, i);
        // Brings the copy to exactly size bytes, cutting or zero-filling it, because ReadValue
        // takes that many: 2 stored bytes with Size 4 get 2 zeros.
        v.resize(size, '\0');
        w.bytes(v);
        break;
    }
    case tc::Int64: case tc::AutoInc64: w.i64(ValueAt(c.Int64Values, i)); break;
    // The code is followed by its reference text in ArrayLength bytes, so an ArrayLength of 20
    // gives 22 bytes in all; Size plays no part.
    case tc::WordSpr: {
        uint16_t code = ValueAt(c.WordValues, i);
        w.u16(code);
        PutFixedText(w.str(), f.RefTextOfCode(code), Width(f.ArrayLength));
        break;
    }
    case tc::ByteSpr: {
        uint8_t code = ValueAt(c.ByteValues, i);
        w.u8(code);
        PutFixedText(w.str(), f.RefTextOfCode(code), Width(f.ArrayLength));
        break;
    }
    // Size is the number of items and ArrayLength the width of each. Missing items are written as
    // empty texts, so Size 3 and ArrayLength 10 stand for 30 bytes even when two are stored.
    case tc::ArrayString: {
        const size_t width = Width(f.ArrayLength);
        const std::vector<std::string>* v = i < c.StrArrays.size() ? &c.StrArrays[i] : nullptr;
        for (size_t k = 0; k < size; ++k) PutFixedText(w.str(), v && k < v->size() ? (*v)[k] : std::string(), width);
        break;
    }
    case tc::VarString: {
        // The column holds an offset into the field's text heap; a row beyond the column counts as
        // having no text.
        const int32_t offset = i < c.IntValues.size() ? c.IntValues[i] : format::kNoHeapText;
        if (kind == Kind::Masked) {
            w.lengthString(offset == format::kNoHeapText ? std::string() : f.HeapText(offset));
            break;
        }
        const int32_t heap = static_cast<int32_t>(f.Heap().size());
        w.i32(heap);
        w.i32(offset);
        // ReadValue tests the same two conditions to know whether a text follows, so both must
        // change together. With an empty heap the value is just the 8 bytes above.
        if (heap > 0 && offset != format::kNoHeapText) w.lengthString(f.HeapText(offset));
        break;
    }
    default:
        break;  // no value bytes
    }
}

bool ReadValue(platform::ByteReader& r, uint8_t type, int32_t sizeArg, int32_t arrayLength, Kind kind,
               Value& out) {
    out = Value{};
    const size_t start = r.pos();
    const size_t size = Width(sizeArg);
    // Puts the reader back where the value began, so a failed read uses up no bytes.
    auto fail = [&] {
        r.seek(start);
        return false;
    };
    // Fixed widths are checked before anything is read.
    auto need = [&](size_t n) { return r.remaining() >= n; };
    switch (type) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
        if (!need(4)) return fail();
        out.integer = r.i32();
        return true;
    case tc::String:
        if (!need(size)) return fail();
        TakeText(r, size, out.text);
        return true;
    case tc::Byte: case tc::Char: case tc::Boolean:
        if (!need(1)) return fail();
        out.integer = r.u8();
        // Any non-zero byte becomes 1, so a stored 255 compares equal to a written true.
        if (type == tc::Boolean) out.integer = out.integer != 0;
        return true;
    case tc::Word:
        if (!need(2)) return fail();
        out.integer = r.u16();
        return true;
    case tc::Float:
        if (!need(4)) return fail();
        out.real = r.f32();
        return true;
    case tc::Double: case tc::DateTime:
        if (!need(8)) return fail();
        out.real = r.f64();
        return true;
    case tc::Cardinal: case tc::DateTimes:
        if (!need(4)) return fail();
        out.integer = r.u32();
        return true;
    case tc::ArrayByte: case tc::ArrayBoolean:
        if (!need(size)) return fail();
        out.bytes = r.bytes(size);
        return true;
    case tc::Int64: case tc::AutoInc64:
        if (!need(8)) return fail();
        out.integer = r.i64();
        return true;
    case tc::WordSpr: case tc::ByteSpr: {
        const size_t codeBytes = type == tc::WordSpr ? 2 : 1;
        // Code and text are checked together, so the value is not left half read and the result of
        // TakeText needs no test.
        if (!need(codeBytes + Width(arrayLength))) return fail();
        out.code = type == tc::WordSpr ? r.u16() : r.u8();
        TakeText(r, Width(arrayLength), out.text);
        return true;
    }
    case tc::ArrayString: {
        const size_t width = Width(arrayLength);
        // Dividing avoids an overflowing product: with 25 bytes left and a width of 10, 25 / 10 =
        // 2, so 3 items are refused before the resize. Width 0 skips the division, and its items
        // come out empty.
        if (width != 0 && size > r.remaining() / width) return fail();
        out.items.resize(size);
        for (size_t k = 0; k < size; ++k) TakeText(r, width, out.items[k]);
        return true;
    }
    case tc::VarString:
        if (kind == Kind::Record) {
            if (!need(8)) return fail();
            out.heapLength = r.i32();
            out.heapOffset = r.i32();
            if (out.heapLength > 0 && out.heapOffset != format::kNoHeapText) {
                out.text = r.lengthString();
                if (!r.ok()) return fail();
                // Set only when a text was in the image, which tells an empty text from none at
                // all; the masked form sets it for empty texts too.
                out.hasText = true;
            }
            return true;
        }
        out.text = r.lengthString();
        if (!r.ok()) return fail();
        out.hasText = true;
        return true;
    default:
        // Uses no bytes, matching WriteValue, which writes none for such codes.
        return true;  // no value bytes
    }
}

}  // namespace tables::image
