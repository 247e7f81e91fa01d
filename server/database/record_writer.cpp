// Record writes of the workstations: requests 0xA5 (add), 0xA6 (edit) and
// 0xA7 (delete), and the record writer they share.
//
// The writer runs nine stages, each in its own guard whose failure is
// logged with the stage's tag and does not stop the stages after it:
// decoding the field list into the edit buffers, the rules of a new
// "object" or "shablons" record, the post with the fire-service and police
// copies of an object, the archive entry of a new "zayavki" record, the
// follow-up record of a new "otsl" record, the template base of a new
// "shablons" record, the broadcast, the answer and the report of the base's
// size.  The record number R of the later stages is what the post returned;
// -1 when nothing was posted, and then nothing follows from the record.
//
// A field that a follow-up reads or sets and the base lacks reads as empty
// and is not set; the request logs the missing names once.
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/database/database.h"
#include "server/database/events/link_hooks.h"
#include "server/database/events/record_access.h"
#include "server/database/table_packets.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace server {

namespace {

namespace tc = tables::tc;

// Request layouts.
constexpr size_t kAddUser = 2;          // String[20]
constexpr size_t kUserMax = 20;
constexpr size_t kAddBase = 23;         // String[8]
constexpr size_t kAddList = 32;
constexpr size_t kRecordBase = 2;       // 0xA6, 0xA7: String[8]
constexpr size_t kRecordNAbs = 11;      // int32
constexpr size_t kEditList = 15;
constexpr size_t kItemName = 16;        // String[15]
constexpr size_t kItemNameMax = 15;

// Answers and reports.
constexpr uint8_t kAdded = 1;
constexpr uint8_t kEdited = 2;
constexpr uint8_t kDeleted = 3;
constexpr int32_t kNoRecord = -1;
constexpr uint16_t kReportRecordCount = 0x0304;
constexpr uint16_t kReportRecordRemoved = 0x0306;

// The archive entry of a new request.
constexpr uint16_t kArchiveWord = 0x0370;  // 'p', channel 3
constexpr size_t kStemMax = 30;
constexpr uint8_t kYearArchive = 1;
constexpr uint16_t kRequestEntryType = 0x0300;
constexpr size_t kArchiveUserMax = 255;
constexpr int32_t kArchiveKind = 3;

// Link copies of an object.
constexpr uint32_t kMesDeleted = kLinkMesDeleted;
constexpr uint32_t kMvdDeleted = kLinkMvdDeleted;
constexpr size_t kStatLinkByte = 3;
constexpr uint8_t kStatFireBit = 0x10;
constexpr uint8_t kStatPoliceBit = 0x20;

// Departure kinds whose follow-up goes into "otsl_2".
constexpr int32_t kSecondKinds[] = {11, 12, 13, 14, 17, 18, 19, 22, 23, 24, 29, 30, 32, 33, 34, 35, 57, 70, 71,
                                    72, 73, 74, 75, 76, 77, 80, 81, 82, 83, 84, 86, 87, 88, 89, 131, 132, 291, 292};

// What one request's stages share.
struct WriteState {
    DataBase& db;
    const DbRequest& req;
    size_t index;
    tables::TGFBaseS& base;
    std::string user;
    bool isNew;
    std::set<std::string> missing;  // fields a follow-up wanted and did not find

    tables::FieldGFB* Field(tables::TGFBaseS& b, std::string_view name) {
        tables::FieldGFB* f = b.FieldByName(name);
        if (!f) missing.insert(b.NameTable + "." + std::string(name));
        return f;
    }
    std::string Text(tables::TGFBaseS& b, std::string_view name) {
        tables::FieldGFB* f = Field(b, name);
        return f ? f->GetString() : std::string();
    }
    void LogMissing() {
        if (missing.empty()) return;
        std::string line = "Record write: fields missing, left out:";
        for (const std::string& m : missing) line += " " + m;
        db.WriteLog(line);
    }
};

bool Is(const tables::TGFBaseS& b, std::string_view name) { return b.NameTable == name; }

// Little-endian integer of the value's bytes (at most 8); narrower values
// are unsigned (byte, word), four bytes read as int32 by their callers.
int64_t ReadInteger(std::string_view v) {
    uint64_t x = 0;
    const size_t n = std::min<size_t>(v.size(), 8);
    for (size_t i = 0; i < n; ++i) x |= static_cast<uint64_t>(static_cast<uint8_t>(v[i])) << (8 * i);
    return static_cast<int64_t>(x);
}

// The text of a length-prefixed slot of `width` bytes, cut to width - 1.
std::string SlotText(std::string_view slot) {
    if (slot.empty()) return {};
    const size_t length = std::min<size_t>(static_cast<uint8_t>(slot[0]), slot.size() - 1);
    return std::string(slot.substr(1, length));
}

// The width of the value of field f in a list; 0 for no value.  For a
// varstring the width depends on its length byte: -1 when that is missing.
int64_t ValueWidth(const tables::FieldGFB& f, std::string_view rest) {
    switch (f.FieldType) {
    case tc::WordSpr: case tc::ByteSpr:
        return f.ArrayLength;
    case tc::ArrayString:
        return int64_t{f.Size} * f.ArrayLength;
    case tc::VarString:
        return rest.empty() ? -1 : 1 + static_cast<uint8_t>(rest[0]);
    case tc::None:
        return 0;
    default:
        return f.Size;
    }
}

void StoreValue(tables::FieldGFB& f, std::string_view v) {
    switch (f.FieldType) {
    case tc::Integer: case tc::Byte: case tc::Word: case tc::Memo: case tc::File: case tc::Desc:
    case tc::AutoInc: case tc::Color:
        f.SetInteger(static_cast<int32_t>(ReadInteger(v)));
        break;
    case tc::Cardinal:
        f.SetCardinal(static_cast<uint32_t>(ReadInteger(v)));
        break;
    case tc::String: case tc::WordSpr: case tc::ByteSpr:
        f.SetString(SlotText(v));
        break;
    case tc::Boolean:
        f.SetBoolean(!v.empty() && v[0] != 0);
        break;
    case tc::Float: {
        float x = 0;
        if (v.size() < sizeof x) throw std::length_error("float");
        std::memcpy(&x, v.data(), sizeof x);
        f.SetFloat(x);
        break;
    }
    case tc::Double: case tc::DateTime: {
        // Doubles keep their full precision.
        double x = 0;
        if (v.size() < sizeof x) throw std::length_error("double");
        std::memcpy(&x, v.data(), sizeof x);
        if (f.FieldType == tc::Double) f.SetFloat(x);
        else f.SetDateTime(x);
        break;
    }
    case tc::ArrayByte:
        f.SetArrayByte(v);
        break;
    case tc::ArrayBoolean:
        f.SetBytes(v);
        break;
    case tc::Int64: case tc::AutoInc64:
        f.SetInt64(ReadInteger(v));
        break;
    case tc::Char:
        f.SetString(v.substr(0, 1));
        break;
    case tc::ArrayString: {
        std::vector<std::string> texts;
        const size_t width = static_cast<size_t>(f.ArrayLength);
        for (size_t at = 0; width > 0 && at + width <= v.size(); at += width) texts.push_back(SlotText(v.substr(at, width)));
        f.SetArrayString(texts);
        break;
    }
    case tc::VarString:
        f.SetString(v.substr(1));
        break;
    case tc::DateTimes:
        f.SetCardinal(static_cast<uint32_t>(ReadInteger(v)));
        break;
    default:
        break;
    }
}

// Stage 1.  Items up to the end of the packet.  An unknown name, or a value
// that would run past the packet, ends the list (the record is still
// posted with the items before).  The system fields "n_abs" and "p_d" are
// skipped: a list never renumbers or removes a record.
void DecodeList(WriteState& s, std::string_view packet, size_t at) {
    while (at < packet.size()) {
        if (packet.size() - at < kItemName) {
            s.db.WriteLog("Error $7002 - " + std::to_string(packet.size() - at) + " bytes after the last item");
            return;
        }
        const size_t length = static_cast<uint8_t>(packet[at]);
        const std::string name(packet.substr(at + 1, std::min(length, kItemNameMax)));
        tables::FieldGFB* f = length <= kItemNameMax ? s.base.FieldByName(name) : nullptr;
        at += kItemName;
        if (!f) {
            s.db.WriteLog("Error $7002 - base " + s.base.NameTable + " has no field \"" + name +
                          "\"; the rest of the list is dropped");
            return;
        }
        const int64_t width = ValueWidth(*f, packet.substr(at));
        if (width < 0 || static_cast<uint64_t>(width) > packet.size() - at) {
            s.db.WriteLog("Error $7002 - the value of \"" + name + "\" runs past the packet");
            return;
        }
        const std::string_view value = packet.substr(at, static_cast<size_t>(width));
        at += static_cast<size_t>(width);
        if (f->Number == 1 || f->Number == 2) {
            s.db.WriteLog("Record write: system field \"" + name + "\" in the list of " + s.base.NameTable +
                          " ignored");
            continue;
        }
        try {
            StoreValue(*f, value);
        } catch (...) {
            s.db.WriteLog("Error $7002 - the value of \"" + name + "\" was not stored");
        }
    }
}

// Stage 2.  False when a "shablons" record has no free name.
bool NewRecordRules(WriteState& s) {
    if (Is(s.base, "object")) {
        if (tables::FieldGFB* f = s.Field(s.base, "addrec")) f->SetDateTime(s.db.CalendarNow());
        if (tables::FieldGFB* f = s.Field(s.base, "status")) f->SetInteger(4);
    } else if (Is(s.base, "shablons")) {
        const std::string name = s.db.AllocateTemplateName();
        if (name.empty()) {
            s.db.WriteLog("Record write: all template names are taken; the shablons record is not written");
            return false;
        }
        if (tables::FieldGFB* f = s.Field(s.base, "name")) f->SetString(name);
    }
    return true;
}

bool Changed(WriteState& s, std::string_view name) {
    tables::FieldGFB* f = s.base.FieldByName(name);
    return f && f->GetChanged();
}

// One link copy of the object just posted (R, positioned).
void FollowObject(WriteState& s, int32_t r, int32_t linkIndex, uint8_t bit, uint32_t deletion, bool fire) {
    tables::TGFBaseS* link = linkIndex >= 0 ? s.db.Base(static_cast<size_t>(linkIndex)) : nullptr;
    if (!link || !link->Opened) return;
    std::string stat;
    if (tables::FieldGFB* f = s.Field(s.base, "stat")) f->GetArrayByte(stat);
    const bool on = stat.size() > kStatLinkByte && (static_cast<uint8_t>(stat[kStatLinkByte]) & bit) != 0;
    const int64_t key = (int64_t{s.db.OwnNumber()} << 32) + int64_t{r};
    if (!link->FieldExists("abs_abs")) {
        s.missing.insert(link->NameTable + ".abs_abs");
        return;
    }
    const int32_t p = events::FirstWith(*link, "abs_abs", key);
    if (p <= 0) return;

    const bool name = Changed(s, "name"), address = Changed(s, "address"), tel = Changed(s, "tel");
    if (on && (name || address || tel)) {
        const std::string objName = s.Text(s.base, "name");
        const std::string objAddress = s.Text(s.base, "addrnp") + " - " + s.Text(s.base, "address");
        const std::string objTel = s.Text(s.base, "tel");
        events::SeekRecord(*link, p);
        if (!link->Edit()) return;
        const auto copy = [&](bool changed, const char* field, const std::string& value) {
            if (!changed) return;
            if (tables::FieldGFB* f = s.Field(*link, field)) f->SetString(value);
        };
        copy(name, "name", objName);
        copy(address, "address", objAddress);
        copy(tel, "tel", objTel);
        const int32_t m = link->Post();
        if (m < 0) return;
        if (fire) s.db.QueueMesChange(m);
        else s.db.QueueMvdChange(m);
        s.db.BroadcastRecord(static_cast<size_t>(linkIndex), m);
    } else if (!on && Changed(s, "stat")) {
        const int32_t k = events::IntAt(*link, 1, p);
        const int64_t a = events::Int64At(*link, "abs_abs", p);
        if (!link->DeleteRecord(k)) return;
        s.db.PostRecordRemoved(*link, k);
        SendLinkDeletion(s.db, deletion, a);
    }
}

// Stage 3: the post and the link copies.  R is set as soon as the post
// returned it (-1 when nothing was posted), so a failure with the copies
// keeps it.
void Post(WriteState& s, bool named, int32_t& r) {
    if (!named) {
        s.base.Cancel();
        return;
    }
    const int32_t posted = s.base.Post();
    r = posted > 0 ? posted : kNoRecord;
    if (r == kNoRecord || !Is(s.base, "object") || !s.base.LocateNAbs(r)) return;
    const RememberedBases& rb = s.db.Remembered();
    FollowObject(s, r, rb.mes, kStatFireBit, kMesDeleted, true);
    if (s.base.LocateNAbs(r)) FollowObject(s, r, rb.mvd, kStatPoliceBit, kMvdDeleted, false);
}

// Stage 4.
void ArchiveRequest(WriteState& s, int32_t r) {
    const double now = s.db.CalendarNow();
    std::string packet;
    platform::ByteWriter w(packet);
    w.u16(kArchiveWord).shortString("skt8_" + platform::FormatY(now), kStemMax).u8(kYearArchive).f64(now);
    w.u16(kRequestEntryType).i32(r).shortString(s.user, kArchiveUserMax);
    s.db.PostArchive(kArchiveKind, packet, "archive entry of zayavki record " + std::to_string(r));
}

// The departure kind of a "vviezd" text: the number before the first "-".
int32_t DepartureKind(std::string text) {
    if (size_t dash = text.find('-'); dash != std::string::npos) text.erase(dash);
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return 0;
    text = text.substr(b, text.find_last_not_of(' ') - b + 1);
    int32_t v = 0;
    if (text.empty() || text.size() > 9) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Stage 5.
void FollowDeparture(WriteState& s, int32_t r) {
    const int32_t kind = DepartureKind(s.base.LocateNAbs(r) ? s.Text(s.base, "vviezd") : std::string());
    bool second = false;
    for (int32_t k : kSecondKinds) second = second || k == kind;
    const int32_t target = s.db.FindOpenBase(second ? "otsl_2" : "otsl_1");
    if (target < 0 || !s.base.LocateNAbs(r)) return;
    tables::TGFBaseS& t = *s.db.Base(static_cast<size_t>(target));
    const double now = s.db.CalendarNow();
    t.Append();
    if (second) {
        for (const char* f : {"t_obn", "t_viezd", "t_prib", "t_local", "t_licvid", "t_end"})
            if (tables::FieldGFB* x = s.Field(t, f)) x->SetDateTime(now);
        for (const char* f : {"pds", "rang"})
            if (tables::FieldGFB* x = s.Field(t, f)) x->SetInteger(-1);
    } else {
        for (const char* f : {"timev", "timevo"})
            if (tables::FieldGFB* x = s.Field(t, f)) x->SetDateTime(now);
    }
    const int32_t m = t.Post();
    if (m < 0) return;
    s.db.PostRecordCount(t);
    s.db.BroadcastRecord(static_cast<size_t>(target), m);
    if (!s.base.LocateNAbs(r) || !s.base.Edit()) return;
    if (tables::FieldGFB* f = s.Field(s.base, "numdop")) f->SetInteger(m);
    const int32_t n = s.base.Post();
    if (n >= 0) s.db.BroadcastRecord(s.index, n);
}

// Stage 6.
void NewTemplate(WriteState& s, int32_t r) {
    if (!s.base.LocateNAbs(r)) return;
    const std::string name = s.Text(s.base, "name");
    const std::string desc = s.Text(s.base, "desc");
    const std::string full = s.Text(s.base, "fulldesc");
    if (!s.db.CreateTemplateFromRecord(name, desc, full))
        s.db.WriteLog("Record write: template base " + name + " was not created");
}

// Runs one stage in its guard; a failure logs the line.
template <typename Fn>
void Stage(DataBase& db, const std::string& line, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        db.WriteLog(line);
    }
}

// The writer: the base at `index` has its Append or Edit open.
void WriteRecord(WriteState& s, std::string_view packet, size_t at) {
    Stage(s.db, "Error $7002", [&] { DecodeList(s, packet, at); });
    bool named = true;
    if (s.isNew) Stage(s.db, "Error $7003", [&] { named = NewRecordRules(s); });
    int32_t r = kNoRecord;
    Stage(s.db, "Error $7004", [&] { Post(s, named, r); });
    if (s.base.Editing) s.base.Cancel();  // a failed post leaves no edit open
    const bool posted = r != kNoRecord;
    if (posted && s.isNew && Is(s.base, "zayavki")) 
        Stage(s.db, "Record write: archive entry of zayavki record " + std::to_string(r) + " lost",
              [&] { ArchiveRequest(s, r); });
    if (posted && s.isNew && Is(s.base, "otsl")) Stage(s.db, "Error $7005", [&] { FollowDeparture(s, r); });
    if (posted && s.isNew && Is(s.base, "shablons")) Stage(s.db, "Error $7006", [&] { NewTemplate(s, r); });
    if (posted) Stage(s.db, "Error $7007", [&] { s.db.BroadcastRecord(s.index, r); });
    Stage(s.db, "Error $7008", [&] {
        std::string answer;
        platform::ByteWriter(answer).i32(r).shortString(s.base.NameTable, kBaseNameMax).u8(s.isNew ? kAdded : kEdited);
        s.db.PutReply(s.req, answer);
    });
    Stage(s.db, "Error $7009", [&] { s.db.PostRecordCount(s.base); });
    s.LogMissing();
}

// The answer of a request whose base or record does not exist.
void AnswerNothing(DataBase& db, const DbRequest& req, std::string_view name, uint8_t kind) {
    std::string answer;
    platform::ByteWriter(answer).i32(kNoRecord).shortString(name, kBaseNameMax).u8(kind);
    db.PutReply(req, answer);
}

bool LiveRecord(tables::TGFBaseS& base, int32_t nabs) {
    return nabs > 0 && base.LocateNAbs(nabs) && !events::IsDeleted(base, base.CursorRecord);
}

}  // namespace

void DataBase::PostRecordRemoved(const tables::TGFBaseS& base, int32_t nabs) {
    std::vector<int32_t> ids;
    base.GetSubscribers(ids);
    if (ids.empty()) return;
    std::string out;
    platform::ByteWriter w(out);
    w.u16(kReportRecordRemoved).shortString(base.NameTable, kBaseNameMax).i32(nabs).i32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) w.i32(id);
    PutMainRing(out);
}

void DataBase::PostRecordCount(const tables::TGFBaseS& base) {
    std::string out;
    platform::ByteWriter(out).u16(kReportRecordCount).shortString(base.NameTable, kBaseNameMax).i32(base.Count()).i32(
        base.DataSize());
    PutMainRing(out);
}

void DataBase::OnRequestAddRecord(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    if (packet.size() < kAddList || static_cast<uint8_t>(packet[kAddUser]) > kUserMax ||
        !ReadBaseName(packet, kAddBase, name)) {
        WriteLog("Error $701B - add request of " + std::to_string(packet.size()) + " bytes refused");
        return;
    }
    const std::string user(packet.substr(kAddUser + 1, static_cast<uint8_t>(packet[kAddUser])));
    bool found = false;
    for (size_t i = 0; i < BaseCount(); ++i) {
        tables::TGFBaseS* base = Base(i);
        if (!base || !base->Opened || base->NameTable != name) continue;
        found = true;
        base->Append();
        WriteState s{*this, req, i, *base, user, true, {}};
        WriteRecord(s, packet, kAddList);
    }
    if (!found) AnswerNothing(*this, req, name, kAdded);
}

void DataBase::OnRequestEditRecord(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    if (packet.size() < kEditList || !ReadBaseName(packet, kRecordBase, name)) {
        WriteLog("Error $701D - edit request of " + std::to_string(packet.size()) + " bytes refused");
        return;
    }
    const int32_t nabs = platform::ByteReader(packet.substr(kRecordNAbs)).i32();
    bool found = false;
    for (size_t i = 0; i < BaseCount(); ++i) {
        tables::TGFBaseS* base = Base(i);
        if (!base || !base->Opened || base->NameTable != name) continue;
        if (!LiveRecord(*base, nabs) || !base->Edit()) continue;
        found = true;
        WriteState s{*this, req, i, *base, {}, false, {}};
        WriteRecord(s, packet, kEditList);
    }
    if (!found) AnswerNothing(*this, req, name, kEdited);
}

void DataBase::OnRequestDeleteRecord(const DbRequest& req) {
    const std::string_view packet = req.Bytes();
    std::string name;
    std::string_view raw;
    if (packet.size() < kEditList || !ReadBaseName(packet, kRecordBase, name, &raw)) {
        WriteLog("Error $701C - delete request of " + std::to_string(packet.size()) + " bytes refused");
        return;
    }
    const int32_t n = platform::ByteReader(packet.substr(kRecordNAbs)).i32();
    bool answered = false;
    for (size_t b = 0; b < BaseCount(); ++b) {
        tables::TGFBaseS* master = Base(b);
        if (!master || !master->Opened || master->NameTable != name) continue;
        // Dependants go only with a master that exists.
        if (!LiveRecord(*master, n)) continue;
        tables::FieldGFB* title = master->FieldByNameNAbs("name", n);
        const std::string t = title ? title->GetString() : std::string();
        for (size_t k = 0; k < BaseCount(); ++k) {
            tables::TGFBaseS* dep = Base(k);
            if (!dep || !dep->Opened || dep->LinkTable != master->NameTable || dep->LinkField.empty()) continue;
            const int32_t field = dep->FieldNumber(dep->LinkField);
            if (field <= 0) continue;
            for (int32_t p = 1; p <= dep->TotalCount; ++p) {
                if (events::IsDeleted(*dep, p) || events::IntAt(*dep, field, p) != n) continue;
                const int32_t d = events::IntAt(*dep, 1, p);
                if (dep->DeleteRecord(d)) PostRecordRemoved(*dep, d);
            }
        }
        if (!master->DeleteRecord(n)) continue;
        PostRecordRemoved(*master, n);
        // The template base goes before the answer, so that a poster who
        // has the answer finds it gone.  Only a template base is removed
        // (logged otherwise): a name edited to another base's takes just
        // the record.
        if (Is(*master, "shablons") && !t.empty()) {
            try {
                RemoveTemplate(t);
            } catch (...) {
                WriteLog("Error $701C - template base " + t + " not removed");
            }
        }
        std::string answer;
        platform::ByteWriter(answer).i32(1).bytes(raw).u8(kDeleted);
        PutReply(req, answer);
        answered = true;
    }
    // Nothing deleted: one byte, which the poster reads as a failure.
    if (!answered) PutReply(req, std::string(1, '\0'));
}

}  // namespace server
