/*
 * Builds two binary answers: the thread's counters, and a cost figure per object. The cost is a
 * join in memory: prices are gathered into an array by number, the undeleted objects open their
 * slots, and the "obor" records are then added into the open slots. That order matters, since the
 * last pass reads what the first two filled. An exception ends the join early, and the reply still
 * goes out.
 */
#include "server/database/statistics_requests.h"

#include <vector>

#include "platform/bytes.h"
#include "protocol/message_format.h"
#include "server/database/database.h"
#include "tables/gfbase.h"

namespace server {

namespace {

// Fields taken by position: "object" 7 (the key the summary reports),
// "obor" 7 (the object's n_abs) and 8 (the "oborspr" n_abs), "oborspr" 1
// (n_abs) and 11 (the price).
constexpr int32_t kObjectKeyField = 7;
constexpr int32_t kOborObjectField = 7;
constexpr int32_t kOborItemField = 8;
constexpr int32_t kOborsprNAbsField = 1;
constexpr int32_t kOborsprPriceField = 11;
// Q + 1 entries of 8 bytes must fit one message.
constexpr int64_t kMaxCostEntries = (protocol::kDefaultMaxMessageLength - 4) / 8;

// An index below zero means no table is remembered, and a closed table counts the same. Callers
// take null as a table without records.
tables::TGFBaseS* Remembered(DataBase& db, int32_t index) {
    if (index < 0) return nullptr;
    tables::TGFBaseS* base = db.Base(static_cast<size_t>(index));
    return base && base->Opened ? base : nullptr;
}

int32_t IntegerAt(tables::TGFBaseS& base, int32_t field, int32_t rec) {
    tables::FieldGFB* f = base.FieldByNumberRec(field, rec);
    return f ? f->GetInteger() : 0;
}

}  // namespace

void OnRequestStatistics(DataBase& db, const DbRequest& req) {
    std::string out;
    platform::ByteWriter w(out);
    w.i64(db.BusyMs());
    w.i64(db.WorkCount());
    w.i32(db.MailboxInUse());
    w.i32(db.MailboxFree());
    w.i32(db.RingReadIndex());
    w.i32(db.RingWriteIndex());
    db.PutReply(req, out);
}

void OnRequestCostStatistics(DataBase& db, const DbRequest& req) {
    std::vector<int32_t> ids;
    std::vector<float> sums;
    try {
        tables::TGFBaseS* object = Remembered(db, db.Remembered().object);
        tables::TGFBaseS* obor = Remembered(db, db.Remembered().obor);
        tables::TGFBaseS* oborspr = Remembered(db, db.Remembered().oborspr);
        // Without an "object" table q is -1, so q + 1 gives zero entries and the range test of the
        // "obor" pass drops every record. The 64-bit type keeps q + 1 from overflowing.
        const int64_t q = object ? object->NAbsCount : -1;
        if (q + 1 > kMaxCostEntries) throw std::length_error("N_AbsCount of object too large");
        ids.assign(static_cast<size_t>(q + 1), 0);
        sums.assign(static_cast<size_t>(q + 1), -1.0f);

        std::vector<double> prices;
        // An "oborspr" count out of range leaves prices empty, and the lookups below then yield 0.
        if (oborspr && oborspr->NAbsCount >= 0 && oborspr->NAbsCount < kMaxCostEntries) {
            prices.assign(static_cast<size_t>(oborspr->NAbsCount) + 1, 0.0);
            for (int32_t rec = 1; rec <= oborspr->Count(); ++rec) {
                const int32_t i = IntegerAt(*oborspr, kOborsprNAbsField, rec);
                tables::FieldGFB* price = oborspr->FieldByNumberRec(kOborsprPriceField, rec);
                if (i >= 0 && static_cast<size_t>(i) < prices.size()) prices[static_cast<size_t>(i)] = price ? price->GetFloat() : 0.0;
            }
        }
        if (object) {
            for (int32_t rec = 1; rec <= object->Count(); ++rec) {
                tables::FieldGFB* pd = object->FieldByNameRec("p_d", rec);
                // A set bit 0 marks the record as deleted, so it opens no slot. A record without a
                // "p_d" field counts as undeleted.
                if (pd && (pd->GetInteger() & 0x01) != 0) continue;
                const int32_t i = IntegerAt(*object, 1, rec);
                if (i < 0 || i > q) continue;
                ids[static_cast<size_t>(i)] = IntegerAt(*object, kObjectKeyField, rec);
                sums[static_cast<size_t>(i)] = 0.0f;
            }
        }
        if (obor) {
            const int32_t count2 = obor->FieldNumber("count2");
            for (int32_t rec = 1; rec <= obor->Count(); ++rec) {
                const int32_t o = IntegerAt(*obor, kOborObjectField, rec);
                // The range tests come first because they guard the index into sums. A -1 still
                // standing means no object opened that slot.
                if (o < 0 || o > q || sums[static_cast<size_t>(o)] == -1.0f) continue;
                const int32_t k = IntegerAt(*obor, kOborItemField, rec);
                const double price = k >= 0 && static_cast<size_t>(k) < prices.size() ? prices[static_cast<size_t>(k)] : 0.0;
                const int32_t amount = count2 > 0 ? IntegerAt(*obor, count2, rec) : 0;
                // Added in double, then rounded to float: a slot at 0 with price 2.5 and amount 4
                // becomes 10, and a further 1.5 times 2 makes 13.
                sums[static_cast<size_t>(o)] = static_cast<float>(sums[static_cast<size_t>(o)] + price * amount);
            }
        }
    } catch (const std::exception& e) {
        db.WriteLog(std::string("Cost summary cut short: ") + e.what());
    } catch (...) {
        db.WriteLog("Cost summary cut short");
    }
    std::string out;
    platform::ByteWriter w(out);
    // With Q = 2 the full answer is 4 + 3 * 4 + 3 * 4 = 28 bytes.
    w.i32(static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) w.i32(id);
    for (float s : sums) w.f32(s);
    db.PutReply(req, out);
}

}  // namespace server
