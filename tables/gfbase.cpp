// TGFBaseS: creation, its own properties, the server-only field locators
// and table queries.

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

TGFBaseS::TGFBaseS() : TableState(Switches{}), files_(std::make_unique<ColumnFiles>()) {}

TGFBaseS::~TGFBaseS() {
    Detach();
    ClearFields();
}

void TGFBaseS::AfterRebuild(int32_t) {
    if (OnRefresh) OnRefresh(*this);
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

std::string TGFBaseS::FieldFile(const FieldGFB& f, const char* ext) const {
    return BaseFolder() + f.Name + ext;
}

void TGFBaseS::CountChanged() { DropLookups(); }

void TGFBaseS::ClearFields() {
    DropLookups();
    if (files_) files_->CloseAll();
    for (auto& f : fields_) f->ClearColumns();
    fields_.clear();
}

// ---------------------------------------------------------------- properties

void TGFBaseS::SetAutoSave(bool v) { autoSave_ = v; }

void TGFBaseS::SetDataPath(std::string path) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    dataPath_ = std::move(path);
}

// ---------------------------------------------------------------- locators

FieldGFB* TGFBaseS::FieldByNameNAbs(std::string_view name, int32_t NAbs) {
    FieldGFB* f = FindField(name);
    if (!f) return nullptr;
    int32_t p = FindNAbs(NAbs, false);
    if (p >= 1) CurRecord = p;
    return f;
}

FieldGFB* TGFBaseS::FieldByNumber(int32_t Number) {
    if (!VisibleIndex.empty()) CurRecord = CursorRecord;
    if (Number < 1 || static_cast<size_t>(Number) > fields_.size()) return nullptr;
    return fields_[static_cast<size_t>(Number) - 1].get();
}

int32_t TGFBaseS::DataSize() const {
    int64_t sum = 0;
    for (const auto& f : fields_) {
        int64_t part = int64_t{f->Size} * count_;
        if (f->FieldType == tc::ArrayString) part *= f->ArrayLength;
        else if (f->FieldType == tc::VarString) part += static_cast<int64_t>(f->Columns.ByteValues.size());
        else if (!IsFieldTypeCode(f->FieldType)) part = 0;
        sum += part;
    }
    if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(sum);
}

int64_t TGFBaseS::ColumnBytes() const {
    int64_t sum = 0;
    for (const auto& f : fields_) sum += f->ColumnBytes(TotalCount);
    return sum;
}

// First (or last) physical record whose "n_abs" equals NAbs; 0 when none.
int32_t TGFBaseS::FindNAbs(int32_t NAbs, bool last) const {
    if (fields_.empty()) return 0;
    if (const int32_t p = IndexedRecord(0, NAbs, last); p >= 0) return p;
    const auto& v = fields_[0]->Columns.IntValues;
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
        if (!ParseInt32(s, v)) v = 0;
        Ids.push_back(v);
    }
}

}  // namespace tables
