/*
 * Moves a datetime field's value between the current record and a date picker. RefreshData reads
 * the whole value, while Change passes the field to the virtual Write, which stores the part
 * chosen by the picker's kind. Enabled marks editing: Change writes only while it is set, and
 * rebuilds and cursor moves refresh only while it is not.
 */
#include "tables/client/gf_date_time_picker.h"

#include "tables/type_codes.h"

namespace tables {

using platform::ui::DateKind;

TGFDateTimePicker::TGFDateTimePicker(std::string name) : platform::ui::DatePicker(std::move(name)) {}

void TGFDateTimePicker::Change() {
    if (Table() && Enabled()) {
        auto g = Locked();
        FieldGFB* f = Table()->FieldByName(TableField);
        if (f && f->FieldType == tc::DateTime) Write(*f);
    }
    DatePicker::Change();
}

void TGFDateTimePicker::Write(FieldGFB& f) {
    if (GetDateKind() == DateKind::Time) f.SetTime(Date());
    else f.SetDate(Date());
}

void TGFAdvDateTimePicker::Write(FieldGFB& f) {
    switch (GetDateKind()) {
    case DateKind::Date: f.SetDate(Date()); break;
    case DateKind::Time: f.SetTime(Date()); break;
    case DateKind::DateTime: f.SetDateTime(Date()); break;
    }
}

void TGFDateTimePicker::RefreshData() {
    if (!Table() || TableField.empty()) return;
    auto g = Locked();
    FieldGFB* f = Table()->FieldByName(TableField);
    if (f && f->FieldType == tc::DateTime) SetDate(f->GetDateTime());
}

void TGFDateTimePicker::TableAppended(TableState& table) {
    if (!Mine(table)) return;
    SetEnabled(true);
    SetDate(0);
    Repaint();
}

void TGFDateTimePicker::TableEditOpened(TableState& table) {
    if (Mine(table)) SetEnabled(true);
}

void TGFDateTimePicker::TableEditCancelled(TableState& table) {
    if (!Mine(table)) return;
    // Disabled first, so that a Change raised by the refresh would not write to the field.
    SetEnabled(false);
    RefreshData();
}

void TGFDateTimePicker::TableEditEnded(TableState& table) {
    if (Mine(table)) SetEnabled(false);
}

void TGFDateTimePicker::TableRebuilt(TableState& table, int32_t, int32_t) {
    if (Mine(table) && !Enabled()) RefreshData();
}

void TGFDateTimePicker::TableCursorMoved(TableState& table, bool) {
    if (!Mine(table)) return;
    // Tests the state from before the move: a picker still disabled loads the new record's value
    // before SetEnabled may open it.
    if (!Enabled()) RefreshData();
    SetEnabled(table.Editing);
}

}  // namespace tables
