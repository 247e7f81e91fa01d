// TGFStringGrid: a grid showing the visible records of a client table, one
// row per record under one header row, with its columns from a layout
// file named after the grid ("<name>.sgi" in the current directory):
// sections "1", "2", ... (up to the first missing number) with the keys
// Name, NameField ("NUMBERROW": the row number), Format (a float field's
// format), BiDiMode and NameBiDiMode ("Left", "Right", "Center") and Width
// (pixels, or a percentage of the width the fixed-width columns leave when
// it holds a "%"; 64 when it is no whole number).
//
// Cells are painted by the grid: records flagged with bit 0x40 of "p_d"
// on grey (navy when selected), others on white (blue when selected); a
// text holding "@" and "." underlined (blue, white when selected).  A
// click on the header sorts the table by that column; selecting a row
// moves the table's RecordIndex while the follow switch is set.
#pragma once

#include <string>
#include <vector>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

struct GridColumn {
    int32_t Number = 0;          // section number minus 1
    std::string Header;          // up to 20 characters
    std::string FieldName;       // up to 15 characters
    int32_t Width = 64;          // pixels, or percent
    bool Percent = false;
    std::string Format;          // up to 50 characters
    uint8_t CellAlign = 0;       // 0 none, 1 left, 2 right, 3 centre
    uint8_t HeaderAlign = 0;
    bool operator==(const GridColumn&) const = default;
};

// The columns of a layout file (none when it is missing).
std::vector<GridColumn> LoadGridColumns(const std::string& path);

class TGFStringGrid : public platform::ui::Grid, public BoundLink {
public:
    // dir: where the layout file is looked for (empty: the current directory).
    explicit TGFStringGrid(std::string name = {}, std::string dir = {});

    // Takes the name and, when "<name>.sgi" exists, the columns from it.
    // A renamed grid loads its columns again from the new name's file when
    // that file exists and keeps those it has otherwise.
    void SetName(std::string name);
    const std::string& ComponentName() const { return name_; }
    const std::vector<GridColumn>& Columns() const { return columns_; }

    void SetTable(TGFBaseC* t);
    void AdjustColWidths();
    void UpdateRowCount();

    int32_t SortColumn() const { return sortColumn_; }
    bool Follow = true;  // selecting a row moves the table

    // The painter's hook after the grid's own painting.
    std::function<void(int col, int row, platform::ui::CellView& view)> OnDrawCellMy;

    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditCancelled(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;

private:
    void DrawCell(int col, int row, platform::ui::CellView& view);
    void HeaderMouseDown(int x, int y);
    void SelectRow(int col, int row, bool& canSelect);
    // Moves the current row without moving the table.
    void MoveRow(int row);

    std::string name_;
    std::string dir_;
    std::vector<GridColumn> columns_;
    int32_t sortColumn_ = 0;
};

}  // namespace tables
