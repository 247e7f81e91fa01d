// TGFBaseC: feeding from the server's messages: field descriptors, whole
// column blocks, record images, clearing.
//
// The blocks are ColumnImages (tables/table_image_format.h).  Every count,
// length and offset read from a block is checked against the bytes that
// remain before anything is allocated: a block that would run past its
// message is not read.

#include <algorithm>
#include <cstring>

#include "protocol/message_format.h"
#include "tables/client/gfbase_c.h"
#include "tables/column_codec.h"
#include "tables/record_image.h"
#include "tables/table_image_format.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Widths from a descriptor are signed; a negative one counts as 0.
size_t Width(int32_t v) { return v > 0 ? static_cast<size_t>(v) : 0; }

// a * b, or SIZE_MAX when it does not fit.
size_t Mul(size_t a, size_t b) {
    // SIZE_MAX exceeds the bytes left in any message, so an overflowing product fails the callers'
    // length checks instead of wrapping to a small number that would pass.
    size_t r;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// Reads a text slot of width bytes: one length byte, then the characters. The length is cut to
// what the slot can hold, so in a slot of 16 a length byte of 200 yields 15 characters. A width of
// 0 returns before p[0] is touched.
std::string TextAt(const char* p, size_t width) {
    if (width == 0) return {};
    size_t len = std::min<size_t>(static_cast<uint8_t>(p[0]), width - 1);
    return std::string(p + 1, len);
}

// Copies n values as raw bytes, so T must be trivially copyable and the message must use the
// machine's byte order. The caller has to check beforehand that n * sizeof(T) bytes remain.
template <typename T>
void BlockMove(std::vector<T>& column, const char* p, size_t n) {
    column.resize(n);
    if (n) std::memcpy(column.data(), p, n * sizeof(T));
}

template <typename T>
int32_t ReadI32(const char* p) {
    T v;
    // The bytes are copied rather than read through a cast pointer, because p can lie at an
    // unaligned place in the message.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// For a reference-list field, IntValues holds usage counters, one per possible code, rather than
// record values. A column of another length has no counters yet and must not be indexed by code.
bool HasCounters(const FieldGFB& f) {
    const size_t want = f.FieldType == tc::WordSpr ? format::kWordSprUsage : format::kByteSprUsage;
    return tc::IsRefList(f.FieldType) && f.Columns.IntValues.size() == want;
}

// Counter c = number of records whose value is c.
void Recount(FieldGFB& f) {
    // Record values 3, 3 and 7 leave counter 3 at 2 and counter 7 at 1. The values index the
    // counters unchecked, so the two usage sizes must cover the full range of uint16_t and
    // uint8_t.
    auto& counters = f.Columns.IntValues;
    if (f.FieldType == tc::WordSpr) {
        counters.assign(format::kWordSprUsage, 0);
        for (uint16_t v : f.Columns.WordValues) ++counters[v];
    } else {
        counters.assign(format::kByteSprUsage, 0);
        for (uint8_t v : f.Columns.ByteValues) ++counters[v];
    }
}

}  // namespace

int64_t TGFBaseC::MaxCarried() { return protocol::kDefaultMaxMessageLength; }

int32_t TGFBaseC::AddField(const Stru_FieldDesc& Desc) {
    // The name is cut before the search, so an overlong name finds the field that an earlier call
    // stored under its cut form.
    const std::string name = Desc.Name.substr(0, format::kFieldNameMax);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i]->Name == name) return static_cast<int32_t>(i);
    auto f = std::make_unique<FieldGFB>(this);
    f->Number = Desc.Number;
    f->Name = name;
    f->FieldType = Desc.FieldType;
    f->Size = Desc.Size;
    f->ArrayLength = Desc.ArrayLength;
    fields_.push_back(std::move(f));
    return static_cast<int32_t>(fields_.size()) - 1;
}

// The fields are destroyed too, so FieldGFB pointers and the indexes AddField returned are no
// longer valid and must be fetched again.
void TGFBaseC::ClearData() {
    SetCount(0);
    for (auto& f : fields_) f->ClearColumns();
    fields_.clear();
    VisibleIndex.clear();
    CurRecord = -1;
}

// A field converted on the server (another type or width) would otherwise
// get a column that it never reads.
void TGFBaseC::Redefine(FieldGFB& f, const Stru_FieldDesc& Desc) {
    if (f.FieldType == Desc.FieldType && f.Size == Desc.Size && f.ArrayLength == Desc.ArrayLength) return;
    Log("field \"" + f.Name + "\" arrives with another definition; redefined");
    // The type decides which vector of Columns holds the values, so those stored under the old
    // definition have to go. The field object, its name and its number stay, and pointers to it
    // remain valid.
    f.ClearColumns();
    f.FieldType = Desc.FieldType;
    f.Size = Desc.Size;
    f.ArrayLength = Desc.ArrayLength;
}

// Fills the column of f from n records of data at pos; length receives the
// bytes the block takes after its descriptor.  False when the block runs
// past the data (nothing read).
bool TGFBaseC::ReadColumnData(FieldGFB& f, std::string_view data, size_t pos, size_t n, size_t& length) {
    Stru_Data& c = f.Columns;
    const char* p = data.data() + pos;
    // Needs pos to be at most data.size(), or the subtraction would wrap; ReceiveColumn cuts Pos
    // to that first.
    const size_t left = data.size() - pos;
    const size_t size = Width(f.Size);
    const size_t width = Width(f.ArrayLength);
    // Sets the block length for n records of each bytes and tells whether it fits: 3 records of 16
    // bytes need 48. The cases below call it before they resize a column.
    auto fixed = [&](size_t each) {
        length = Mul(n, each);
        return length <= left;
    };
    // A fixed-width column: one block move.
    auto move = [&](auto& column) {
        // sizeof does not evaluate its operand, so column[0] is fine on an empty column.
        if (!fixed(sizeof(column[0]))) return false;
        BlockMove(column, p, n);
        return true;
    };
    switch (f.FieldType) {
    case tc::Integer: case tc::AutoInc: case tc::Color: return move(c.IntValues);
    case tc::Byte: return move(c.ByteValues);
    case tc::Word: return move(c.WordValues);
    case tc::Float: return move(c.SingleValues);
    case tc::Double: return move(c.DoubleValues);
    case tc::Cardinal: case tc::DateTimes: return move(c.CardValues);
    case tc::DateTime: return move(c.DateValues);
    case tc::Int64: case tc::AutoInc64: return move(c.Int64Values);
    case tc::Memo: case tc::File: case tc::Desc:
        // The server sends the descriptor alone: the values stay zero.
        length = 0;
        c.IntValues.assign(n, 0);
        return true;
    case tc::Char:
        // As with the memo kinds, nothing is read for a Char column and its values stay zero.
        length = 0;
        c.CharValues.assign(n, '\0');
        return true;
    case tc::String:
        if (!fixed(size)) return false;
        c.StrValues.resize(n);
        // Size counts the length byte, so a field of Size 21 holds texts of up to 20 characters.
        for (size_t i = 0; i < n; ++i) c.StrValues[i] = TextAt(p + i * size, size);
        return true;
    case tc::Boolean:
        if (!fixed(1)) return false;
        c.BoolValues.resize(n);
        for (size_t i = 0; i < n; ++i) c.BoolValues[i] = p[i] != 0;
        return true;
    case tc::ArrayByte: case tc::ArrayBoolean:
        if (!fixed(size)) return false;
        c.ByteArrays.resize(n);
        for (size_t i = 0; i < n; ++i) c.ByteArrays[i].assign(p + i * size, size);
        return true;
    case tc::ArrayString: {
        // Size is the number of texts in a record and ArrayLength the slot width of each: 10
        // records with Size 4 and ArrayLength 16 take 640 bytes.
        if (!fixed(Mul(size, width))) return false;
        c.StrArrays.resize(n);
        const char* q = p;
        for (size_t i = 0; i < n; ++i) {
            auto& items = c.StrArrays[i];
            items.resize(size);
            for (size_t k = 0; k < size; ++k, q += width) items[k] = TextAt(q, width);
        }
        return true;
    }
    // The block holds n record codes, a four-byte entry count, then the entries, each a code and a
    // text slot. For 100 WordSpr records the codes take 200 bytes, the count stands at 200 and the
    // entries begin at 204.
    case tc::WordSpr: case tc::ByteSpr: {
        const bool word = f.FieldType == tc::WordSpr;
        const size_t valueBytes = word ? 2 : 1;
        const size_t codeBytes = word ? format::kWordSprImageCode : format::kByteSprImageCode;
        const size_t values = Mul(n, valueBytes);
        // The first test must come before the second, since left - values would wrap if values
        // were larger.
        if (values > left || left - values < 4) return false;
        const int32_t e = ReadI32<int32_t>(p + values);
        const size_t entryBytes = codeBytes + width;
        // A negative count is refused before the cast, which would turn it into a huge number.
        // Only after this check are the columns resized.
        if (e < 0 || Mul(static_cast<size_t>(e), entryBytes) > left - values - 4) return false;
        length = values + 4 + static_cast<size_t>(e) * entryBytes;
        if (word) BlockMove(c.WordValues, p, n);
        else BlockMove(c.ByteValues, p, n);
        const char* q = p + values + 4;
        c.StrValues.resize(static_cast<size_t>(e));
        // The entries' codes go to a wider column than the records' codes: CardValues for WordSpr,
        // whose records use WordValues, and WordValues for ByteSpr, whose records use ByteValues.
        // Entry k is the pair of that column and StrValues at k.
        if (word) c.CardValues.resize(static_cast<size_t>(e));
        else c.WordValues.resize(static_cast<size_t>(e));
        for (size_t k = 0; k < static_cast<size_t>(e); ++k, q += entryBytes) {
            if (word) std::memcpy(&c.CardValues[k], q, 4);
            else std::memcpy(&c.WordValues[k], q, 2);
            c.StrValues[k] = TextAt(q + codeBytes, width);
        }
        // The block carries no counters, so they are built from the record codes just read.
        Recount(f);
        return true;
    }
    // The block holds n four-byte offsets, the heap length m and then m heap bytes. With 2 records
    // and a heap of 10 bytes, length is 8 + 4 + 10 = 22.
    case tc::VarString: {
        const size_t offsets = Mul(n, 4);
        if (offsets > left || left - offsets < 4) return false;
        const int32_t m = ReadI32<int32_t>(p + offsets);
        if (m < 0 || static_cast<size_t>(m) > left - offsets - 4) return false;
        length = offsets + 4 + static_cast<size_t>(m);
        BlockMove(c.IntValues, p, n);
        // An empty heap is stored as one zero byte, so that offset 0 still finds a length byte,
        // that of an empty text.
        if (m == 0) c.ByteValues.assign(1, 0);
        else BlockMove(c.ByteValues, p + offsets + 4, static_cast<size_t>(m));
        return true;
    }
    default:
        length = 0;  // not a field type: nothing to read
        return true;
    }
}

// TotalCount must be set before the call, as the block itself does not state how many records it
// covers. A changed definition is taken over even when there are no records to read.
void TGFBaseC::ReceiveColumn(const Stru_FieldDesc& Desc, std::string_view Data, size_t& Pos, int32_t FieldIndex) {
    FieldGFB* f = GetField(FieldIndex);
    if (f) Redefine(*f, Desc);
    if (TotalCount <= 0) {
        SetCount(0);
        return;
    }
    if (Pos > Data.size()) Pos = Data.size();
    const size_t n = static_cast<size_t>(TotalCount);
    // This bounds n before any column is sized by it. It matters most for memo and Char columns,
    // which take no bytes in the message, so that ReadColumnData has no length to check for them.
    if (n > Data.size() || static_cast<int64_t>(n) > MaxCarried()) {
        Log("column \"" + Desc.Name + "\" of " + std::to_string(n) + " records cannot be in a message of " +
            std::to_string(Data.size()) + " bytes; not read");
        Pos = Data.size();
        return;
    }
    FieldGFB scratch(this);
    if (!f) {
        // No such field: the block is read aside only to find its end.
        scratch.FieldType = Desc.FieldType;
        scratch.Size = Desc.Size;
        scratch.ArrayLength = Desc.ArrayLength;
        f = &scratch;
    }
    size_t length = 0;
    if (!ReadColumnData(*f, Data, Pos, n, length)) {
        Log("column \"" + Desc.Name + "\" runs past the end of its message; not read");
        // The column is brought back to n empty values, so it still has one value for each record
        // like the other columns.
        f->ClearColumns();
        f->ResizeColumns(n);
        Pos = Data.size();
        return;
    }
    // Pos now stands at the start of whatever follows the block, for unknown fields as well as
    // known ones.
    Pos += length;
    if (f != &scratch && tc::IsRefList(f->FieldType)) {
        // A copy of the name is passed on, so it stays valid if a listener's call changes the
        // fields.
        const std::string name = f->Name;
        Notify([&](TableListener& l) { l.TableListArrived(*this, name); });
    }
}

// ---------------------------------------------------------------- record images

// Every field's record column holds at least n values (new ones zero,
// arrays of the field's size).
void TGFBaseC::GrowSlots(size_t n) {
    for (auto& fp : fields_) {
        FieldGFB& f = *fp;
        const size_t have = ColumnLength(f);
        // Columns are only lengthened here; one that is already long enough is left as it is.
        if (have >= n) continue;
        f.ResizeColumns(n);
        // The added records hold code 0, so counter 0 must grow by their number: from 10 to 13
        // records it gains 3. Without this the counters would no longer add up to the record
        // count.
        if (HasCounters(f)) f.Columns.IntValues[0] += static_cast<int32_t>(n - have);
    }
}

bool TGFBaseC::ApplyImageEntry(FieldGFB& f, size_t slot, platform::ByteReader& r) {
    image::Value v;
    // The whole value is read before anything is stored, so an entry that is cut off leaves the
    // field's column unchanged.
    if (!image::ReadValue(r, f.FieldType, f.Size, f.ArrayLength, image::Kind::Record, v)) {
        Log("record image entry of field \"" + f.Name + "\" runs past the image");
        return false;
    }
    Stru_Data& c = f.Columns;
    // Converts the value to the column's element type and drops it when the column has no such
    // slot.
    auto put = [slot](auto& vec, auto value) {
        if (slot < vec.size()) vec[slot] = static_cast<typename std::decay_t<decltype(vec)>::value_type>(value);
    };
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc: case tc::Color:
        put(c.IntValues, v.integer);
        break;
    case tc::String: put(c.StrValues, v.text); break;
    case tc::Byte: put(c.ByteValues, v.integer); break;
    case tc::Char: put(c.CharValues, v.integer); break;
    case tc::Boolean: put(c.BoolValues, v.integer != 0); break;
    case tc::Word: put(c.WordValues, v.integer); break;
    case tc::Float: put(c.SingleValues, v.real); break;
    case tc::Double: put(c.DoubleValues, v.real); break;
    case tc::DateTime: put(c.DateValues, v.real); break;
    case tc::Cardinal: case tc::DateTimes: put(c.CardValues, v.integer); break;
    case tc::ArrayByte: case tc::ArrayBoolean: put(c.ByteArrays, v.bytes); break;
    case tc::Int64: case tc::AutoInc64: put(c.Int64Values, v.integer); break;
    case tc::ArrayString: put(c.StrArrays, v.items); break;
    case tc::WordSpr: case tc::ByteSpr: {
        const bool word = f.FieldType == tc::WordSpr;
        uint32_t old = 0;
        if (word && slot < c.WordValues.size()) {
            // The old code is kept for the counters below, which must release it once the new one
            // is stored.
            old = c.WordValues[slot];
            c.WordValues[slot] = static_cast<uint16_t>(v.code);
        } else if (!word && slot < c.ByteValues.size()) {
            old = c.ByteValues[slot];
            c.ByteValues[slot] = static_cast<uint8_t>(v.code);
        }
        bool known = false;
        for (size_t k = 0; k < f.RefCount(); ++k)
            if (f.RefCode(k) == v.code) {
                // A code already in the list takes the text of the image, so an entry renamed on
                // the server is renamed here for all records that use it.
                c.StrValues[k] = v.text;
                known = true;
                break;
            }
        // Code 0 never adds an entry to the list. For another new code, the code column and
        // StrValues each grow by one at the same index.
        if (!known && v.code != 0) {
            // The list members of a field are the same length (RefCount).
            c.StrValues.resize(f.RefCount());
            if (word) {
                c.CardValues.resize(c.StrValues.size());
                c.CardValues.push_back(v.code);
            } else {
                c.WordValues.resize(c.StrValues.size());
                c.WordValues.push_back(static_cast<uint16_t>(v.code));
            }
            c.StrValues.push_back(v.text);
        }
        // Kept as a recount would leave them: one record moved from its
        // old code to the new one.
        if (HasCounters(f)) {
            // When the record keeps its code, the two steps cancel out.
            --c.IntValues[old];
            ++c.IntValues[v.code];
        }
        break;
    }
    case tc::VarString: {
        // The length comes from the message and sizes the heap below, so it is bounded before the
        // resize.
        if (v.heapLength < 0 || v.heapLength > MaxCarried()) {
            Log("record image gives field \"" + f.Name + "\" a heap of " + std::to_string(v.heapLength) + " bytes");
            return false;
        }
        const size_t heap = static_cast<size_t>(v.heapLength);
        // With an empty heap or the kNoHeapText mark there is no text to copy, and only the offset
        // is stored.
        const bool copy = heap > 0 && v.heapOffset != format::kNoHeapText;
        // The text needs one byte more than its characters, for its length. In a heap of 100 at
        // offset 90, 9 characters just fit and 10 are refused. The offset is tested first so that
        // the subtraction cannot wrap.
        if (copy && (v.heapOffset < 0 || static_cast<size_t>(v.heapOffset) >= heap ||
                     v.text.size() + 1 > heap - static_cast<size_t>(v.heapOffset))) {
            Log("record image puts a text of field \"" + f.Name + "\" outside its heap");
            return false;
        }
        // The image gives the length of the whole heap, not of this text. Bytes below the new
        // length are kept, so the texts of other records stay at their offsets.
        c.ByteValues.resize(heap, 0);
        put(c.IntValues, v.heapOffset);
        if (copy) {
            uint8_t* at = c.ByteValues.data() + v.heapOffset;
            at[0] = static_cast<uint8_t>(v.text.size());
            std::memcpy(at + 1, v.text.data(), v.text.size());
        }
        break;
    }
    default:
        break;
    }
    return true;
}

void TGFBaseC::ReceiveRecord(int32_t Slot, std::string_view Image) {
    platform::ByteReader r(Image);
    if (Image.size() < format::kImageHeadSize) {
        Log("record image shorter than its head: " + std::to_string(Image.size()) + " bytes");
        return;
    }
    r.seek(format::kImageRecordCount);
    // Of the head only the record count is used. The reader then stands just behind it, where the
    // loop below expects the first field name.
    const int32_t total = r.i32();
    // The limit is a quarter of MaxCarried and is checked before GrowSlots, which sizes every
    // field's column by this count.
    if (total < 0 || total > MaxCarried() / 4) {
        Log("record image gives a record count of " + std::to_string(total));
        return;
    }
    if (Slot < 0 || Slot >= total) {
        Log("record image for slot " + std::to_string(Slot) + " of " + std::to_string(total) + " records");
        return;
    }
    // The count and the grown columns stay even if an entry fails later. VisibleIndex is not
    // updated here, so a RebuildIndex has to follow before the record can be seen through it.
    TotalCount = total;
    GrowSlots(static_cast<size_t>(total));
    const size_t slot = static_cast<size_t>(Slot);
    // Each entry is a field name in a slot of fixed size and then the value. An entry carries no
    // length, so its end is known only from the definition of the field it names.
    while (r.remaining() > 0) {
        if (r.remaining() < format::kFieldNameBytes) {
            Log("record image ends inside a field name");
            return;
        }
        const uint8_t len = *r.cursor();
        // Checked before the name is built, so that the characters read stay inside the name slot.
        if (len > format::kFieldNameMax) {
            Log("record image names a field with a bad length");
            return;
        }
        const std::string name(reinterpret_cast<const char*>(r.cursor() + 1), len);
        // The whole slot is skipped however short the name is: "p_d" uses 3 characters, but the
        // value starts behind the full kFieldNameBytes.
        r.skip(format::kFieldNameBytes);
        FieldGFB* f = FindField(name);
        if (!f) {
            // The width of an unknown field's value is unknown.
            Log("record image names field \"" + name + "\" that this table lacks; the rest is skipped");
            return;
        }
        // After a failed entry the reader's place is no longer known to be the start of another
        // one, so the rest of the image is given up.
        if (!ApplyImageEntry(*f, slot, r)) return;
    }
}

}  // namespace tables
