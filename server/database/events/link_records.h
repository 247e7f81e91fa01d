// What the fire-service and police link code shares about the copies in
// "mes" and "mvd" and the absolute numbers that name objects across
// servers (high half: the owning server's own number, low half: the
// object's n_abs there).
//
// Database thread only, like the bases.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/database/database.h"
#include "server/database/events/record_access.h"
#include "tables/gfbase.h"

namespace server::link_records {

// Field 7 of a copy: the object's absolute number.
constexpr int32_t kLinkAbsField = 7;
// Field 8 of a copy: the number of the server it came from (the own number
// for the copies made here).
constexpr int32_t kFromServerField = 8;
// A masked record image: bytes 0-8 the base's name, 9-16 the absolute number.
constexpr size_t kImageAbsAt = 9;

// The base at that index of the thread when it is open, else null.
inline tables::TGFBaseS* OpenLinkBase(DataBase& db, int32_t index) {
    return index < 0 ? nullptr : events::OpenBaseAt(db.Base(static_cast<size_t>(index)));
}

// own × 2^32 + n_abs, the low half taken as a signed number.
inline int64_t OwnAbsNumber(int32_t own, int32_t nabs) {
    return static_cast<int64_t>(own) * 4294967296LL + static_cast<int64_t>(nabs);
}
// own × 2^32 + the low half read unsigned.
inline int64_t OwnAbsNumberUnsigned(int32_t own, int64_t number) {
    return static_cast<int64_t>(own) * 4294967296LL + static_cast<int64_t>(number & 0xFFFFFFFFLL);
}
inline int32_t LowHalf(int64_t a) { return static_cast<int32_t>(static_cast<uint32_t>(a & 0xFFFFFFFFLL)); }

// The copy's 8th field when the base has one of its own: a layout whose
// 8th field is one of the named fields of a copy has none.
inline tables::FieldGFB* FromServerField(tables::TGFBaseS& copies) {
    tables::FieldGFB* f = copies.FieldByNumber(kFromServerField);
    if (!f) return nullptr;
    for (std::string_view named : {"abs_abs", "status", "name", "address", "tel", "sernumv"})
        if (f->Name == named) return nullptr;
    return f;
}

// The server copy p came from: its 8th field, or, in a layout without
// one, the high half of its absolute number.
inline int64_t FromServer(tables::TGFBaseS& copies, int32_t p) {
    tables::FieldGFB* f = FromServerField(copies);
    if (!f) return static_cast<int64_t>(static_cast<uint64_t>(events::Int64At(copies, kLinkAbsField, p)) >> 32);
    copies.CurRecord = p;
    return f->GetInteger();
}

}  // namespace server::link_records
