// TGFBaseS: the reference lists of wordspr and bytespr fields as whole
// items: the codes in use, adding and renaming an item, and writing the
// list's side file whole.

#include <algorithm>

#include "platform/paths.h"
#include "tables/column_files.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace tables {

std::vector<bool> FieldGFB::ListCodesInUse() const {
    const bool word = FieldType == tc::WordSpr;
    std::vector<bool> used(word ? format::kWordSprUsage : format::kByteSprUsage, false);
    if (!tc::IsRefList(FieldType)) return used;
    for (size_t k = 0; k < RefCount(); ++k)
        if (RefCode(k) < used.size()) used[RefCode(k)] = true;
    // A code that a record holds stays taken although its item went: a new
    // item under it would give those records its text.
    if (word)
        for (uint16_t c : Columns.WordValues) used[c] = true;
    else
        for (uint8_t c : Columns.ByteValues) used[c] = true;
    return used;
}

uint32_t FieldGFB::FreeListCode(uint32_t highest) const {
    const std::vector<bool> used = ListCodesInUse();
    for (uint32_t c = 1; c <= highest && c < used.size(); ++c)
        if (!used[c]) return c;
    return 0;
}

bool TGFBaseS::WriteListFile(FieldGFB& f) {
    const bool word = f.FieldType == tc::WordSpr;
    const size_t width = static_cast<size_t>(std::max(f.ArrayLength, 0));
    std::string content;
    for (size_t k = 0; k < f.RefCount(); ++k) {
        const uint32_t code = f.RefCode(k);
        content.push_back(static_cast<char>(code & 0xFF));
        if (word) content.push_back(static_cast<char>((code >> 8) & 0xFF));
        if (width == 0) continue;
        const std::string& t = f.RefText(k);
        const size_t len = std::min({t.size(), width - 1, size_t{255}});
        content.push_back(static_cast<char>(len));
        content.append(t, 0, len);
        content.append(width - 1 - len, ' ');
    }
    // Written whole (a missing file is created), so memory and file agree
    // whether or not the old file was there.
    const std::string path = FieldFile(f, format::kListExt);
    files_->Forget(path);
    return platform::ForceDirectories(BaseFolder()) && platform::WriteFileAtomic(path, content);
}

bool TGFBaseS::AddListItem(std::string_view FieldName, uint32_t Code, std::string_view Text) {
    FieldGFB* f = FindField(FieldName);
    if (!f || !tc::IsRefList(f->FieldType) || Code == 0) return false;
    const bool word = f->FieldType == tc::WordSpr;
    f->Columns.StrValues.resize(f->RefCount());
    if (word) f->Columns.CardValues.resize(f->RefCount());
    else f->Columns.WordValues.resize(f->RefCount());
    f->Columns.StrValues.emplace_back(Text);
    if (word) f->Columns.CardValues.push_back(Code);
    else f->Columns.WordValues.push_back(static_cast<uint16_t>(Code));
    if (WriteListFile(*f)) return true;
    f->Columns.StrValues.pop_back();
    if (word) f->Columns.CardValues.pop_back();
    else f->Columns.WordValues.pop_back();
    WriteListFile(*f);
    return false;
}

bool TGFBaseS::RenameListItem(std::string_view FieldName, uint32_t Code, std::string_view Text) {
    FieldGFB* f = FindField(FieldName);
    if (!f || !tc::IsRefList(f->FieldType)) return false;
    for (size_t k = 0; k < f->RefCount(); ++k) {
        if (f->RefCode(k) != Code) continue;
        std::string old = f->Columns.StrValues[k];
        f->Columns.StrValues[k] = std::string(Text);
        if (WriteListFile(*f)) return true;
        f->Columns.StrValues[k] = std::move(old);
        return false;
    }
    return false;
}

}  // namespace tables
