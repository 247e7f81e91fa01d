// TableState: properties, listeners, field locators and table queries, and
// the visible-record index (filter, master link, sort) shared by the
// server's and the desk's tables.

#include "tables/table_state.h"

#include <algorithm>
#include <cstring>

#include "platform/cp1251.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Byte-wise comparison on unsigned bytes, a proper prefix the smaller.
int CompareBytes(std::string_view a, std::string_view b) {
    // The common prefix decides first. For "ab" and "abc" the two shared bytes are equal, so the
    // shorter length gives -1. With no shared bytes memcmp is skipped, because an empty view may
    // hold a null pointer.
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool StringVerdict(std::string_view s, std::string_view F, uint8_t match) {
    // Match 0 looks for F anywhere in s, 1 at its end, 2 at its start, and other codes want
    // equality. An empty F fails match 0 but passes 1 and 2.
    switch (match) {
    case 0: return !F.empty() && s.find(F) != std::string_view::npos;
    case 1: return F.size() <= s.size() && s.substr(s.size() - F.size()) == F;
    case 2: return F.size() <= s.size() && s.substr(0, F.size()) == F;
    default: return s == F;
    }
}

template <typename T>
bool Compare(T v, T F, uint8_t op) {
    // The caller lets no operation above 5 through, so the default branch stands for 5. Strings
    // come here too, as a three-way result compared with 0.
    switch (op) {
    case 0: return v == F;
    case 1: return v != F;
    case 2: return v < F;
    case 3: return v > F;
    case 4: return v <= F;
    default: return v >= F;
    }
}

}  // namespace

TableState::TableState(Switches s)
    : exactNames_(s.exactNames), int64Text_(s.int64Text), removedLeftOut_(s.removedLeftOut) {}

TableState::~TableState() { Detach(); }

void TableState::Detach() {
    // The work is done once; a later call, such as the one from the destructor, returns here.
    if (detached_) return;
    detached_ = true;
    {
        std::lock_guard<std::recursive_mutex> g(listenersLock_);
        // While this flag is set, RemoveListener blanks an entry and does not erase it, so a
        // listener that removes itself inside TableDestroyed does not shift the positions this
        // loop walks. The recursive lock lets that call in on the same thread.
        notifying_ = true;
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (listeners_[i]) listeners_[i]->TableDestroyed(*this);
        listeners_.clear();
        notifying_ = false;
    }
    // Both directions of the link are cut, so neither the master nor a slave keeps a pointer to
    // this table. The slaves' indexes are not rebuilt here.
    if (master_) std::erase(master_->slaves_, this);
    master_ = nullptr;
    for (TableState* slave : slaves_) slave->master_ = nullptr;
    slaves_.clear();
}

// ---------------------------------------------------------------- properties

void TableState::SetSorted(bool v) {
    // The flag may not survive the rebuild: RebuildIndex clears it when no field bears the name in
    // Sort.
    sorted_ = v;
    RebuildIndex();
}

void TableState::SetFiltered(bool v) {
    filtered_ = v;
    RebuildIndex();
}

void TableState::SetCount(int32_t v) {
    // The visible and the stored count are set together before the hook runs, so CountChanged
    // finds them equal.
    count_ = v;
    TotalCount = v;
    CountChanged();
}

int32_t TableState::GetRecordIndex() {
    // Position 0 means that none has been set yet; the first read settles it at 1, even when the
    // index is empty.
    if (recordIndex_ == 0) recordIndex_ = 1;
    return recordIndex_;
}

void TableState::SetRecordIndex(int32_t v) {
    // The cursor stays put during an edit and when no record is visible. Otherwise the position is
    // clamped: with 5 visible records, 9 becomes 5 and -2 becomes 1.
    if (Editing || VisibleIndex.empty()) return;
    if (v < 1) v = 1;
    if (v > static_cast<int32_t>(VisibleIndex.size())) v = static_cast<int32_t>(VisibleIndex.size());
    recordIndex_ = v;
    // VisibleIndex turns a visible position into a 1-based physical record number: with an index
    // of 2, 5, 7, position 2 puts the cursor on record 5.
    CursorRecord = VisibleIndex[static_cast<size_t>(v) - 1];
    RefreshControls();
}

void TableState::SetFlagRefresh(bool v) {
    if (!Editing) flagRefresh_ = v;
}

void TableState::SetMaster(TableState* m) {
    // A table given as its own master counts as having none. The old link is erased before the new
    // one is added, so setting the same master twice leaves one entry in its slave list.
    if (m == this) m = nullptr;
    if (master_) std::erase(master_->slaves_, this);
    master_ = m;
    if (master_) master_->slaves_.push_back(this);
    RebuildIndex();
}

void TableState::SetMasterField(std::string v) {
    masterField_ = std::move(v);
    RebuildIndex();
}

void TableState::SetSlaveField(std::string v) {
    slaveField_ = std::move(v);
    RebuildIndex();
}

// ---------------------------------------------------------------- listeners

void TableState::AddListener(TableListener* l) {
    if (!l) return;
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    // A listener already registered is not added again, so it does not get a notification twice.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void TableState::RemoveListener(TableListener* l) {
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    for (auto& p : listeners_)
        if (p == l) p = nullptr;  // compacted once no notification runs
    if (!notifying_) std::erase(listeners_, nullptr);
}

void TableState::NotifyCancelled() {
    Notify([this](TableListener& l) { l.TableEditCancelled(*this); });
}

void TableState::RefreshControls() {
    // Slaves follow their master's current record.
    std::vector<TableState*> slaves = slaves_;
    // Slaves are rebuilt and put on their first record before this table's listeners hear of the
    // move, so a listener that reads a slave finds it already following. The loop walks a copy,
    // which stays valid if slaves_ changes meanwhile.
    for (TableState* s : slaves) {
        s->RebuildIndex();
        s->First();
    }
    Notify([this](TableListener& l) { l.TableCursorMoved(*this, false); });
}

// ---------------------------------------------------------------- locators

bool TableState::NameMatches(const std::string& stored, std::string_view asked) const {
    // Lower-casing is one-sided. With exactNames_ off, a stored name that holds a capital is not
    // found by any spelling, so stored names have to be lower case. Comparing lengths first keeps
    // the index into asked within bounds.
    if (stored.size() != asked.size()) return false;
    if (exactNames_) return stored == asked;
    // The asked name's letters are lower-cased first, so that "Status"
    // finds "status".
    for (size_t i = 0; i < stored.size(); ++i)
        if (static_cast<unsigned char>(stored[i]) !=
            platform::LowerChar1251(static_cast<unsigned char>(asked[i])))
            return false;
    return true;
}

FieldGFB* TableState::FindField(std::string_view name) const {
    for (const auto& f : fields_)
        if (NameMatches(f->Name, name)) return f.get();
    return nullptr;
}

FieldGFB* TableState::FieldByName(std::string_view name) {
    FieldGFB* f = FindField(name);
    // The lookup also moves CurRecord to the cursor, so a value read through the returned field
    // belongs to the cursor's record. An empty index leaves CurRecord as it was.
    if (f && !VisibleIndex.empty()) CurRecord = CursorRecord;
    return f;
}

FieldGFB* TableState::FieldByNameRec(std::string_view name, int32_t RecNo) {
    FieldGFB* f = FindField(name);
    if (!f) return nullptr;
    // RecNo is a visible position, not a physical number. When it is out of range the field is
    // still returned and CurRecord keeps its earlier record, so the caller has to check the range
    // if that matters.
    if (RecNo >= 1 && static_cast<size_t>(RecNo) <= VisibleIndex.size())
        CurRecord = VisibleIndex[static_cast<size_t>(RecNo) - 1];
    return f;
}

FieldGFB* TableState::FieldByNumberRec(int32_t Number, int32_t RecNo) {
    // A bad field number returns before CurRecord is touched, unlike in FieldByNumberAbs.
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    if (RecNo >= 1 && static_cast<size_t>(RecNo) <= VisibleIndex.size())
        CurRecord = VisibleIndex[static_cast<size_t>(RecNo) - 1];
    return fields_[static_cast<size_t>(Number) - 1].get();
}

FieldGFB* TableState::FieldByNumberAbs(int32_t Number, int32_t AbsRec) {
    // AbsRec is a physical record number, taken without the index and without a range check.
    // CurRecord changes even when the field number is bad and the result is null.
    CurRecord = AbsRec;
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Number) - 1].get();
}

FieldGFB* TableState::GetField(int32_t Index) {
    // Index is 0-based here, while the FieldByNumber methods count from 1.
    if (Index < 0 || static_cast<size_t>(Index) >= fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Index)].get();
}

bool TableState::FieldExists(std::string_view name) const { return FindField(name) != nullptr; }

uint8_t TableState::FieldType(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->FieldType : 0;
}

int32_t TableState::FieldNumber(std::string_view name) const {
    // The result is 1-based, which leaves 0 free to mean that no field has the name.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (NameMatches(fields_[i]->Name, name)) return static_cast<int32_t>(i) + 1;
    return 0;
}

int32_t TableState::FieldSize(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->Size : 0;
}

int32_t TableState::FieldArrayLength(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->ArrayLength : 0;
}

// ---------------------------------------------------------------- index

// True when the record passes the field filters.
bool TableState::FilterRecord(int32_t p) const {
    // Each filter that applies adds to one of the two tallies, and FilterOper combines them at the
    // end. Filters that are inactive, have an unknown operation or sit on another field type add
    // to neither.
    int matches = 0, misses = 0;
    const size_t i = static_cast<size_t>(p) - 1;
    for (const auto& fp : fields_) {
        const FieldGFB& f = *fp;
        if (!f.FilterActive || f.FilterOperation > 5) continue;
        bool match;
        if (f.FieldType == tc::Integer) {
            // A record past the end of the column reads as 0, as it does for bytes; a missing
            // string reads as empty.
            int32_t v = i < f.Columns.IntValues.size() ? f.Columns.IntValues[i] : 0;
            match = Compare<int32_t>(v, f.FilterInteger, f.FilterOperation);
        } else if (f.FieldType == tc::Byte) {
            uint8_t v = i < f.Columns.ByteValues.size() ? f.Columns.ByteValues[i] : 0;
            match = Compare<uint8_t>(v, f.FilterByte, f.FilterOperation);
        } else if (f.FieldType == tc::String) {
            // The stored text is lower-cased but FilterString is used as it stands, so the filter
            // has to hold lower-case text to match.
            std::string s = platform::LowerCase1251(i < f.Columns.StrValues.size() ? f.Columns.StrValues[i] : "");
            const std::string& F = f.FilterString;
            if (f.FilterOperation <= 1) {
                if (f.FilterMatch > 3) continue;
                bool v = StringVerdict(s, F, f.FilterMatch);
                // Operation 1 negates the verdict. An empty filter with match 0 therefore misses
                // every record under operation 0 and matches every one under operation 1.
                match = f.FilterOperation == 0 ? v : !v;
            } else {
                // Ordering operations ignore FilterMatch. For "abc" against "abd" the result is
                // negative, so operation 2 (less than) matches.
                int c = CompareBytes(s, F);
                match = Compare<int>(c, 0, f.FilterOperation);
            }
        } else {
            continue;
        }
        if (match) ++matches;
        else ++misses;
    }
    // With no filter applied the record passes. Otherwise, for two matches and one miss,
    // FilterOper 0 rejects the record and 1 accepts it; other values let it through.
    if (matches == 0 && misses == 0) return true;
    if (FilterOper == 0) return misses == 0;
    if (FilterOper == 1) return matches > 0;
    return true;
}

// The master's value at its cursor when the master link applies.
bool TableState::MasterValue(int32_t& value) {
    // The link needs a master and both named fields. If one is absent the link is ignored and the
    // slave shows its records as if it had no master.
    if (!master_ || !FindField(slaveField_) || !master_->FindField(masterField_)) return false;
    // This call moves the master's own CurRecord to its cursor as a side effect.
    FieldGFB* mf = master_->FieldByName(masterField_);
    value = mf ? mf->GetInteger() : 0;
    return true;
}

// Every record in physical order (the server's case): the index of the
// last rebuild only grows or shrinks at its end.
void TableState::RebuildAll(int32_t total) {
    size_t have = VisibleIndex.size();
    // An index already holding 1, 2, 3 and so on is kept and extended: going from 100 to 103
    // records writes three entries. If another rebuild filled it, or its last entry differs from
    // its length, it is written afresh.
    if (!identityIndex_ || (have > 0 && VisibleIndex[have - 1] != static_cast<int32_t>(have))) have = 0;
    VisibleIndex.resize(static_cast<size_t>(total));
    for (size_t i = have; i < VisibleIndex.size(); ++i) VisibleIndex[i] = static_cast<int32_t>(i) + 1;
    identityIndex_ = true;
}

// Every record not removed, in physical order: one pass over the "p_d"
// bytes.
void TableState::RebuildWithoutRemoved(int32_t total) {
    // The result may have gaps, so a later RebuildAll must not reuse it as a prefix.
    identityIndex_ = false;
    const auto& pd = fields_.size() >= 2 ? fields_[1]->Columns.ByteValues : std::vector<uint8_t>{};
    VisibleIndex.resize(static_cast<size_t>(total));
    int32_t* out = VisibleIndex.data();
    size_t k = 0;
    const size_t withFlags = std::min(pd.size(), static_cast<size_t>(total));
    for (size_t i = 0; i < withFlags; ++i) {
        // The number is written in any case and k advances only for a kept record, so a removed
        // one is overwritten by the next. Flags 0, 1, 0 leave 1 and 3 with k at 2. As k never
        // passes i, the writes stay inside the vector.
        out[k] = static_cast<int32_t>(i) + 1;
        k += (pd[i] & 1) ? 0 : 1;
    }
    // Records beyond the end of the flag column count as not removed.
    for (size_t i = withFlags; i < static_cast<size_t>(total); ++i) out[k++] = static_cast<int32_t>(i) + 1;
    VisibleIndex.resize(k);
}

void TableState::RebuildIndex() {
    // Without fields, or when the hook refuses, the old index and cursor stay as they are.
    if (fields_.empty() || !RebuildAllowed()) return;
    // Taken before the index changes, so that AfterRebuild can be told where the cursor stood.
    const int32_t cursorBefore = CursorRecord;
    const int32_t total = std::max(TotalCount, 0);

    FieldGFB* sortField = nullptr;
    for (const auto& f : fields_)
        if (f->Name == Sort) {
            sortField = f.get();
            break;
        }
    // This switches sorting off for good, not just for this pass; a valid name set later needs
    // SetSorted again.
    if (!sortField) sorted_ = false;

    int32_t masterValue = 0;
    const bool linked = MasterValue(masterValue);
    FieldGFB* slave = linked ? FindField(slaveField_) : nullptr;
    // A record is removed when the second field's byte column holds bit 1
    // for it (the client leaves such records out).
    const std::vector<uint8_t>* removed =
        removedLeftOut_ && fields_.size() >= 2 && !fields_[1]->Columns.ByteValues.empty()
            ? &fields_[1]->Columns.ByteValues
            : nullptr;

    // With nothing to filter, sort or link, the index is filled in physical order without testing
    // fields record by record.
    if (!filtered_ && !sorted_ && !slave) {
        if (removed) RebuildWithoutRemoved(total);
        else RebuildAll(total);
        count_ = static_cast<int32_t>(VisibleIndex.size());
        if (count_ == 0) CurRecord = -1;
        AfterRebuild(cursorBefore);
        return;
    }
    identityIndex_ = false;
    VisibleIndex.clear();
    VisibleIndex.reserve(static_cast<size_t>(total));

    // The bounds start crossed so that integer values pull them into place. Other field types
    // never update them, so their padding width comes from the starting values: 7 and 8
    // characters, hence 8.
    int64_t minKey = 1048575, maxKey = -1048575;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int32_t p = 1; p <= total; ++p) {
        if (removed && static_cast<size_t>(p) <= removed->size() && ((*removed)[static_cast<size_t>(p) - 1] & 1))
            continue;
        if (filtered_ && !FilterRecord(p)) continue;
        if (slave) {
            const auto& iv = slave->Columns.IntValues;
            // A record without a stored link value counts as 0, so it is listed under a master
            // whose value is 0.
            int32_t v = static_cast<size_t>(p) <= iv.size() ? iv[static_cast<size_t>(p) - 1] : 0;
            if (v != masterValue) continue;
        }
        VisibleIndex.push_back(p);
        if (sorted_) {
            // The getters below take no record number; CurRecord is what points them at p.
            CurRecord = p;
            if (sortField->FieldType == tc::Integer) {
                int32_t v = sortField->GetOldInteger();
                minKey = std::min<int64_t>(minKey, v);
                maxKey = std::max<int64_t>(maxKey, v);
                keys.emplace_back(std::to_string(v), p);
            } else {
                keys.emplace_back(sortField->GetString(), p);
            }
        }
    }
    if (sorted_) {
        if (sortField->FieldType != tc::String && sortField->FieldType != tc::WordSpr) {
            size_t wMin = std::to_string(minKey).size(), wMax = std::to_string(maxKey).size();
            size_t w = wMin > wMax ? wMin : wMax;
            // Keys are compared as text, so shorter ones get leading zeros: 5 and 12 become "05"
            // and "12", where unpadded "12" would sort before "5".
            for (auto& k : keys)
                if (k.first.size() < w) k.first.insert(0, w - k.first.size(), '0');
        }
        // The sort is stable, so records with equal keys keep their physical order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return platform::CompareText1251(a.first, b.first) < 0;
        });
        // One key was added for each listed record, so this overwrites the whole index with the
        // sorted order.
        for (size_t i = 0; i < keys.size(); ++i) VisibleIndex[i] = keys[i].second;
    }
    count_ = static_cast<int32_t>(VisibleIndex.size());
    if (count_ == 0) CurRecord = -1;
    AfterRebuild(cursorBefore);
}

void TableState::First() {
    // An empty index leaves the cursor alone. Unlike SetRecordIndex, this also moves CurRecord,
    // works during an edit and notifies no listeners, so RefreshControls can call it on slaves
    // without a second round of notices.
    if (VisibleIndex.empty()) return;
    recordIndex_ = 1;
    CursorRecord = VisibleIndex[0];
    CurRecord = CursorRecord;
}

}  // namespace tables
