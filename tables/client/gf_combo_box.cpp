/*
 * Fills a combo box from a field's reference list and translates between entry codes and item
 * indexes. A table rebuild loads the items before refreshing, because IndexOfCode searches the
 * loaded items. Enabled doubles as the editing state: Change writes to the field only while the
 * box is enabled, and rebuilds and cursor moves refresh the selection only while it is disabled.
 */
#include "tables/client/gf_combo_box.h"

#include "platform/cp1251.h"
#include "tables/type_codes.h"

namespace tables {

TGFComboBox::TGFComboBox(std::string name) : platform::ui::ComboBox(std::move(name)) {
    SetEnabled(false);
}

void TGFComboBox::Change() {
    if (Table() && Enabled()) {
        auto g = Locked();
        if (FieldGFB* f = Table()->FieldByName(TableField)) f->SetString(Text());
    }
    ComboBox::Change();
}

int TGFComboBox::IndexOfCode(int64_t code) const {
    for (int i = 0; i < static_cast<int>(Items().size()); ++i)
        if (ItemCode(i) == code) return i;
    return -1;
}

void TGFComboBox::RefreshData() {
    if (!Table() || TableField.empty()) return;
    auto g = Locked();
    FieldGFB* f = Table()->FieldByName(TableField);
    if (!f) {
        SetItemIndex(-1);
        SetText("");
        return;
    }
    if (!tc::IsRefList(f->FieldType)) return;
    // A code that is not among the items gives -1, which selects nothing.
    SetItemIndex(IndexOfCode(f->GetInteger()));
}

void TGFComboBox::LoadItems() {
    std::vector<ListItem> list;
    if (Table()) {
        // The list is fetched under the lock and the box filled after its release. Without a table
        // the list stays empty and the box is just cleared.
        auto g = Locked();
        Table()->GetListItems(TableField, list);
    }
    BeginUpdate();
    Clear();
    for (auto& item : list) AddItem(std::move(item.Text), item.Code);
    EndUpdate();
}

void TGFComboBox::TableAppended(TableState& table) {
    if (!Mine(table)) return;
    if (!Enabled()) RefreshData();
    SetItemIndex(-1);
    SetEnabled(true);
}

void TGFComboBox::TableEditOpened(TableState& table) {
    if (!Mine(table)) return;
    if (!Enabled()) RefreshData();
    SetEnabled(true);
}

void TGFComboBox::TableEditCancelled(TableState& table) {
    if (!Mine(table)) return;
    // Disabled before the refresh, so that a Change raised by showing the old entry would write
    // nothing.
    SetEnabled(false);
    RefreshData();
    FontToBlack();
}

void TGFComboBox::TableEditEnded(TableState& table) {
    if (!Mine(table)) return;
    if (!Enabled()) RefreshData();
    SetEnabled(false);
    FontToBlack();
}

void TGFComboBox::TableRebuilt(TableState& table, int32_t, int32_t) {
    if (!Mine(table)) return;
    LoadItems();
    if (!Enabled()) RefreshData();
}

void TGFComboBox::TableCursorMoved(TableState& table, bool) {
    if (Mine(table) && !Enabled()) RefreshData();
}

TGFAdvComboBox::TGFAdvComboBox(std::string name) : TGFComboBox(std::move(name)) {}

void TGFAdvComboBox::RefreshData() {
    int target = -1;
    if (Table()) {
        auto g = Locked();
        if (FieldGFB* f = Table()->FieldByName(TableField)) {
            target = tc::IsRefList(f->FieldType) ? IndexOfCode(f->GetInteger()) : 0;
        }
    }
    // lastIndex_ starts at -2, a value no target takes, so the first target of -1 does not count
    // as a repeat.
    if ((target == lastIndex_ && target == -1) || !Text().empty()) return;
    SetItemIndex(target);
    lastIndex_ = target;
    if (target == -1) SetText("");
}

void TGFAdvComboBox::LoadItems() {
    TGFComboBox::LoadItems();
    // Sorting changes the indexes, but refreshes find items by code and do not depend on the
    // order.
    SortItems([](const std::string& a, const std::string& b) { return platform::CompareText1251(a, b) < 0; });
}

}  // namespace tables
