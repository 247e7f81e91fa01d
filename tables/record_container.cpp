/*
 * Keeps groups of typed records as packed byte strings and finds a value by adding up the widths
 * of the values before it. The typed getters and setters go through Locate to ParamOffset, which
 * resolves the special record arguments, checks bounds and notes the current record; they touch
 * the bytes when the parameter's type code matches. AddGroup and AddParam build the schema, and
 * new parameters go to the end because the byte layout follows parameter order. Saving writes the
 * groups in one fixed order; loading parses that order into a separate vector before it replaces
 * any state.
 */
#include "tables/record_container.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "tables/record_container_format.h"

using namespace gfdata;

namespace {

constexpr uint8_t kVarString = FieldTypeCode(FieldType::VarString);
constexpr uint8_t kArrayByte = FieldTypeCode(FieldType::ArrayByte);
constexpr uint8_t kInteger = FieldTypeCode(FieldType::Integer);

// Matches by type and name, not by position, so a later integer parameter named "dn_abs" is
// numbered by AppendRecord as well.
bool IsCounter(const stru_gfdata_par& p) {
    return p.ParamType == kInteger && p.NameText() == kCounterName;
}

// Bytes a parameter's value takes at offset off of record r, or -1 when it
// cannot be told (a varstring whose length byte lies beyond the record, a
// negative size).
int64_t ValueWidthAt(const stru_gfdata_par& p, const std::string& r, size_t off) {
    if (p.ParamType == kVarString) {
        if (off >= r.size()) return -1;
        // The width includes the length byte: "abc" takes 1 + 3 = 4 bytes, an empty text 1.
        return 1 + static_cast<uint8_t>(r[off]);
    }
    int32_t fixed = FixedWidth(p.ParamType);
    if (fixed > 0) return fixed;
    return p.Size < 0 ? -1 : p.Size;  // arraybyte, and codes no container uses
}

// Bytes a parameter occupies when a zero-filled record is built.
int64_t ZeroWidth(const stru_gfdata_par& p) {
    if (p.ParamType == kVarString) return 1;
    int32_t fixed = FixedWidth(p.ParamType);
    if (fixed > 0) return fixed;
    // A negative Size counts as 0 here, so the casts to size_t in AddParam and AppendRecord cannot
    // turn it into a huge length.
    return p.Size < 0 ? 0 : p.Size;
}

// Seconds since 2000-01-01 00:00:00 of a calendar time, in 32-bit
// arithmetic (wrapping like the original integer code).
int32_t CompactSeconds(double t) {
    int64_t day = 0, ms = 0;
    if (!platform::SplitDateTime(t, day, ms)) return 0;  // outside the calendar
    // Unsigned arithmetic makes wrapping well defined, and times before 2000 come out negative:
    // 1999-12-31 23:59:59 is day -1, so -86400 + 86399 = -1. One day and ten seconds after the
    // start gives 86410.
    uint32_t days = static_cast<uint32_t>(day - static_cast<int64_t>(platform::kDaysTo2000));
    uint32_t secs = days * 86400u + static_cast<uint32_t>(ms / 1000);
    return static_cast<int32_t>(secs);
}

// Copies through memcpy because values lie back to back and may be unaligned. There is no bounds
// check: the caller must know that sizeof(T) bytes exist at off, which ParamOffset establishes for
// located values.
template <typename T>
T ReadAt(const std::string& r, size_t off) {
    T v{};
    std::memcpy(&v, r.data() + off, sizeof(T));
    return v;
}

template <typename T>
void WriteAt(std::string& r, size_t off, T v) {
    std::memcpy(r.data() + off, &v, sizeof(T));
}

}  // namespace

std::string stru_gfdata_par::NameText() const {
    // The length byte is read as unsigned and capped at 15, so a stored 200 still reads only the
    // 15 characters that the array holds.
    size_t len = std::min<size_t>(static_cast<uint8_t>(Name[0]), kMaxParamName);
    return std::string(Name.data() + 1, len);
}

void stru_gfdata_par::SetName(std::string_view name) {
    // Clearing first keeps characters of a longer earlier name from staying behind the new one,
    // since all 16 bytes are saved.
    Name.fill(0);
    size_t len = std::min(name.size(), kMaxParamName);
    Name[0] = static_cast<char>(len);
    std::memcpy(Name.data() + 1, name.data(), len);
}

// The new id is the highest existing id plus one, so gaps are not refilled. Names are not checked
// for duplicates; GroupIndex finds the first match. The push_back may move the groups, so
// references into Groups do not survive this call.
int32_t TGFDataS::AddGroup(std::string_view name) {
    int32_t id = 0;
    for (const auto& g : Groups) id = std::max(id, g.Id);
    // Only 2147483647 lies above kMaxId, and adding 1 to it would overflow int32.
    if (id > kMaxId) return -1;
    stru_gfdata_group g;
    g.Id = id + 1;
    g.Name = std::string(name);
    g.NextNumber = 1;
    // With no record located yet, kCurrentRecord fails until ParamOffset has reached a parameter
    // behind the first one.
    g.CurrentRecord = -1;
    stru_gfdata_par counter;
    counter.Id = 1;
    counter.SetName(kCounterName);
    counter.ParamType = kInteger;
    counter.Size = 4;
    g.Params.push_back(counter);
    Groups.push_back(std::move(g));
    return GroupCount() - 1;
}

int32_t TGFDataS::AddParam(int32_t group, std::string_view name, uint8_t paramType, int32_t size) {
    if (!ValidGroup(group) || !IsContainerType(paramType)) return -1;
    if (paramType == kArrayByte && (size < 0 || size > kMaxArrayByteSize)) return -1;
    auto& g = Groups[group];
    int32_t id = 0;
    for (const auto& p : g.Params) id = std::max(id, p.Id);
    if (id > kMaxId) return -1;
    stru_gfdata_par p;
    p.Id = id + 1;
    p.SetName(name);
    p.ParamType = paramType;
    int32_t fixed = FixedWidth(paramType);
    // Fixed types ignore the caller's size. ParamOffset steps over values by Size, so it must
    // equal the real width.
    p.Size = fixed > 0 ? fixed : size;
    g.Params.push_back(p);
    // Existing records grow at their end by the new zero value (a varstring
    // by its zero length byte), also for an integer named "dn_abs".
    size_t width = static_cast<size_t>(ZeroWidth(p));
    // Appending at the end fits because the new parameter is last: a 4-byte record holding only
    // the counter becomes 12 bytes with an int64, whose value starts at offset 4.
    for (auto& r : g.Records) r.append(width, '\0');
    return g.ParamCount() - 1;
}

int32_t TGFDataS::GroupIndex(std::string_view name) const {
    for (size_t i = 0; i < Groups.size(); ++i)
        if (Groups[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t TGFDataS::ParamIndex(int32_t group, std::string_view name) const {
    // Stored names have at most 15 characters, so a longer one cannot match. A name that SetName
    // has cut must be looked up in its cut form.
    if (!ValidGroup(group) || name.size() > kMaxParamName) return -1;
    const auto& params = Groups[group].Params;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].NameText() == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t TGFDataS::RecordCount(int32_t group) const {
    if (!ValidGroup(group)) return -1;
    return static_cast<int32_t>(Groups[group].Records.size());
}

// Builds the record in parameter order, with counters taken from NextNumber and zeros elsewhere.
// With NextNumber 7 and one counter, the record starts with 7 and the group moves on to 8.
bool TGFDataS::AppendRecord(stru_gfdata_group& g) {
    int64_t total = 0;
    for (const auto& p : g.Params) total += ZeroWidth(p);
    // Record lengths are saved as int32. The check comes before any counter is taken, so a refused
    // append leaves NextNumber unchanged.
    if (total > std::numeric_limits<int32_t>::max()) return false;
    std::string r;
    r.reserve(static_cast<size_t>(total));
    for (const auto& p : g.Params) {
        if (IsCounter(p)) {
            int32_t n = g.NextNumber;
            // The increment goes through unsigned because signed overflow is undefined; after
            // 2147483647 comes -2147483648.
            g.NextNumber = static_cast<int32_t>(static_cast<uint32_t>(n) + 1u);
            char b[4];
            std::memcpy(b, &n, 4);
            r.append(b, 4);
        } else {
            r.append(static_cast<size_t>(ZeroWidth(p)), '\0');
        }
    }
    g.Records.push_back(std::move(r));
    return true;
}

// Resolves rec in place, then walks the values in front of the wanted one. With an integer, the
// varstring "abc" and a byte, the offsets are 0, 4 and 4 + 1 + 3 = 8. Because varstring lengths
// differ, an offset holds for one record only and only until an earlier text in it changes length.
int32_t TGFDataS::ParamOffset(int32_t group, int32_t param, int32_t& rec) {
    if (!ValidGroup(group)) return -1;
    auto& g = Groups[group];
    // Checked before the append below, so a bad parameter index adds no record.
    if (param < 0 || param >= g.ParamCount()) return -1;
    if (rec == kCurrentRecord) {
        rec = g.CurrentRecord;
    } else if (rec == kAppendRecord) {
        if (!AppendRecord(g)) return -1;
        rec = static_cast<int32_t>(g.Records.size()) - 1;
    }
    if (rec < 0 || rec >= static_cast<int32_t>(g.Records.size())) return -1;
    const std::string& r = g.Records[rec];
    if (param == 0) {
        // The first value always starts the record; it does not make the
        // record current.
        int64_t w = ValueWidthAt(g.Params[0], r, 0);
        return (w >= 0 && static_cast<uint64_t>(w) <= r.size()) ? 0 : -1;
    }
    if (r.empty()) {
        g.CurrentRecord = -1;
        return -1;
    }
    uint64_t off = 0;
    for (int32_t k = 0; k < param; ++k) {
        const auto& p = g.Params[k];
        int64_t skip;
        if (p.ParamType == kVarString) {
            if (off >= r.size()) return -1;
            skip = 1 + static_cast<uint8_t>(r[off]);
        } else {
            // Size is the width here for every type but varstring; AddParam and ReadParam keep it
            // equal to FixedWidth for the fixed types.
            skip = p.Size;
            if (skip < 0) return -1;
        }
        off += static_cast<uint64_t>(skip);
        // Reaching exactly the end is still allowed, because the next value may be an arraybyte of
        // Size 0; the width check after the loop decides.
        if (off > r.size()) return -1;
    }
    int64_t w = ValueWidthAt(g.Params[param], r, off);
    if (w < 0 || off + static_cast<uint64_t>(w) > r.size()) return -1;
    if (off > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
    // Set only after all checks have passed, so a failed lookup in a non-empty record leaves the
    // previous current record in place.
    g.CurrentRecord = rec;
    return static_cast<int32_t>(off);
}

// rec is a copy: ParamOffset replaces -1 or -2 in it by the real index, which is then used below
// but does not reach the caller. The returned pointers point into the vectors and hold only until
// groups, parameters or records are added or removed.
TGFDataS::Slot TGFDataS::Locate(int32_t group, int32_t param, int32_t rec) {
    Slot s;
    int32_t off = ParamOffset(group, param, rec);
    if (off < 0) return s;
    s.rec = &Groups[group].Records[rec];
    s.off = static_cast<size_t>(off);
    s.par = &Groups[group].Params[param];
    return s;
}

// T must be as wide as FixedWidth of type, since Locate has checked the bounds for the parameter's
// type and not for T. With rec -1 the record is appended before the type is compared, so it stays
// even when false is returned.
template <typename T>
bool TGFDataS::SetFixed(int32_t group, int32_t param, int32_t rec, FieldType type, T value) {
    Slot s = Locate(group, param, rec);
    if (!s.is(type)) return false;
    WriteAt(*s.rec, s.off, value);
    return true;
}

template <typename T>
T TGFDataS::GetFixed(int32_t group, int32_t param, int32_t rec, FieldType type) {
    Slot s = Locate(group, param, rec);
    // A failed lookup gives the same zero as a stored zero; callers that must tell them apart have
    // to check the indexes and type first.
    return s.is(type) ? ReadAt<T>(*s.rec, s.off) : T{};
}

bool TGFDataS::SetInteger(int32_t group, int32_t param, int32_t rec, int32_t value) {
    return SetFixed(group, param, rec, FieldType::Integer, value);
}

bool TGFDataS::SetByte(int32_t group, int32_t param, int32_t rec, uint8_t value) {
    return SetFixed(group, param, rec, FieldType::Byte, value);
}

bool TGFDataS::SetBoolean(int32_t group, int32_t param, int32_t rec, bool value) {
    // The explicit uint8_t makes exactly one byte be written, holding 0 or 1.
    return SetFixed<uint8_t>(group, param, rec, FieldType::Boolean, static_cast<uint8_t>(value ? 1 : 0));
}

bool TGFDataS::SetInt64(int32_t group, int32_t param, int32_t rec, int64_t value) {
    return SetFixed(group, param, rec, FieldType::Int64, value);
}

bool TGFDataS::SetDateTime(int32_t group, int32_t param, int32_t rec, double value) {
    // Located once for both types: a second Locate with rec -1 would append a second record.
    Slot s = Locate(group, param, rec);
    if (s.is(FieldType::DateTime)) {
        WriteAt(*s.rec, s.off, value);
        return true;
    }
    if (s.is(FieldType::DateTimes)) {
        // CompactSeconds returns int32_t, so WriteAt stores 4 bytes, the width of datetimes. A
        // time outside the calendar is stored as 0, the same as the start of 2000.
        WriteAt(*s.rec, s.off, CompactSeconds(value));
        return true;
    }
    return false;
}

bool TGFDataS::SetArrayByte(int32_t group, int32_t param, int32_t rec, std::string_view value) {
    Slot s = Locate(group, param, rec);
    if (!s.is(FieldType::ArrayByte) || value.empty()) return false;
    // A shorter value leaves the rest as it was: 3 bytes written into a Size of 8 keep the last 5.
    size_t n = std::min(static_cast<size_t>(s.par->Size), value.size());
    std::memcpy(s.rec->data() + s.off, value.data(), n);
    return true;
}

bool TGFDataS::SetString(int32_t group, int32_t param, int32_t rec, std::string_view value) {
    Slot s = Locate(group, param, rec);
    if (!s.is(FieldType::VarString)) return false;
    if (value.size() > kMaxVarString) value = value.substr(0, kMaxVarString);
    std::string& r = *s.rec;
    size_t oldLen = static_cast<uint8_t>(r[s.off]);
    // Equal lengths are overwritten in place, and no other value moves.
    if (oldLen == value.size()) {
        r[s.off] = static_cast<char>(value.size());
        if (!value.empty()) std::memcpy(r.data() + s.off + 1, value.data(), value.size());
    } else {
        std::string text(1, static_cast<char>(value.size()));
        text.append(value);
        // Replaces length byte and text together, so later values shift: "ab" changed to "abcde"
        // makes the record 3 bytes longer and moves what follows by 3.
        r.replace(s.off, 1 + oldLen, text);
    }
    return true;
}

int32_t TGFDataS::GetInteger(int32_t group, int32_t param, int32_t rec) {
    return GetFixed<int32_t>(group, param, rec, FieldType::Integer);
}

uint8_t TGFDataS::GetByte(int32_t group, int32_t param, int32_t rec) {
    return GetFixed<uint8_t>(group, param, rec, FieldType::Byte);
}

bool TGFDataS::GetBoolean(int32_t group, int32_t param, int32_t rec) {
    return GetFixed<uint8_t>(group, param, rec, FieldType::Boolean) != 0;
}

int64_t TGFDataS::GetInt64(int32_t group, int32_t param, int32_t rec) {
    return GetFixed<int64_t>(group, param, rec, FieldType::Int64);
}

std::string TGFDataS::GetString(int32_t group, int32_t param, int32_t rec) {
    Slot s = Locate(group, param, rec);
    if (!s.is(FieldType::VarString)) return {};
    // Locate has checked that the length byte and the whole text lie inside the record.
    size_t len = static_cast<uint8_t>((*s.rec)[s.off]);
    return s.rec->substr(s.off + 1, len);
}

bool TGFDataS::GetArrayByte(int32_t group, int32_t param, int32_t rec, std::string& bytes) {
    Slot s = Locate(group, param, rec);
    if (!s.is(FieldType::ArrayByte)) return false;
    bytes = s.rec->substr(s.off, static_cast<size_t>(s.par->Size));
    return true;
}

void TGFDataS::DeleteRecord(std::string_view groupName, int32_t key) {
    int32_t gi = GroupIndex(groupName);
    if (gi < 0) return;
    auto& recs = Groups[gi].Records;
    for (auto it = recs.begin(); it != recs.end(); ++it) {
        // Relies on the counter being the first value; records under 4 bytes are passed over.
        if (it->size() >= 4 && ReadAt<int32_t>(*it, 0) == key) {
            recs.erase(it);
            // Returns at once because erase invalidates the iterator. Records behind the erased
            // one move down by one index.
            return;
        }
    }
}

// Id, Name and NextNumber stay, so numbering does not restart. The counter parameter goes with the
// others, and AddParam then gives ids from 1 again.
void TGFDataS::Clear() {
    for (auto& g : Groups) {
        g.Params.clear();
        g.Records.clear();
    }
}

void TGFDataS::SaveToBytes(std::string& bytes) {
    Stamp = platform::Now();
    platform::ByteWriter w;
    w.i32(Reserved1).i32(Reserved2).f64(Stamp).i32(Reserved3).i32(GroupCount());
    for (const auto& g : Groups) {
        w.i32(g.Id).i32(g.NextNumber).lengthString(g.Name).i32(g.ParamCount());
        for (const auto& p : g.Params) {
            // The entry is 4 + 16 + 1 + 4 + 4 = 29 bytes, which must stay equal to
            // kParamEntrySize. The full name array is written, so bytes behind the name survive a
            // load and save.
            w.i32(p.Id).bytes(p.Name.data(), kParamNameSize).u8(p.ParamType).i32(p.Size).i32(p.Reserved);
        }
        w.i32(static_cast<int32_t>(g.Records.size()));
        for (const auto& r : g.Records) w.i32(static_cast<int32_t>(r.size())).bytes(r);
    }
    bytes = w.take();
}

std::string TGFDataS::SaveToBytes() {
    std::string b;
    SaveToBytes(b);
    return b;
}

namespace {

// A count read from the bytes is plausible only when that many items of at
// least minItem bytes each still fit in what remains.
bool CountFits(int32_t count, size_t minItem, const platform::ByteReader& r) {
    // Dividing avoids an overflowing product: with 100 bytes left and entries of 29, 100 / 29 = 3,
    // so a count of 4 is refused before any resize.
    return count >= 0 && static_cast<size_t>(count) <= r.remaining() / minItem;
}

bool ReadParam(platform::ByteReader& in, stru_gfdata_par& p) {
    p.Id = in.i32();
    in.copy(p.Name.data(), kParamNameSize);
    p.ParamType = in.u8();
    p.Size = in.i32();
    p.Reserved = in.i32();
    if (!in.ok()) return false;
    if (static_cast<uint8_t>(p.Name[0]) > kMaxParamName) return false;
    if (p.Id > kMaxId) return false;
    // Offsets are sums of sizes: a negative size, or a fixed type whose size
    // is not its width, would place later values wrongly.
    if (p.ParamType != kVarString) {
        // Codes without a fixed width also pass here, with Size as their width, just as
        // ValueWidthAt treats them. A varstring's Size is not checked because no offset uses it.
        if (p.Size < 0 || p.Size > kMaxArrayByteSize) return false;
        int32_t fixed = FixedWidth(p.ParamType);
        if (fixed > 0 && p.Size != fixed) return false;
    }
    return true;
}

bool ReadGroup(platform::ByteReader& in, stru_gfdata_group& g) {
    g.Id = in.i32();
    g.NextNumber = in.i32();
    g.Name = in.lengthString();
    int32_t paramCount = in.i32();
    if (!in.ok() || g.Id > kMaxId || !CountFits(paramCount, kParamEntrySize, in)) return false;
    g.Params.resize(static_cast<size_t>(paramCount));
    for (auto& p : g.Params)
        if (!ReadParam(in, p)) return false;
    int32_t recordCount = in.i32();
    if (!in.ok() || !CountFits(recordCount, kRecordLengthSize, in)) return false;
    g.Records.resize(static_cast<size_t>(recordCount));
    for (auto& r : g.Records) {
        int32_t len = in.i32();
        // The length is held against the remaining bytes only, not against the parameters;
        // ParamOffset finds records that are too short when they are accessed.
        if (!in.ok() || len < 0 || static_cast<size_t>(len) > in.remaining()) return false;
        r = in.bytes(static_cast<size_t>(len));
    }
    return in.ok();
}

}  // namespace

bool TGFDataS::LoadFromBytes(std::string_view bytes) {
    platform::ByteReader in(bytes);
    if (!in.need(kHeaderSize)) return false;
    int32_t r1 = in.i32();
    int32_t r2 = in.i32();
    double stamp = in.f64();
    int32_t r3 = in.i32();
    int32_t groupCount = in.i32();
    if (!CountFits(groupCount, kMinGroupBlockSize, in)) return false;
    // Parsing into a local vector means that any early return leaves the container untouched.
    std::vector<stru_gfdata_group> groups(static_cast<size_t>(groupCount));
    for (auto& g : groups)
        if (!ReadGroup(in, g)) return false;
    // Bytes after the last group are ignored.

    // CurrentRecord is not part of the bytes: groups that existed keep
    // theirs, added ones start at 0.
    for (size_t i = 0; i < groups.size(); ++i)
        groups[i].CurrentRecord = i < Groups.size() ? Groups[i].CurrentRecord : 0;
    // From here on nothing is refused. CurrentRecord was carried over by group position, not by
    // name or id.
    Reserved1 = r1;
    Reserved2 = r2;
    Reserved3 = r3;
    Stamp = stamp;
    Groups = std::move(groups);
    return true;
}

void TGFDataS::SaveToFile() {
    std::string bytes;
    SaveToBytes(bytes);
    std::string target = Path + FileName;
    if (!platform::WriteFileAtomic(target, bytes))
        throw std::runtime_error("Cannot create file " + target);
}

bool TGFDataS::LoadFromFile() {
    std::string target = Path + FileName;
    if (!platform::FileExists(target)) return true;
    std::string bytes;
    if (!platform::ReadWholeFile(target, bytes)) return false;
    return LoadFromBytes(bytes);
}
