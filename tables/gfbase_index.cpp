// TGFBaseS: the cursor walk, record lookups and record removal (the index
// itself: TableState).

#include <algorithm>
#include <cstring>

#include "platform/cp1251.h"
#include "platform/paths.h"
#include "tables/column_codec.h"
#include "tables/column_files.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace tables {

// Steps a cursor through the visible records, finds records by value and marks a record removed.
// VisibleIndex turns a 1-based cursor position into a 1-based record number: with {4, 7}, position
// 2 is record 7. Next may run to count_ + 1, the state Eof reports, and then leaves CursorRecord
// unchanged. The lookups set CurRecord before they call a field getter; DeleteRecord sets a bit in
// memory and file, then rebuilds the index.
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
    // While field 1 has a pending edit, the edit buffer supplies the value at each position, so a
    // match is found at position 1.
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
    // A miss ends where a full walk would: with 3 records recordIndex_ becomes 4, so Eof holds,
    // and CursorRecord stays on the last record.
    recordIndex_ = count_ + 1;
    CursorRecord = VisibleIndex[n - 1];
    CurRecord = CursorRecord;
    return false;
}

// Returns a cursor position, not a record number, or -1 for an unknown field or no match. The
// cursor stays put, but CurRecord is left on the last record compared.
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
    // Set before the write because EncodeElement takes the byte from the column; a failed write
    // puts the old byte back before throwing.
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
