// The database thread's side of the fire-service and police links: the
// change packets, full lists and deletions a peer sends (posted by the link
// port), the desks' confirmations and verdicts (posted by the client port
// and the one-shot port), and the maps of an object ("mesmaps").
//
// Rules that keep two linked servers from undoing each other's work or
// passing records round for ever:
// - a peer's records go only into the base of a link the peer has to this
//   server ("mes" for a fire-service link, "mvd" for a police link), never
//   into the system fields and never over a copy of this server's own
//   objects;
// - a received record is passed on to the other outgoing links of its kind
//   only when one of its stored values changed (its 8th field and
//   "sernumv" aside), and never back to the peer it came from;
// - a peer's full list and deletions touch only the copies that came from
//   that peer (the copy's 8th field).
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/database/database.h"
#include "server/database/events/event_records.h"
#include "server/database/events/link_hooks.h"
#include "server/database/events/link_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/event_records.h"
#include "server/threads/link_client.h"
#include "tables/record_container.h"

namespace server {

namespace {

using namespace events;
using link_records::FromServer;
using link_records::kLinkAbsField;
constexpr auto OpenAt = link_records::OpenLinkBase;

constexpr uint8_t kVarStringType = 24;
constexpr size_t kSostDeskByte = 2;

int32_t LinkBaseIndex(DataBase& db, bool police) { return police ? db.Remembered().mvd : db.Remembered().mes; }

// The kinds of the incoming links whose peer has that key.
struct PeerKinds {
    bool fire = false;
    bool police = false;
};
PeerKinds IncomingKinds(DataBase& db, int32_t key) {
    PeerKinds kinds;
    LinkList* links = db.Links();
    if (!links) return kinds;
    std::lock_guard<std::mutex> g(links->LinkListLock);
    for (const stru_GlobalClient& l : links->Links) {
        if (!l.Incoming || l.Key != key) continue;
        if (l.LinkKind == kLinkFire) kinds.fire = true;
        if (l.LinkKind == kLinkPolice) kinds.police = true;
    }
    return kinds;
}

// A mask of every field from field 7 on but the copy's 8th field and
// "sernumv": what makes a received record worth passing on.
tables::ChangedMask ValueMask(tables::TGFBaseS& copies) {
    tables::ChangedMask mask;
    mask.fill(0xFF);
    mask[0] = 0xC0;
    auto drop = [&](tables::FieldGFB* f) {
        if (!f || f->Number < 1 || static_cast<size_t>(f->Number) > tables::format::kMaskFields) return;
        const size_t i = static_cast<size_t>(f->Number) - 1;
        mask[i / 8] = static_cast<uint8_t>(mask[i / 8] & ~(1u << (i % 8)));
    };
    drop(link_records::FromServerField(copies));
    drop(copies.FieldByName("sernumv"));
    return mask;
}

bool AnyBit(const tables::ChangedMask& m) {
    for (uint8_t b : m)
        if (b) return true;
    return false;
}

void ApplyLinkRecord(DataBase& db, int32_t index, uint8_t kind, int32_t sender, int64_t a, std::string_view image) {
    tables::TGFBaseS& copies = *OpenAt(db, index);
    const tables::ChangedMask values = ValueMask(copies);
    const int32_t p = FirstWith(copies, kLinkAbsField, a);
    std::string before, after;
    if (p != 0) {
        copies.GetRecordImageMasked(p - 1, values, before);
        SeekRecord(copies, p);
        if (!copies.Edit()) return;
    } else {
        copies.Append();
    }
    if (tables::FieldGFB* f = copies.FieldByName("sernumv")) f->SetInteger(db.OwnNumber());
    if (!copies.ApplyRecordImage(image)) {
        copies.Cancel();
        db.WriteLog("Link record of " + copies.NameTable + " from server " + std::to_string(sender) +
                    " is damaged, dropped");
        return;
    }
    // The number the record was sent under, whatever its image says, and
    // the server it came from.
    if (tables::FieldGFB* f = copies.FieldByNumber(kLinkAbsField)) f->SetInt64(a);
    if (tables::FieldGFB* f = link_records::FromServerField(copies)) f->SetInteger(sender);
    const int32_t nabs = copies.Post();
    if (nabs < 0 || !copies.LocateNAbs(nabs)) return;
    copies.GetRecordImageMasked(copies.CurRecord - 1, values, after);
    if (p == 0 || before != after) {
        tables::ChangedMask mask;
        copies.GetChangedMask(mask);
        for (size_t k = 0; k < mask.size(); ++k) mask[k] &= values[k];
        if (AnyBit(mask)) {
            LinkQueueOptions options;
            options.mask = mask;
            options.skipKey = sender;
            options.merge = false;
            QueueLinkChange(db, index, kind, nabs, options);
        }
    }
    db.BroadcastRecord(static_cast<size_t>(index), nabs);
}

// Deletes copy p (already checked), reports it and passes the deletion on.
void DeleteCopy(DataBase& db, tables::TGFBaseS& copies, int32_t p, bool police, std::optional<int32_t> from) {
    const int32_t nabs = IntAt(copies, 1, p);
    const int64_t a = Int64At(copies, kLinkAbsField, p);
    if (!copies.DeleteRecord(nabs)) return;
    db.PostRecordRemoved(copies, nabs);
    SendLinkDeletion(db, police ? kLinkMvdDeleted : kLinkMesDeleted, a, from);
}

// The numbered message of a desk's answer about an own object's copy.
void PostDeskMessage(DataBase& db, bool police, int64_t a, const std::string& name, const char* text) {
    NumberedMessage m;
    m.kind = event_records::kMessageConfirmation;
    m.absAbs = a;
    m.name = name;
    m.org = db.Core().OrgName();
    m.city = db.Core().OrgCity();
    m.text = platform::W(text);
    db.PostArchive(event_records::kStateChannel,
                   BuildNumberedMessage(police ? "mvd_" : "mes_", db.CalendarNow(), db.Settings().chPo, m),
                   "numbered link message");
}

// The copy of own object a: "status" := status, posted, queued and
// broadcast.  Its record, 0 when there is no such copy.
int32_t SetCopyStatus(DataBase& db, bool police, int64_t a, int32_t status, std::string* name) {
    const int32_t index = LinkBaseIndex(db, police);
    tables::TGFBaseS* copies = OpenAt(db, index);
    if (!copies) return 0;
    const int32_t p = FirstWith(*copies, kLinkAbsField, a);
    if (p == 0) return 0;
    if (name) *name = StringAt(*copies, "name", p);
    SeekRecord(*copies, p);
    if (!copies->Edit()) return 0;
    if (tables::FieldGFB* f = copies->FieldByName("status")) f->SetInteger(status);
    const int32_t nabs = copies->Post();
    if (nabs < 0) return 0;
    if (police) db.QueueMvdChange(nabs);
    else db.QueueMesChange(nabs);
    db.BroadcastRecord(static_cast<size_t>(index), nabs);
    return p;
}

// The desk flags of own object o (third byte of "sost").
void SetDeskFlags(DataBase& db, int32_t o, uint8_t set, uint8_t clear) {
    const int32_t index = db.Remembered().object;
    tables::TGFBaseS* obj = OpenAt(db, index);
    if (!obj) return;
    const int32_t p = FirstWith(*obj, 1, o);
    if (p == 0) return;
    std::string sost = BytesAt(*obj, "sost", p);
    if (sost.size() <= kSostDeskByte) return;
    sost[kSostDeskByte] = static_cast<char>((static_cast<uint8_t>(sost[kSostDeskByte]) | set) & ~clear);
    SeekRecord(*obj, p);
    if (!obj->Edit()) return;
    FieldAt(*obj, "sost", p)->SetArrayByte(sost);
    const int32_t nabs = obj->Post();
    if (nabs >= 0) db.BroadcastRecord(static_cast<size_t>(index), nabs);
}

}  // namespace

void DataBase::OnEventLinkRecords(const DbEvent& ev) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int32_t n = r.i32();
    const int32_t sender = r.i32();
    r.i64();
    if (!r.ok() || n < 0) {
        WriteLog("Link records: packet of " + std::to_string(ev.packet.size()) + " bytes has no whole head, dropped");
        return;
    }
    const PeerKinds kinds = IncomingKinds(*this, sender);
    if ((!kinds.fire && !kinds.police) || sender == OwnNumber()) {
        WriteLog("Link records from server " + std::to_string(sender) + ", which has no incoming link, dropped");
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int32_t length = r.i32();
        r.i64();
        if (!r.ok() || length < 0 || static_cast<size_t>(length) > r.remaining()) {
            WriteLog("Link records from server " + std::to_string(sender) + ": entry " + std::to_string(i + 1) +
                     " runs past the packet, the rest dropped");
            return;
        }
        const std::string image = r.bytes(static_cast<size_t>(length));
        platform::ByteReader head(image);
        const std::string name = head.shortString(kBaseNameMax);
        const int64_t a = head.i64();
        if (!head.ok() || image.size() < tables::format::kMaskedHeadSize) {
            WriteLog("Link records from server " + std::to_string(sender) + ": entry " + std::to_string(i + 1) +
                     " has no whole image head, skipped");
            continue;
        }
        const bool police = name == "mvd";
        if ((name != "mes" && name != "mvd") || (police ? !kinds.police : !kinds.fire)) {
            WriteLog("Link record of base \"" + name + "\" from server " + std::to_string(sender) +
                     " is not of its link's kind, skipped");
            continue;
        }
        if (NamesThisServer(a)) {
            WriteLog("Link record from server " + std::to_string(sender) +
                     " names an object of this server, skipped");
            continue;
        }
        const int32_t index = LinkBaseIndex(*this, police);
        if (!OpenAt(*this, index)) continue;
        try {
            ApplyLinkRecord(*this, index, police ? kLinkPolice : kLinkFire, sender, a, image);
        } catch (...) {
            // This record only; the packet goes on.
            WriteLog("Error $70E3");
        }
    }
}

void DataBase::OnEventLinkPrune(const DbEvent& ev, bool police) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int32_t sender = r.i32();
    if (!r.ok() || r.remaining() % 8 != 0) {
        WriteLog("Link full list of " + std::to_string(ev.packet.size()) + " bytes is not whole, dropped");
        return;
    }
    if (sender == OwnNumber()) {
        WriteLog("Link full list under this server's own number, dropped");
        return;
    }
    std::unordered_set<int64_t> list;
    while (r.remaining() >= 8) list.insert(r.i64());
    tables::TGFBaseS* copies = OpenAt(*this, LinkBaseIndex(*this, police));
    if (!copies) return;
    for (int32_t p = 1; p <= copies->TotalCount; ++p) {
        if (IsDeleted(*copies, p) || FromServer(*copies, p) != sender) continue;
        if (list.count(Int64At(*copies, kLinkAbsField, p))) continue;
        DeleteCopy(*this, *copies, p, police, sender);
    }
}

void DataBase::OnEventLinkDelete(const DbEvent& ev, bool police) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int64_t a = r.i64();
    if (!r.ok()) {
        WriteLog("Link deletion of " + std::to_string(ev.packet.size()) + " bytes has no number, dropped");
        return;
    }
    // The link port appends the key of the peer the deletion came from.
    const int32_t from = r.i32();
    if (!r.ok()) {
        WriteLog("Link deletion without the sending peer's key, ignored");
        return;
    }
    if (NamesThisServer(a)) {
        WriteLog("Link deletion of a copy of this server's own object, ignored");
        return;
    }
    tables::TGFBaseS* copies = OpenAt(*this, LinkBaseIndex(*this, police));
    if (!copies) return;
    for (int32_t p = 1; p <= copies->TotalCount; ++p) {
        if (IsDeleted(*copies, p) || Int64At(*copies, kLinkAbsField, p) != a) continue;
        const int64_t source = FromServer(*copies, p);
        if (source == OwnNumber() || source != from) continue;
        DeleteCopy(*this, *copies, p, police, from);
    }
}

void DataBase::OnEventMesConfirmByNumber(const DbEvent& ev) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int32_t o = r.i32();
    const uint8_t verdict = r.u8();
    if (!r.ok()) return;
    if (verdict != 1 && verdict != 2) {
        WriteLog("Fire desk verdict " + std::to_string(verdict) + " is neither 1 nor 2, ignored");
        return;
    }
    const int64_t a = link_records::OwnAbsNumber(OwnNumber(), o);
    std::string name;
    if (SetCopyStatus(*this, false, a, verdict == 1 ? 3 : 1, &name) == 0) return;
    PostDeskMessage(*this, false, a, name,
                    verdict == 1 ? "Подтверждение факта пожара" : "Отмена тревоги - ложный вызов");
    if (verdict == 1) SetDeskFlags(*this, o, 0x20, 0x10);
    else SetDeskFlags(*this, o, 0x10, 0x20);
}

void DataBase::OnEventLinkConfirm(const DbEvent& ev, bool police) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int64_t number = r.i64();
    if (!r.ok() || !NamesThisServer(number)) return;
    const int64_t a = link_records::OwnAbsNumberUnsigned(OwnNumber(), number);
    std::string name;
    if (SetCopyStatus(*this, police, a, 5, &name) == 0) return;
    PostDeskMessage(*this, police, a, name,
                    police ? "Подтверждение приема информации МВД" : "Подтверждение приема информации МЧС");
    SetDeskFlags(*this, link_records::LowHalf(number), police ? 0x04 : 0x40, 0);
}

void DataBase::OnEventLinkClear(const DbEvent& ev, bool police) {
    platform::ByteReader r(ev.packet);
    r.skip(2);
    const int32_t o = r.i32();
    if (!r.ok()) return;
    SetCopyStatus(*this, police, link_records::OwnAbsNumber(OwnNumber(), o), 1, nullptr);
}

void DataBase::OnRequestMesListMaps(const DbRequest& req) {
    TGFDataS c;
    if (req.Bytes().size() < 2 || !c.LoadFromBytes(req.Bytes().substr(2))) {
        WriteLog("Map list request is no container, not answered");
        return;
    }
    if (c.GroupCount() == 0 || c.RecordCount(0) == 0) {
        WriteLog("Map list request has no command record, not answered");
        return;
    }
    const int64_t number = c.GetInt64(0, c.ParamIndex(0, "number"), 0);
    const int32_t k = link_records::LowHalf(number);
    const int32_t g = c.AddGroup("data");
    const int32_t file = c.AddParam(g, "file", kVarStringType, 0);
    const int32_t desc = c.AddParam(g, "desc", kVarStringType, 0);
    c.SetString(0, c.ParamIndex(0, "command"), 0, "Mes_PutListMaps");
    // Only this server's objects have their maps here; for another number
    // the list is empty.
    tables::TGFBaseS* maps = NamesThisServer(number) ? OpenAt(*this, FindOpenBase("mesmaps")) : nullptr;
    if (maps) {
        for (int32_t p = 1; p <= maps->TotalCount; ++p) {
            if (IsDeleted(*maps, p) || IntAt(*maps, kLinkAbsField, p) != k) continue;
            c.SetString(g, file, -1, StringAt(*maps, 8, p));
            c.SetString(g, desc, c.RecordCount(g) - 1, StringAt(*maps, 9, p));
        }
    }
    PutReply(req, c.SaveToBytes());
}

void DataBase::InstallLinkHandlers() {
    SetEventHandler(kEventLinkRecords, "$70E3", [this](const DbEvent& e) { OnEventLinkRecords(e); });
    SetEventHandler(kEventMesPrune, "$70E2", [this](const DbEvent& e) { OnEventLinkPrune(e, false); });
    SetEventHandler(kEventMvdFullList, "$7033", [this](const DbEvent& e) { OnEventLinkPrune(e, true); });
    SetEventHandler(kEventMesDelete, "$70E4", [this](const DbEvent& e) { OnEventLinkDelete(e, false); });
    SetEventHandler(kEventMvdDelete, "$7035", [this](const DbEvent& e) { OnEventLinkDelete(e, true); });
    SetEventHandler(kEventMesConfirmByNumber, "$70E8", [this](const DbEvent& e) { OnEventMesConfirmByNumber(e); });
    SetEventHandler(kEventMesClear, "$70E7", [this](const DbEvent& e) { OnEventLinkClear(e, false); });
    SetEventHandler(kEventMvdClear, "$70ED", [this](const DbEvent& e) { OnEventLinkClear(e, true); });
    SetEventHandler(kEventMesConfirm, "$70EC", [this](const DbEvent& e) { OnEventLinkConfirm(e, false); });
    SetEventHandler(kEventMvdConfirm, "$7032", [this](const DbEvent& e) { OnEventLinkConfirm(e, true); });
    SetRequestHandler(kRequestMesListMaps, "$70B7", [this](const DbRequest& r) { OnRequestMesListMaps(r); });
    SetLinkStep([this] { SyncLinks(); });
}

}  // namespace server
