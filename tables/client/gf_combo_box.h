// TGFComboBox and TGFAdvComboBox: a drop-down list of a reference-list
// field's entries (each item carries its entry's code) that shows the
// current record's entry and writes the user's choice back while the
// table edits.  The Adv box sorts its items by text (CompareText1251),
// keeps a black border and remembers the item it showed last, so that a
// refresh on an unchanged record leaves a typed text alone.
#pragma once

#include <string>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class TGFComboBox : public platform::ui::ComboBox, public BoundLink {
public:
    explicit TGFComboBox(std::string name = {});  // disabled until its table edits

    void SetTable(TGFBaseC* t) { Bind(t); }
    std::string TableField;
    std::string FormatStr;  // kept; a combo box shows entries only

    virtual void RefreshData();
    // The items from the field's reference list, in list order.
    virtual void LoadItems();

    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditCancelled(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;

protected:
    void Change() override;
    // The first item with that code, -1 when none.
    int IndexOfCode(int64_t code) const;
    // The Adv box's font goes back to black when its table stops editing.
    virtual void FontToBlack() {}
};

class TGFAdvComboBox : public TGFComboBox {
public:
    explicit TGFAdvComboBox(std::string name = {});

    platform::ui::Color BorderColor = platform::ui::kBlack;
    int LastIndex() const { return lastIndex_; }

    void RefreshData() override;
    void LoadItems() override;

protected:
    void FontToBlack() override { SetTextColor(platform::ui::kBlack); }

private:
    int lastIndex_ = -2;
};

}  // namespace tables
