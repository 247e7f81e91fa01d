// TGFBaseS: record images and change export.  Changed flags record which
// fields were written since they were last exported; GetRecordImage
// exports (and clears) them for subscribed workstations, GetChangedMask
// captures them for linked servers, GetRecordImageMasked writes the fields
// of such a mask, ApplyRecordImage loads a linked server's image into the
// open edit.

#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/record_image.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// The code of the first list entry whose text equals s ignoring case
// (code page 1251); 0 when none.
uint32_t ExactRefCode(const FieldGFB& f, std::string_view s, std::string& text) {
    // An empty text gives 0 without a search, so an empty entry in the list is not matched.
    if (s.empty()) return 0;
    for (size_t k = 0; k < f.RefCount(); ++k)
        if (platform::SameText1251(f.RefText(k), s)) {
            // Hands back the list's own spelling, which may differ in case from s. Without a
            // match, text keeps what the caller put there.
            text = f.RefText(k);
            return f.RefCode(k);
        }
    return 0;
}

}  // namespace

// Writes a head of table name, record index and record count, then a name and value for each
// changed field. FindNAbs counts from 1 and the image from 0, so position 5 is sent as 4, and a
// missing record as -1.
void TGFBaseS::GetRecordImage(int32_t NAbs, std::string& Data) {
    platform::ByteWriter w(Data);
    Data.clear();
    const int32_t p = FindNAbs(NAbs, false);
    image::WriteTableName(w, NameTable);
    w.i32(p >= 1 ? p - 1 : -1);
    w.i32(TotalCount);
    if (p < 1) {
        // No such record: the head alone, and the flags stay for the next one.
        Log("record image of a number no record has: " + std::to_string(NAbs));
        return;
    }
    const size_t i = static_cast<size_t>(p) - 1;
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        // The flag belongs to the field, not to a record: the values sent are those of the
        // requested record, whichever record's write set the flag.
        if (!f.Changed) continue;
        image::WriteName(w, f.Name);
        image::WriteValue(w, f, i, image::Kind::Record);
        // Once cleared, the change is no longer visible to GetChangedMask, so the mask for linked
        // servers has to be captured before this call.
        f.Changed = false;
    }
}

// Bit i % 8 of byte i / 8 stands for the field at index i: index 10 sets bit 2 of byte 1. System
// fields and fields beyond the mask's capacity are left out, and the flags themselves stay set.
void TGFBaseS::GetChangedMask(ChangedMask& Mask) const {
    Mask.fill(0);
    const size_t n = std::min(fields_.size(), format::kMaskFields);
    for (size_t i = format::kSystemFieldCount; i < n; ++i)
        if (fields_[i]->Changed) Mask[i / 8] = static_cast<uint8_t>(Mask[i / 8] | (1u << (i % 8)));
}

void TGFBaseS::GetRecordImageMasked(int32_t RecIndex, const ChangedMask& Mask, std::string& Data) {
    platform::ByteWriter w(Data);
    Data.clear();
    image::WriteTableName(w, NameTable);
    // The rest of the head is zero for now; the field count is patched in at the end, when it is
    // known.
    w.zeros(format::kMaskedHeadSize - format::kMaskedZeros);
    const size_t n = std::min(fields_.size(), format::kMaskFields);
    uint8_t count = 0;
    // A negative index becomes SIZE_MAX, which lies past the end of a column. The image is still
    // built, with the names of the masked fields in it.
    const size_t rec = RecIndex >= 0 ? static_cast<size_t>(RecIndex) : SIZE_MAX;
    if (RecIndex < 0 || RecIndex >= TotalCount) Log("masked image of record index " + std::to_string(RecIndex) + " outside the table");
    for (size_t i = 0; i < n; ++i) {
        if (!(Mask[i / 8] & (1u << (i % 8)))) continue;
        ++count;
        image::WriteName(w, fields_[i]->Name);
        image::WriteValue(w, *fields_[i], rec, image::Kind::Masked);
    }
    Data[format::kMaskedCount] = static_cast<char>(count);
}

// Walks the entries behind the head until the bytes run out; the count in the head is not
// consulted. Values go into the fields' Edit buffers, not into the columns. A false result does
// not undo the entries already applied.
bool TGFBaseS::ApplyRecordImage(std::string_view Data) {
    platform::ByteReader r(Data);
    if (Data.size() < format::kMaskedHeadSize) {
        Log("record image shorter than its head: " + std::to_string(Data.size()) + " bytes");
        return false;
    }
    r.seek(format::kMaskedHeadSize);
    while (r.remaining() >= 2) {
        const size_t entryAt = r.pos();
        if (r.remaining() < format::kFieldNameBytes) {
            Log("record image ends inside a field name at byte " + std::to_string(entryAt));
            return false;
        }
        const uint8_t len = *r.cursor();
        // The length is capped before the copy, so even a bad length byte reads no further than
        // the name's own bytes, which were checked above.
        std::string name(reinterpret_cast<const char*>(r.cursor() + 1), std::min<size_t>(len, format::kFieldNameMax));
        if (len > format::kFieldNameMax) {
            Log("record image names a field with a bad length at byte " + std::to_string(entryAt));
            return false;
        }
        // A name takes its full fixed width whatever its length, so the value starts right after
        // that width.
        r.skip(format::kFieldNameBytes);
        FieldGFB* f = FindField(name);
        if (!f) {
            // The width of a value of an unknown field is unknown: the image
            // ends here; what came before stays.
            Log("record image names field \"" + name + "\" that this table lacks; the rest is skipped");
            return true;
        }
        image::Value v;
        // The value's width comes from this table's field, as the image carries none. Sender and
        // receiver therefore have to declare the same widths, or the following entries are read
        // from the wrong place.
        if (!image::ReadValue(r, f->FieldType, f->Size, f->ArrayLength, image::Kind::Masked, v)) {
            Log("record image entry of field \"" + name + "\" runs past the image");
            return false;
        }
        // Skipped after ReadValue, since reading the value is what moves the reader on to the next
        // entry.
        if (IsSystemFieldName(f->Name)) continue;  // numbers and flags are this server's own

        Stru_Temp& e = f->Edit;
        switch (f->FieldType) {
        case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
            e.EditInt = static_cast<int32_t>(v.integer);
            break;
        case tc::String: case tc::VarString: e.EditStr = v.text.substr(0, 255); break;
        case tc::Byte: e.EditByte = static_cast<uint8_t>(v.integer); break;
        case tc::Char: e.EditChar = static_cast<char>(v.integer); break;
        case tc::Boolean: e.EditBool = v.integer != 0; break;
        case tc::Word: e.EditWord = static_cast<uint16_t>(v.integer); break;
        case tc::Float: e.EditSingle = static_cast<float>(v.real); break;
        case tc::Double: e.EditDouble = v.real; break;
        case tc::DateTime: e.EditDate = v.real; break;
        case tc::Cardinal: case tc::DateTimes: e.EditCard = static_cast<uint32_t>(v.integer); break;
        case tc::ArrayByte: case tc::ArrayBoolean: e.EditBytes = v.bytes; break;
        case tc::Int64: case tc::AutoInc64: e.EditInt64 = v.integer; break;
        case tc::ArrayString: e.EditStrings = v.items; break;
        case tc::WordSpr: case tc::ByteSpr: {
            // Matched by text: the sender's list may give other codes.
            std::string text = v.text;
            // When the list lacks the text, the code is 0 and EditStr keeps the sender's text, so
            // the value is not lost.
            uint32_t code = ExactRefCode(*f, v.text, text);
            if (f->FieldType == tc::WordSpr) e.EditWord = static_cast<uint16_t>(code);
            else e.EditByte = static_cast<uint8_t>(code);
            e.EditStr = text;
            break;
        }
        default:
            // Goes on with the next entry and leaves EditType alone, as no value was stored.
            continue;
        }
        // Set once the value is in place; it tells which member of Edit holds it.
        e.EditType = f->FieldType;
    }
    return true;
}

// Copies a record's values from the columns into the Edit buffers of the fields behind the system
// fields. If no record has the number, the buffers stay as they are.
void TGFBaseS::LoadEditBuffer(int32_t NAbs) {
    const int32_t p = FindNAbs(NAbs, false);
    if (p < 1) return;
    const size_t i = static_cast<size_t>(p) - 1;
    for (size_t k = format::kSystemFieldCount; k < fields_.size(); ++k) {
        FieldGFB& f = *fields_[k];
        const Stru_Data& c = f.Columns;
        Stru_Temp& e = f.Edit;
        // Copies element i if the column reaches that far. On false the target is unchanged, and
        // the field's EditType is not set below.
        auto at = [i](const auto& vec, auto& out) {
            if (i >= vec.size()) return false;
            out = vec[i];
            return true;
        };
        // The try block encloses a single field, so an exception in one is logged and the
        // remaining fields are still loaded.
        try {
            bool ok = true;
            switch (f.FieldType) {
            case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
                ok = at(c.IntValues, e.EditInt);
                break;
            case tc::String: {
                std::string s;
                ok = at(c.StrValues, s);
                e.EditStr = s.substr(0, 255);
                break;
            }
            case tc::Byte: ok = at(c.ByteValues, e.EditByte); break;
            case tc::Boolean: {
                // The column stores booleans as bytes, so the value passes through a byte before
                // it becomes a bool.
                uint8_t b = 0;
                ok = at(c.BoolValues, b);
                e.EditBool = b != 0;
                break;
            }
            case tc::Word: ok = at(c.WordValues, e.EditWord); break;
            case tc::Float: ok = at(c.SingleValues, e.EditSingle); break;
            case tc::Double: ok = at(c.DoubleValues, e.EditDouble); break;
            case tc::Cardinal: case tc::DateTimes: ok = at(c.CardValues, e.EditCard); break;
            case tc::DateTime: ok = at(c.DateValues, e.EditDate); break;
            case tc::ArrayByte: case tc::ArrayBoolean: ok = at(c.ByteArrays, e.EditBytes); break;
            case tc::Int64: case tc::AutoInc64: ok = at(c.Int64Values, e.EditInt64); break;
            case tc::Char: ok = at(c.CharValues, e.EditChar); break;
            case tc::ArrayString: ok = at(c.StrArrays, e.EditStrings); break;
            case tc::WordSpr: case tc::ByteSpr: {
                uint32_t code = 0;
                if (f.FieldType == tc::WordSpr) {
                    ok = at(c.WordValues, e.EditWord);
                    code = e.EditWord;
                } else {
                    ok = at(c.ByteValues, e.EditByte);
                    code = e.EditByte;
                }
                // The code was copied above; here the text belonging to it is looked up, so that
                // the buffer holds both.
                if (ok && code != 0) e.EditStr = f.RefTextOfCode(code);
                break;
            }
            case tc::VarString: {
                // The column holds an integer that HeapText turns into the text, which then enters
                // the buffer through SetString.
                ok = at(c.IntValues, e.EditInt);
                if (ok) f.SetString(f.HeapText(e.EditInt));
                break;
            }
            default:
                ok = false;
                break;
            }
            if (ok) e.EditType = f.FieldType;
        } catch (const std::exception& ex) {
            Log("edit buffer of field " + f.Name + " not loaded: " + ex.what());
        }
    }
}

}  // namespace tables
