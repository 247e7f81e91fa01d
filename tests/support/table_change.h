// A record change made on the database thread, for the tests and the
// benchmark that follow a change to the subscribers before the record
// writer's requests exist: a request handler of their own (code
// kChangeRequest) edits one field of one record and broadcasts it.
//
// Packet after the op word: String[8] base, int32 n_abs, String[15] field,
// then the value: int32 for an integer field, a length byte and the text
// for any other.  Answer: "ok", or nothing when the record or field is not
// there (the caller's wait runs out).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "tables/field_types.h"
#include "tables/gfbase.h"

namespace testsupport {

constexpr uint8_t kChangeRequest = 0xC7;

// Before the thread runs (TForm2::OnDatabaseCreated).
inline void InstallChangeHandler(server::DataBase& db) {
    db.SetRequestHandler(kChangeRequest, "change", [&db](const server::DbRequest& req) {
        platform::ByteReader r(req.Bytes());
        r.skip(2);
        const std::string base = r.shortString(8);
        const int32_t nabs = r.i32();
        const std::string field = r.shortString(15);
        if (!r.ok()) return;
        const int32_t index = db.FindBase(base);
        tables::TGFBaseS* t = index < 0 ? nullptr : db.Base(static_cast<size_t>(index));
        if (!t || !t->LocateNAbs(nabs) || !t->Edit()) return;
        tables::FieldGFB* f = t->FieldByName(field);
        if (!f) return;
        if (f->FieldType == FieldTypeCode(FieldType::Integer)) f->SetInteger(r.i32());
        else f->SetString(r.lengthString());
        t->Post();
        db.BroadcastRecord(static_cast<size_t>(index), nabs);
        db.PutReply(req, "ok");
    });
}

// The packet of one change.
inline std::string ChangePacket(std::string_view base, int32_t nabs, std::string_view field,
                                std::string_view value) {
    std::string p;
    platform::ByteWriter(p).u8(kChangeRequest).u8(0x02).shortString(base, 8).i32(nabs).shortString(field, 15).bytes(
        value);
    return p;
}

// Posts the change and waits up to two seconds for its answer.
inline bool AskChange(server::DataBase& db, std::string_view base, int32_t nabs, std::string_view field,
                      std::string_view value, std::string& answer) {
    const int64_t slot = db.PostRequest(ChangePacket(base, nabs, field, value));
    if (slot < 0) return false;
    for (int i = 0; i < 2000; ++i) {
        if (db.TakeReply(answer, slot)) return answer == "ok";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    db.CancelRequest(slot);
    return false;
}

}  // namespace testsupport
