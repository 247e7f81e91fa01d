// TGFDateTimePicker and TGFAdvDateTimePicker: a date, time or date-and-time
// picker showing a datetime field (type 9) of the current record and
// writing the picked part back while the table edits.  The plain picker
// writes the time part when it shows a time, else the date part; the Adv
// one writes by its kind (date, time, or the whole value).  A field of
// another type is never shown nor written.
#pragma once

#include <string>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class TGFDateTimePicker : public platform::ui::DatePicker, public BoundLink {
public:
    explicit TGFDateTimePicker(std::string name = {});

    void SetTable(TGFBaseC* t) { Bind(t); }
    std::string TableField;
    std::string FormatStr;  // kept; the picker shows by its kind

    void RefreshData();

    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditCancelled(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;

protected:
    void Change() override;
    virtual void Write(FieldGFB& f);
};

class TGFAdvDateTimePicker : public TGFDateTimePicker {
public:
    using TGFDateTimePicker::TGFDateTimePicker;

protected:
    void Write(FieldGFB& f) override;
};

}  // namespace tables
