/*
 * Builds and parses the byte strings of the archive files and describes the record blocks by a
 * table of layouts. The granularity splits a timestamp: IndexHeader writes the coarse fields once
 * and TimeBytes writes the finer ones for a record, so a reader needs both to rebuild the full
 * time. Layouts are written as short field strings, parsed on first use and then looked up by type
 * word without further change. The remaining functions form file names and index entries and check
 * stems.
 */
#include "tables/archive_format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/datetime.h"
#include "platform/paths.h"

namespace archive {

size_t HeaderSize(uint8_t g) {
    if (g < kYear || g > kMinute) return 1;
    // For kDay this is 2 + 3 = 5 bytes. It must agree with what IndexHeader writes, since the
    // index entries start right after it.
    return 2 + g;  // granularity byte, 2 year bytes, one byte per finer date field
}

size_t TimeByteCount(uint8_t g) {
    if (g < kYear || g > kMinute) return 0;
    // For kDay, 6 - 3 = 3: hour, minute and second.
    return static_cast<size_t>(6 - g);
}

bool SplitArchiveTime(double when, ArchiveTime& out) {
    // 0001-01-01 .. 9999-12-31 23:59:59.999
    if (!std::isfinite(when) || when < -693593.0 || when >= 2958466.0) return false;
    int64_t day = 0, ms = 0;
    platform::SplitDateTime(when, day, ms);
    platform::DateParts d = platform::DecodeDate(static_cast<double>(day));
    if (d.year < 1 || d.year > 9999) return false;
    out.year = d.year;
    out.month = d.month;
    out.day = d.day;
    // ms is the time within the day: 45,296,789 gives hour 12, minute 754 % 60 = 34 and second
    // 45,296 % 60 = 56.
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    return true;
}

std::string IndexHeader(uint8_t g, const ArchiveTime& t) {
    platform::ByteWriter w;
    w.u8(g);
    // The lone granularity byte matches the size of 1 that HeaderSize gives for such values.
    if (g < kYear || g > kMinute) return w.take();
    w.u16(static_cast<uint16_t>(t.year));
    // The tests are cumulative: kHour also passes those for month and day, so 2024-03-15 07:20
    // gives 4, the year, 3, 15, 7.
    if (g >= kMonth) w.u8(static_cast<uint8_t>(t.month));
    if (g >= kDay) w.u8(static_cast<uint8_t>(t.day));
    if (g >= kHour) w.u8(static_cast<uint8_t>(t.hour));
    if (g >= kMinute) w.u8(static_cast<uint8_t>(t.minute));
    return w.take();
}

std::string IndexEntry(uint16_t type, int32_t recordOffset) {
    platform::ByteWriter w;
    w.u8(kIndexLead).u16(type).i32(recordOffset);
    return w.take();
}

std::string TimeBytes(uint8_t g, const ArchiveTime& t) {
    platform::ByteWriter w;
    if (g < kYear || g > kMinute) return w.take();
    // These tests are the opposites of those in IndexHeader, so a date field goes either to the
    // header or to the record, not both. Seconds have no test because no granularity reaches them.
    if (g < kMonth) w.u8(static_cast<uint8_t>(t.month));
    if (g < kDay) w.u8(static_cast<uint8_t>(t.day));
    if (g < kHour) w.u8(static_cast<uint8_t>(t.hour));
    if (g < kMinute) w.u8(static_cast<uint8_t>(t.minute));
    w.u8(static_cast<uint8_t>(t.second));
    return w.take();
}

bool ReadTimeBytes(uint8_t g, platform::ByteReader& in, ArchiveTime& t) {
    if (g < kYear || g > kMinute) return true;
    // Checking the whole length first keeps t untouched when the input is short, instead of half
    // filled.
    if (!in.need(TimeByteCount(g))) return false;
    if (g < kMonth) t.month = in.u8();
    if (g < kDay) t.day = in.u8();
    if (g < kHour) t.hour = in.u8();
    if (g < kMinute) t.minute = in.u8();
    t.second = in.u8();
    return in.ok();
}

namespace {

// One row serves all types that share a block; Table expands it to one layout per type.
struct LayoutDef {
    std::vector<uint16_t> types;
    uint16_t size;
    const char* fields;  // b byte, w int16, i int32, d date-time, c string[4], t text, rN raw
};

// Turns a field string into kinds and widths in file order: "b i t" gives widths 1, 4 and 4.
std::vector<RecordField> ParseFields(const char* s) {
    std::vector<RecordField> out;
    while (*s) {
        char c = *s++;
        switch (c) {
            case ' ': break;
            case 'b': out.push_back({FieldKind::Byte, 1}); break;
            case 'w': out.push_back({FieldKind::Int16, 2}); break;
            case 'i': out.push_back({FieldKind::Int32, 4}); break;
            case 'd': out.push_back({FieldKind::DateTime, 8}); break;
            case 'c': out.push_back({FieldKind::Code, 5}); break;
            case 't': out.push_back({FieldKind::Text, 4}); break;
            case 'r': {
                char* end = nullptr;
                // The width follows the letter directly, and end moves s past its digits: "r18 b"
                // gives 18 and goes on at the space. It is stored in a uint8_t, so a raw field
                // can't exceed 255 bytes.
                long n = std::strtol(s, &end, 10);
                s = end;
                out.push_back({FieldKind::Raw, static_cast<uint8_t>(n)});
                break;
            }
            default: std::abort();  // a typo in the table below
        }
    }
    return out;
}

// The record types of the archives: block size and fields in order.
const std::vector<LayoutDef>& Defs() {
    // The size is not computed from the fields, so change both together: 0x0100 has 1 + 4 + 4 + 1
    // + 1 + 2 + 5 + 4 + 4 = 26. A type word belongs in one row only, as Table would keep just the
    // last place for it.
    static const std::vector<LayoutDef> defs = {
        {{0x0005, 0x0008, 0x0009, 0x001A, 0x001D, 0x0021}, 9, "b i t"},
        {{0x001E}, 3, "r3"},
        {{0x002E}, 5, "b t"},
        {{0x002F}, 6, "r6"},
        {{0x0055}, 25, "b i i t b r11"},
        {{0x009D}, 9, "r9"},
        {{0x0100}, 26, "b i i b b w c t t"},
        {{0x0101}, 38, "b i i b b w c t t r12"},
        {{0x0103}, 50, "b i i b b w c t t b r4 r18 b"},
        {{0x0104}, 31, "i i b b w c t t b r4 b"},
        {{0x0109}, 30, "i i b w c t t b r4 b"},
        {{0x0119}, 37, "i b w w b c b b b w b w t t b b r4"},
        {{0x0123}, 31, "i i b b w c t t b b r4"},
        {{0x0131}, 24, "i w c t t b r4"},
        {{0x0132}, 10, "i t b b"},
        {{0x0184}, 40, "i i b b w c t t b r4 b b w w w w"},
        {{0x01FF}, 27, "i b b b w c t t b r4"},
        {{0x0300}, 8, "i t"},
        {{0x0401, 0x0404, 0x0424, 0x0426}, 25, "i b w c t t b r4"},
        {{0x0500}, 37, "i w b r4 b c t t r8 i"},
        {{0x05FF}, 16, "i t r8"},
        {{0x0E01, 0x0E31}, 14, "i c t b"},
        {{0x0E04}, 15, "i c t b b"},
        {{0x0E05}, 15, "i c w t"},
        {{0x0E09}, 19, "i i c t b b"},
        {{0x0E37}, 21, "i i c w b b t"},
        {{0x0F01, 0x0F31}, 10, "i c b"},
        {{0x0F04}, 11, "i c b b"},
        {{0x0F05}, 11, "i c w"},
        {{0x0F09}, 15, "i i c b b"},
        {{0x0F37}, 17, "i i c w b b"},
        {{0x0FFE}, 12, "i c b b b"},
        {{0x1000}, 15, "i r4 r4 b r2"},
        // int64 number, 3 bytes, two int32, four texts
        {{numbered::kType}, 35, "r8 b b b i i t t t t"},
        {{0xA001, 0xA002, 0xA051, 0xA054}, 68, "r68"},
        {{0xA045}, 5, "r5"},
        {{0xA071, 0xA072}, 94, "r94"},
        {{0xF005}, 17, "b i t t t"},
        {{0x0004}, 24, "b i t t t t b b b"},
        {{0x0006}, 13, "b i t t"},
        {{0x0007}, 16, "b i t t b b b"},
        {{0x000A, 0x000B, 0x000C, 0x0038, 0x0058}, 17, "b i t t t"},
        {{0x000E}, 18, "b i t t b t"},
        {{0x0010}, 29, "b i t t r2 b b w w r8"},
        {{0x0011}, 14, "b i t t b"},
        {{0x0039}, 38, "b i t t d r8 t b t"},
        {{0x0048}, 69, "b i t t t t t t t t r32"},
        {{0x0049}, 33, "b i t t t r16"},
        {{0x0050}, 25, "b i t t t r8"},
        {{0x0051}, 21, "b i t t r8"},
        {{0x0200}, 8, "i t"},
        {{0x0301, 0x0600}, 12, "i t t"},
        {{0xF006}, 21, "b i t t t t"},
    };
    return defs;
}

struct LayoutTable {
    // FindRecordLayout hands out pointers into this vector, so it must not grow once the table is
    // built.
    std::vector<RecordLayout> all;
    // Per type word: 1 + its place in all, 0 for a type the archives do not
    // hold (a flat table: the archive scans look up every entry).
    std::vector<uint16_t> byType = std::vector<uint16_t>(65536, 0);
};

const LayoutTable& Table() {
    // Built once, on the first call; C++ makes this initialisation safe when several threads
    // arrive together.
    static const LayoutTable table = [] {
        LayoutTable t;
        for (const LayoutDef& d : Defs()) {
            std::vector<RecordField> fields = ParseFields(d.fields);
            for (uint16_t type : d.types) {
                // Taken before push_back, when size() is still the index the new layout will get.
                t.byType[type] = static_cast<uint16_t>(t.all.size() + 1);
                t.all.push_back({type, d.size, fields});
            }
        }
        return t;
    }();
    return table;
}

}  // namespace

const RecordLayout* FindRecordLayout(uint16_t type) {
    const LayoutTable& t = Table();
    // No range check is needed: byType has an element for every uint16_t value.
    const uint16_t at = t.byType[type];
    return at == 0 ? nullptr : &t.all[at - 1];
}

const std::vector<RecordLayout>& AllRecordLayouts() { return Table().all; }

std::string_view StoreName(AbsKind kind) {
    return kind == AbsKind::Mes ? kMesStoreName : kMvdStoreName;
}

std::string_view AbsIndexExt(AbsKind kind) {
    return kind == AbsKind::Mes ? kMesIndexExt : kMvdIndexExt;
}

std::string AbsIndexFileName(AbsKind kind, int64_t n) {
    // Integer division groups the numbers: 0 to 99,999 share file "0", and 100,000 opens file "1".
    return std::to_string(n / kAbsIndexPerFile) + std::string(AbsIndexExt(kind));
}

std::string AbsIndexEntry(int32_t indexOffset, const ArchiveTime& day) {
    platform::ByteWriter w;
    // The writes must add up to kAbsIndexEntrySize, 4 + 2 + 1 + 1 = 8, because AbsIndexPosition
    // multiplies by it: number 123,456 lies at 23,456 * 8 = 187,648.
    w.i32(indexOffset)
        .u16(static_cast<uint16_t>(day.year))
        .u8(static_cast<uint8_t>(day.month))
        .u8(static_cast<uint8_t>(day.day));
    return w.take();
}

bool IsSafeStem(std::string_view stem) {
    if (stem.empty() || stem == "." || stem == "..") return false;
    for (char c : stem) {
        // Where char is signed, Cyrillic letters of code page 1251 are negative and would be
        // refused as control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
    return platform::IsSafeName(stem);
}

bool IsJournalStem(std::string_view stem) {
    // The length test comes first so that substr(4) below leaves exactly eight characters, as in
    // "mes_20240315".
    if (stem.size() != 12) return false;
    if (stem.substr(0, 4) != "mvd_" && stem.substr(0, 4) != "mes_") return false;
    for (char c : stem.substr(4))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string ArchiveFile(std::string_view folder, std::string_view stem, std::string_view ext) {
    // No separator is added, so the folder must end with its own.
    std::string s(folder);
    s += stem;
    s += ext;
    return s;
}

}  // namespace archive
