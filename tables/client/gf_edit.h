// TGFEdit: an edit box showing one field of its table's current record and
// writing what the user types back into that field while the table edits.
// A reference-list field completes the typed letters to the first entry
// that begins with them and leaves the completion selected; a float or
// double field is shown through FormatStr when one is set.
#pragma once

#include <string>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class TGFEdit : public platform::ui::Edit, public BoundLink {
public:
    explicit TGFEdit(std::string name = {});  // read-only until its table edits

    void SetTable(TGFBaseC* t) { Bind(t); }
    std::string TableField;
    std::string FormatStr;

    // Shows the field's value of the current record.
    void RefreshData();

    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditCancelled(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;

protected:
    void Change() override;

private:
    bool inChange_ = false;
};

// The text of a float value through a format: the formatted text trimmed,
// or `plain` when the format is blank or not one the formatter knows.
std::string FormatFieldText(const std::string& format, double value, const std::string& plain);

}  // namespace tables
