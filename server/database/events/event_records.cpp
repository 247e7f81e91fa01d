// The archive record builders of the event processing.
#include "server/database/events/event_records.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

#include "platform/datetime.h"
#include "server/threads/event_records.h"
#include "server/threads/soob_packets.h"

namespace server {

// Joins the two texts with " - ", or gives the text once when both are equal, so "Fire" and "Fire"
// make "Fire". An empty EventText with "Fire" makes " - Fire", which trimmed turns into "Fire". An
// empty DetailText keeps its separator at the end, as in "Fire - ", trimmed or not.
std::string FullText(const AlarmEvent& ev, bool trimmed) {
    std::string text = ev.EventText != ev.DetailText ? ev.EventText + " - " + ev.DetailText : ev.DetailText;
    if (trimmed && text.compare(0, 3, " - ") == 0) text.erase(0, 3);
    return text;
}

namespace events {

namespace er = event_records;

namespace {

// A zeroed record of `length` bytes behind the 'p' and channel bytes, with
// its head written.
class Record {
public:
    // Takes the day of the stem from the same time that goes into the kWhen field. Records whose
    // stem and time must differ use the other constructor.
    Record(uint8_t channel, std::string_view stemPrefix, double when, uint16_t type, size_t length)
        : Record(channel, std::string(stemPrefix) + platform::FormatYmd(when), er::kDayGranularity, when, type,
                 length) {}
    // The buffer is zeroed first, so a field that is not written, and the unused end of a short
    // text, read as 0. Offsets count from behind the two leading bytes, which is why the writers
    // below add 2.
    Record(uint8_t channel, const std::string& stem, uint8_t granularity, double when, uint16_t type, size_t length)
        : bytes_(2 + length, '\0') {
        bytes_[0] = static_cast<char>(soob::kTypedRecord);
        bytes_[1] = static_cast<char>(channel);
        Text(er::kStem, stem, soob::kStemMax);
        U8(er::kGranularity, granularity);
        Put(er::kWhen, when);
        Put(er::kType, type);
    }
    // Copies the value as it lies in memory, so the argument's type sets the field's width: an
    // int32_t writes 4 bytes. Changing the type of a member passed here changes the record. The
    // field has to end within the length given to the constructor.
    template <typename T>
    void Put(size_t at, T v) {
        std::memcpy(bytes_.data() + 2 + at, &v, sizeof v);
    }
    void U8(size_t at, uint8_t v) { bytes_[2 + at] = static_cast<char>(v); }
    void Bytes(size_t at, const void* p, size_t n) {
        // An empty view may carry a null pointer, which memcpy must not get even for 0 bytes.
        if (n > 0) std::memcpy(bytes_.data() + 2 + at, p, n);
    }
    // A length byte and at most max characters.
    void Text(size_t at, std::string_view s, size_t max) {
        // The cut counts bytes, and the length has to fit the one byte before the text, so max may
        // be at most 255. The field takes up to max + 1 bytes.
        const size_t n = std::min(s.size(), max);
        U8(at, static_cast<uint8_t>(n));
        Bytes(at + 1, s.data(), n);
    }
    // Moves the buffer out, so this is the last call on a record.
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Writes one field per table entry: src picks the member of the event, at the place in the record.
// An empty table writes nothing. A new Src value needs a case here, or its field stays zero.
void Fill(Record& r, const AlarmEvent& ev, std::span<const er::Field> fields) {
    using er::Src;
    for (const er::Field& f : fields) {
        switch (f.src) {
        case Src::ObjectNumber: r.Put(f.at, ev.ObjectNumber); break;
        case Src::Address: r.Put(f.at, ev.Address); break;
        case Src::SourceKind: r.U8(f.at, ev.SourceKind); break;
        case Src::Aux1: r.U8(f.at, ev.Aux1); break;
        case Src::Aux2: r.U8(f.at, ev.Aux2); break;
        case Src::EventClass: r.Put(f.at, ev.EventClass); break;
        case Src::Code: r.Text(f.at, ev.Code, er::kCodeMax); break;
        case Src::ObjectName: r.Text(f.at, ev.ObjectName, er::kTextMax); break;
        case Src::FullText: r.Text(f.at, FullText(ev, true), er::kTextMax); break;
        case Src::ObjectStatus: r.U8(f.at, ev.ObjectStatus); break;
        case Src::Sost: r.Bytes(f.at, ev.Sost.data(), ev.Sost.size()); break;
        // Keeps the low byte alone: 0x1234 is stored as 0x34. The next case stores the full value.
        case Src::ZoneUserLow: r.U8(f.at, static_cast<uint8_t>(ev.ZoneUser & 0xFF)); break;
        case Src::ZoneUser: r.Put(f.at, ev.ZoneUser); break;
        case Src::Extra18: r.Bytes(f.at, ev.Extra18.data(), ev.Extra18.size()); break;
        case Src::Extra13A: r.U8(f.at, ev.Extra13A); break;
        case Src::Extra13B: r.Put(f.at, ev.Extra13B); break;
        case Src::Extra13C: r.Put(f.at, ev.Extra13C); break;
        case Src::Extra13D: r.U8(f.at, ev.Extra13D); break;
        case Src::Extra13E: r.U8(f.at, ev.Extra13E); break;
        case Src::Extra13F: r.U8(f.at, ev.Extra13F); break;
        case Src::Tail1: r.U8(f.at, ev.Tail1); break;
        case Src::Tail2: r.Put(f.at, ev.Tail2); break;
        case Src::Tail3: r.Put(f.at, ev.Tail3); break;
        case Src::Tail4: r.Put(f.at, ev.Tail4); break;
        case Src::Tail5: r.Put(f.at, ev.Tail5); break;
        case Src::HeatBlock: r.Bytes(f.at, ev.HeatBlock.data(), ev.HeatBlock.size()); break;
        }
    }
}

// The spans only point at the field tables, which have to outlive the map.
struct Layout {
    size_t length;
    std::span<const er::Field> fields;
    std::span<const er::Field> more;  // a second block (0x0184's tail)
    const char* tag;
};

// Built on the first call and shared afterwards. Types with the same fields share a table: the
// four radio types use kRadio, and kType0101 uses the k0100 table with its own length. The tag is
// what RecordTag returns.
const std::map<uint16_t, Layout>& Layouts() {
    static const std::map<uint16_t, Layout> table = {
        {er::kType0426, {er::kLenRadio, er::kRadio, {}, "Error $9007"}},
        {er::kType0401, {er::kLenRadio, er::kRadio, {}, "Error $9007"}},
        {er::kType0404, {er::kLenRadio, er::kRadio, {}, "Error $9007"}},
        {er::kType0424, {er::kLenRadio, er::kRadio, {}, "Error $9007"}},
        {er::kType0119, {er::kLen0119, er::k0119, {}, "Error $9007"}},
        {er::kType01FF, {er::kLen01FF, er::k01FF, {}, "Error $9007"}},
        {er::kType0109, {er::kLen0109, er::k0109, {}, "Error $9007"}},
        {er::kType0103, {er::kLen0103, er::k0103, {}, "Error $9007"}},
        {er::kType0131, {er::kLen0131, er::k0131, {}, "Error $9008_1"}},
        {er::kType0123, {er::kLen0123, er::k0123, {}, "Error $9008_2"}},
        {er::kType0104, {er::kLen0104, er::k0104, {}, "Error $9008_3"}},
        {er::kType0184, {er::kLen0184, er::k0104, er::k0184Tail, "Error $9008_4"}},
        {er::kType0100, {er::kLen0100, er::k0100, {}, "Error $900B"}},
        {er::kType0101, {er::kLen0101, er::k0100, {}, "Error $900C"}},
        {er::kType0F01, {er::kLen0F01, er::k0F01, {}, "Error $9009"}},
        {er::kType0F09, {er::kLen0F09, er::k0F09, {}, "Error $9009"}},
        {er::kType0F04, {er::kLen0F04, er::k0F04, {}, "Error $9009"}},
        {er::kType0FFE, {er::kLen0FFE, er::k0FFE, {}, "Error $9009"}},
        {er::kType0F31, {er::kLen0F31, er::k0F31, {}, "Error $9009"}},
        {er::kType0F37, {er::kLen0F37, er::k0F37, {}, "Error $9009"}},
        {er::kType0E01, {er::kLen0E01, er::k0E01, {}, "Error $9008_5"}},
        {er::kType0E09, {er::kLen0E09, er::k0E09, {}, "Error $9008_6"}},
        {er::kType0E04, {er::kLen0E04, er::k0E04, {}, "Error $9008_7"}},
        {er::kType0132, {er::kLen0132, er::k0132, {}, "Error $9008_8"}},
        {er::kType0E31, {er::kLen0E31, er::k0E31, {}, "Error $900A"}},
        {er::kType0E37, {er::kLen0E37, er::k0E37, {}, "Error $900A"}},
        {er::kType0F05, {er::kLen0F05, er::k0F05, {}, ""}},
        {er::kType0E05, {er::kLen0E05, er::k0E05, {}, ""}},
        {er::kType0500, {er::kLen0500, er::k0500, {}, ""}},
    };
    return table;
}

}  // namespace

// Returns an empty string for a type without a layout, so the caller has to check before using the
// result. radioBytes and radioNumber matter for kType0500 alone.
std::string BuildEventRecord(const AlarmEvent& ev, uint16_t type, double now, std::string_view radioBytes,
                             int32_t radioNumber) {
    auto it = Layouts().find(type);
    if (it == Layouts().end()) return {};
    const Layout& l = it->second;
    Record r(er::kEventChannel, "sk8_", now, type, l.length);
    Fill(r, ev, l.fields);
    // The second table is empty except for kType0184, which adds its tail to the fields it shares
    // with kType0104.
    Fill(r, ev, l.more);
    // The k0100 table also serves kType0100, so the block that only kType0101 carries is written
    // here and not through the table.
    if (type == er::kType0101) r.Bytes(er::kHeatBlockAt, ev.HeatBlock.data(), er::kHeatBlockWidth);
    if (type == er::kType0500) {
        // Longer input is cut to the field's width, and shorter input leaves zeros behind it.
        r.Bytes(er::k0500RadioBytes, radioBytes.data(), std::min(radioBytes.size(), er::kRadioBytesWidth));
        r.Put(er::k0500RadioNumber, radioNumber);
    }
    return r.Take();
}

// Works without an AlarmEvent: the number, name and raw bytes come straight from the caller, and
// the offsets are fixed here instead of in a layout table.
std::string BuildRadioUnmatchedRecord(int32_t number, std::string_view name, std::string_view radioBytes,
                                      double now) {
    Record r(er::kEventChannel, "sk8_", now, er::kType05FF, er::kLen05FF);
    r.Put(er::k05FFNumber, number);
    r.Text(er::k05FFName, name, er::kTextMax);
    r.Bytes(er::k05FFRadioBytes, radioBytes.data(), std::min(radioBytes.size(), er::kRadioBytesWidth));
    return r.Take();
}

std::string BuildDeviceRecord(const AlarmEvent& ev, uint8_t subType, std::string_view tail, double now) {
    Record r(er::kEventChannel, "sk8_", now, er::kType0055, er::kLen0055);
    r.U8(er::k0055SourceKind, ev.SourceKind);
    r.Put(er::k0055ObjectNumber, ev.ObjectNumber);
    r.Put(er::k0055Address, ev.Address);
    // An object that was not found gets a name of length 0, whatever ObjectName holds. Its number
    // and address are still written.
    r.Text(er::k0055ObjectName, ev.ObjectFound ? ev.ObjectName : std::string(), er::kTextMax);
    r.U8(er::k0055SubType, subType);
    r.Bytes(er::k0055Tail, tail.data(), std::min(tail.size(), er::k0055TailWidth));
    return r.Take();
}

// The caller's type goes into the head unchecked by any table; the fields and the length are the
// same for each type passed.
std::string BuildStateRecord(uint16_t type, uint8_t typeo, int32_t number, std::string_view name, double now) {
    Record r(er::kStateChannel, "sk8_", now, type, er::kLenState);
    r.U8(er::kStateTypeo, typeo);
    r.Put(er::kStateNumber, number);
    r.Text(er::kStateName, name, er::kTextMax);
    return r.Take();
}

std::string BuildServiceEndRecord(uint8_t typeo, int32_t number, std::string_view name, std::string_view obsls,
                                  double now) {
    Record r(er::kStateChannel, "sk8_", now, er::kTypeF005, er::kLenF005);
    r.U8(er::kStateTypeo, typeo);
    r.Put(er::kStateNumber, number);
    r.Text(er::kStateName, name, er::kTextMax);
    // Without "@#" the whole text is the second part.
    const size_t cut = obsls.find("@#");
    // Only the first "@#" splits: "abc@#de@#f" gives "abc" and "de@#f". With the marker at the
    // very end the second part is empty, as substr accepts a start equal to the size.
    const bool split = cut != std::string_view::npos;
    r.Text(er::kF005Before, split ? obsls.substr(0, cut) : std::string_view(), er::kTextMax);
    r.Text(er::kF005After, split ? obsls.substr(cut + 2) : obsls, er::kTextMax);
    return r.Take();
}

// Both the stem's day and the time field come from when, so a caller that shifts the time may move
// the record to another day. The two shift bytes are stored as given and do not change when.
std::string BuildNumberedRecord(std::string_view stemPrefix, double when, uint8_t shiftA, uint8_t shiftB,
                                const NumberedMessage& m) {
    Record r(er::kStateChannel, stemPrefix, when, er::kType9900, er::kLen9900);
    r.U8(er::k9900ShiftA, shiftA);
    r.U8(er::k9900ShiftB, shiftB);
    r.U8(er::k9900Kind, m.kind);
    r.Put(er::k9900AbsAbs, m.absAbs);
    r.Text(er::k9900Name, m.name, er::kTextMax);
    r.Text(er::k9900Org, m.org, er::kTextMax);
    r.Text(er::k9900Text, m.text, er::kTextMax);
    r.Text(er::k9900City, m.city, er::kTextMax);
    return r.Take();
}

std::string BuildNumberedMessage(std::string_view stemPrefix, double now, int32_t chPo, const NumberedMessage& m) {
    // Times count in days, so chPo is in hours: with now 45000.5 and chPo 3, when is 45000.375. A
    // negative chPo moves the time forward.
    const double when = now - static_cast<double>(chPo) / 24.0;
    // Only the low byte fits the field, so -1 is stored as 255.
    const auto shift = static_cast<uint8_t>(chPo & 0xFF);
    return BuildNumberedRecord(stemPrefix, when, shift, shift, m);
}

// The record has no fixed length: it grows with the body, which is stored whole behind the 4 bytes
// of the meter number.
std::string BuildMeterRecord(uint16_t type, bool month, double when, int32_t meter, std::string_view body) {
    std::string stem = "st_" + platform::FormatYmd(when);
    // Drops the two day digits, so "st_20240315" becomes "st_202403" and the records of one month
    // share a stem.
    if (month) stem.resize(stem.size() - 2);  // yyyymm
    Record r(er::kEventChannel, stem, month ? er::kMonthGranularity : er::kDayGranularity, when, type,
             er::kFields + 4 + body.size());
    r.Put(er::kFields, meter);
    r.Bytes(er::kFields + 4, body.data(), body.size());
    return r.Take();
}

std::string BuildTrackRecord(double now, double fix, std::string_view block) {
    // The stem follows the day of now while the time field holds fix, so a fix from the day before
    // is still filed under the current day.
    Record r(er::kEventChannel, "gps_" + platform::FormatYmd(now), er::kDayGranularity, fix, er::kType1000,
             er::kLen1000);
    r.Bytes(er::kFields, block.data(), std::min(block.size(), er::k1000BlockWidth));
    return r.Take();
}

// Every subOp gets a type here, the default included, unlike FoundType, which can answer 0. The
// codes 0x68, 0xE0 and 0xE2 share one type here, while FoundType keeps them apart.
uint16_t ObjectUnknownType(uint8_t subOp) {
    switch (subOp) {
    case 0xC9: return er::kType0F01;
    case 0x6D: return er::kType0F09;
    case 0x68: case 0xE0: case 0xE2: return er::kType0F04;
    case 0xFE: case 0x13: return er::kType0FFE;
    case 0x1F: return er::kType0F31;
    default: return er::kType0F37;
    }
}

// Not the same grouping as ObjectUnknownType: 0x20 has a type of its own, and 0xFE and 0x13 fall
// to the default.
uint16_t CodeUnknownType(uint8_t subOp) {
    switch (subOp) {
    case 0xC9: return er::kType0E01;
    case 0x6D: return er::kType0E09;
    case 0x68: case 0xE0: case 0xE2: return er::kType0E04;
    case 0x20: return er::kType0132;
    case 0x1F: return er::kType0E31;
    default: return er::kType0E37;
    }
}

uint16_t FoundType(uint8_t subOp, uint8_t sourceKind) {
    switch (subOp) {
    case 0xE2: return er::kType0426;
    case 0xC9: return er::kType0401;
    case 0x68: return er::kType0404;
    case 0xE0: return er::kType0424;
    case 0x13: return er::kType0119;
    case 0xFE: case 0xFF: return er::kType01FF;
    case 0x6D: return er::kType0109;
    case 0x03: return er::kType0103;
    // The source kind matters for this code only: 35 gives the type that 0x03 gets, and any other
    // kind gives kType0104.
    case 0x04: return sourceKind == 35 ? er::kType0103 : er::kType0104;
    case 0x1F: return er::kType0131;
    case 0x17: return er::kType0123;
    case 0xB8: return er::kType0184;
    // 0x01, 0x20, 0xE1, and 0x90, 0x92, 0xB9, 0xBA that the state stage did
    // not rewrite to 0x04 or 0xB8: no success record.
    default: return 0;
    }
}

// The whole code has to match: "006" or "0006 " gives kType0100, and the record then goes without
// the heat block.
uint16_t HeatType(std::string_view code) { return code == "0006" ? er::kType0101 : er::kType0100; }

// Returns a string literal that the caller must not free. A type without a layout gets the general
// tag, while kType0F05, kType0E05 and kType0500 give an empty one.
const char* RecordTag(uint16_t type) {
    auto it = Layouts().find(type);
    return it == Layouts().end() ? "Error $9007" : it->second.tag;
}

}  // namespace events
}  // namespace server
