/*
 * Shows one field as text and writes typed text back while the box is writable. RefreshData and
 * Change both call SetText, which can lead back into Change, so they share inChange_ to keep a
 * shown or completed text from being taken for typing. Table events set ReadOnly, which serves as
 * the editing state.
 */
#include "tables/client/gf_edit.h"

#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace {

// Strips spaces only, not tabs; a string of nothing but spaces gives an empty one.
std::string Trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

std::string FormatFieldText(const std::string& format, double value, const std::string& plain) {
    if (Trimmed(format).empty()) return plain;
    std::string out;
    if (!FormatFloat(format, value, out)) return plain;
    return Trimmed(out);
}

TGFEdit::TGFEdit(std::string name) : platform::ui::Edit(std::move(name)) {
    SetReadOnly(true);
}

void TGFEdit::Change() {
    if (Table() && !ReadOnly() && !inChange_) {
        auto g = Locked();
        inChange_ = true;
        if (FieldGFB* f = Table()->FieldByName(TableField)) {
            const std::string typed = Text();
            f->SetString(typed);
            if (tc::IsRefList(f->FieldType) && !f->Edit.EditStr.empty()) {
                // The entry's own text, its letters beyond the typed ones
                // selected for typing over.
                SetText(f->Edit.EditStr);
                // If "Mo" is completed to "Moscow", the selection starts at 2 and covers 4
                // characters, so the next key replaces "scow".
                const int l = static_cast<int>(typed.size());
                SetSelection(l, static_cast<int>(Text().size()) - l);
            }
        }
        inChange_ = false;
    }
    // A nested call made by SetText stops here, so one keystroke reaches the base handler once.
    if (!inChange_) Edit::Change();
}

void TGFEdit::RefreshData() {
    // Stays empty, and so clears the box, when there is no table, field name or matching field.
    std::string text;
    if (Table() && !TableField.empty()) {
        auto g = Locked();
        if (FieldGFB* f = Table()->FieldByName(TableField)) {
            if (f->FieldType == tc::Float || f->FieldType == tc::Double)
                text = FormatFieldText(FormatStr, f->GetFloat(), f->GetString());
            else
                text = f->GetString();
        }
    }
    // Showing a value is no typing: nothing is written back.
    inChange_ = true;
    SetText(std::move(text));
    inChange_ = false;
}

void TGFEdit::TableAppended(TableState& table) {
    if (!Mine(table)) return;
    SetReadOnly(false);
    // Already editable: the cleared text is written back like typing.
    SetText("");
    Repaint();
}

void TGFEdit::TableEditOpened(TableState& table) {
    if (Mine(table)) SetReadOnly(false);
}

void TGFEdit::TableEditCancelled(TableState& table) {
    if (!Mine(table)) return;
    SetReadOnly(true);
    RefreshData();
}

void TGFEdit::TableEditEnded(TableState& table) {
    if (Mine(table)) SetReadOnly(true);
}

void TGFEdit::TableRebuilt(TableState& table, int32_t, int32_t) {
    if (Mine(table) && ReadOnly()) RefreshData();
}

void TGFEdit::TableCursorMoved(TableState& table, bool) {
    if (!Mine(table)) return;
    SetReadOnly(!table.Editing);
    // While the table edits, the box is not reloaded, so typed text is kept.
    if (ReadOnly()) RefreshData();
    Repaint();
}

}  // namespace tables
