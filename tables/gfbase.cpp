// TGFBaseS: creation, properties, field locators and table queries, the
// listeners and the master/slave link bookkeeping.

#include "tables/gfbase.h"
#include "tables/value_lookup.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/ini.h"
#include "tables/column_files.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// A stored name (lower case) against a name from a caller, whose letters
// are lower-cased first, so that "Status" finds "status".
bool NameMatches(const std::string& stored, std::string_view asked) {
    // Only the caller's side is folded, so a stored name holding a capital letter would never
    // match.
    if (stored.size() != asked.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i)
        if (static_cast<unsigned char>(stored[i]) !=
            platform::LowerChar1251(static_cast<unsigned char>(asked[i])))
            return false;
    return true;
}

}  // namespace

TGFBaseS::TGFBaseS() : files_(std::make_unique<ColumnFiles>()) {}

TGFBaseS::~TGFBaseS() {
    {
        std::lock_guard<std::recursive_mutex> g(listenersLock_);
        // With the flag set, a listener that calls RemoveListener from TableDestroyed only blanks
        // its slot, and the index loop below stays valid. The recursive mutex lets that call in on
        // the same thread.
        notifying_ = true;
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (listeners_[i]) listeners_[i]->TableDestroyed(*this);
        listeners_.clear();
        notifying_ = false;
    }
    // The link is held at both ends, so both are undone: this table leaves its master's list, and
    // its slaves forget it. Otherwise either side would keep a dangling pointer.
    if (master_) {
        auto& s = master_->slaves_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    for (TGFBaseS* slave : slaves_) slave->master_ = nullptr;
    ClearFields();
}

void TGFBaseS::Log(std::string_view text) const {
    std::string line = "Table " + (NameTable.empty() ? std::string("?") : NameTable) + ": ";
    line += text;
    if (OnLog) {
        OnLog(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

double TGFBaseS::NowTime() const { return Clock ? Clock() : platform::Now(); }

std::string TGFBaseS::DescriptionPath() const { return dataPath_ + NameTable + format::kDescExt; }
std::string TGFBaseS::BaseFolder() const { return dataPath_ + NameTable + "\\"; }

// With data path "D:\db\", table "orders" and field "status", ext ".x" gives
// "D:\db\orders\status.x".
std::string TGFBaseS::FieldFile(const FieldGFB& f, const char* ext) const {
    return BaseFolder() + f.Name + ext;
}

void TGFBaseS::ClearFields() {
    DropLookups();
    if (files_) files_->CloseAll();
    for (auto& f : fields_) f->ClearColumns();
    fields_.clear();
}

// ---------------------------------------------------------------- properties

void TGFBaseS::SetSorted(bool v) {
    sorted_ = v;
    RebuildIndex();
}

void TGFBaseS::SetFiltered(bool v) {
    filtered_ = v;
    RebuildIndex();
}

void TGFBaseS::SetAutoSave(bool v) { autoSave_ = v; }

void TGFBaseS::SetDataPath(std::string path) {
    // The path builders append the table name directly, so a missing separator is added here. An
    // empty path stays empty and gives relative names.
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    dataPath_ = std::move(path);
}

// Sets both counters together but does not resize the columns.
void TGFBaseS::SetCount(int32_t v) {
    DropLookups();
    count_ = v;
    TotalCount = v;
}

// Reading turns an unset position of 0 into 1, even when no record is visible.
int32_t TGFBaseS::GetRecordIndex() {
    if (recordIndex_ == 0) recordIndex_ = 1;
    return recordIndex_;
}

// Takes a position in VisibleIndex, not a physical record number, and clamps it: with 5 visible
// records, 9 becomes 5 and -2 becomes 1. An open edit or an empty index leaves the cursor where it
// is.
void TGFBaseS::SetRecordIndex(int32_t v) {
    if (Editing || VisibleIndex.empty()) return;
    if (v < 1) v = 1;
    if (v > static_cast<int32_t>(VisibleIndex.size())) v = static_cast<int32_t>(VisibleIndex.size());
    recordIndex_ = v;
    CursorRecord = VisibleIndex[static_cast<size_t>(v) - 1];
    RefreshControls();
}

void TGFBaseS::SetFlagRefresh(bool v) {
    if (!Editing) flagRefresh_ = v;
}

// Leaves the old master's list before joining the new one, so setting the same master twice does
// not enter this table twice. A table given itself as master ends up with none.
void TGFBaseS::SetMasterTable(TGFBaseS* m) {
    if (m == this) m = nullptr;
    if (master_) {
        auto& s = master_->slaves_;
        s.erase(std::remove(s.begin(), s.end(), this), s.end());
    }
    master_ = m;
    if (master_) master_->slaves_.push_back(this);
    RebuildIndex();
}

void TGFBaseS::SetMasterField(std::string v) {
    masterField_ = std::move(v);
    RebuildIndex();
}

void TGFBaseS::SetSlaveField(std::string v) {
    slaveField_ = std::move(v);
    RebuildIndex();
}

// ---------------------------------------------------------------- listeners

void TGFBaseS::AddListener(TableListener* l) {
    if (!l) return;
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    // A listener added twice is kept once, and so is called once per event.
    if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) listeners_.push_back(l);
}

void TGFBaseS::RemoveListener(TableListener* l) {
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    for (auto& p : listeners_)
        if (p == l) p = nullptr;  // compacted once no notification runs
    // Erasing during a notification would shift the later entries under the running loop and skip
    // one, so the blanks then wait for the outermost Notify.
    if (!notifying_) listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
}

template <typename Fn>
void TGFBaseS::Notify(Fn fn) {
    // Held while the listeners run, so that a listener removed from another
    // thread is never called after RemoveListener returned.
    std::lock_guard<std::recursive_mutex> g(listenersLock_);
    if (listeners_.empty()) return;
    // A listener may trigger another notification. Only the outermost call clears the flag and
    // compacts, because the inner one returns into a loop still walking the list.
    bool outer = !notifying_;
    notifying_ = true;
    // Indexing with a fresh size check survives a listener being added meanwhile, where push_back
    // could invalidate iterators. The newcomer is called in this same pass.
    for (size_t i = 0; i < listeners_.size(); ++i)
        if (listeners_[i]) fn(*listeners_[i]);
    if (outer) {
        notifying_ = false;
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
    }
}

void TGFBaseS::NotifyCancelled() {
    Notify([this](TableListener& l) { l.TableEditCancelled(*this); });
}

void TGFBaseS::NotifyCursorMoved() {
    Notify([this](TableListener& l) { l.TableCursorMoved(*this); });
}

void TGFBaseS::RefreshControls() {
    // Slaves follow their master's current record.
    std::vector<TGFBaseS*> slaves = slaves_;
    // Walks a copy, so a change to slaves_ during the rebuilds cannot upset the loop. This table's
    // own listeners are told last, when the slaves have already followed.
    for (TGFBaseS* s : slaves) {
        s->RebuildIndex();
        s->First();
    }
    NotifyCursorMoved();
}

// ---------------------------------------------------------------- locators

FieldGFB* TGFBaseS::FindField(std::string_view name) const {
    for (const auto& f : fields_)
        if (NameMatches(f->Name, name)) return f.get();
    return nullptr;
}

// The field's accessors read whatever CurRecord is when they are called, so a later locator call
// on this table also redirects pointers returned earlier. With no visible record CurRecord stays
// unchanged.
FieldGFB* TGFBaseS::FieldByName(std::string_view name) {
    FieldGFB* f = FindField(name);
    if (f && !VisibleIndex.empty()) CurRecord = CursorRecord;
    return f;
}

// RecNo counts visible records: with VisibleIndex 4, 7, 9, RecNo 2 sets CurRecord to 7. Out of
// range, the field is still returned but CurRecord keeps its former record.
FieldGFB* TGFBaseS::FieldByNameRec(std::string_view name, int32_t RecNo) {
    FieldGFB* f = FindField(name);
    if (!f) return nullptr;
    if (RecNo >= 1 && static_cast<size_t>(RecNo) <= VisibleIndex.size())
        CurRecord = VisibleIndex[static_cast<size_t>(RecNo) - 1];
    return f;
}

FieldGFB* TGFBaseS::FieldByNameNAbs(std::string_view name, int32_t NAbs) {
    FieldGFB* f = FindField(name);
    if (!f) return nullptr;
    // Takes the first match. When there is none, the field is still returned and CurRecord is not
    // moved, so a non-null result does not prove that the record exists.
    int32_t p = FindNAbs(NAbs, false);
    if (p >= 1) CurRecord = p;
    return f;
}

FieldGFB* TGFBaseS::FieldByNumber(int32_t Number) {
    // CurRecord moves before Number is checked, so it can change even when the result is null.
    if (!VisibleIndex.empty()) CurRecord = CursorRecord;
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Number) - 1].get();
}

FieldGFB* TGFBaseS::FieldByNumberRec(int32_t Number, int32_t RecNo) {
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    if (RecNo >= 1 && static_cast<size_t>(RecNo) <= VisibleIndex.size())
        CurRecord = VisibleIndex[static_cast<size_t>(RecNo) - 1];
    return fields_[static_cast<size_t>(Number) - 1].get();
}

FieldGFB* TGFBaseS::FieldByNumberAbs(int32_t Number, int32_t AbsRec) {
    // AbsRec is a physical record number and is stored without a range check, before Number is
    // looked at.
    CurRecord = AbsRec;
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Number) - 1].get();
}

// Index counts from 0, unlike the field numbers used above, and CurRecord is not touched.
FieldGFB* TGFBaseS::GetField(int32_t Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Index)].get();
}

bool TGFBaseS::FieldExists(std::string_view name) const { return FindField(name) != nullptr; }

uint8_t TGFBaseS::FieldType(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->FieldType : 0;
}

// The result counts from 1 and suits FieldByNumber; 0 means no such field.
int32_t TGFBaseS::FieldNumber(std::string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (NameMatches(fields_[i]->Name, name)) return static_cast<int32_t>(i) + 1;
    return 0;
}

int32_t TGFBaseS::FieldSize(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->Size : 0;
}

int32_t TGFBaseS::FieldArrayLength(std::string_view name) const {
    FieldGFB* f = FindField(name);
    return f ? f->ArrayLength : 0;
}

int32_t TGFBaseS::DataSize() const {
    int64_t sum = 0;
    for (const auto& f : fields_) {
        // Computed in 64 bits, since the product can exceed 32. For example, 100 records of 3
        // texts of 20 bytes give 3 * 100 * 20 = 6000. A varstring adds its heap to the offsets,
        // and an unknown type counts as 0.
        int64_t part = int64_t{f->Size} * count_;
        if (f->FieldType == tc::ArrayString) part *= f->ArrayLength;
        else if (f->FieldType == tc::VarString) part += static_cast<int64_t>(f->Columns.ByteValues.size());
        else if (!IsFieldTypeCode(f->FieldType)) part = 0;
        sum += part;
    }
    // A total too large for the return type is reported as its maximum rather than wrapping to a
    // negative size.
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(sum);
}

// First (or last) physical record whose "n_abs" equals NAbs; 0 when none.
int32_t TGFBaseS::FindNAbs(int32_t NAbs, bool last) const {
    if (fields_.empty()) return 0;
    // An answer of 0 or more is final, 0 meaning no such record; a negative one falls through to
    // the scan of the first field's column.
    if (const int32_t p = IndexedRecord(0, NAbs, last); p >= 0) return p;
    const auto& v = fields_[0]->Columns.IntValues;
    // The scan stops at the shorter of column and record count. A negative count is raised to 0
    // first, as the cast would turn it into a huge number.
    size_t n = std::min(v.size(), static_cast<size_t>(std::max(TotalCount, 0)));
    if (last) {
        for (size_t i = n; i-- > 0;)
            if (v[i] == NAbs) return static_cast<int32_t>(i) + 1;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (v[i] == NAbs) return static_cast<int32_t>(i) + 1;
    }
    return 0;
}

void TGFBaseS::GetSubscribers(std::vector<int32_t>& Ids) const {
    Ids.clear();
    Ids.reserve(Subscribers.size());
    for (const auto& s : Subscribers) {
        int32_t v = 0;
        // Text that is not a number yields 0 instead of being dropped, so Ids keeps the length and
        // order of Subscribers.
        if (!ParseInt32(s, v)) v = 0;
        Ids.push_back(v);
    }
}

}  // namespace tables
