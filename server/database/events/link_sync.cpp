// The one-second link step of the database thread.
//
// Phase 1 (3 for the police): the copies of this server's own objects in
// "mes" ("mvd") follow the objects' "stat" flags (byte 3: 0x10 fire
// service, 0x20 police): a flagged object without a copy gets one, a copy
// whose object lost the flag or is gone is deleted.  Copies received from
// other servers are left alone.
//
// Phase 2 (4): every outgoing link of the kind gets, in this order and at
// most once a run, its full list of copies (at its first run and when the
// operator asks for it), one packet of its pending changes (unless one is
// unanswered), and one fetch of the numbered messages its peer has not
// confirmed.  A wait for an answer is counted only while the link thread's
// queue is empty, that is once the packet has left it, so a peer that is
// down for a long time is not sent the same packet twice.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/database/events/link_hooks.h"
#include "server/database/events/link_records.h"
#include "server/database/events/record_access.h"
#include "server/threads/link_client.h"

namespace server {

namespace {

using namespace events;
using link_records::kLinkAbsField;
constexpr auto OpenAt = link_records::OpenLinkBase;

constexpr uint32_t kCodeChanges = 0x07000001;
constexpr uint32_t kCodeMesList = 0x07000002;
constexpr uint32_t kCodeMvdList = 0x07000009;
constexpr int32_t kWaitRuns = 60;          // runs an answer is waited for
constexpr int32_t kFetchRepeatRuns = 3;    // runs before the same fetch is asked again
constexpr int32_t kFetchRingKind = 5;
constexpr size_t kStatLinkByte = 3;

struct LinkKindInfo {
    int32_t baseIndex;
    uint8_t kind;
    uint8_t statFlag;
    uint32_t listCode;
    uint8_t fetchCode;
};

// Byte 3 of "stat" of object record p holds the flag.
bool HasLinkFlag(tables::TGFBaseS& obj, tables::FieldGFB& stat, int32_t p, uint8_t flag) {
    const auto& arrays = stat.Columns.ByteArrays;
    if (stat.FieldType == 11 && static_cast<size_t>(p) <= arrays.size()) {
        const std::string& v = arrays[static_cast<size_t>(p) - 1];
        return v.size() > kStatLinkByte && (static_cast<uint8_t>(v[kStatLinkByte]) & flag) != 0;
    }
    const std::string v = BytesAt(obj, "stat", p);
    return v.size() > kStatLinkByte && (static_cast<uint8_t>(v[kStatLinkByte]) & flag) != 0;
}

void SetText(tables::TGFBaseS& b, const char* name, const std::string& value) {
    if (tables::FieldGFB* f = b.FieldByName(name)) f->SetString(value);
}

// Creation pass: a copy for every flagged own object that has none.
void MakeCopies(DataBase& db, const LinkKindInfo& k, tables::TGFBaseS& obj, tables::TGFBaseS& copies) {
    tables::FieldGFB* stat = obj.FieldByName("stat");
    const int32_t own = db.OwnNumber();
    if (!stat || own < 0) return;
    for (int32_t p = 1; p <= obj.TotalCount; ++p) {
        if (IsDeleted(obj, p) || !HasLinkFlag(obj, *stat, p, k.statFlag)) continue;
        const int64_t a = link_records::OwnAbsNumber(own, IntAt(obj, 1, p));
        if (FirstWith(copies, kLinkAbsField, a) != 0) continue;
        const std::string name = StringAt(obj, "name", p);
        const std::string address = StringAt(obj, "addrnp", p) + " - " + StringAt(obj, "address", p);
        const std::string tel = StringAt(obj, "tel", p);
        copies.Append();
        if (tables::FieldGFB* f = copies.FieldByNumber(kLinkAbsField)) f->SetInt64(a);
        if (tables::FieldGFB* f = copies.FieldByName("status")) f->SetInteger(1);
        SetText(copies, "name", name);
        SetText(copies, "address", address);
        SetText(copies, "tel", tel);
        if (tables::FieldGFB* f = link_records::FromServerField(copies)) f->SetInteger(own);
        const int32_t nabs = copies.Post();
        if (nabs < 0) continue;
        db.PostRecordCount(copies);
        QueueLinkChange(db, k.baseIndex, k.kind, nabs);
        db.BroadcastRecord(static_cast<size_t>(k.baseIndex), nabs);
    }
}

// Removal pass: an own object's copy goes when the object lost its flag or
// is gone.  Nothing is sent: the peers drop it with the next full list.
void RemoveCopies(DataBase& db, const LinkKindInfo& k, tables::TGFBaseS& obj, tables::TGFBaseS& copies) {
    tables::FieldGFB* stat = obj.FieldByName("stat");
    if (!stat) return;
    for (int32_t p = 1; p <= copies.TotalCount; ++p) {
        if (IsDeleted(copies, p)) continue;
        const int64_t a = Int64At(copies, kLinkAbsField, p);
        if (!db.NamesThisServer(a)) continue;  // another server's copy
        const int32_t o = FirstWith(obj, 1, link_records::LowHalf(a));
        if (o != 0 && HasLinkFlag(obj, *stat, o, k.statFlag)) continue;
        const int32_t nabs = IntAt(copies, 1, p);
        if (!copies.DeleteRecord(nabs)) continue;
        db.BroadcastRecord(static_cast<size_t>(k.baseIndex), nabs);
    }
}

void SyncCopies(DataBase& db, const LinkKindInfo& k) {
    tables::TGFBaseS* obj = OpenAt(db, db.Remembered().object);
    tables::TGFBaseS* copies = OpenAt(db, k.baseIndex);
    if (!obj || !copies) return;
    // Each pass has its own guard: a failure leaves the rest for the next run.
    try {
        MakeCopies(db, k, *obj, *copies);
    } catch (...) {
    }
    try {
        RemoveCopies(db, k, *obj, *copies);
    } catch (...) {
    }
}

// The full list: the own number and every copy's absolute number; every
// copy becomes a pending entry with all its fields.  Link lock held.
void SendFullList(DataBase& db, const LinkKindInfo& k, tables::TGFBaseS* copies, stru_GlobalClient& link) {
    // Once after start-up (the link's ChangeCounter may already have moved
    // by then: the creation pass runs first) and when the operator asks.
    if (link.FullListSent && !link.ResendAll) return;
    link.ResendAll = false;
    if (!copies) return;
    std::string list;
    platform::ByteWriter w(list);
    w.i32(db.OwnNumber());
    tables::ChangedMask all;
    all.fill(0xFF);
    all[0] = 0xC0;  // every field but the six system fields
    const std::string name = copies->NameTable.substr(0, kBaseNameMax);
    bool search = true;
    for (int32_t p = 1; p <= copies->TotalCount; ++p) {
        // Copies that came from this link's peer are not sent back to it.
        if (IsDeleted(*copies, p) || link_records::FromServer(*copies, p) == link.Key) continue;
        const int64_t a = Int64At(*copies, kLinkAbsField, p);
        w.i64(a);
        search = FillLinkChange(link, name, k.baseIndex, a, p, all, search) && search;
    }
    if (link.Thread) link.Thread->QueueMessage(k.listCode, list);
    link.FullListSent = true;
}

// The record an entry names: its record when that still holds its
// absolute number, else the copy found by the number (0: the copy is gone).
int32_t EntryRecord(tables::TGFBaseS& base, const LinkChange& c) {
    const int32_t p = c.RecordNo;
    if (p >= 1 && p <= base.TotalCount && !IsDeleted(base, p) && Int64At(base, kLinkAbsField, p) == c.AbsNumber)
        return p;
    return FirstWith(base, kLinkAbsField, c.AbsNumber);
}

// One run of waiting for an answer: counted only once the link thread's
// queue has let the packet go; past 60 runs the exchange starts again.
void Wait(const stru_GlobalClient& link, bool& inFlight, int32_t& runs) {
    if (!link.Thread || !link.Thread->HasPending()) ++runs;
    if (runs > kWaitRuns) {
        runs = 0;
        inFlight = false;
    }
}

// One packet of the link's pending changes.  Link lock held.
void SendChanges(DataBase& db, stru_GlobalClient& link) {
    if (link.RecordsInFlight) {
        Wait(link, link.RecordsInFlight, link.RecordsWait);
        return;
    }
    if (link.ChangeCounter == link.AckedCounter) return;
    std::string packet;
    platform::ByteWriter w(packet);
    w.i32(0).i32(db.OwnNumber()).i64(0);
    int32_t n = 0;
    int64_t highest = 0;
    std::string image;
    for (LinkChange& c : link.Changes) {
        if (!c.InUse) continue;
        tables::TGFBaseS* base = OpenAt(db, c.TableIndex);
        const int32_t p = base && base->NameTable.substr(0, kBaseNameMax) == c.TableName ? EntryRecord(*base, c) : 0;
        if (p == 0) {
            // Its copy is gone: nothing left to send.
            c.InUse = false;
            continue;
        }
        c.RecordNo = p;
        tables::ChangedMask mask;
        std::copy(c.FieldMask.begin(), c.FieldMask.end(), mask.begin());
        base->GetRecordImageMasked(p - 1, mask, image);
        if (image.size() > tables::format::kMaskedHeadSize) {
            std::string abs;
            platform::ByteWriter(abs).i64(c.AbsNumber);
            image.replace(link_records::kImageAbsAt, abs.size(), abs);
        }
        w.i32(static_cast<int32_t>(image.size())).i64(c.Counter).bytes(image);
        ++n;
        if (c.Counter > highest) highest = c.Counter;
    }
    if (n == 0) {
        // Every pending entry was of a copy that is gone.
        link.AckedCounter = link.ChangeCounter;
        return;
    }
    std::string head;
    platform::ByteWriter(head).i32(n).i32(db.OwnNumber()).i64(highest);
    packet.replace(0, head.size(), head);
    link.SentChange = highest;
    if (link.Thread) link.Thread->QueueMessage(kCodeChanges, packet);
    link.RecordsInFlight = true;
    link.RecordsWait = 0;
}

// The fetch of the numbered messages the peer has not confirmed; the
// request is returned for posting once the link lock is released.
void AskMessages(const LinkKindInfo& k, stru_GlobalClient& link, size_t index, int64_t next,
                 DataBase::FetchAsked& asked, std::vector<std::string>& fetches) {
    if (link.MessagesInFlight) {
        Wait(link, link.MessagesInFlight, link.MessagesWait);
        return;
    }
    const int64_t confirmed = k.kind == kLinkFire ? link.AckedMesNumber : link.AckedMvdNumber;
    if (!(confirmed < next - 1)) return;
    // The same fetch again only when its answer has not come for a while.
    if (asked.from == confirmed + 1 && ++asked.runs < kFetchRepeatRuns) return;
    asked.from = confirmed + 1;
    asked.runs = 0;
    std::string r;
    platform::ByteWriter(r)
        .u8(k.fetchCode)
        .u8(0x05)
        .i32(static_cast<int32_t>(index))
        .i64(confirmed + 1)
        .i64(k.kind == kLinkPolice ? next : 0)
        .i32(link.Key);
    fetches.push_back(std::move(r));
}

void ServeLinks(DataBase& db, const LinkKindInfo& k, std::unordered_map<size_t, DataBase::FetchAsked>& asked) {
    LinkList* links = db.Links();
    if (!links) return;
    tables::TGFBaseS* copies = OpenAt(db, k.baseIndex);
    const int64_t next = k.kind == kLinkFire ? db.Core().NextMesNumber() : db.Core().NextMvdNumber();
    std::vector<std::string> fetches;
    {
        std::lock_guard<std::mutex> g(links->LinkListLock);
        for (size_t i = 0; i < links->Links.size(); ++i) {
            stru_GlobalClient& link = links->Links[i];
            if (link.Incoming || link.LinkKind != k.kind) continue;
            // Each exchange has its own guard.
            try {
                SendFullList(db, k, copies, link);
            } catch (...) {
            }
            try {
                SendChanges(db, link);
            } catch (...) {
            }
            try {
                AskMessages(k, link, i, next, asked[i], fetches);
            } catch (...) {
            }
        }
    }
    for (const std::string& r : fetches) db.PostArchive(kFetchRingKind, r, "numbered-message fetch");
}

}  // namespace

bool DataBase::NamesThisServer(int64_t absAbs) const {
    const int32_t own = OwnNumber();
    return own >= 0 && static_cast<uint32_t>(static_cast<uint64_t>(absAbs) >> 32) == static_cast<uint32_t>(own);
}

void DataBase::SyncLinks() {
    const LinkKindInfo fire{Remembered().mes, kLinkFire, 0x10, kCodeMesList, 'v'};
    const LinkKindInfo police{Remembered().mvd, kLinkPolice, 0x20, kCodeMvdList, 'w'};
    SyncCopies(*this, fire);
    ServeLinks(*this, fire, fetchAsked_);
    SyncCopies(*this, police);
    ServeLinks(*this, police, fetchAsked_);
}

}  // namespace server
