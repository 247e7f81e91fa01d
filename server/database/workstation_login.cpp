/*
 * Turns a login packet into an answer of fixed size by finding the password in the base "users"
 * and then the user's level in "ud". The answer starts as zeros, which reads as kLoginNoUser, so
 * an early return needs no further work. Rights are checked before the active flag: a refusal by
 * rights carries the result byte alone, one by the flag also the name and level. Field reads refer
 * to the record where the walk through a base stopped.
 */
#include "server/database/workstation_login.h"

#include <algorithm>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "server/database/flag_bits.h"
#include "tables/gfbase.h"

namespace server {

namespace {

constexpr size_t kPacketKind = 2;      // uint16
constexpr size_t kPacketPassword = 4;  // length byte, then the characters

// The base of that name when it is open, else null.
tables::TGFBaseS* OpenBase(DataBase& db, std::string_view name) {
    const int32_t index = db.FindBase(name);
    if (index < 0) return nullptr;
    tables::TGFBaseS* base = db.Base(static_cast<size_t>(index));
    return base && base->Opened ? base : nullptr;
}

bool Deleted(tables::TGFBaseS& base) {
    tables::FieldGFB* pd = base.FieldByName("p_d");
    return pd && (pd->GetInteger() & 0x01) != 0;
}

int32_t IntegerOf(tables::TGFBaseS& base, std::string_view field) {
    tables::FieldGFB* f = base.FieldByName(field);
    return f ? f->GetInteger() : 0;
}

std::string StringOf(tables::TGFBaseS& base, std::string_view field) {
    tables::FieldGFB* f = base.FieldByName(field);
    return f ? f->GetString() : std::string();
}

std::string BytesOf(tables::TGFBaseS& base, std::string_view field) {
    std::string bytes;
    if (tables::FieldGFB* f = base.FieldByName(field)) f->GetArrayByte(bytes);
    return bytes;
}

// Bit (k-1) mod 8 of byte (k-1) div 8; a bit beyond the bytes is clear.
bool KindBit(const std::string& prog, uint16_t kind) {
    // Kinds count from 1; without this test kind 0 would wrap around in the subtraction below.
    if (kind == 0) return false;
    // Kind 10 lies in byte 1, and (10 - 1) % 8 + 1 selects bit 2, as GetBit8 is given bits counted
    // from 1.
    const size_t index = (static_cast<size_t>(kind) - 1) / 8;
    if (index >= prog.size()) return false;
    return GetBit8(static_cast<uint8_t>(prog[index]), static_cast<int>((kind - 1) % 8) + 1);
}

// The lowest bit of byte (k-1)*8.
bool KindAllowed(const std::string& progd, uint16_t kind) {
    if (kind == 0) return false;
    // Kind 3 looks at byte 16; a "progd" too short for the kind refuses it.
    const size_t index = (static_cast<size_t>(kind) - 1) * 8;
    return index < progd.size() && (static_cast<uint8_t>(progd[index]) & 0x01) != 0;
}

// The rights the "ud" record of the level gives the kind: granted or not.
bool RightsGrant(tables::TGFBaseS* ud, int32_t level, uint16_t kind) {
    if (ud) {
        for (ud->First(); !ud->Eof(); ud->Next()) {
            // The first undeleted record of the level decides alone; later ones of the same level
            // are not consulted.
            if (Deleted(*ud) || IntegerOf(*ud, "level") != level) continue;
            const std::string prog = BytesOf(*ud, "prog");
            if (prog.size() < 2 || !KindBit(prog, kind)) return false;
            return KindAllowed(BytesOf(*ud, "progd"), kind);
        }
    }
    // No rights record: only the lowest level gets in.
    return level == 0;
}

}  // namespace

std::string WorkstationLoginAnswer(DataBase& db, std::string_view packet) {
    platform::ByteReader r(packet);
    r.seek(kPacketKind);
    const uint16_t kind = r.u16();
    std::string password;
    if (r.ok() && r.remaining() > 0) {
        const size_t length = r.u8();
        // A length beyond the end of the packet is cut to the bytes that are there.
        password = r.bytes(std::min(length, r.remaining()));
    }

    std::string answer(kLoginAnswerSize, '\0');
    if (password.empty()) return answer;  // no user has an empty password
    tables::TGFBaseS* users = OpenBase(db, "users");
    if (!users) return answer;

    bool found = false;
    // The break leaves the base on the matching record, from which the level, name and active flag
    // are read below.
    for (users->First(); !users->Eof(); users->Next()) {
        if (!Deleted(*users) && StringOf(*users, "password") == password) {
            found = true;
            break;
        }
    }
    if (!found) return answer;

    const int32_t level = IntegerOf(*users, "level");
    const std::string name = StringOf(*users, "name");
    // A base without the "active" column treats its users as active.
    const bool active = !users->FieldExists("active") || users->FieldByName("active")->GetBoolean();
    if (!RightsGrant(OpenBase(db, "ud"), level, kind)) {
        answer[0] = static_cast<char>(kLoginRefused);
        return answer;
    }

    std::string head;
    platform::ByteWriter w(head);
    w.u8(active ? kLoginGranted : kLoginRefused);
    w.shortString(name, kLoginNameLength);
    w.u8(static_cast<uint8_t>(level & 0xFF));
    // Laid over the start of the zeros, so the answer keeps its size.
    answer.replace(0, head.size(), head);
    return answer;
}

void OnRequestLogin(DataBase& db, const DbRequest& req) {
    db.PutReply(req, WorkstationLoginAnswer(db, req.Bytes()));
}

}  // namespace server
