// TGFBaseS: first-match lookups by the value of an Integer or Int64 field.
//
// The index of a field is built on the first lookup of that field and kept
// in step afterwards: every successful post refiles the posted record
// (SyncLookups), and every change of the fields or of the records as a
// whole (opening, adding or removing a field or a reference-list item,
// SetCount) drops the indexes (DropLookups), to be rebuilt on the next
// lookup.  Removed records stay filed; the lookup skips them as a scan
// would.  As a guard, a lookup whose index does not cover exactly the
// table's records, or whose answer does not hold the value, rebuilds it.
#include <algorithm>
#include <atomic>

#include "tables/type_codes.h"
#include "tables/value_lookup.h"

namespace tables {

namespace {

std::atomic<bool> g_indexed{true};

bool Indexable(const FieldGFB& f) {
    return g_indexed.load(std::memory_order_relaxed) && (f.FieldType == tc::Integer || f.FieldType == tc::Int64);
}

// The stored value of record index i (0-based).
int64_t KeyAt(const FieldGFB& f, size_t i) {
    if (f.FieldType == tc::Integer) return i < f.Columns.IntValues.size() ? f.Columns.IntValues[i] : 0;
    return i < f.Columns.Int64Values.size() ? f.Columns.Int64Values[i] : 0;
}

bool Removed(const std::vector<std::unique_ptr<FieldGFB>>& fields, int32_t p) {
    if (fields.size() < 2) return false;
    const auto& pd = fields[1]->Columns.ByteValues;
    return p >= 1 && static_cast<size_t>(p) <= pd.size() && (pd[static_cast<size_t>(p) - 1] & 0x01) != 0;
}

}  // namespace

void SetIndexedLookups(bool on) { g_indexed.store(on); }
bool IndexedLookups() { return g_indexed.load(); }

void TGFBaseS::DropLookups() { lookups_.clear(); }

void TGFBaseS::SyncLookups(int32_t record) {
    if (record < 1) return;
    const size_t i = static_cast<size_t>(record) - 1;
    for (auto& l : lookups_) {
        if (!l) continue;
        if (l->keyOf.size() + 1 < static_cast<size_t>(record)) {  // a gap: cannot be kept in step
            l.reset();
            continue;
        }
        const int64_t key = KeyAt(*l->field, i);
        if (i < l->keyOf.size()) {
            const int64_t old = l->keyOf[i];
            if (old == key) continue;
            auto& from = l->records[old];
            auto at = std::lower_bound(from.begin(), from.end(), record);
            if (at != from.end() && *at == record) from.erase(at);
            if (from.empty()) l->records.erase(old);
            l->keyOf[i] = key;
        } else {
            l->keyOf.push_back(key);
        }
        auto& to = l->records[key];
        to.insert(std::lower_bound(to.begin(), to.end(), record), record);
    }
}

TGFBaseS::ValueLookup& TGFBaseS::FreshLookup(size_t i) const {
    const FieldGFB& f = *fields_[i];
    const int32_t total = std::max(TotalCount, 0);
    if (lookups_.size() < fields_.size()) lookups_.resize(fields_.size());
    auto& l = lookups_[i];
    if (!l || l->field != &f || l->keyOf.size() != static_cast<size_t>(total)) {
        l = std::make_unique<ValueLookup>();
        l->field = &f;
        l->keyOf.resize(static_cast<size_t>(total));
        for (int32_t p = 1; p <= total; ++p) {
            const int64_t key = KeyAt(f, static_cast<size_t>(p) - 1);
            l->keyOf[static_cast<size_t>(p) - 1] = key;
            l->records[key].push_back(p);
        }
    }
    return *l;
}

int32_t TGFBaseS::IndexedRecord(size_t i, int64_t value, bool last) const {
    if (i >= fields_.size() || !Indexable(*fields_[i])) return -1;
    const FieldGFB& f = *fields_[i];
    const int32_t total = std::max(TotalCount, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ValueLookup& l = FreshLookup(i);
        auto it = l.records.find(value);
        if (it == l.records.end() || it->second.empty()) return 0;
        const int32_t p = last ? it->second.back() : it->second.front();
        if (p <= total && KeyAt(f, static_cast<size_t>(p) - 1) == value) return p;
        lookups_[i].reset();  // out of step: built again
    }
    return -1;
}

int32_t TGFBaseS::FirstRecordWith(int32_t Number, int64_t Value, const std::function<bool(int32_t)>& also) {
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return 0;
    const size_t i = static_cast<size_t>(Number) - 1;
    const FieldGFB& f = *fields_[i];
    const int32_t total = std::max(TotalCount, 0);
    if (!Indexable(f)) {
        for (int32_t p = 1; p <= total; ++p) {
            if (Removed(fields_, p)) continue;
            CurRecord = p;
            if (fields_[i]->GetInt64() == Value && (!also || also(p))) return p;
        }
        return 0;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        ValueLookup& l = FreshLookup(i);
        auto it = l.records.find(Value);
        if (it == l.records.end()) return 0;
        bool stale = false;
        for (int32_t p : it->second) {
            if (p > total || KeyAt(f, static_cast<size_t>(p) - 1) != Value) {
                stale = true;
                break;
            }
            if (Removed(fields_, p)) continue;
            if (!also || also(p)) return p;
        }
        if (!stale) return 0;
        lookups_[i].reset();
    }
    return 0;
}

}  // namespace tables
