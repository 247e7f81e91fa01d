// The DataBase thread's attached files and object copies: events 0xF9 (a
// file stored, its "filess" record added), 0xFA (a file and its record
// deleted) and 0xB5 (an object copied with the records linked to it and its
// object file).  Every record written is broadcast to its base's
// subscribers.
#include "platform/bytes.h"
#include "platform/paths.h"
#include "server/database/base_requests.h"
#include "server/database/database.h"
#include "tables/gfbase.h"

namespace server {

namespace br = base_requests;

namespace {

constexpr char kFiless[] = "filess";

// The text of a 256-byte name block of the event.
std::string BlockText(std::string_view packet, size_t at) {
    platform::ByteReader in(packet.substr(at));
    return in.shortString(255);
}

void SetText(tables::TGFBaseS& base, std::string_view field, std::string_view text) {
    if (tables::FieldGFB* f = base.FieldByName(field)) f->SetString(text);
}

void SetInteger(tables::TGFBaseS& base, std::string_view field, int32_t v) {
    if (tables::FieldGFB* f = base.FieldByName(field)) f->SetInteger(v);
}

bool Deleted(tables::TGFBaseS& base, int32_t rec) {
    tables::FieldGFB* f = base.FieldByNumberRec(2, rec);
    return f && (f->GetInteger() & 0x01);
}

}  // namespace

void DataBase::OnEventAddFile(const DbEvent& ev) {
    if (ev.packet.size() < br::kFileEventSize) {
        WriteLog("Error $702B - attached-file event of " + std::to_string(ev.packet.size()) + " bytes dropped");
        return;
    }
    platform::ByteReader in(ev.packet.substr(br::kFileNPrj));
    const int32_t project = in.i32();
    const std::string who = BlockText(ev.packet, br::kFileWho);
    const std::string desc = BlockText(ev.packet, br::kFileDesc);
    const std::string file = BlockText(ev.packet, br::kFileName);
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* base = bases_[i].get();
        if (!base || base->NameTable != kFiless || !base->Opened) continue;
        base->Append();
        SetInteger(*base, "n_prj", project);
        SetText(*base, "who", who);
        SetText(*base, "desc", desc);
        SetText(*base, "file", file);
        const int32_t n = base->Post();
        if (n >= 0) BroadcastRecord(i, n);
    }
}

void DataBase::OnEventDeleteFile(const DbEvent& ev) {
    if (!ev.hasClientId) {
        WriteLog("Error $702A - file-deletion event without a record number");
        return;
    }
    const int32_t nabs = ev.clientId;
    const std::string files = platform::JoinWinPath(core_.DataFolder(), "files\\");
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* base = bases_[i].get();
        if (!base || base->NameTable != kFiless || !base->Opened) continue;
        if (!base->LocateNAbs(nabs)) continue;
        tables::FieldGFB* f = base->FieldByName("file");
        const std::string file = f ? f->GetString() : std::string();
        // Workstations edit the record, so its name is checked like one
        // that comes from a request; a name that would leave "files\" only
        // loses its record.
        if (!platform::IsPlainFileName(file)) {
            WriteLog("Error $702A - file name of record " + std::to_string(nabs) + " refused; only the record deleted");
        } else if (platform::FileExists(files + file)) {
            platform::DeleteFileAt(files + file);
        }
        if (base->DeleteRecord(nabs)) BroadcastRecord(i, nabs);
    }
}

void DataBase::CopyLinkedRecords(std::string_view baseName, std::string_view linkField, int32_t oldNAbs,
                                 int32_t newNAbs, bool whole) {
    for (size_t i = 0; i < bases_.size(); ++i) {
        tables::TGFBaseS* base = bases_[i].get();
        if (!base || base->NameTable != baseName || !base->Opened) continue;
        // Count read anew each turn: the copies are visited too and never
        // match (they hold the new number).
        for (int32_t rec = 1; rec <= base->Count(); ++rec) {
            if (Deleted(*base, rec)) continue;
            tables::FieldGFB* link = base->FieldByNameRec(linkField, rec);
            if (!link || link->GetInteger() != oldNAbs) continue;
            const int32_t source = base->FieldByNumberRec(1, rec)->GetInteger();
            tables::FieldGFB* otvl = whole ? nullptr : base->FieldByNameRec("n_otvl", rec);
            const int32_t otvlValue = otvl ? otvl->GetInteger() : 0;
            base->Append();
            if (whole) base->LoadEditBuffer(source);
            else SetInteger(*base, "n_otvl", otvlValue);
            SetInteger(*base, linkField, newNAbs);
            const int32_t n = base->Post();
            if (n >= 0) BroadcastRecord(i, n);
        }
    }
}

void DataBase::OnEventCopyObject(const DbEvent& ev) {
    if (ev.packet.size() < br::kCopyEventSize) {
        WriteLog("Error $7032 - object-copy event of " + std::to_string(ev.packet.size()) + " bytes dropped");
        return;
    }
    platform::ByteReader in(ev.packet.substr(br::kCopyOld));
    const int32_t oldNAbs = in.i32();
    const int32_t number = in.i32();
    const uint8_t flags = in.u8();
    tables::TGFBaseS* object = remembered_.object >= 0 ? Base(static_cast<size_t>(remembered_.object)) : nullptr;
    if (!object || !object->Opened) return;

    // Each step in its own guard: a failure ends that step only.
    int32_t newNAbs = -1;
    try {
        object->Append();
        object->LoadEditBuffer(oldNAbs);
        SetInteger(*object, "number", number);
        newNAbs = object->Post();
        if (newNAbs >= 0) BroadcastRecord(static_cast<size_t>(remembered_.object), newNAbs);
    } catch (...) {
        object->Cancel();
    }
    if (newNAbs < 0) return;
    auto step = [&](uint8_t bit, std::string_view base, std::string_view link, bool whole) {
        if (!(flags & bit)) return;
        try {
            CopyLinkedRecords(base, link, oldNAbs, newNAbs, whole);
        } catch (...) {
        }
    };
    step(br::kCopyOtvls, "otvls", "n_obj", false);
    step(br::kCopyObor, "obor", "n_obj", true);
    step(br::kCopyShuser, "shuser", "objabs", true);
    if (flags & br::kCopyDopFile) {
        try {
            const std::string dop = platform::JoinWinPath(core_.DataFolder(), "files\\dop\\");
            const std::string from = dop + std::to_string(oldNAbs) + ".dop";
            std::string bytes;
            if (platform::FileExists(from) && platform::ReadWholeFile(from, bytes))
                platform::WriteFileAtomic(dop + std::to_string(newNAbs) + ".dop", bytes);
        } catch (...) {
        }
    }
    step(br::kCopyMaps, "maps", "numobj", true);
}

}  // namespace server
