// TGFCheckBox and TGFAdvCheckBox: a check box showing one bit of a byte or
// arraybyte field, a boolean field, or one byte of an arrayboolean field,
// and writing the user's click back while the table edits.  NumberBit 1 is
// the lowest bit (mask 0x01), 8 the highest; any other value never sets a
// bit and reads as clear.  NumberByte outside 0 to the field's size less
// one writes nothing and leaves the box as it is.  The plain box is
// disabled while the table browses, the Adv one read-only; the Adv one
// also changes its state only when it differs from the state shown last.
#pragma once

#include <string>

#include "platform/ui.h"
#include "tables/client/bound_link.h"

namespace tables {

class TGFCheckBox : public platform::ui::CheckBox, public BoundLink {
public:
    explicit TGFCheckBox(std::string name = {}, std::string caption = {});

    void SetTable(TGFBaseC* t) { Bind(t); }
    std::string TableField;
    int32_t NumberBit = 0;
    int32_t NumberByte = 0;

    virtual void RefreshData();

    void TableAppended(TableState& table) override;
    void TableEditOpened(TableState& table) override;
    void TableEditCancelled(TableState& table) override;
    void TableEditEnded(TableState& table) override;
    void TableRebuilt(TableState& table, int32_t cursorRecord, int32_t count) override;
    void TableCursorMoved(TableState& table, bool gridFollow) override;

protected:
    void Clicked() override;
    // Open for input: the plain box enabled, the Adv box writable.
    virtual bool Open() const { return Enabled(); }
    virtual void SetOpen(bool v) { SetEnabled(v); }
    virtual void Show(bool ticked) { StoreChecked(ticked); }
    virtual void ShowNotTicked() { Show(false); }
    // The state the field gives; false: leave the box as it is.
    bool FieldState(FieldGFB& f, bool& ticked);
    void WriteState(FieldGFB& f, bool ticked);
};

class TGFAdvCheckBox : public TGFCheckBox {
public:
    explicit TGFAdvCheckBox(std::string name = {}, std::string caption = {});
    bool LastState() const { return lastState_; }

protected:
    void Clicked() override;
    bool Open() const override { return !ReadOnly(); }
    void SetOpen(bool v) override { SetReadOnly(!v); }
    void Show(bool ticked) override;

private:
    bool lastState_ = false;
};

}  // namespace tables
