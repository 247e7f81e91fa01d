/*
 * Maps one bit or byte of a table field to a tick and back. FieldState reads the field for
 * RefreshData, and WriteState merges a click into it. Table events open and close the box; while
 * it is open, rebuilds and cursor moves do not refresh it, so the user's tick stays. The virtual
 * Open, SetOpen and Show let the Adv box reuse the same event code with read-only in place of
 * disabled.
 */
#include "tables/client/gf_check_box.h"

#include "tables/type_codes.h"

namespace tables {

namespace {

// The mask of NumberBit, 0 for a bit outside 1 to 8.
uint8_t BitMask(int32_t bit) {
    // Bit 3 gives 1 << 2 = 0x04. With mask 0 a test reads as clear and a write changes no bit.
    return bit >= 1 && bit <= 8 ? static_cast<uint8_t>(1u << (bit - 1)) : 0;
}

}  // namespace

TGFCheckBox::TGFCheckBox(std::string name, std::string caption)
    : platform::ui::CheckBox(std::move(name), std::move(caption)) {
    SetEnabled(false);
}

// Sets ticked only when it returns true. An array value too short to hold NumberByte returns
// false.
bool TGFCheckBox::FieldState(FieldGFB& f, bool& ticked) {
    const uint8_t mask = BitMask(NumberBit);
    switch (f.FieldType) {
    case tc::Byte: ticked = (f.GetInteger() & mask) != 0; return true;
    case tc::Boolean: ticked = f.GetBoolean(); return true;
    case tc::ArrayByte:
    case tc::ArrayBoolean: {
        std::string bytes;
        f.GetArrayByte(bytes);
        if (bytes.empty() || NumberByte < 0 || static_cast<size_t>(NumberByte) >= bytes.size()) return false;
        const uint8_t b = static_cast<uint8_t>(bytes[static_cast<size_t>(NumberByte)]);
        ticked = f.FieldType == tc::ArrayByte ? (b & mask) != 0 : b != 0;
        return true;
    }
    default: return false;
    }
}

void TGFCheckBox::WriteState(FieldGFB& f, bool ticked) {
    const uint8_t mask = BitMask(NumberBit);
    switch (f.FieldType) {
    case tc::Byte: {
        const int32_t v = f.GetInteger();
        // Only the lowest byte is changed and the rest of the value is put back. With v = 5,
        // ticking bit 2 gives 5 | 2 = 7, and unticking it again gives 5.
        uint8_t low = static_cast<uint8_t>(v & 0xFF);
        low = ticked ? (low | mask) : (low & ~mask);
        f.SetInteger((v & ~0xFF) | low);
        break;
    }
    case tc::Boolean: f.SetBoolean(ticked); break;
    case tc::ArrayByte:
    case tc::ArrayBoolean: {
        // A byte outside the value (a negative one included) is no byte of it.
        if (NumberByte < 0 || NumberByte >= f.Size) break;
        if (f.FieldType == tc::ArrayByte && NumberBit == 0) break;
        std::string bytes;
        f.GetArrayByte(bytes);
        // The value may be shorter than the field, so it is padded with zero bytes to make the
        // index below valid.
        bytes.resize(static_cast<size_t>(f.Size), '\0');
        char& b = bytes[static_cast<size_t>(NumberByte)];
        if (f.FieldType == tc::ArrayByte) b = static_cast<char>(ticked ? (b | mask) : (b & ~mask));
        else b = ticked ? 1 : 0;
        f.SetArrayByte(bytes);
        break;
    }
    default: break;
    }
}

void TGFCheckBox::Clicked() {
    if (!Table() || !Open()) return;  // closed: the click ends here
    {
        auto g = Locked();
        if (FieldGFB* f = Table()->FieldByName(TableField)) WriteState(*f, Checked());
    }
    CheckBox::Clicked();
}

void TGFCheckBox::RefreshData() {
    if (!Table() || TableField.empty()) {
        if (dynamic_cast<TGFAdvCheckBox*>(this)) ShowNotTicked();
        return;
    }
    auto g = Locked();
    FieldGFB* f = Table()->FieldByName(TableField);
    bool ticked = false;
    // A missing field clears the box, whereas a field that gives no state leaves it unchanged.
    if (!f) ShowNotTicked();
    else if (FieldState(*f, ticked)) Show(ticked);
    Repaint();
}

void TGFCheckBox::TableAppended(TableState& table) {
    if (!Mine(table)) return;
    if (!Open()) RefreshData();
    Show(false);
    SetOpen(true);
}

void TGFCheckBox::TableEditOpened(TableState& table) {
    if (!Mine(table)) return;
    if (!Open()) RefreshData();
    SetOpen(true);
}

void TGFCheckBox::TableEditCancelled(TableState& table) {
    if (!Mine(table)) return;
    SetOpen(false);
    if (!dynamic_cast<TGFAdvCheckBox*>(this)) SetTextColor(platform::ui::kBlack);
    // Reads the field again even though the box was open, since it may show a tick that was just
    // discarded.
    RefreshData();
}

void TGFCheckBox::TableEditEnded(TableState& table) {
    if (!Mine(table)) return;
    // A box that was open keeps the state the user left in it.
    if (!Open()) RefreshData();
    SetOpen(false);
    if (!dynamic_cast<TGFAdvCheckBox*>(this)) SetTextColor(platform::ui::kBlack);
}

void TGFCheckBox::TableRebuilt(TableState& table, int32_t, int32_t) {
    if (Mine(table) && !Open()) RefreshData();
}

void TGFCheckBox::TableCursorMoved(TableState& table, bool) {
    if (Mine(table) && !Open()) RefreshData();
}

TGFAdvCheckBox::TGFAdvCheckBox(std::string name, std::string caption) : TGFCheckBox(std::move(name), std::move(caption)) {
    // The base constructor has disabled the box; this undoes that, and read-only becomes the
    // closed state.
    SetEnabled(true);
    SetReadOnly(true);
}

void TGFAdvCheckBox::Show(bool ticked) {
    if (ticked == lastState_) return;
    StoreChecked(ticked);
    lastState_ = ticked;
}

void TGFAdvCheckBox::Clicked() {
    if (!Table() || !Open()) return;
    // Show skips a state equal to lastState_, so a click must be recorded. If the user ticked a
    // clear box without this line, a later Show(false) would do nothing and the tick would stay.
    lastState_ = Checked();
    TGFCheckBox::Clicked();
}

}  // namespace tables
