// TGFAdvEditSpr: the editor of one reference-list field's entries (a
// "wordspr" or "bytespr" field of a client table).  A grid lists the
// entries sorted by text with how many records use each ("№", "Исп.",
// "Наименование"); "Новый" adds an entry, "Редактирование" changes the
// selected entry's text, "Удаление" deletes an entry no record uses.  Each
// change goes to the server as CmdTableListEdit through the table's
// NetSend; nothing changes locally: the editor is filled again when the
// field's whole column arrives (TableListArrived).
//
// With no entry in the selected row (an empty list) "Редактирование" and
// "Удаление" start nothing, and no change of an entry is ever sent without
// one.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class TGFAdvEditSpr : public platform::ui::Panel, public BoundLink {
public:
    explicit TGFAdvEditSpr(std::string name = {});

    void SetTable(TGFBaseC* t) { Bind(t); }
    std::string FieldName;
    uint8_t TypeSpr = 0;        // 2 wordspr, 1 bytespr
    int32_t SizeSpr() const { return sizeSpr_; }
    void SetSizeSpr(int32_t v);  // also the edit box's input limit
    void SetRowCount(int32_t v) { Grid.SetRowCount(v); }
    int32_t FieldPosition = 0;   // the field's number in its table
    std::function<void(TGFAdvEditSpr& sender, int col, int row)> OnSSCellMy;

    platform::ui::Panel EditBar, ButtonBar;
    platform::ui::Edit EditBox;
    platform::ui::Button New, EditButton, DeleteButton;
    platform::ui::Grid Grid;
    std::string SaveText, CancelText, DeleteQuestion, NewText, EditText;

    // (text, code) pairs in grid order.
    const std::vector<ListItem>& Entries() const { return entries_; }
    bool Editing() const { return editing_; }
    bool ChangingExisting() const { return existing_; }

    void SetupGrid(int32_t rows);
    void SaveClick();
    void EditClick();
    void DeleteClick();
    void GridDrawCell(int col, int row, platform::ui::CellView& view);
    void GridSelectCell(int col, int row, bool& canSelect);

    void TableListArrived(TableState& table, const std::string& fieldName) override;

private:
    // The entry of the grid's selected row, nullptr when there is none.
    const ListItem* SelectedEntry() const;
    int32_t Usage(uint32_t code) const;
    void ShowSelected();

    int32_t sizeSpr_ = 0;
    std::vector<ListItem> entries_;
    bool editing_ = false;
    bool existing_ = false;
};

}  // namespace tables
