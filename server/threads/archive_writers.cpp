// The archive thread's record writers: typed packets ('p') and structure
// packets ('s') into archive records, and the numbered link messages with
// their counters and absolute index files.
//
// Each record type has a list of sources, one per record field (fields and
// widths in archive_format.cpp): the offset in the typed block or in the
// structure where the field's bytes are, copied with the field's width.  A
// text source is a string[255] whose text goes into the pool; the record
// gets the pool offset.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "platform/bytes.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"

namespace server {

using namespace archive;

namespace {

// Turns packets into archive records in two parallel ways. WriteTypedRecord and WriteStructRecord
// read the packet's head, look its type up in a source table and in the record layouts, check the
// size and pass the cut-out bytes on. AppendArchiveRecord then follows the source list field by
// field, while numbered messages take their own path, which also draws a number from the counter
// store. Both paths append to the archive held open in current_, and both put the index entry
// before the record it points to. A failure while writing closes that archive, so the next record
// opens it afresh.
constexpr uint16_t kSourceOffset = 0x0FFF;
constexpr uint16_t T = 0x8000;  // a string[255] text at the offset
constexpr uint16_t Z = 0x4000;  // no source: a constant 0 byte
constexpr uint16_t S = 0x2000;  // a short string of its own length at the offset

// How one typed packet's block becomes a record. Offsets count from the block's first byte, which
// lies after the head, so a field at record offset 42 in event_records.h has offset 0 here. The
// entries must match the layout's fields in number and order, because they are paired by position.
struct TypedSource {
    uint16_t blockSize;
    std::vector<uint16_t> sources;  // empty: the record is the whole block
    const char* tag;
    size_t textMax = kMaxPoolText;
};

const char* const kTag0055 = "Error $00B1";  // types without a tag of their own
const char* const kTag0300 = "Error $00B2";
const char* const kTag9900 = "Error $00B3";
const char* const kStructTag = "Error $3098";

// Built once on first use and constant afterwards. A type that is absent here is dropped silently
// by WriteTypedRecord.
const std::map<uint16_t, TypedSource>& TypedSources() {
    static const std::map<uint16_t, TypedSource> table = [] {
        std::map<uint16_t, TypedSource> t;
        // A byte at 0, a four-byte number at 1 and a 256-byte text at 5 give the block of 5 + 256
        // = 261 bytes.
        const std::vector<uint16_t> state = {0, 1, T | 5};
        t[0x0005] = {261, state, "Error $00A4"};
        t[0x0008] = {261, state, "Error $0008"};
        t[0x0009] = {261, state, "Error $0009"};
        t[0x001A] = {261, state, "Error $00A4"};
        t[0x001D] = {261, state, "Error $00A4"};
        t[0x001E] = {3, {}, "Error $009C"};
        t[0x0021] = {261, state, "Error $00A4"};
        // The block is one length byte and 20 characters, hence the text limit of 20: a larger
        // length byte would otherwise read past the 21 bytes.
        t[0x002E] = {21, {Z, T | 0}, "Error $009D", 20};
        t[0x002F] = {6, {}, "Error $009E"};
        t[0x0055] = {277, {0, 1, 5, T | 9, 265, 266}, kTag0055};
        t[0x009D] = {9, {}, "Error $009D"};
        t[0x0100] = {530, {0, 1, 5, 9, 10, 11, 13, T | 18, T | 274}, "Error $009F"};
        t[0x0101] = {542, {0, 1, 5, 9, 10, 11, 13, T | 18, T | 274, 530}, "Error $00A0"};
        t[0x0103] = {554, {0, 1, 5, 9, 10, 11, 13, T | 18, T | 274, 530, 531, 535, 553},
                     "Error $00A1"};
        t[0x0104] = {535, {0, 4, 8, 9, 10, 12, T | 17, T | 273, 529, 530, 534}, "Error $00A2"};
        t[0x0109] = {534, {0, 4, 8, 9, 11, T | 16, T | 272, 528, 529, 533}, "Error $00A2"};
        t[0x0119] = {541,
                     {0, 4, 5, 7, 9, 10, 15, 16, 17, 18, 20, 21, T | 23, T | 279, 535, 536, 537},
                     "Error $00A2"};
        t[0x0123] = {535, {0, 4, 8, 9, 10, 12, T | 17, T | 273, 529, 530, 531}, "Error $00A2"};
        t[0x0131] = {528, {0, 4, 6, T | 11, T | 267, 523, 524}, "Error $00A2"};
        t[0x0132] = {262, {0, T | 4, 260, 261}, "Error $00A2"};
        t[0x0184] = {544,
                     {0, 4, 8, 9, 10, 12, T | 17, T | 273, 529, 530, 534, 535, 536, 538, 540, 542},
                     "Error $00A2"};
        t[0x01FF] = {531, {0, 4, 5, 6, 7, 9, T | 14, T | 270, 526, 527}, "Error $00A2"};
        t[0x0300] = {260, {0, T | 4}, kTag0300};
        const std::vector<uint16_t> radio = {0, 4, 5, 7, T | 12, T | 268, 524, 525};
        t[0x0401] = {529, radio, "Error $00A2"};
        t[0x0404] = {529, radio, "Error $00A2"};
        t[0x0424] = {529, radio, "Error $00A2"};
        t[0x0426] = {529, radio, "Error $00A2"};
        // Offsets 7 to 10 are the record bytes 49 to 52, which event_records.h leaves at 0 but
        // which the layout still has a field for.
        t[0x0500] = {541, {0, 4, 6, 7, 11, 12, T | 17, T | 273, 529, 537}, "Error $00A3"};
        t[0x05FF] = {268, {0, T | 4, 260}, "Error $00A3"};
        t[0x0E01] = {266, {0, 4, T | 9, 265}, "Error $00A6"};
        t[0x0E04] = {267, {0, 4, T | 9, 265, 266}, "Error $00A6"};
        t[0x0E05] = {267, {0, 4, 9, T | 11}, "Error $00A8"};
        t[0x0E09] = {271, {0, 4, 8, T | 13, 269, 270}, "Error $00A6"};
        t[0x0E31] = {266, {0, 4, T | 9, 265}, "Error $00A6"};
        t[0x0E37] = {273, {0, 4, 8, 13, 15, 16, T | 17}, "Error $00A6"};
        t[0x0F01] = {10, {0, 4, 9}, "Error $00A5"};
        t[0x0F04] = {11, {0, 4, 9, 10}, "Error $00A5"};
        t[0x0F05] = {17, {0, 8, 13}, "Error $00A7"};
        t[0x0F09] = {15, {0, 4, 8, 13, 14}, "Error $00A5"};
        t[0x0F31] = {10, {0, 4, 9}, "Error $00A5"};
        t[0x0F37] = {17, {0, 4, 8, 13, 15, 16}, "Error $00A5"};
        t[0x0FFE] = {12, {0, 4, 9, 10, 11}, "Error $00A5"};
        // Only the first 15 bytes after the head are kept. The packet itself may be longer, since
        // blockSize is a minimum for the packet and the length of the cut.
        t[0x1000] = {15, {}, "Error $00A9"};
        t[numbered::kType] = {1043, {}, kTag9900};  // built by WriteNumberedMessage
        t[0xA001] = {68, {}, "Error $0099"};
        t[0xA002] = {68, {}, "Error $0099"};
        t[0xA045] = {5, {}, "Error $B001"};
        t[0xA051] = {68, {}, "Error $009A"};
        t[0xA054] = {68, {}, "Error $009B"};
        t[0xA071] = {94, {}, "Error $009A"};
        t[0xA072] = {94, {}, "Error $009A"};
        t[0xF005] = {773, {0, 1, T | 5, T | 261, T | 517}, "Error $00A4"};
        return t;
    }();
    return table;
}

// The structure counterpart of TypedSource. Offsets count from the start of the structure, whose
// head takes the first 42 bytes, so the first field is at 42 and not at 0.
struct StructSource {
    uint16_t size;  // for 0x0200: 46 plus the short string at 46
    std::vector<uint16_t> sources;
};

const std::map<uint16_t, StructSource>& StructSources() {
    static const std::map<uint16_t, StructSource> table = [] {
        std::map<uint16_t, StructSource> t;
        // Four texts of 256 bytes follow one another from 47: 303, 559, 815, and the end at 1071,
        // where three single bytes complete the 1074.
        t[0x0004] = {1074, {42, 43, T | 47, T | 303, T | 559, T | 815, 1071, 1072, 1073}};
        t[0x0006] = {559, {42, 43, T | 47, T | 303}};
        t[0x0007] = {562, {42, 43, T | 47, T | 303, 559, 560, 561}};
        const StructSource three = {815, {42, 43, T | 47, T | 303, T | 559}};
        for (uint16_t type : {0x000A, 0x000B, 0x000C, 0x0038, 0x0058}) t[type] = three;
        t[0x000E] = {816, {42, 43, T | 47, T | 303, 559, T | 560}};
        t[0x0010] = {575, {42, 43, T | 47, T | 303, 559, 561, 562, 563, 565, 567}};
        t[0x0011] = {560, {42, 43, T | 47, T | 303, 559}};
        t[0x0039] = {1088, {42, 43, T | 47, T | 303, 559, 567, T | 575, 831, T | 832}};
        t[0x0048] = {2127,
                     {42, 43, T | 47, T | 303, T | 559, T | 815, T | 1071, T | 1327, T | 1583,
                      T | 1839, 2095}};
        t[0x0049] = {831, {42, 43, T | 47, T | 303, T | 559, 815}};
        t[0x0050] = {823, {42, 43, T | 47, T | 303, T | 559, 815}};
        t[0x0051] = {567, {42, 43, T | 47, T | 303, 559}};
        t[0x0200] = {46, {42, S | 46}};
        t[0x0300] = {302, {42, T | 46}};
        t[0x0301] = {558, {42, T | 46, T | 302}};
        t[0x0600] = {558, {42, T | 46, T | 302}};
        t[0xF006] = {1071, {42, 43, T | 47, T | 303, T | 559, T | 815}};
        return t;
    }();
    return table;
}

// Only the first three characters decide, so a stem such as "mes_" with a date matches. On false,
// kind is left unset and must not be read.
bool IsNumberStem(std::string_view stem, AbsKind& kind) {
    if (stem.substr(0, 3) == "mes") { kind = AbsKind::Mes; return true; }
    if (stem.substr(0, 3) == "mvd") { kind = AbsKind::Mvd; return true; }
    return false;
}

}  // namespace

namespace soob {

size_t TypedBlockSize(uint16_t type) {
    auto it = TypedSources().find(type);
    return it == TypedSources().end() ? 0 : it->second.blockSize;
}

// For 0x0200 this gives only the fixed 46 bytes; the length of its short string is added in
// WriteStructRecord.
size_t StructureSize(uint16_t type) {
    auto it = StructSources().find(type);
    return it == StructSources().end() ? 0 : it->second.size;
}

}  // namespace soob

// Reads stem, granularity, date-time and type in sequence from position at, and fills why only
// when it returns false. Callers must not use head after a failure, as it may be partly filled.
bool SoobThread::ReadHead(std::string_view bytes, size_t at, RecordHead& head, std::string& why) {
    platform::ByteReader in(bytes);
    if (!in.seek(at)) { why = "packet too short"; return false; }
    head.stem = in.shortString(soob::kStemMax);
    head.granularity = in.u8();
    head.when = in.f64();
    head.type = in.u16();
    // One test after the four reads is enough to catch a packet that ends anywhere inside the
    // head.
    if (!in.ok()) { why = "head unreadable"; return false; }
    // The stem comes from the packet and is used to open archive files, so it is tested before any
    // file is touched.
    if (!IsSafeStem(head.stem)) { why = "stem refused"; return false; }
    if (!SplitArchiveTime(head.when, head.time)) { why = "date-time refused"; return false; }
    return true;
}

// The trio of the last record stays open until the end of the pass (or the
// first failure), so that a burst of records into one archive opens its
// files once.
bool SoobThread::OpenArchive(const RecordHead& head) {
    const std::string folder = ArchiveFolder();
    // Folder, stem and granularity identify the open archive; the record's time plays no part. A
    // record with another stem therefore makes the next step open a different trio.
    if (current_.IsOpenOn(folder, head.stem, head.granularity)) return true;
    if (!current_.Open(folder, head.stem, head.granularity, head.time,
                       [this](std::string_view t) { WriteLog(t); })) {
        WriteLog("Error $0094");
        return false;
    }
    return true;
}

void SoobThread::CloseArchive() { current_.Close(); }

// Returns the text's pool offset. A text that can't be stored, or whose offset exceeds the
// four-byte field, is logged and yields 0, so the record is still written without it.
int32_t SoobThread::AppendText(std::string_view text) {
    int64_t at = current_.AppendText(text, reuseTexts_.load(),
                                     [this](std::string_view t) { WriteLog(t); });
    if (at < 0 || at > std::numeric_limits<int32_t>::max()) {
        WriteLog("Error $0096");
        return 0;
    }
    return static_cast<int32_t>(at);
}

// Writes one record in the order index entry, texts, record. The entry holds the data file's end
// as it is before the record is appended, so nothing else may append a record between RecordEnd
// and AppendRecord. True means that the record was appended.
bool SoobThread::AppendArchiveRecord(const RecordHead& head, const RecordLayout& layout,
                                     std::string_view source, const std::vector<uint16_t>& sources,
                                     size_t textMax, std::string_view tag) {
    // A table that disagrees with the layout is caught before a file is opened, and keeps the loop
    // below from indexing past layout.fields.
    if (!sources.empty() && sources.size() != layout.fields.size()) {
        WriteLog(std::string(tag));
        return false;
    }
    if (!OpenArchive(head)) return false;
    int64_t offset = current_.RecordEnd();
    // Index entries hold a four-byte offset, so a data file that has grown beyond 2147483647 bytes
    // takes no more records.
    if (offset < 0 || offset > std::numeric_limits<int32_t>::max() ||
        !current_.AppendIndex(IndexEntry(head.type, static_cast<int32_t>(offset)))) {
        WriteLog(std::string(tag));
        CloseArchive();
        return false;
    }
    // The record begins with the time bytes, whose form depends on the granularity; the fields are
    // appended after them.
    std::string record = TimeBytes(head.granularity, head.time);
    if (sources.empty()) {
        record.append(source.substr(0, layout.size));
    } else {
        platform::ByteWriter out(record);
        for (size_t i = 0; i < sources.size(); ++i) {
            const RecordField& f = layout.fields[i];
            const uint16_t src = sources[i];
            // Twelve bits reach 4095, enough for the largest offset in the tables, 2095. The upper
            // bits carry the flags and must be masked off.
            const size_t off = src & kSourceOffset;
            // A fresh reader for each field, since the offsets are absolute.
            platform::ByteReader in(source);
            if (src & Z) {
                out.zeros(f.width);
            } else if (src & (T | S)) {
                in.seek(off);
                size_t len = in.u8();
                // For type 0x002E a length byte of 200 is cut to 20. A short string marked S is
                // not cut, because its own length byte was already counted into the structure's
                // size.
                if (src & T) len = std::min(len, textMax);
                std::string text = in.bytes(len);
                if (!in.ok()) {  // the size checks above make this unreachable
                    WriteLog(std::string(tag));
                    CloseArchive();
                    return false;
                }
                out.i32(AppendText(text));
            } else {
                in.seek(off);
                // The bytes are copied as they stand, without conversion, so the packet's byte
                // order goes into the record.
                std::string raw = in.bytes(f.width);
                if (!in.ok()) {
                    WriteLog(std::string(tag));
                    CloseArchive();
                    return false;
                }
                out.bytes(raw);
            }
        }
    }
    bool ok = current_.AppendRecord(record);
    if (!ok) {
        WriteLog(std::string(tag));
        CloseArchive();
    }
    return ok;
}

// Writes a message whose number is assigned here. The steps that can fail without using up a
// number come first: stem, opening, file sizes. After that come the index entry, the record and
// the absolute index.
bool SoobThread::WriteNumberedMessage(const RecordHead& head, std::string_view block,
                                      std::string_view tag) {
    AbsKind kind;
    if (!IsNumberStem(head.stem, kind)) {
        WriteLog(std::string(tag) + " numbered message for stem " + head.stem + " refused");
        return false;
    }
    if (!OpenArchive(head)) return false;
    int64_t offset = current_.RecordEnd();
    // The position of the index entry about to be written. The absolute index stores it, so a
    // lookup by number leads to the index entry and from there to the record.
    int64_t indexAt = current_.IndexEnd();
    if (offset < 0 || offset > std::numeric_limits<int32_t>::max() || indexAt < 0 ||
        indexAt > std::numeric_limits<int32_t>::max()) {
        WriteLog(std::string(tag));
        CloseArchive();
        return false;
    }
    // The counter is read, incremented and written under the store lock.
    int64_t number = stores_.TakeNext(kind, OwnNumber());
    if (number < 0) {
        WriteLog(std::string(tag) + " counter store unavailable");
        CloseArchive();
        return false;
    }
    (kind == AbsKind::Mes ? nextMes_ : nextMvd_).store(number + 1);
    // From here the number is given out: a failure names the message, so
    // that the gap in the numbering can be traced.
    const std::string lost = std::string(tag) + " message " + std::to_string(number) + " of " + head.stem;
    // The entry uses the offset taken before the number was drawn; no record has been appended
    // since.
    if (!current_.AppendIndex(IndexEntry(head.type, static_cast<int32_t>(offset)))) {
        WriteLog(lost + ": index entry not written");
        CloseArchive();
        return false;
    }
    platform::ByteReader in(block);
    std::string record = TimeBytes(head.granularity, head.time);
    platform::ByteWriter out(record);
    // Takes the place of the block's first 8 bytes, which the sender leaves for this writer.
    out.i64(number);
    in.seek(8);
    out.u8(in.u8());                  // posting server's time shift
    // The block's byte 9 is skipped in favour of this server's current value.
    out.u8(timeShift_.load());        // this server's
    in.seek(10);
    out.u8(in.u8());                  // message kind
    // Two four-byte halves move the 8-byte value at 11 to 18 unchanged, up to the first text at
    // 19.
    out.i32(in.i32());
    out.i32(in.i32());
    // Each text occupies 256 bytes, so the last ends at 787 + 256 = 1043, the block size. Even a
    // length byte of 255 stays inside, which is why no limit is applied.
    for (size_t at : {19u, 275u, 531u, 787u}) {
        in.seek(at);
        size_t len = in.u8();
        std::string text = in.bytes(len);
        out.i32(AppendText(text));
    }
    // Written through at once, so that a failure is known here, with its
    // number, before the absolute index points at the message.
    bool ok = in.ok() && current_.AppendRecord(record) && current_.Flush();
    if (!ok) {
        WriteLog(lost + ": record not written");
        CloseArchive();
    }
    // A failure here is only logged and the result stays true, because the record itself has
    // already been written and flushed.
    if (ok && !WriteAbsIndexEntry(ArchiveFolder(), kind, number, static_cast<int32_t>(indexAt),
                                  head.time)) {
        WriteLog(std::string(tag) + " absolute index " + AbsIndexFileName(kind, number) +
                 " not written");
    }
    return ok;
}

// Checks the head first, since the type decides which table entry, size and log tag apply. Until
// then a fixed tag is used.
void SoobThread::WriteTypedRecord(std::string_view packet) {
    RecordHead head;
    std::string why;
    if (!ReadHead(packet, soob::typed::kStem, head, why)) {
        WriteLog("Error $0098 " + why);
        return;
    }
    auto it = TypedSources().find(head.type);
    const RecordLayout* layout = FindRecordLayout(head.type);
    // Both tables must know the type: one tells where the bytes are, the other how wide the fields
    // are.
    if (it == TypedSources().end() || !layout) return;  // not an archive type: nothing written
    const TypedSource& src = it->second;
    try {
        if (packet.size() < soob::typed::kBlock + src.blockSize) {
            WriteLog(std::string(src.tag) + " packet too short");
            return;
        }
        // Cuts off anything behind the block, so that offsets can't reach into surplus bytes.
        std::string_view block = packet.substr(soob::typed::kBlock, src.blockSize);
        if (head.type == numbered::kType)
            WriteNumberedMessage(head, block, src.tag);
        else
            AppendArchiveRecord(head, *layout, block, src.sources, src.textMax, src.tag);
    } catch (...) {
        CloseArchive();
        WriteLog(src.tag);
    }
}

// Handles structure packets like typed ones, but hands on the whole structure with its head, as
// the source offsets count from there. A packet with nothing after the prefix becomes an empty
// view, which ReadHead refuses.
void SoobThread::WriteStructRecord(std::string_view packet) {
    try {
        std::string_view structure =
            packet.size() > soob::structure::kStart ? packet.substr(soob::structure::kStart)
                                                    : std::string_view();
        RecordHead head;
        std::string why;
        if (!ReadHead(structure, 0, head, why)) {
            WriteLog(std::string(kStructTag) + " " + why);
            return;
        }
        auto it = StructSources().find(head.type);
        const RecordLayout* layout = FindRecordLayout(head.type);
        if (it == StructSources().end() || !layout) return;
        const StructSource& src = it->second;
        size_t size = src.size;
        // The length byte at 46 extends the size: with a value of 12 it is 46 + 1 + 12 = 59. The
        // cast keeps lengths above 127 from turning negative. A structure that stops before this
        // byte gets size 47 and so fails the check below.
        if (head.type == 0x0200 && structure.size() > size)
            size += 1 + static_cast<uint8_t>(structure[size]);
        else if (head.type == 0x0200)
            size += 1;
        if (structure.size() < size) {
            WriteLog(std::string(kStructTag) + " packet too short");
            return;
        }
        AppendArchiveRecord(head, *layout, structure.substr(0, size), src.sources, kMaxPoolText,
                            kStructTag);
    } catch (...) {
        CloseArchive();
        WriteLog(kStructTag);
    }
}

}  // namespace server
