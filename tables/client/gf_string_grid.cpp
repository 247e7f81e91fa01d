/*
 * Draws a table's records in a grid whose columns come from an .sgi ini file, and keeps the grid's
 * row and the table's current record in step. Row 0 is the header, so records start at row 1.
 * SelectRow passes the user's choice to the table, while TableRebuilt and TableCursorMoved move
 * the grid; Follow and GridFollow keep one side's move from echoing back to the other. Columns
 * must be loaded before SetTable, which takes the column count and widths from them.
 */
#include "tables/client/gf_string_grid.h"

#include <cmath>
#include <filesystem>

#include "platform/ini.h"
#include "tables/client/gf_edit.h"
#include "tables/text_convert.h"
#include "tables/type_codes.h"

namespace tables {

namespace ui = platform::ui;

namespace {

constexpr ui::Color kNavy = ui::Rgb(0, 0, 128);
constexpr ui::Color kBlue = ui::Rgb(0, 0, 255);
constexpr ui::Color kSilver = ui::Rgb(192, 192, 192);
constexpr uint8_t kMarkedMask = 0x40;
constexpr int kHeaderClickHeight = 16;

// Any other text gives 0, which ToAlign treats as left.
uint8_t AlignCode(const std::string& v) {
    if (v == "Left") return 1;
    if (v == "Right") return 2;
    if (v == "Center") return 3;
    return 0;
}

ui::CellAlign ToAlign(uint8_t code) {
    switch (code) {
    case 2: return ui::CellAlign::Right;
    case 3: return ui::CellAlign::Centre;
    default: return ui::CellAlign::Left;
    }
}

}  // namespace

// Reads sections named 1, 2, 3 and so on, up to the first one missing: with sections 1, 2 and 4
// the result has two columns. If the file does not exist the result is empty.
std::vector<GridColumn> LoadGridColumns(const std::string& path) {
    std::vector<GridColumn> out;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return out;
    platform::IniFile ini(path);
    for (int n = 1;; ++n) {
        const std::string section = std::to_string(n);
        if (!ini.SectionExists(section)) break;
        GridColumn c;
        c.Number = n - 1;
        c.Header = ini.ReadString(section, "Name", "").substr(0, 20);
        c.FieldName = ini.ReadString(section, "NameField", "").substr(0, 15);
        c.Format = ini.ReadString(section, "Format", "").substr(0, 50);
        c.CellAlign = AlignCode(ini.ReadString(section, "BiDiMode", ""));
        c.HeaderAlign = AlignCode(ini.ReadString(section, "NameBiDiMode", ""));
        std::string width = ini.ReadString(section, "Width", "64");
        // "25%" sets Percent and leaves "25" to be parsed. Text that is not a number falls back to
        // 64, for a percentage too.
        if (width.find('%') != std::string::npos) {
            c.Percent = true;
            std::erase(width, '%');
        }
        int32_t w = 0;
        c.Width = ParseInt32(width, w) ? w : 64;
        out.push_back(std::move(c));
    }
    return out;
}

// The base gets a copy of the name because SetName still needs it below. dir_ must be set before
// that call, as SetName looks for the file there.
TGFStringGrid::TGFStringGrid(std::string name, std::string dir) : ui::Grid(name), dir_(std::move(dir)) {
    OnDrawCell = [this](int c, int r, ui::CellView& v) { DrawCell(c, r, v); };
    OnMouseDown = [this](int x, int y) { HeaderMouseDown(x, y); };
    OnSelectCell = [this](int c, int r, bool& can) { SelectRow(c, r, can); };
    SetName(std::move(name));
}

void TGFStringGrid::SetName(std::string name) {
    name_ = std::move(name);
    if (name_.empty()) return;
    // An empty dir_ means the current directory. When the file is not found, the columns loaded
    // earlier stay.
    std::filesystem::path dir = dir_.empty() ? std::filesystem::current_path() : std::filesystem::path(dir_);
    const std::filesystem::path file = dir / (name_ + ".sgi");
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return;
    columns_ = LoadGridColumns(file.string());
}

void TGFStringGrid::SetTable(TGFBaseC* t) {
    Bind(t);
    if (ColCount() != static_cast<int>(columns_.size())) SetColCount(static_cast<int>(columns_.size()));
    AdjustColWidths();
    UpdateRowCount();
}

// Takes two passes because percentage columns share what the fixed ones leave, so the sum s must
// be complete first.
void TGFStringGrid::AdjustColWidths() {
    int s = 0;
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].Percent) continue;
        SetColWidth(static_cast<int>(c), columns_[c].Width);
        s += ColWidth(static_cast<int>(c));
    }
    for (size_t c = 0; c < columns_.size(); ++c) {
        if (!columns_[c].Percent) continue;
        // With a grid 630 wide and fixed columns taking 200, 630 - 200 - 30 leaves 400, so a 25%
        // column gets 100.
        const double w = std::trunc((Width() - s - 30) * static_cast<double>(columns_[c].Width) / 100.0);
        SetColWidth(static_cast<int>(c), static_cast<int>(w));
    }
}

void TGFStringGrid::UpdateRowCount() {
    if (!Table()) return;
    const int32_t count = Table()->Count();
    // An empty table still gets two rows, the header and one blank row.
    SetRowCount(count <= 0 ? 2 : count + 1);
}

void TGFStringGrid::DrawCell(int col, int row, ui::CellView& view) {
    if (!Table() || col < 0 || static_cast<size_t>(col) >= columns_.size()) return;
    const GridColumn& column = columns_[static_cast<size_t>(col)];
    view.texts.clear();
    if (row == 0) {
        const bool sortCol = col == sortColumn_;
        view.background = sortCol ? ui::kGray : kSilver;
        ui::CellText t{column.Header, sortCol ? ui::kWhite : ui::kBlack, 1, 1};
        t.align = ToAlign(column.HeaderAlign);
        view.texts.push_back(std::move(t));
        return;
    }
    // The header is drawn from the grid's own data; the lock is needed from here on, where records
    // are read.
    auto g = Locked();
    TGFBaseC& table = *Table();
    const bool selected = row == Row() && (RowSelect() || col == Col());
    uint8_t pd = 0;
    // A table without this field leaves pd at 0, so its rows are drawn as unmarked.
    if (FieldGFB* f = table.FieldByNameRec("p_d", row)) pd = static_cast<uint8_t>(f->GetInteger());
    const bool marked = (pd & kMarkedMask) != 0;
    view.ownSelection = true;
    view.background = selected ? (marked ? kNavy : kBlue) : (marked ? ui::kGray : ui::kWhite);
    const ui::Color textColor = selected ? ui::kWhite : ui::kBlack;
    // With no records the cell gets just its background, but the handler still runs and may draw
    // into it.
    if (table.Count() <= 0) {
        if (OnDrawCellMy) OnDrawCellMy(col, row, view);
        return;
    }
    ui::CellText t;
    t.x = 1;
    t.y = 1;
    t.align = ToAlign(column.CellAlign);
    t.color = textColor;
    // NUMBERROW is not looked up as a field; the cell shows the grid row, which counts from 1
    // below the header.
    if (column.FieldName == "NUMBERROW") {
        t.text = std::to_string(row);
    } else if (FieldGFB* f = table.FieldByNameRec(column.FieldName, row)) {
        if (f->FieldType == tc::Float && !column.Format.empty())
            t.text = FormatFieldText(column.Format, f->GetFloat(), f->GetString());
        else
            t.text = f->GetString();
        // Text holding both characters, in whatever order, is drawn like a link: underlined, and
        // blue unless selected.
        if (t.text.find('@') != std::string::npos && t.text.find('.') != std::string::npos) {
            t.underline = true;
            t.color = selected ? ui::kWhite : kBlue;
        }
    }
    view.texts.push_back(std::move(t));
    // Called last, so the handler sees the finished cell and can change it. The lock is still held
    // here.
    if (OnDrawCellMy) OnDrawCellMy(col, row, view);
}

void TGFStringGrid::HeaderMouseDown(int x, int y) {
    if (y >= kHeaderClickHeight || !Table()) return;
    int col = 0, row = 0;
    if (!CellAt(x, y, col, row) || static_cast<size_t>(col) >= columns_.size()) return;
    auto g = Locked();
    // The sort field is set before SetSorted(true), so that sorting already works with the clicked
    // column.
    Table()->Sort = columns_[static_cast<size_t>(col)].FieldName;
    sortColumn_ = col;
    Table()->SetSorted(true);
    Repaint();
}

void TGFStringGrid::SelectRow(int, int row, bool& canSelect) {
    canSelect = true;
    if (!Table() || !Follow) return;
    auto g = Locked();
    // Lowered while the table's cursor moves, since the grid is already on this row;
    // TableCursorMoved ignores a move reported with gridFollow false. Afterwards it is set to
    // true, whatever it was before.
    Table()->GridFollow = false;
    Table()->SetRecordIndex(row);
    Table()->GridFollow = true;
}

// Moves the grid without moving the table: with Follow off, SelectRow returns before touching the
// cursor. The former value is put back, so a Follow that was already off stays off.
void TGFStringGrid::MoveRow(int row) {
    const bool follow = Follow;
    Follow = false;
    SetRow(row);
    Follow = follow;
}

void TGFStringGrid::TableAppended(TableState& table) {
    // The grid is disabled during an edit, so the user cannot pick another record in it until the
    // edit ends or is cancelled.
    if (Mine(table)) SetEnabled(false);
}

void TGFStringGrid::TableEditOpened(TableState& table) {
    if (Mine(table)) SetEnabled(false);
}

void TGFStringGrid::TableEditCancelled(TableState& table) {
    if (Mine(table)) SetEnabled(true);
}

void TGFStringGrid::TableEditEnded(TableState& table) {
    if (Mine(table)) SetEnabled(true);
}

void TGFStringGrid::TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) {
    if (!Mine(table)) return;
    SetRowCount(count < 1 ? 2 : count + 1);
    Repaint();
    const auto& vi = table.VisibleIndex;
    for (size_t k = 0; k < vi.size(); ++k)
        if (vi[k] == cursorRecord) {
            MoveRow(static_cast<int>(k) + 1);
            break;
        }
}

void TGFStringGrid::TableCursorMoved(TableState& table, bool gridFollow) {
    if (!Mine(table) || !gridFollow) return;
    const int32_t ri = table.GetRecordIndex();
    // An index past the last row is ignored: with 4 rows, the highest row that can be selected is
    // 3.
    if (ri < RowCount()) MoveRow(ri);
    Repaint();
}

}  // namespace tables
