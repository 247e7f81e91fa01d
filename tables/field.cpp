/*
 * Gives typed access to one field of the table's current record and describes the field's layout.
 * Getters take the record number from the owner table, pick a column by FieldType and convert;
 * some prefer a value staged in Edit, others read the stored column only. Setters work only while
 * the table is editing: they convert into the member of Edit that fits the type and call
 * MarkPending, leaving the columns alone. Further methods serve the reference lists and text heap
 * that share the column vectors, the description line and the sizes of elements and columns.
 */
#include "tables/field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/table_state.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Ties a type code to the word compared when reading and the word put out when writing; the two
// differ in letter case only.
struct TypeWord {
    uint8_t code;
    const char* read;
    const char* written;
};

constexpr TypeWord kWords[] = {
    {tc::Integer, "integer", "Integer"},       {tc::String, "string", "String"},
    {tc::Byte, "byte", "Byte"},                {tc::Boolean, "boolean", "Boolean"},
    {tc::Word, "word", "Word"},                {tc::Float, "float", "Float"},
    {tc::Double, "double", "Double"},          {tc::Cardinal, "cardinal", "Cardinal"},
    {tc::DateTime, "datetime", "Datetime"},    {tc::Memo, "memo", "Memo"},
    {tc::ArrayByte, "arraybyte", "Arraybyte"}, {tc::File, "file", "File"},
    {tc::Int64, "int64", "Int64"},             {tc::Desc, "desc", "Desc"},
    {tc::WordSpr, "wordspr", "Wordspr"},       {tc::ByteSpr, "bytespr", "Bytespr"},
    {tc::Char, "char", "Char"},                {tc::AutoInc, "autoinc", "Autoinc"},
    {tc::AutoInc64, "autoinc64", "Autoinc64"}, {tc::Color, "color", "Color"},
    {tc::ArrayBoolean, "arrayboolean", "Arrayboolean"},
    {tc::ArrayString, "arraystring", "Arraystring"},
    {tc::VarString, "varstring", "VarString"}, {tc::DateTimes, "datetimes", "DatetimeS"},
};

// RefText returns a reference, so its out-of-range case needs an object that outlives the call.
const std::string kEmpty;

// Records count from 1, so record 1 is v[0]. Record 0, which Record() gives when there is no
// current record, and numbers past the column yield null, which lets a caller tell a missing
// record from a stored zero. The pointer is good only until the vector is resized.
template <typename V>
const typename V::value_type* At(const V& v, int32_t rec) {
    if (rec < 1 || static_cast<size_t>(rec) > v.size()) return nullptr;
    return &v[static_cast<size_t>(rec) - 1];
}

template <typename T, typename V>
T Stored(const V& v, int32_t rec, T def = T{}) {
    auto* p = At(v, rec);
    return p ? static_cast<T>(*p) : def;
}

// Values outside the range on either side become the top value: -1 and 256 both give 255. SetInt64
// applies its own limits, under which negatives give 0.
uint8_t ClampByte(int64_t v) { return v < 0 || v > 255 ? 255 : static_cast<uint8_t>(v); }
uint16_t ClampWord(int64_t v) { return v < 0 || v > 65535 ? 65535 : static_cast<uint16_t>(v); }

std::string Cut(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

}  // namespace

// An unknown word gives 0, a code that IsFieldTypeCode rejects.
uint8_t TypeCodeFromWord(std::string_view word) {
    for (const auto& w : kWords)
        if (platform::SameText1251(word, w.read)) return w.code;
    return 0;
}

const char* TypeWordWritten(uint8_t code) {
    for (const auto& w : kWords)
        if (w.code == code) return w.written;
    return "";
}

bool IsFieldTypeCode(uint8_t code) { return code >= 1 && code <= 25 && code != 17; }

// With a null owner Record() is 0 and Editing() is false, so getters find no record and setters do
// nothing.
FieldGFB::FieldGFB(TableState* owner) : OwnerTable(owner) {}

void FieldGFB::SetFilterText(std::string text) {
    FilterText = std::move(text);
    FilterActive = !FilterText.empty();
}

// Checks the lower bound only; At checks the upper one against the column being read, which may be
// shorter than the table.
int32_t FieldGFB::Record() const {
    if (!OwnerTable) return 0;
    int32_t r = OwnerTable->CurRecord;
    return r >= 1 ? r : 0;
}

bool FieldGFB::Editing() const { return OwnerTable && OwnerTable->Editing; }

// EditType can stay set after an edit has ended, so the staged value counts only while the table
// is still editing.
bool FieldGFB::Pending() const { return Edit.EditType != 0 && Editing(); }

// ---------------------------------------------------------------- getters

int32_t FieldGFB::GetInteger() {
    // If the flag stayed set until the next edit began, the old staged value would count as
    // pending again.
    if (Edit.EditType != 0 && !Editing()) Edit.EditType = 0;  // left from an ended edit
    bool pend = Pending();
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    case tc::Integer: return pend ? Edit.EditInt : Stored<int32_t>(c.IntValues, r);
    // String, DateTime, WordSpr and ByteSpr fields are read from the stored column even while a
    // value is pending. Text that does not parse gives 0.
    case tc::String: {
        int32_t v = 0;
        auto* s = At(c.StrValues, r);
        return s && ParseInt32(*s, v) ? v : 0;
    }
    case tc::Byte: return pend ? Edit.EditByte : Stored<int32_t>(c.ByteValues, r);
    case tc::Boolean: return pend ? (Edit.EditBool ? 1 : 0) : (Stored<int32_t>(c.BoolValues, r) ? 1 : 0);
    case tc::Word: return pend ? Edit.EditWord : Stored<int32_t>(c.WordValues, r);
    case tc::Float: return TruncToInt32(pend ? Edit.EditSingle : Stored<float>(c.SingleValues, r));
    case tc::Double: return TruncToInt32(pend ? Edit.EditDouble : Stored<double>(c.DoubleValues, r));
    // The 32 bits are kept and read as signed: 4294967295 comes out as -1. GetInt64 returns the
    // same value as a positive number.
    case tc::Cardinal: return static_cast<int32_t>(pend ? Edit.EditCard : Stored<uint32_t>(c.CardValues, r));
    case tc::DateTime: return TruncToInt32(Stored<double>(c.DateValues, r));
    case tc::WordSpr: return Stored<int32_t>(c.WordValues, r);
    case tc::ByteSpr: return Stored<int32_t>(c.ByteValues, r);
    default: return 0;
    }
}

// Converts as GetInteger does but does not look at Edit, so during an edit it still gives the
// stored value.
int32_t FieldGFB::GetOldInteger() {
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    case tc::Integer: return Stored<int32_t>(c.IntValues, r);
    case tc::String: {
        int32_t v = 0;
        auto* s = At(c.StrValues, r);
        return s && ParseInt32(*s, v) ? v : 0;
    }
    case tc::Byte: return Stored<int32_t>(c.ByteValues, r);
    case tc::Boolean: return Stored<int32_t>(c.BoolValues, r) ? 1 : 0;
    case tc::Word: return Stored<int32_t>(c.WordValues, r);
    case tc::Float: return TruncToInt32(Stored<float>(c.SingleValues, r));
    case tc::Double: return TruncToInt32(Stored<double>(c.DoubleValues, r));
    case tc::Cardinal: return static_cast<int32_t>(Stored<uint32_t>(c.CardValues, r));
    case tc::DateTime: return TruncToInt32(Stored<double>(c.DateValues, r));
    case tc::WordSpr: return Stored<int32_t>(c.WordValues, r);
    case tc::ByteSpr: return Stored<int32_t>(c.ByteValues, r);
    default: return 0;
    }
}

// Reads stored columns only; a value staged by a setter does not show here.
int64_t FieldGFB::GetInt64() {
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    case tc::Integer: return Stored<int64_t>(c.IntValues, r);
    case tc::String: {
        int64_t v = 0;
        auto* s = At(c.StrValues, r);
        return s && ParseInt64(*s, v) ? v : 0;
    }
    case tc::Byte: return Stored<int64_t>(c.ByteValues, r);
    case tc::Boolean: return Stored<int64_t>(c.BoolValues, r) ? 1 : 0;
    case tc::Word: return Stored<int64_t>(c.WordValues, r);
    case tc::Float: return TruncSaturated(Stored<float>(c.SingleValues, r));
    case tc::Double: return TruncSaturated(Stored<double>(c.DoubleValues, r));
    case tc::Cardinal: return Stored<int64_t>(c.CardValues, r);
    case tc::DateTime: return TruncSaturated(Stored<double>(c.DateValues, r));
    case tc::Int64: return Stored<int64_t>(c.Int64Values, r);
    default: return 0;
    }
}

bool FieldGFB::GetBoolean() {
    if (Edit.EditType != 0 && !Editing()) Edit.EditType = 0;
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    // Only 1 counts as true, so a stored 2 gives false. A Boolean column, by contrast, takes any
    // nonzero byte as true, and a string must be exactly T.
    case tc::Integer: return Stored<int32_t>(c.IntValues, r) == 1;
    case tc::String: {
        auto* s = At(c.StrValues, r);
        return s && *s == "T";
    }
    case tc::Byte: return Stored<int32_t>(c.ByteValues, r) == 1;
    case tc::Boolean: return Pending() ? Edit.EditBool : Stored<int32_t>(c.BoolValues, r) != 0;
    case tc::Word: return Stored<int32_t>(c.WordValues, r) == 1;
    default: return false;
    }
}

// Like GetInt64, reads stored columns only, even for a field with a pending value.
float FieldGFB::GetFloat() {
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    case tc::Integer: return static_cast<float>(Stored<int32_t>(c.IntValues, r));
    case tc::String: {
        auto* s = At(c.StrValues, r);
        if (!s) return 0;
        double v;
        // Text that does not parse throws, where GetInteger and GetInt64 return 0, so callers must
        // be ready for the exception on string fields. A missing record still gives 0.
        if (!ParseNumber(*s, v)) throw std::invalid_argument("'" + *s + "' is not a valid floating point value");
        return static_cast<float>(v);
    }
    case tc::Byte: return Stored<float>(c.ByteValues, r);
    case tc::Boolean: return Stored<int32_t>(c.BoolValues, r) ? 1.0f : 0.0f;
    case tc::Word: return Stored<float>(c.WordValues, r);
    case tc::Float: return Stored<float>(c.SingleValues, r);
    case tc::Double: return static_cast<float>(Stored<double>(c.DoubleValues, r));
    case tc::Cardinal: return static_cast<float>(Stored<uint32_t>(c.CardValues, r));
    case tc::DateTime: return static_cast<float>(Stored<double>(c.DateValues, r));
    default: return 0;
    }
}

double FieldGFB::GetDateTime() {
    if (Edit.EditType != 0 && !Editing()) Edit.EditType = 0;
    bool pend = Pending();
    int32_t r = Record();
    switch (FieldType) {
    case tc::DateTime: return pend ? Edit.EditDate : Stored<double>(Columns.DateValues, r);
    case tc::DateTimes: {
        if (pend) return SecondsToDateTime(Edit.EditCard);
        auto* p = At(Columns.CardValues, r);
        // A missing record gives a plain 0, not the conversion of 0 seconds.
        return p ? SecondsToDateTime(*p) : 0;
    }
    default: return 0;
    }
}

// Reads stored columns only. The cases use At and not Stored, so that a missing record gives an
// empty text while a stored integer 0 gives "0".
std::string FieldGFB::GetString() {
    int32_t r = Record();
    const Stru_Data& c = Columns;
    switch (FieldType) {
    case tc::Integer: {
        auto* p = At(c.IntValues, r);
        return p ? std::to_string(*p) : std::string();
    }
    case tc::String: {
        auto* p = At(c.StrValues, r);
        return p ? *p : std::string();
    }
    case tc::Byte: {
        auto* p = At(c.ByteValues, r);
        return p ? std::to_string(*p) : std::string();
    }
    case tc::Boolean: {
        auto* p = At(c.BoolValues, r);
        return p ? (*p ? "T" : "F") : std::string();
    }
    case tc::Word: {
        auto* p = At(c.WordValues, r);
        return p ? std::to_string(*p) : std::string();
    }
    case tc::Float: {
        auto* p = At(c.SingleValues, r);
        return p ? FormatGeneralSingle(*p) : std::string();
    }
    case tc::Double: {
        auto* p = At(c.DoubleValues, r);
        return p ? FormatGeneral(*p) : std::string();
    }
    case tc::Cardinal: {
        auto* p = At(c.CardValues, r);
        if (!p) return {};
        // Chosen by the field's name, not its type: a Cardinal field called r_dt is shown as a
        // date and time, any other as a number.
        if (Name == "r_dt") return platform::FormatDateTime(SecondsToDateTime(*p));
        return std::to_string(*p);
    }
    case tc::DateTime: {
        auto* p = At(c.DateValues, r);
        // Written as "not greater than 0" so that NaN gives an empty text as well, along with zero
        // and negative dates.
        if (!p || !(*p > 0)) return {};
        return platform::FormatDateTime(*p);
    }
    case tc::ArrayByte: {
        auto* p = At(c.ByteArrays, r);
        if (!p) return {};
        std::string s;
        // A space follows each number, the last one too: bytes 1 and 20 give "1 20 ".
        for (unsigned char b : *p) {
            s += std::to_string(b);
            s += ' ';
        }
        return s;
    }
    case tc::WordSpr: {
        auto* p = At(c.WordValues, r);
        return p ? RefTextOfCode(*p) : std::string();
    }
    case tc::ByteSpr: {
        auto* p = At(c.ByteValues, r);
        return p ? RefTextOfCode(*p) : std::string();
    }
    case tc::Color: {
        auto* p = At(c.IntValues, r);
        if (!p) return {};
        char b[16];
        // Four digits are the minimum, not the limit: 255 gives 00FF and -1 gives FFFFFFFF. Eight
        // digits and the closing zero fit the buffer.
        std::snprintf(b, sizeof b, "%04X", static_cast<uint32_t>(*p));
        return b;
    }
    case tc::ArrayBoolean: {
        auto* p = At(c.ByteArrays, r);
        if (!p) return {};
        std::string s;
        // Only a byte of exactly 1 gives T; 2 gives F.
        for (unsigned char b : *p) s += b == 1 ? 'T' : 'F';
        return s;
    }
    case tc::ArrayString: {
        auto* p = At(c.StrArrays, r);
        if (!p) return {};
        std::string s;
        for (const auto& e : *p) {
            s += '"';
            s += e;
            s += "\" ";
        }
        return s;
    }
    case tc::VarString: {
        auto* p = At(c.IntValues, r);
        return p ? HeapText(*p) : std::string();
    }
    case tc::DateTimes: {
        auto* p = At(c.CardValues, r);
        return p ? platform::FormatDateTime(SecondsToDateTime(*p)) : std::string();
    }
    case tc::Int64: {
        // The owner table decides whether Int64 fields have a text at all; when it says no, the
        // result is empty as for a missing record.
        auto* p = OwnerTable && OwnerTable->Int64AsText() ? At(c.Int64Values, r) : nullptr;
        return p ? std::to_string(*p) : std::string();
    }
    default:
        return {};
    }
}

// For a byte or boolean array with a current record, Bytes becomes exactly Size bytes, from the
// pending value if there is one and else from the column. In other cases the caller's content is
// left as it is, and only an empty Bytes is filled with Size zeros.
void FieldGFB::GetArrayByte(std::string& Bytes) {
    int32_t r = Record();
    bool hasRecord = r >= 1 && OwnerTable && OwnerTable->TotalCount > 0;
    size_t size = Size > 0 ? static_cast<size_t>(Size) : 0;
    if ((FieldType == tc::ArrayByte || FieldType == tc::ArrayBoolean) && hasRecord) {
        Bytes.assign(size, '\0');
        const std::string* src = nullptr;
        if (Pending()) src = &Edit.EditBytes;
        else src = At(Columns.ByteArrays, r);
        // Replaces as many bytes as it puts in, so the length stays Size: with Size 4, a 2-byte
        // source leaves two zeros at the end and a 6-byte source is cut to 4.
        if (src) Bytes.replace(0, std::min(size, src->size()), src->substr(0, size));
        return;
    }
    if (Bytes.empty()) Bytes.assign(size, '\0');
}

// ByteIndex counts from 0 but Bit from 1. A pending value is preferred, and an index past the end
// of the value gives false.
bool FieldGFB::GetBit(int ByteIndex, int Bit) {
    if (FieldType != tc::ArrayByte || ByteIndex < 0) return false;
    const std::string* v = Pending() ? &Edit.EditBytes : At(Columns.ByteArrays, Record());
    if (!v || static_cast<size_t>(ByteIndex) >= v->size()) return false;
    return GetByteBit(static_cast<uint8_t>((*v)[static_cast<size_t>(ByteIndex)]), Bit);
}

bool FieldGFB::GetChanged() { return Record() >= 1 && Changed; }

// Bit 1 is the lowest: for B = 5 bits 1 and 3 are set. Numbers outside 1 to 8 give false.
bool FieldGFB::GetByteBit(uint8_t B, int Bit) {
    if (Bit < 1 || Bit > 8) return false;
    return (B >> (Bit - 1)) & 1;
}

// With B = 5, setting bit 2 uses mask 2 and gives 7; clearing bit 1 uses mask 1 and gives 4.
// Numbers outside 1 to 8 leave B unchanged.
void FieldGFB::SetByteBit(uint8_t& B, int Bit, bool Value) {
    if (Bit < 1 || Bit > 8) return;
    uint8_t m = static_cast<uint8_t>(1u << (Bit - 1));
    B = Value ? static_cast<uint8_t>(B | m) : static_cast<uint8_t>(B & ~m);
}

// ---------------------------------------------------------------- setters
// Each setter does nothing outside an edit, or for a type it has no
// conversion for (then the field does not become pending either).

void FieldGFB::SetInteger(int32_t v) {
    if (!Editing()) return;
    switch (FieldType) {
    case tc::Integer: case tc::Color: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
        Edit.EditInt = v; break;
    case tc::String: Edit.EditStr = std::to_string(v); break;
    case tc::Byte: Edit.EditByte = ClampByte(v); break;
    // Only 1 means true; 2 or -1 stages false.
    case tc::Boolean: Edit.EditBool = v == 1; break;
    case tc::Word: Edit.EditWord = ClampWord(v); break;
    case tc::Float: Edit.EditSingle = static_cast<float>(v); break;
    case tc::Double: Edit.EditDouble = v; break;
    // Negative numbers become 0 here, while SetInt64 keeps their low 32 bits.
    case tc::Cardinal: case tc::DateTimes: Edit.EditCard = v < 0 ? 0 : static_cast<uint32_t>(v); break;
    case tc::DateTime: Edit.EditDate = v; break;
    case tc::Int64: case tc::AutoInc64: Edit.EditInt64 = v; break;
    default: return;
    }
    MarkPending();
}

void FieldGFB::SetInt64(int64_t v) {
    if (!Editing()) return;
    switch (FieldType) {
    // Keeps the low 32 bits: 4294967297 is staged as 1.
    case tc::Integer: Edit.EditInt = static_cast<int32_t>(static_cast<uint32_t>(v)); break;
    case tc::String: Edit.EditStr = std::to_string(v); break;
    // Each side goes to its nearest limit: -1 gives 0 and 300 gives 255.
    case tc::Byte: Edit.EditByte = v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); break;
    case tc::Boolean: Edit.EditBool = v == 1; break;
    case tc::Word: Edit.EditWord = v < 0 ? 0 : (v > 65535 ? 65535 : static_cast<uint16_t>(v)); break;
    case tc::Float: Edit.EditSingle = static_cast<float>(v); break;
    case tc::Double: Edit.EditDouble = static_cast<double>(v); break;
    case tc::Cardinal: case tc::DateTimes: Edit.EditCard = static_cast<uint32_t>(v); break;
    case tc::DateTime: Edit.EditDate = static_cast<double>(v); break;
    case tc::Int64: case tc::AutoInc64: Edit.EditInt64 = v; break;
    default: return;
    }
    MarkPending();
}

void FieldGFB::SetFloat(double x) {
    if (!Editing()) return;
    switch (FieldType) {
    case tc::Integer: Edit.EditInt = TruncToInt32(x); break;
    case tc::String: Edit.EditStr = FormatGeneral(x); break;
    // The cast keeps the low 8 bits and does not clamp: a truncated value of 300 is staged as 44.
    // Word and Cardinal are narrowed the same way to 16 and 32 bits.
    case tc::Byte: Edit.EditByte = static_cast<uint8_t>(TruncSaturated(x)); break;
    case tc::Boolean: Edit.EditBool = x == 1.0; break;
    case tc::Word: Edit.EditWord = static_cast<uint16_t>(TruncSaturated(x)); break;
    case tc::Float: Edit.EditSingle = static_cast<float>(x); break;
    case tc::Double: Edit.EditDouble = x; break;
    case tc::Cardinal: Edit.EditCard = static_cast<uint32_t>(TruncSaturated(x)); break;
    case tc::DateTime: Edit.EditDate = x; break;
    default: return;
    }
    MarkPending();
}

// Fewer types are accepted than in the number setters; for the rest, such as Word or Double, the
// call has no effect. The T and F staged for strings are the texts GetBoolean and GetString use.
void FieldGFB::SetBoolean(bool b) {
    if (!Editing()) return;
    switch (FieldType) {
    case tc::Integer: Edit.EditInt = b ? 1 : 0; break;
    case tc::String: Edit.EditStr = b ? "T" : "F"; break;
    case tc::Byte: Edit.EditByte = b ? 1 : 0; break;
    case tc::Boolean: Edit.EditBool = b; break;
    default: return;
    }
    MarkPending();
}

void FieldGFB::SetCardinal(uint32_t v) {
    if (!Editing()) return;
    if (FieldType != tc::Cardinal && FieldType != tc::DateTimes) return;
    Edit.EditCard = v;
    MarkPending();
}

void FieldGFB::SetDateTime(double t) {
    if (!Editing()) return;
    if (FieldType == tc::DateTime) {
        Edit.EditDate = t;
        // Both parts are kept beside the whole value, so that SetDate or SetTime can later change
        // one and keep the other: 45000.75 splits into 45000 and 0.75.
        Edit.EditDatePart = std::trunc(t);
        Edit.EditTimePart = t - Edit.EditDatePart;
    } else if (FieldType == tc::DateTimes) {
        Edit.EditCard = DateTimeToSeconds(t);
    } else {
        return;
    }
    MarkPending();
}

// Takes the day from Value and the time of day from EditTimePart: Value 45001.3 with a time part
// of 0.75 gives 45001.75. The fraction of Value is dropped from the result.
void FieldGFB::SetDate(double Value) {
    if (!Editing() || FieldType != tc::DateTime) return;
    MarkPending();
    Edit.EditDatePart = Value;
    Edit.EditDate = std::trunc(Value) + (Edit.EditTimePart - std::trunc(Edit.EditTimePart));
}

// The counterpart of SetDate: Value 2.5 with a date part of 45001 gives 45001.5, the whole days of
// Value being dropped.
void FieldGFB::SetTime(double Value) {
    if (!Editing() || FieldType != tc::DateTime) return;
    MarkPending();
    Edit.EditTimePart = Value;
    Edit.EditDate = std::trunc(Edit.EditDatePart) + (Value - std::trunc(Value));
}

void FieldGFB::SetString(std::string_view s) {
    if (!Editing()) return;
    switch (FieldType) {
    case tc::Integer: {
        int32_t v = 0;
        // Text that does not parse stages 0 and still makes the field pending, unlike the Double
        // case below, which gives up the change.
        if (!ParseInt32(s, v)) v = 0;
        Edit.EditInt = v;
        break;
    }
    case tc::Byte: case tc::Word: case tc::Cardinal: {
        int64_t v = 0;
        if (!ParseInt64(s, v)) v = 0;
        // Parsed as 64 bits and then narrowed by a cast, so "300" stages 44 in a Byte field.
        if (FieldType == tc::Byte) Edit.EditByte = static_cast<uint8_t>(v);
        else if (FieldType == tc::Word) Edit.EditWord = static_cast<uint16_t>(v);
        else Edit.EditCard = static_cast<uint32_t>(v);
        break;
    }
    // 255 is the most that the one-byte length of a file element can express. A narrower field is
    // cut further when PutFixedText writes it.
    case tc::String: case tc::VarString: Edit.EditStr = Cut(s, 255); break;
    case tc::Boolean: Edit.EditBool = s == "T"; break;
    case tc::Float: {
        double v = 0;
        if (!ParseNumber(s, v)) v = 0;
        Edit.EditSingle = static_cast<float>(v);
        break;
    }
    case tc::Double: {
        double v = 0;
        // The number -9999.9999 is treated like text that does not parse. Resetting EditType also
        // gives up a value staged earlier in the same edit.
        if (!ParseNumber(s, v) || v == -9999.9999) {
            Edit.EditType = 0;  // not a number: the stored value stays
            return;
        }
        Edit.EditDouble = v;
        break;
    }
    case tc::DateTime: {
        double v = 0;
        if (!ParseTimeOfDay(s, v)) v = 0;
        Edit.EditDate = v;
        break;
    }
    case tc::WordSpr: case tc::ByteSpr: {
        std::string text = Cut(s, 255);
        std::string found;
        // The reference list turns the text into its code. Code 0 alone does not mean "not found",
        // because a list entry may itself carry 0; a filled found shows the match.
        uint32_t code = text.empty() ? 0 : RefLookup(text, &found);
        // On a match the list's own spelling replaces what was typed. Without one the typed text
        // stays in EditStr, beside a code of 0.
        if (code != 0 || !found.empty()) text = found;
        if (FieldType == tc::WordSpr) Edit.EditWord = static_cast<uint16_t>(code);
        else Edit.EditByte = static_cast<uint8_t>(code);
        Edit.EditStr = text;
        break;
    }
    case tc::Char: Edit.EditChar = s.empty() ? '\0' : s[0]; break;
    default: return;
    }
    MarkPending();
}

// Stages exactly Size bytes, cutting longer input and filling shorter input with zeros. A field
// without a positive Size is left alone.
void FieldGFB::SetArrayByte(std::string_view Bytes) {
    if (!Editing()) return;
    if ((FieldType != tc::ArrayByte && FieldType != tc::ArrayBoolean) || Size <= 0) return;
    Edit.EditBytes.assign(static_cast<size_t>(Size), '\0');
    Edit.EditBytes.replace(0, std::min(Bytes.size(), static_cast<size_t>(Size)),
                           Bytes.substr(0, static_cast<size_t>(Size)));
    MarkPending();
}

// Stages the bytes at the length given, without fitting them to Size as SetArrayByte does.
// GetArrayByte fits a pending value when it is read, and GetBit gives false past its end.
void FieldGFB::SetBytes(std::string_view values) {
    if (!Editing()) return;
    if (FieldType != tc::ArrayByte && FieldType != tc::ArrayBoolean) return;
    Edit.EditBytes.assign(values.data(), values.size());
    MarkPending();
}

void FieldGFB::SetArrayString(const std::vector<std::string>& values) {
    if (!Editing()) return;
    if (FieldType != tc::ArrayString) return;
    Edit.EditStrings = values;
    MarkPending();
}

// ---------------------------------------------------- reference list, heap

size_t FieldGFB::RefCount() const {
    if (FieldType == tc::WordSpr) return std::min(Columns.CardValues.size(), Columns.StrValues.size());
    if (FieldType == tc::ByteSpr) return std::min(Columns.WordValues.size(), Columns.StrValues.size());
    return 0;
}

// The 0 for an index out of range is also the code that RefTextOfCode treats as no reference.
uint32_t FieldGFB::RefCode(size_t k) const {
    if (k >= RefCount()) return 0;
    return FieldType == tc::WordSpr ? Columns.CardValues[k] : Columns.WordValues[k];
}

const std::string& FieldGFB::RefText(size_t k) const {
    return k < RefCount() ? Columns.StrValues[k] : kEmpty;
}

// Searches the list from the front, so the first of several entries with the same code wins. Code
// 0 gives an empty text even if the list has an entry for it.
std::string FieldGFB::RefTextOfCode(uint32_t code) const {
    if (code == 0) return {};
    size_t n = RefCount();
    for (size_t k = 0; k < n; ++k)
        if (RefCode(k) == code) return Columns.StrValues[k];
    return {};
}

// Looks for a match of the whole text through the full list before trying a starts-with match, so
// a partial match early in the list cannot hide a full one further on. With "Northern" listed
// before "North", the text "North" finds the second. found receives the matching entry's text and
// is empty without a match.
uint32_t FieldGFB::RefLookup(std::string_view s, std::string* found) const {
    if (found) found->clear();
    if (s.empty()) return 0;
    size_t n = RefCount();
    for (size_t k = 0; k < n; ++k) {
        if (platform::SameText1251(Columns.StrValues[k], s)) {
            if (found) *found = Columns.StrValues[k];
            return RefCode(k);
        }
    }
    for (size_t k = 0; k < n; ++k) {
        if (platform::StartsText1251(s, Columns.StrValues[k])) {
            if (found) *found = Columns.StrValues[k];
            return RefCode(k);
        }
    }
    return 0;
}

// Reads a length byte at offset and the text behind it: heap bytes 3, a, b, c at offset 0 give
// "abc". An offset outside the heap gives an empty text.
std::string FieldGFB::HeapText(int32_t offset) const {
    const auto& h = Columns.ByteValues;
    if (offset < 0 || static_cast<size_t>(offset) >= h.size()) return {};
    size_t at = static_cast<size_t>(offset);
    // The length is held to the bytes that remain: in a heap of 4 bytes, offset 2 with a length
    // byte of 9 leaves 4 - 2 - 1 = 1 character. The check above keeps this subtraction from going
    // below zero.
    size_t len = std::min<size_t>(h[at], h.size() - at - 1);
    return std::string(reinterpret_cast<const char*>(h.data() + at + 1), len);
}

std::string FieldGFB::DescriptionLine() const {
    std::string line = Name + " " + TypeWordWritten(FieldType);
    // A string or reference field read from a line without a width has a
    // width of 0; it is written without one again, so that Open reads the
    // same field back.
    switch (FieldType) {
    case tc::String:
        // Size includes the length byte, but the line gives the number of characters: Size 21 is
        // written as 20. Byte arrays have no length byte and so write Size unchanged.
        if (Size > 0) line += " " + std::to_string(Size - 1);
        break;
    case tc::ArrayByte: case tc::ArrayBoolean: line += " " + std::to_string(Size); break;
    case tc::WordSpr: case tc::ByteSpr:
        // For reference fields the text width is in ArrayLength, again with the length byte
        // counted.
        if (ArrayLength > 0) line += " " + std::to_string(ArrayLength - 1);
        break;
    case tc::ArrayString:
        // The number of strings comes first and then the characters in each: Size 3 and
        // ArrayLength 11 are written as "3 10".
        line += " " + std::to_string(Size) + " " + std::to_string(ArrayLength - 1);
        break;
    default: break;
    }
    return line;
}

int64_t FieldGFB::ElementBytes() const {
    if (Size <= 0) return 0;
    // Matches the Size slots of ArrayLength bytes that EncodeElement writes: 3 strings of width 11
    // take 33 bytes. Multiplying as int64_t keeps large sizes from overflowing 32 bits.
    if (FieldType == tc::ArrayString) return ArrayLength > 0 ? int64_t{Size} * ArrayLength : 0;
    return Size;
}

// Estimates memory, not file length: string types also count the std::string or vector objects
// that hold their values. Where sizeof(std::string) is 32, a String field of Size 21 counts 53
// bytes a record. VarString counts its offsets only, not the heap, and a negative record count
// gives 0.
int64_t FieldGFB::ColumnBytes(int64_t records) const {
    const int64_t size = std::max(Size, 0);
    int64_t perRecord;
    switch (FieldType) {
    case tc::String: case tc::ArrayByte: case tc::ArrayBoolean:
        perRecord = static_cast<int64_t>(sizeof(std::string)) + size;
        break;
    case tc::ArrayString:
        perRecord = static_cast<int64_t>(sizeof(std::vector<std::string>)) +
                    size * (static_cast<int64_t>(sizeof(std::string)) + std::max(ArrayLength, 0));
        break;
    case tc::VarString:
        perRecord = static_cast<int64_t>(sizeof(int32_t));
        break;
    default:
        perRecord = ElementBytes();
        break;
    }
    return perRecord * std::max<int64_t>(records, 0);
}

// Brings the per-record vector to n entries: new ones are zero or empty, and shrinking drops those
// at the end. The vectors holding a reference list or the text heap are not touched, because their
// lengths do not follow the record count.
void FieldGFB::ResizeColumns(size_t n) {
    Stru_Data& c = Columns;
    size_t size = Size > 0 ? static_cast<size_t>(Size) : 0;
    switch (FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
    case tc::Color: case tc::VarString:
        c.IntValues.resize(n, 0);
        break;
    case tc::String: c.StrValues.resize(n); break;
    case tc::Byte: case tc::ByteSpr: c.ByteValues.resize(n, 0); break;
    case tc::Boolean: c.BoolValues.resize(n, 0); break;
    case tc::Word: case tc::WordSpr: c.WordValues.resize(n, 0); break;
    case tc::Float: c.SingleValues.resize(n, 0.0f); break;
    case tc::Double: c.DoubleValues.resize(n, 0.0); break;
    case tc::Cardinal: case tc::DateTimes: c.CardValues.resize(n, 0); break;
    case tc::DateTime: c.DateValues.resize(n, 0.0); break;
    // New entries get Size zero bytes at once; entries already there keep their length.
    case tc::ArrayByte: case tc::ArrayBoolean: c.ByteArrays.resize(n, std::string(size, '\0')); break;
    case tc::Int64: case tc::AutoInc64: c.Int64Values.resize(n, 0); break;
    case tc::Char: c.CharValues.resize(n, '\0'); break;
    case tc::ArrayString: c.StrArrays.resize(n, std::vector<std::string>(size)); break;
    default: break;
    }
}

// Empties every vector, the reference list and the text heap included, not just the record values.
// The heap index is reset along with them so that it does not outlast the heap.
void FieldGFB::ClearColumns() {
    Columns = Stru_Data{};
    heapIndex_.clear();
    heapIndexed_ = false;
}

}  // namespace tables
