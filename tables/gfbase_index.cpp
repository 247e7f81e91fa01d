// TGFBaseS: the visible-record index (filter, master link, sort), the
// cursor, record lookups and record removal.

#include <algorithm>
#include <cstring>

#include "platform/cp1251.h"
#include "platform/paths.h"
#include "tables/column_codec.h"
#include "tables/column_files.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Byte-wise comparison on unsigned bytes, a proper prefix the smaller.
int CompareBytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool StringVerdict(std::string_view s, std::string_view F, uint8_t match) {
    switch (match) {
    case 0: return !F.empty() && s.find(F) != std::string_view::npos;
    case 1: return F.size() <= s.size() && s.substr(s.size() - F.size()) == F;
    case 2: return F.size() <= s.size() && s.substr(0, F.size()) == F;
    default: return s == F;
    }
}

template <typename T>
bool Compare(T v, T F, uint8_t op) {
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

// True when the record passes the field filters.
bool TGFBaseS::FilterRecord(int32_t p) const {
    int matches = 0, misses = 0;
    const size_t i = static_cast<size_t>(p) - 1;
    for (const auto& fp : fields_) {
        const FieldGFB& f = *fp;
        if (!f.FilterActive || f.FilterOperation > 5) continue;
        bool match;
        if (f.FieldType == tc::Integer) {
            int32_t v = i < f.Columns.IntValues.size() ? f.Columns.IntValues[i] : 0;
            match = Compare<int32_t>(v, f.FilterInteger, f.FilterOperation);
        } else if (f.FieldType == tc::Byte) {
            uint8_t v = i < f.Columns.ByteValues.size() ? f.Columns.ByteValues[i] : 0;
            match = Compare<uint8_t>(v, f.FilterByte, f.FilterOperation);
        } else if (f.FieldType == tc::String) {
            std::string s = platform::LowerCase1251(i < f.Columns.StrValues.size() ? f.Columns.StrValues[i] : "");
            const std::string& F = f.FilterString;
            if (f.FilterOperation <= 1) {
                if (f.FilterMatch > 3) continue;
                bool v = StringVerdict(s, F, f.FilterMatch);
                match = f.FilterOperation == 0 ? v : !v;
            } else {
                int c = CompareBytes(s, F);
                match = Compare<int>(c, 0, f.FilterOperation);
            }
        } else {
            continue;
        }
        if (match) ++matches;
        else ++misses;
    }
    if (matches == 0 && misses == 0) return true;
    if (FilterOper == 0) return misses == 0;
    if (FilterOper == 1) return matches > 0;
    return true;
}

// The master's value at its cursor when the master link applies.
bool TGFBaseS::MasterValue(int32_t& value) {
    if (!master_ || !FindField(slaveField_) || !master_->FindField(masterField_)) return false;
    FieldGFB* mf = master_->FieldByName(masterField_);
    value = mf ? mf->GetInteger() : 0;
    return true;
}

void TGFBaseS::RebuildIndex() {
    if (fields_.empty()) return;
    const int32_t total = std::max(TotalCount, 0);

    FieldGFB* sortField = nullptr;
    for (const auto& f : fields_)
        if (f->Name == Sort) {
            sortField = f.get();
            break;
        }
    if (!sortField) sorted_ = false;

    int32_t masterValue = 0;
    const bool linked = MasterValue(masterValue);
    FieldGFB* slave = linked ? FindField(slaveField_) : nullptr;

    if (!filtered_ && !sorted_ && !slave) {
        // Every record in physical order (the server's case): the index of
        // the last rebuild only grows or shrinks at its end.
        size_t have = VisibleIndex.size();
        if (!identityIndex_ || (have > 0 && VisibleIndex[have - 1] != static_cast<int32_t>(have))) have = 0;
        VisibleIndex.resize(static_cast<size_t>(total));
        for (size_t i = have; i < VisibleIndex.size(); ++i) VisibleIndex[i] = static_cast<int32_t>(i) + 1;
        identityIndex_ = true;
        count_ = total;
        if (count_ == 0) CurRecord = -1;
        if (OnRefresh) OnRefresh(*this);
        return;
    }
    identityIndex_ = false;
    VisibleIndex.clear();
    VisibleIndex.reserve(static_cast<size_t>(total));

    int64_t minKey = 1048575, maxKey = -1048575;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (int32_t p = 1; p <= total; ++p) {
        if (filtered_ && !FilterRecord(p)) continue;
        if (slave) {
            const auto& iv = slave->Columns.IntValues;
            int32_t v = static_cast<size_t>(p) <= iv.size() ? iv[static_cast<size_t>(p) - 1] : 0;
            if (v != masterValue) continue;
        }
        VisibleIndex.push_back(p);
        if (sorted_) {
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
            for (auto& k : keys)
                if (k.first.size() < w) k.first.insert(0, w - k.first.size(), '0');
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            return platform::CompareText1251(a.first, b.first) < 0;
        });
        for (size_t i = 0; i < keys.size(); ++i) VisibleIndex[i] = keys[i].second;
    }
    count_ = static_cast<int32_t>(VisibleIndex.size());
    if (count_ == 0) CurRecord = -1;
    if (OnRefresh) OnRefresh(*this);
}

void TGFBaseS::First() {
    if (VisibleIndex.empty()) return;
    recordIndex_ = 1;
    CursorRecord = VisibleIndex[0];
    CurRecord = CursorRecord;
}

void TGFBaseS::Next() {
    if (recordIndex_ <= count_) {
        ++recordIndex_;
        if (recordIndex_ <= count_ && static_cast<size_t>(recordIndex_) <= VisibleIndex.size())
            CursorRecord = VisibleIndex[static_cast<size_t>(recordIndex_) - 1];
    }
}

bool TGFBaseS::Eof() const { return count_ < 1 || recordIndex_ > count_; }

bool TGFBaseS::LocateNAbs(int32_t NAbs) {
    // The walk of First/Next comparing field 1 at each position, done on the
    // column directly.
    First();
    if (Eof() || fields_.empty()) return false;
    FieldGFB& f = *fields_[0];
    const bool pendingValue = f.FieldType == tc::Integer && f.Pending();
    const auto& iv = f.Columns.IntValues;
    const size_t n = std::min(VisibleIndex.size(), static_cast<size_t>(count_));
    for (size_t k = 0; k < n; ++k) {
        int32_t p = VisibleIndex[k];
        int32_t v = 0;
        if (f.FieldType == tc::Integer) {
            if (pendingValue) v = f.Edit.EditInt;
            else if (p >= 1 && static_cast<size_t>(p) <= iv.size()) v = iv[static_cast<size_t>(p) - 1];
        } else {
            CurRecord = p;
            v = f.GetInteger();
        }
        if (v == NAbs) {
            recordIndex_ = static_cast<int32_t>(k) + 1;
            CursorRecord = p;
            CurRecord = p;
            return true;
        }
    }
    recordIndex_ = count_ + 1;
    CursorRecord = VisibleIndex[n - 1];
    CurRecord = CursorRecord;
    return false;
}

int32_t TGFBaseS::LocateInt64(std::string_view FieldName, int64_t Value) {
    FieldGFB* f = FindField(FieldName);
    if (!f || fields_.size() < 2) return -1;
    const auto& pd = fields_[1]->Columns.ByteValues;
    for (int32_t r = 1; r <= count_ && static_cast<size_t>(r) <= VisibleIndex.size(); ++r) {
        int32_t p = VisibleIndex[static_cast<size_t>(r) - 1];
        if (p >= 1 && static_cast<size_t>(p) <= pd.size() && (pd[static_cast<size_t>(p) - 1] & 1)) continue;
        CurRecord = p;
        if (f->GetInt64() == Value) return r;
    }
    return -1;
}

bool TGFBaseS::DeleteRecord(int32_t NAbs) {
    int32_t p = FindNAbs(NAbs, true);
    if (p < 1 || fields_.size() < 2) return false;
    FieldGFB& pdf = *fields_[1];
    auto& pd = pdf.Columns.ByteValues;
    const size_t i = static_cast<size_t>(p) - 1;
    if (i >= pd.size()) return false;
    if (pd[i] & 1) return true;
    const std::string path = FieldFile(pdf, format::kColumnExt);
    if (!platform::FileExists(path)) {
        files_->Forget(path);
        return false;
    }
    const uint8_t old = pd[i];
    pd[i] = static_cast<uint8_t>(old | 1);
    if (!files_->WriteAt(path, pdf.ElementBytes() * (p - 1), EncodeElement(pdf, i), false)) {
        pd[i] = old;
        throw TableError("cannot write " + path);
    }
    pdf.Changed = true;
    noRemovedBelow_ = std::min(noRemovedBelow_, i);
    RebuildIndex();
    return true;
}

}  // namespace tables
