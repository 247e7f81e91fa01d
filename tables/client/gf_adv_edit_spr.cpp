/*
 * Lets the user edit the reference list of one table field through a grid of entries, an edit line
 * and three buttons. TableListArrived copies the field's list into entries_, sorted by text, and
 * grid row r shows entries_[r - 1] below the header row. New and EditButton each have two roles
 * chosen by editing_: outside editing they start adding or changing, during it they save or
 * cancel. Saving and deleting go to the table and leave entries_ alone; the rows change when the
 * list arrives again.
 */
#include "tables/client/gf_adv_edit_spr.h"

#include <algorithm>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "tables/record_image.h"
#include "tables/table_format.h"
#include "tables/type_codes.h"

namespace tables {

namespace ui = platform::ui;

namespace {

constexpr ui::Color kBlue = ui::Rgb(0, 0, 255);
constexpr uint8_t kListEditAdd = 1;
constexpr uint8_t kListEditChange = 2;

std::string T(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

}  // namespace

TGFAdvEditSpr::TGFAdvEditSpr(std::string name)
    : ui::Panel(name, " "),
      EditBar(name + ".EditBar"),
      ButtonBar(name + ".ButtonBar"),
      EditBox(name + ".Edit"),
      New(name + ".New", T("Новый")),
      EditButton(name + ".EditButton", T("Редактирование")),
      DeleteButton(name + ".Delete", T("Удаление")),
      Grid(name + ".Grid"),
      SaveText(T("Сохранить")),
      CancelText(T("Отменить")),
      DeleteQuestion(T("Вы действительно хотите удалить запись?")),
      NewText(T("Новый")),
      EditText(T("Редактирование")) {
    SetTextColor(ui::kBlack);
    SetBounds(0, 0, 267, 105);
    // The height of 105 is split without gaps: the grid takes 51, the edit bar stands at 51 and
    // the button bar at 78, each 27 high.
    Grid.SetBounds(0, 0, 267, 105 - 54);
    Grid.SetFixedCols(0);
    EditBar.SetBounds(0, 105 - 54, 267, 27);
    ButtonBar.SetBounds(0, 105 - 27, 267, 27);
    EditBox.SetBounds(2, 3, 267 - 2, 21);
    EditBox.SetReadOnly(true);
    EditBar.Add(EditBox);
    const struct {
        ui::Button* b;
        int left, width;
        ui::Color color;
    } buttons[] = {{&New, 3, 80, kBlue}, {&EditButton, 86, 105, ui::kGreen}, {&DeleteButton, 194, 70, ui::kRed}};
    for (const auto& b : buttons) {
        b.b->SetBounds(b.left, 3, b.width, 21);
        b.b->SetBold(true);
        b.b->SetTextColor(b.color);
        ButtonBar.Add(*b.b);
    }
    Add(Grid);
    Add(EditBar);
    Add(ButtonBar);
    New.OnClick = [this] { SaveClick(); };
    EditButton.OnClick = [this] { EditClick(); };
    DeleteButton.OnClick = [this] { DeleteClick(); };
    Grid.OnDrawCell = [this](int c, int r, ui::CellView& v) { GridDrawCell(c, r, v); };
    Grid.OnSelectCell = [this](int c, int r, bool& can) { GridSelectCell(c, r, can); };
}

void TGFAdvEditSpr::SetSizeSpr(int32_t v) {
    sizeSpr_ = v;
    EditBox.SetMaxLength(v);
}

// Counters are indexed by the entry's code, not by its row. A code beyond the counters, an unknown
// field or an unbound table gives 0, which the delete button treats as unused.
int32_t TGFAdvEditSpr::Usage(uint32_t code) const {
    if (!Table()) return 0;
    auto g = Locked();
    for (const auto& f : Table()->Fields())
        if (f->Name == FieldName) {
            const auto& counters = f->Columns.IntValues;
            return code < counters.size() ? counters[code] : 0;
        }
    return 0;
}

// The pointer goes into entries_ and is good only until TableListArrived refills it.
const ListItem* TGFAdvEditSpr::SelectedEntry() const {
    const int r = Grid.Row();
    if (r < 1 || static_cast<size_t>(r) > entries_.size()) return nullptr;
    return &entries_[static_cast<size_t>(r) - 1];
}

void TGFAdvEditSpr::TableListArrived(TableState& table, const std::string& fieldName) {
    if (!Mine(table) || fieldName != FieldName) return;
    auto g = Locked();
    const FieldGFB* f = nullptr;
    for (const auto& fp : table.Fields())
        if (fp->Name == fieldName) f = fp.get();
    if (!f) return;
    TypeSpr = f->FieldType == tc::WordSpr ? 2 : 1;
    Grid.BeginUpdate();
    Grid.SetColCount(3);
    Grid.SetFixedRows(1);
    Grid.SetStretchCol(2);
    Grid.SetDefaultRowHeight(18);
    FieldPosition = f->Number;
    SetSizeSpr(f->ArrayLength);
    // ArrayLength includes the length byte, so 21 allows 20 characters; this replaces the larger
    // limit SetSizeSpr has just set.
    EditBox.SetMaxLength(std::max(f->ArrayLength - 1, 0));
    entries_.clear();
    for (size_t k = 0; k < f->RefCount(); ++k) entries_.push_back({f->RefText(k), f->RefCode(k)});
    // Code and text move together, so a row number says nothing about a code; equal texts keep the
    // order of the field's list.
    std::stable_sort(entries_.begin(), entries_.end(), [](const ListItem& a, const ListItem& b) {
        return platform::CompareText1251(a.Text, b.Text) < 0;
    });
    // An empty list still gets the header and one blank row; three entries give 4 rows.
    SetupGrid(entries_.empty() ? 2 : static_cast<int32_t>(entries_.size()) + 1);
    Grid.EndUpdate();
}

void TGFAdvEditSpr::SetupGrid(int32_t rows) {
    Grid.SetRowSelect(true);
    Grid.SetColWidth(0, 30);
    Grid.SetColWidth(1, 40);
    Grid.SetRowCount(rows);
    EditBox.SetWidth(Width() - 8);
    Grid.Repaint();
}

void TGFAdvEditSpr::GridDrawCell(int col, int row, ui::CellView& view) {
    view.texts.clear();
    if (row == 0) {
        static const char* const kHeaders[] = {"№", "Исп.", "Наименование"};
        if (col >= 0 && col < 3) view.SetText(T(kHeaders[col]), ui::kColorDefault, 2, 1);
        return;
    }
    if (entries_.empty() || row < 1 || static_cast<size_t>(row) > entries_.size()) {
        view.background = ui::kWhite;
        return;
    }
    const ListItem& e = entries_[static_cast<size_t>(row) - 1];
    switch (col) {
    case 0: view.SetText(std::to_string(row)); break;
    // Looked up afresh at each drawing, under the table's lock, so a repaint shows the table's
    // present counters.
    case 1: view.SetText(std::to_string(Usage(e.Code))); break;
    case 2: view.SetText(e.Text); break;
    default: break;
    }
}

void TGFAdvEditSpr::GridSelectCell(int col, int row, bool& canSelect) {
    canSelect = true;
    if (entries_.empty()) return;
    if (OnSSCellMy) OnSSCellMy(*this, col, row);
    if (row > 0 && static_cast<size_t>(row) <= entries_.size()) {
        const ListItem& e = entries_[static_cast<size_t>(row) - 1];
        EditBox.SetText(e.Text);
        DeleteButton.SetEnabled(Usage(e.Code) == 0);
    }
}

void TGFAdvEditSpr::ShowSelected() {
    const ListItem* e = SelectedEntry();
    EditBox.SetText(e ? e->Text : std::string());
    DeleteButton.SetEnabled(e && Usage(e->Code) == 0);
}

void TGFAdvEditSpr::SaveClick() {
    if (editing_) {
        const ListItem* e = existing_ ? SelectedEntry() : nullptr;
        // An addition needs no row, a change needs the selected one; otherwise nothing is sent.
        if (Table() && (!existing_ || e)) {
            auto g = Locked();
            TGFBaseC& t = *Table();
            const uint8_t type = t.FieldType(FieldName);
            const int32_t w = t.FieldArrayLength(FieldName) & 0xFF;
            std::string payload;
            platform::ByteWriter out(payload);
            image::WriteTableName(out, t.NameTable);
            out.shortString(FieldName, format::kFieldNameMax);
            out.u8(type).u8(static_cast<uint8_t>(w)).u8(existing_ ? kListEditChange : kListEditAdd);
            const uint32_t code = e ? e->Code : 0;
            // Both forms take two bytes, so the text starts at the same place; an added entry
            // sends code 0.
            if (type == tc::ByteSpr) out.u8(static_cast<uint8_t>(code)).u8(0);
            else out.u16(static_cast<uint16_t>(code));
            // With w of 21 and the text abc, this writes length 3, the three characters and 17
            // spaces, w bytes together. The length is written before resize pads the text, and the
            // test for 0 keeps w - 1 from going negative.
            if (w > 0) {
                std::string text = EditBox.Text().substr(0, static_cast<size_t>(w - 1));
                out.u8(static_cast<uint8_t>(text.size()));
                text.resize(static_cast<size_t>(w - 1), ' ');
                out.bytes(text);
            }
            t.NetSend(kCmdTableListEdit, payload);
        }
    } else {
        New.SetCaption(SaveText);
        EditButton.SetCaption(CancelText);
        // It may have been disabled by an empty list, but it is now the cancel button.
        EditButton.SetEnabled(true);
        DeleteButton.SetEnabled(false);
        EditBox.SetText("");
        EditBox.SetReadOnly(false);
        Grid.SetEnabled(false);
        existing_ = false;
        editing_ = true;
    }
    if (OnClick) OnClick();
}

void TGFAdvEditSpr::EditClick() {
    if (editing_) {
        New.SetCaption(NewText);
        EditButton.SetCaption(EditText);
        editing_ = false;
        // Without entries only New stays usable, to add the first one.
        if (entries_.empty()) {
            EditButton.SetEnabled(false);
            DeleteButton.SetEnabled(false);
            EditBox.SetText("");
        } else {
            EditButton.SetEnabled(true);
            // Puts back the entry's text over whatever was typed.
            ShowSelected();
        }
        Grid.SetEnabled(true);
        EditBox.SetReadOnly(true);
    } else {
        // Nothing to change without an entry in the selected row.
        if (!SelectedEntry()) return;
        New.SetCaption(SaveText);
        EditButton.SetCaption(CancelText);
        EditButton.SetEnabled(true);
        DeleteButton.SetEnabled(false);
        // SaveClick looks up the selected row again, so the user must not move it while the text
        // is being changed.
        Grid.SetEnabled(false);
        EditBox.SetReadOnly(false);
        existing_ = true;
        editing_ = true;
    }
    if (OnClick) OnClick();
}

void TGFAdvEditSpr::DeleteClick() {
    const ListItem* e = SelectedEntry();
    if (!e || !Table()) return;
    // Copied before the question because e points into entries_; the lock is taken after the
    // answer, so it is not held while the box is open.
    const uint32_t code = e->Code;
    if (ui::ShowMessageBox(DeleteQuestion, {}, ui::MsgButtons::YesNo, ui::MsgIcon::Question) != ui::kMrYes) return;
    auto g = Locked();
    Table()->DeleteListItem(FieldName, static_cast<int32_t>(code));
}

}  // namespace tables
