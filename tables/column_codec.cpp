/*
 * Converts between a field's typed in-memory columns and the fixed-width bytes of their file
 * elements, choosing vector and layout by FieldType. EncodeElement handles one record and
 * AppendElements a run of them, falling back on EncodeElement where it has no bulk form; both give
 * zero elements for records past the end of a column. DecodeElement goes the other way, into
 * entries that must already exist, since it never grows a column. Text goes out through
 * PutFixedText and comes back through TakeText, so these two must agree on the length byte.
 */
#include "tables/column_codec.h"

#include <algorithm>
#include <cstring>

#include "tables/type_codes.h"

namespace tables {

namespace {

// Callers name T outright, so the number of bytes written follows from the type given at the call
// and not from the type of the argument.
template <typename T>
void Put(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// memcpy allows p to have any alignment, which a cast to T* would not. The caller guarantees
// sizeof(T) readable bytes.
template <typename T>
T Take(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// An index past the end reads as zero or an empty value, which is how a short column comes to
// encode as zero elements. The result is a copy that the caller may change.
template <typename V>
typename V::value_type ValueAt(const V& v, size_t i) {
    return i < v.size() ? v[i] : typename V::value_type{};
}

// n elements of a fixed-width column copied as they lie in memory
// (little-endian host), zeros for records the column lacks.
template <typename T>
void AppendRaw(std::string& out, const std::vector<T>& v, size_t n) {
    // With 3 values and n = 5, three are copied and two zero elements follow; with 8 values and n
    // = 5, only the first five go out.
    const size_t have = std::min(v.size(), n);
    if (have > 0) out.append(reinterpret_cast<const char*>(v.data()), have * sizeof(T));
    out.append((n - have) * sizeof(T), '\0');
}

// Limits the stored length to the element: with width 10 and a length byte of 200, 9 characters
// are taken. Width 0 must return first, because there is no length byte to read and width - 1
// would wrap around.
std::string TakeText(const uint8_t* p, size_t width) {
    if (width == 0) return {};
    size_t len = std::min<size_t>(p[0], width - 1);
    return std::string(reinterpret_cast<const char*>(p + 1), len);
}

}  // namespace

// Looks at the vector with one entry per record, not at others the type also uses. A WordSpr field
// counts WordValues, while CardValues and StrValues hold its reference list; a VarString field
// counts the offsets in IntValues, not the text bytes in ByteValues. An unknown type gives 0.
size_t ColumnLength(const FieldGFB& f) {
    const Stru_Data& c = f.Columns;
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
    case tc::Color: case tc::VarString:
        return c.IntValues.size();
    case tc::String: return c.StrValues.size();
    case tc::Byte: case tc::ByteSpr: return c.ByteValues.size();
    case tc::Boolean: return c.BoolValues.size();
    case tc::Word: case tc::WordSpr: return c.WordValues.size();
    case tc::Float: return c.SingleValues.size();
    case tc::Double: return c.DoubleValues.size();
    case tc::Cardinal: case tc::DateTimes: return c.CardValues.size();
    case tc::DateTime: return c.DateValues.size();
    case tc::ArrayByte: case tc::ArrayBoolean: return c.ByteArrays.size();
    case tc::Int64: case tc::AutoInc64: return c.Int64Values.size();
    case tc::Char: return c.CharValues.size();
    case tc::ArrayString: return c.StrArrays.size();
    default: return 0;
    }
}

std::string EncodeElement(const FieldGFB& f, size_t i) {
    const Stru_Data& c = f.Columns;
    std::string out;
    // A negative Size becomes 0 here; cast straight to size_t it would turn into a huge width.
    size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
    out.reserve(static_cast<size_t>(f.ElementBytes()));
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
    case tc::Color: case tc::VarString:
        Put<int32_t>(out, ValueAt(c.IntValues, i));
        break;
    case tc::String: PutFixedText(out, ValueAt(c.StrValues, i), size); break;
    case tc::Byte: case tc::ByteSpr: Put<uint8_t>(out, ValueAt(c.ByteValues, i)); break;
    case tc::Boolean: Put<uint8_t>(out, ValueAt(c.BoolValues, i) ? 1 : 0); break;
    case tc::Word: case tc::WordSpr: Put<uint16_t>(out, ValueAt(c.WordValues, i)); break;
    case tc::Float: Put<float>(out, ValueAt(c.SingleValues, i)); break;
    case tc::Double: Put<double>(out, ValueAt(c.DoubleValues, i)); break;
    case tc::Cardinal: case tc::DateTimes: Put<uint32_t>(out, ValueAt(c.CardValues, i)); break;
    case tc::DateTime: Put<double>(out, ValueAt(c.DateValues, i)); break;
    case tc::ArrayByte: case tc::ArrayBoolean: {
        // This is a copy, so the resize to exactly Size bytes cuts or pads the output and leaves
        // the column as it was.
        std::string v = ValueAt(c.ByteArrays, i);
        v.resize(size, '\0');
        out += v;
        break;
    }
    case tc::Int64: case tc::AutoInc64: Put<int64_t>(out, ValueAt(c.Int64Values, i)); break;
    case tc::Char: out.push_back(ValueAt(c.CharValues, i)); break;
    case tc::ArrayString: {
        // For this type Size is the number of strings and ArrayLength the width of each: 3 strings
        // of width 11 make 33 bytes. Strings the record lacks are written as zero slots, so the
        // element keeps its full length.
        size_t width = f.ArrayLength > 0 ? static_cast<size_t>(f.ArrayLength) : 0;
        const std::vector<std::string>* v = i < c.StrArrays.size() ? &c.StrArrays[i] : nullptr;
        for (size_t k = 0; k < size; ++k)
            PutFixedText(out, v && k < v->size() ? (*v)[k] : std::string(), width);
        break;
    }
    default: break;
    }
    return out;
}

void AppendElements(std::string& out, const FieldGFB& f, size_t n) {
    const Stru_Data& c = f.Columns;
    out.reserve(out.size() + n * static_cast<size_t>(f.ElementBytes()));
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
    case tc::Color: case tc::VarString:
        AppendRaw(out, c.IntValues, n);
        return;
    case tc::Byte: case tc::ByteSpr: AppendRaw(out, c.ByteValues, n); return;
    case tc::Boolean: AppendRaw(out, c.BoolValues, n); return;
    case tc::Word: case tc::WordSpr: AppendRaw(out, c.WordValues, n); return;
    case tc::Float: AppendRaw(out, c.SingleValues, n); return;
    case tc::Double: AppendRaw(out, c.DoubleValues, n); return;
    case tc::Cardinal: case tc::DateTimes: AppendRaw(out, c.CardValues, n); return;
    case tc::DateTime: AppendRaw(out, c.DateValues, n); return;
    case tc::Int64: case tc::AutoInc64: AppendRaw(out, c.Int64Values, n); return;
    case tc::Char: AppendRaw(out, c.CharValues, n); return;
    case tc::String: {
        const size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
        for (size_t i = 0; i < n; ++i) {
            if (i < c.StrValues.size()) PutFixedText(out, c.StrValues[i], size);
            else out.append(size, '\0');
        }
        return;
    }
    case tc::ArrayByte: case tc::ArrayBoolean: {
        const size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
        for (size_t i = 0; i < n; ++i) {
            // A missing record gives an empty view, so take is 0 and the whole element becomes
            // Size zero bytes.
            const std::string_view v = i < c.ByteArrays.size() ? std::string_view(c.ByteArrays[i]) : std::string_view();
            const size_t take = std::min(v.size(), size);
            out.append(v.data(), take);
            out.append(size - take, '\0');
        }
        return;
    }
    default:
        // String arrays: value by value.
        for (size_t i = 0; i < n; ++i) out += EncodeElement(f, i);
        return;
    }
}

void DecodeElement(FieldGFB& f, size_t i, const uint8_t* p) {
    Stru_Data& c = f.Columns;
    size_t size = f.Size > 0 ? static_cast<size_t>(f.Size) : 0;
    // An index past the end is ignored, so the column has to be sized, as ResizeColumns does,
    // before elements are decoded into it.
    auto set = [i](auto& vec, auto v) {
        if (i < vec.size()) vec[i] = v;
    };
    switch (f.FieldType) {
    case tc::Integer: case tc::Memo: case tc::File: case tc::Desc: case tc::AutoInc:
    case tc::Color: case tc::VarString:
        set(c.IntValues, Take<int32_t>(p));
        break;
    case tc::String: set(c.StrValues, TakeText(p, size)); break;
    case tc::Byte: case tc::ByteSpr: set(c.ByteValues, p[0]); break;
    case tc::Boolean: set(c.BoolValues, static_cast<uint8_t>(p[0] != 0)); break;
    case tc::Word: case tc::WordSpr: set(c.WordValues, Take<uint16_t>(p)); break;
    case tc::Float: set(c.SingleValues, Take<float>(p)); break;
    case tc::Double: set(c.DoubleValues, Take<double>(p)); break;
    case tc::Cardinal: case tc::DateTimes: set(c.CardValues, Take<uint32_t>(p)); break;
    case tc::DateTime: set(c.DateValues, Take<double>(p)); break;
    case tc::ArrayByte: case tc::ArrayBoolean:
        set(c.ByteArrays, std::string(reinterpret_cast<const char*>(p), size));
        break;
    case tc::Int64: case tc::AutoInc64: set(c.Int64Values, Take<int64_t>(p)); break;
    case tc::Char: set(c.CharValues, static_cast<char>(p[0])); break;
    case tc::ArrayString: {
        if (i >= c.StrArrays.size()) break;
        size_t width = f.ArrayLength > 0 ? static_cast<size_t>(f.ArrayLength) : 0;
        // The record's list is built anew with Size strings and replaces the old one whole. With a
        // width of 0 the loop is skipped and the strings stay empty.
        std::vector<std::string> v(size);
        for (size_t k = 0; k < size && width > 0; ++k) v[k] = TakeText(p + k * width, width);
        c.StrArrays[i] = std::move(v);
        break;
    }
    default: break;
    }
}

void PutFixedText(std::string& out, const std::string& s, size_t width) {
    if (width == 0) return;
    // The length must fit the slot behind its length byte and also fit in one byte: width 21 takes
    // 20 characters at most, width 300 takes 255 and then 300 - 1 - 255 = 44 zeros. Longer text is
    // cut silently.
    size_t len = std::min({s.size(), width - 1, size_t{255}});
    out.push_back(static_cast<char>(len));
    out.append(s, 0, len);
    out.append(width - 1 - len, '\0');
}

}  // namespace tables
