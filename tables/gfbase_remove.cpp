// TGFBaseS: removing a field (its files kept as backups) and removing an
// entry from a reference list (its side file rewritten).

#include <algorithm>

#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tables/column_files.h"
#include "tables/field_names.h"
#include "tables/gfbase.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Removes a field from a table, or an entry from a field's reference list, keeping memory and
// files in agreement. DeleteField renames the field's files to backups, takes the field out of
// fields_, and has WriteFieldsSection rewrite the description from what remains; a failure undoes
// the earlier steps in reverse. DeleteListItem edits the list in memory, has the side file written
// whole, and restores the entry and throws if that fails. Trim and IsHeader serve the search for
// the section in the description.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Text after the closing bracket is ignored and the name is trimmed, so "[ Fields ] x" gives
// "Fields". A null name asks just whether the line is a header.
bool IsHeader(std::string_view line, std::string_view* name) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    if (name) *name = Trim(t.substr(1, close - 1));
    return true;
}

// Moves from to to (replacing to); a missing `from` is nothing to move.
bool MoveIfPresent(const std::string& from, const std::string& to, bool& moved) {
    // Tells the caller whether there is a rename to undo; a missing file counts as success with
    // moved left false.
    moved = false;
    if (!platform::FileExists(from)) return true;
    if (!platform::RenameFileAt(from, to)) return false;
    moved = true;
    return true;
}

}  // namespace

// Replaces the [Fields] section with the current fields in one write of the
// whole description (the other lines kept), so that a failure leaves the
// old description.
bool TGFBaseS::WriteFieldsSection() {
    if (!desc_) return false;
    std::vector<std::string> lines = desc_->Lines();
    std::vector<std::string> out;
    bool done = false;
    for (size_t i = 0; i < lines.size();) {
        std::string_view name;
        // The first matching section is replaced, up to the next header or the end; a later
        // section of the same name is copied like other lines.
        if (!done && IsHeader(lines[i], &name) && platform::SameText1251(name, format::kSecFields)) {
            out.push_back(lines[i++]);
            // Keys are positions, not the old numbers: after field 2 of 3 is removed, the former
            // field 3 is written as "2=".
            for (size_t k = 0; k < fields_.size(); ++k)
                out.push_back(std::to_string(k + 1) + "=" + fields_[k]->DescriptionLine());
            while (i < lines.size() && !IsHeader(lines[i], nullptr)) ++i;
            done = true;
            continue;
        }
        out.push_back(lines[i++]);
    }
    // A description without the section gets one at its end.
    if (!done) {
        out.push_back(std::string("[") + format::kSecFields + "]");
        for (size_t k = 0; k < fields_.size(); ++k)
            out.push_back(std::to_string(k + 1) + "=" + fields_[k]->DescriptionLine());
    }
    std::string content;
    for (const auto& l : out) content += l + "\r\n";
    return platform::WriteFileAtomic(desc_->FileName(), content);
}

void TGFBaseS::DeleteField(const Stru_FieldDesc& Desc, std::string& Reply) {
    // Lookups are stored by field position and point at their field, so erasing one would leave
    // them misaligned.
    DropLookups();
    // Failure is the preset reply, so each early return reports '\1'; '\0' is set after the last
    // step.
    Reply.assign(1, '\1');
    std::string name;
    if (!NormaliseRequestedName(Desc.Name, name)) {
        Log("delete field refused: bad name");
        return;
    }
    if (IsSystemFieldName(name)) {
        Log("delete field refused: " + name + " is a system field");
        return;
    }
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f->Name == name; });
    if (it == fields_.end()) return;
    FieldGFB& f = **it;

    // The files first: the column becomes ".bak", the list ".sba" (each
    // replacing an older backup of that name).
    const std::string col = FieldFile(f, format::kColumnExt), bak = FieldFile(f, format::kColumnBackupExt);
    const std::string list = FieldFile(f, format::kListExt), sba = FieldFile(f, format::kListBackupExt);
    // The paths are forgotten before any rename. The heap path is included although its file is
    // not moved.
    files_->Forget(col);
    files_->Forget(list);
    files_->Forget(FieldFile(f, format::kHeapExt));
    bool colMoved = false, listMoved = false;
    if (!MoveIfPresent(col, bak, colMoved)) {
        Log("delete field " + name + ": cannot move its column file");
        return;
    }
    if (!MoveIfPresent(list, sba, listMoved)) {
        // The column goes back under its own name, since the field stays in the table.
        if (colMoved) platform::RenameFileAt(bak, col);
        Log("delete field " + name + ": cannot move its list file");
        return;
    }

    // Then the description and memory, together.
    std::unique_ptr<FieldGFB> removed = std::move(*it);
    // Taken before erase, which invalidates the iterator; a failed description write needs it to
    // reinsert the field in its old place.
    const size_t pos = static_cast<size_t>(it - fields_.begin());
    fields_.erase(it);
    // The section is built from fields_, so the field must already be out of it here.
    if (!WriteFieldsSection()) {
        fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(pos), std::move(removed));
        if (listMoved) platform::RenameFileAt(sba, list);
        if (colMoved) platform::RenameFileAt(bak, col);
        Log("delete field " + name + ": cannot write the description");
        return;
    }
    // Renumbered after the write succeeded, to match the keys just written.
    for (size_t k = 0; k < fields_.size(); ++k) fields_[k]->Number = static_cast<int32_t>(k) + 1;
    removed->ClearColumns();
    Reply.assign(1, '\0');
}

void TGFBaseS::DeleteListItem(std::string_view FieldName, int32_t Code) {
    DropLookups();
    FieldGFB* f = FindField(FieldName);
    if (!f || !tc::IsRefList(f->FieldType)) return;
    const bool word = f->FieldType == tc::WordSpr;
    auto& texts = f->Columns.StrValues;
    const size_t n = f->RefCount();
    // Here pos == n means the code was not found; the list is then left as it is, but its file is
    // still rewritten.
    size_t pos = n;
    // Compared as 64-bit, so a Code of -1 cannot match the unsigned code 4294967295.
    for (size_t k = 0; k < n; ++k)
        if (static_cast<int64_t>(f->RefCode(k)) == Code) {
            pos = k;
            break;
        }
    const uint32_t oldCode = pos < n ? f->RefCode(pos) : 0;
    const std::string oldText = pos < n ? texts[pos] : std::string();
    auto restore = [&] {
        if (pos == n) return;
        texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(pos), oldText);
        if (word) f->Columns.CardValues.insert(f->Columns.CardValues.begin() + static_cast<std::ptrdiff_t>(pos), oldCode);
        else f->Columns.WordValues.insert(f->Columns.WordValues.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<uint16_t>(oldCode));
    };
    // Texts and codes are parallel arrays and must lose the same position. A word list keeps its
    // codes in CardValues and a byte list in WordValues, because the narrower column holds the
    // records' own codes; those are not changed here.
    if (pos < n) {
        texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(pos));
        if (word) f->Columns.CardValues.erase(f->Columns.CardValues.begin() + static_cast<std::ptrdiff_t>(pos));
        else f->Columns.WordValues.erase(f->Columns.WordValues.begin() + static_cast<std::ptrdiff_t>(pos));
    }

    if (!WriteListFile(*f)) {
        restore();
        throw TableError("cannot write the list of " + f->Name);
    }
}

}  // namespace tables
