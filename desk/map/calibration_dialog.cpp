/*
 * Lets the operator enter calibration points for a map slot: each row pairs a latitude and
 * longitude, typed as degrees, minutes, seconds and hundredths, with an X and Y picked on the map.
 * Open selects the slot and fills the rows; after that, each edit writes straight into the slot's
 * points, and hooks on the map bring picked coordinates back into the fields. Save writes the
 * points to the calibration file and Cancel reads them back from it, and both finish through the
 * form's close handler, which ends the editing mode. Controls are found by number, so the
 * numbering in kColumns ties building, filling and reading together.
 */
#include "desk/map/calibration_dialog.h"

#include <charconv>
#include <cmath>

#include "platform/cp1251.h"
#include "platform/paths.h"

namespace deskmap {

namespace {

using platform::W;

// Left, width and maximum length of the columns of a row, by the first
// control number of the column (1, 7, ..., 67).
struct Column {
    // The control number is this plus the row minus 1: row 3 of the column starting at 31 is
    // control 33. The row buttons follow from 73 on.
    int first;
    const char* name;  // edits "E" c, lists and X/Y unnamed
    int left, width, maxLength;
};
constexpr Column kColumns[] = {
    {1, "E1", 24, 25, 3},   {7, "E2", 55, 25, 2},   {13, "E3", 87, 25, 2},  {19, "E4", 119, 25, 3},
    {25, nullptr, 151, 69, 0}, {31, "E5", 226, 25, 3}, {37, "E6", 257, 25, 2}, {43, "E7", 289, 25, 2},
    {49, "E8", 321, 25, 3}, {55, nullptr, 353, 77, 0}, {61, nullptr, 436, 72, 0}, {67, nullptr, 514, 72, 0},
};

// An edit's text as the class library's integer conversion reads it, 0
// when it is not one, taken as an unsigned byte.
uint8_t ByteOf(const std::string& text) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: an empty field, trailing characters or a value too large
    // for 64 bits all give 0. Otherwise the low byte is kept, so "59" gives 59.
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

// Controls are created row by row but numbered down the columns. The unique_ptr arrays own them,
// while CalibrationControls holds plain pointers for lookup by number.
TCalibrationDialog::TCalibrationDialog(TDrawMap& map) : map_(map) {
    CalibrationForm.SetBounds(60, 60, 603, 248);
    CalibrationForm.Hide();
    CalibrationForm.Add(Panel);
    Panel.SetBounds(0, 0, 603, 248);
    size_t edit = 0, list = 0;
    for (int r = 1; r <= kCalibrationRows; ++r) {
        const int top = 27 * r;
        auto button = std::make_unique<platform::ui::Button>("B" + std::to_string(r), W("У"));
        button->SetBounds(5, top, 18, 18);
        // The plain pointer is taken before ownership moves into the array. Moving a unique_ptr
        // doesn't move the control, so the pointer captured by the handler stays good.
        platform::ui::Button* b = button.get();
        button->OnClick = [this, b] { CalibrationRowClick(*b); };
        CalibrationControls[72 + r] = b;
        rowButtons_[static_cast<size_t>(r - 1)] = std::move(button);
        for (const Column& c : kColumns) {
            const int number = c.first + r - 1;
            if (c.first == 25 || c.first == 55) {
                auto combo = std::make_unique<platform::ui::ComboBox>();
                combo->SetBounds(c.left, top, c.width, 21);
                if (c.first == 25) {
                    combo->AddItem(W("Северная"));
                    combo->AddItem(W("Южная"));
                } else {
                    combo->AddItem(W("Восточная"));
                    combo->AddItem(W("Западная"));
                }
                combo->SetItemIndex(0);
                CalibrationControls[number] = combo.get();
                lists_[list++] = std::move(combo);
                continue;
            }
            auto e = std::make_unique<platform::ui::Edit>(c.name ? std::string(c.name) + std::to_string(r) : std::string());
            e->SetBounds(c.left, top, c.width, 21);
            if (c.maxLength) e->SetMaxLength(c.maxLength);
            if (c.first >= 61) e->SetReadOnly(true);
            platform::ui::Edit* ep = e.get();
            // Only the angle edits have names and a change handler. X and Y come from the map, so
            // setting their text doesn't start the point update.
            if (c.name) e->OnChange = [this, ep] { CalibrationEditChange(*ep); };
            CalibrationControls[number] = ep;
            edits_[edit++] = std::move(e);
        }
    }
    // Done after the loops, since the numbers run down the columns and the first column is
    // complete only after the last row.
    for (int n = 1; n <= kCalibrationControls; ++n) Panel.Add(*CalibrationControls[n]);
    const struct {
        const char* text;
        int left;
    } captions[] = {{"Широта", 100}, {"Долгота", 300}, {"X", 470}, {"Y", 545}};
    for (size_t i = 0; i < Captions.size(); ++i) {
        Captions[i].SetCaption(W(captions[i].text));
        Captions[i].SetBounds(captions[i].left, 10, 0, 0);
        Captions[i].SetTextColor(platform::ui::kBlack);
        Panel.Add(Captions[i]);
    }
    SaveButton.SetCaption(W("Сохранить"));
    SaveButton.SetBounds(230, 188, 70, 24);
    SaveButton.OnClick = [this] { CalibrationSaveClick(); };
    CancelButton.SetCaption(W("Отмена"));
    CancelButton.SetBounds(320, 188, 70, 24);
    CancelButton.OnClick = [this] { CalibrationCancelClick(); };
    Panel.Add(SaveButton);
    Panel.Add(CancelButton);
    CalibrationForm.OnClose = [this](platform::ui::CloseAction&) { CalibrationClose(); };
    // The map asks through this hook whether a row is waiting for a point; a row number outside
    // the table counts as not waiting.
    map_.CalibrationRowDown = [this](int row) { return row >= 1 && row <= kCalibrationRows && RowButton(row).Down(); };
    map_.OnCalibrationPointSet = [this](int row, int32_t x, int32_t y) {
        if (row < 1 || row > kCalibrationRows) return;
        EditAt(60 + row).SetText(std::to_string(x));
        EditAt(66 + row).SetText(std::to_string(y));
    };
}

// The map's hooks capture this dialog and are emptied so that the map can't call into it once it
// is gone.
TCalibrationDialog::~TCalibrationDialog() {
    map_.CalibrationRowDown = nullptr;
    map_.OnCalibrationPointSet = nullptr;
    CalibrationForm.OnClose = nullptr;
}

// Gives the slot shown in the current view, or null when the view or its slot number is out of
// range. Save, Cancel and the row buttons use this, while Fill goes by CalibrationSlot.
TMAPFR* TCalibrationDialog::CurrentSlot() {
    const int view = map_.CurrentView;
    if (!TDrawMap::ValidView(view) || !TDrawMap::ValidSlot(map_.Views[view].MapSlot)) return nullptr;
    return &map_.Slots[map_.Views[view].MapSlot];
}

void TCalibrationDialog::Open(int slot) {
    if (!TDrawMap::ValidSlot(slot)) return;
    // The slot number has to be set before Fill, which indexes Slots with it unchecked.
    map_.CalibrationSlot = slot;
    map_.CalibrationEditing = true;
    map_.Slots[slot].ShowCalibration = 1;
    Fill();
    CalibrationForm.Show();
    map_.RefreshView(map_.CurrentView);
}

void TCalibrationDialog::Fill() {
    // Setting a text runs the edit's change handler. The flag keeps that handler from storing
    // angles put together from a half-filled row.
    DialogFilling = true;
    const TMAPFR& s = map_.Slots[map_.CalibrationSlot];
    for (int r = 1; r <= kCalibrationRows; ++r) {
        // A row is filled only if both the count and the vector cover it, as the two can differ.
        // The other rows are blanked, which removes what an earlier slot left there.
        const bool has = r <= s.CalibrationCount && static_cast<size_t>(r) <= s.CalibrationPoints.size();
        const CalibrationPoint p = has ? s.CalibrationPoints[static_cast<size_t>(r - 1)] : CalibrationPoint{};
        // Degrees, minutes, seconds and hundredths of each angle.
        for (int half = 0; half < 2; ++half) {
            const double deg = half == 0 ? p.Latitude : p.Longitude;
            // The angle is rounded once to whole hundredths of a second and then split, so a carry
            // is right in all parts and none can show 60. For 55.755 the total is 20071800, which
            // splits into 55, 45, 18 and 0.
            const int64_t hundredths = has ? static_cast<int64_t>(std::llround(std::fabs(deg) * 360000.0)) : 0;
            const int64_t parts[4] = {hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100};
            for (int k = 0; k < 4; ++k)
                EditAt(half * 30 + k * 6 + r).SetText(has ? std::to_string(parts[k]) : std::string());
        }
        EditAt(60 + r).SetText(has ? std::to_string(p.X) : std::string());
        EditAt(66 + r).SetText(has ? std::to_string(p.Y) : std::string());
    }
    DialogFilling = false;
}

std::string TCalibrationDialog::DigitKeyPress(const std::string& typed) {
    std::string out;
    for (char c : typed)
        if (c == '\b' || (c >= '0' && c <= '9')) out += c;
    return out;
}

void TCalibrationDialog::CalibrationEditChange(platform::ui::Edit& edit) {
    // Only digits reach an edit: anything else typed is dropped first.
    const std::string digits = DigitKeyPress(edit.Text());
    // The second run finds nothing to remove and goes on to store the value, so the nesting ends
    // after one step and the outer call has nothing left to do.
    if (digits != edit.Text()) {
        edit.SetText(digits);  // runs this handler again with the digits
        return;
    }
    // Edits count only while the calibrated slot is the one on view; otherwise the text changes
    // but no point does.
    if (DialogFilling || !TDrawMap::ValidSlot(map_.CalibrationSlot) || !TDrawMap::ValidView(map_.CurrentView) ||
        map_.Views[map_.CurrentView].MapSlot != map_.CalibrationSlot)
        return;
    const std::string& name = edit.Name();
    if (name.size() < 3 || name[0] != 'E') return;
    // Column and row are single digits in the name: "E52" is column 5, row 2. Columns 1 to 4 are
    // the latitude and 5 to 8 the longitude.
    const int c = name[1] - '0';
    int r = name[2] - '0';
    if (c < 1 || c > 8 || r < 1 || r > kCalibrationRows) return;
    TMAPFR& s = map_.Slots[map_.CalibrationSlot];
    s.CalibrationCount = std::max<int32_t>(0, s.CalibrationCount);
    // Brings the vector to the length of the count, so the appending and indexing below can rely
    // on the two being equal.
    s.CalibrationPoints.resize(static_cast<size_t>(s.CalibrationCount));
    if (s.CalibrationCount < r) {
        s.CalibrationPoints.push_back({});
        r = ++s.CalibrationCount;
    }
    if (r > kCalibrationRows) return;
    // Latitude fields start at control 1 and longitude fields at 31. All four parts are read again
    // on each change, the reverse of the split in Fill: 55, 45, 18, 0 gives 55 + 271800 / 360000 =
    // 55.755.
    const int base = c <= 4 ? 0 : 30;
    const double value = ByteOf(EditAt(base + r).Text()) +
                         (ByteOf(EditAt(base + 6 + r).Text()) * 6000.0 + ByteOf(EditAt(base + 12 + r).Text()) * 100.0 +
                          ByteOf(EditAt(base + 18 + r).Text())) / 360000.0;
    CalibrationPoint& p = s.CalibrationPoints[static_cast<size_t>(r - 1)];
    if (c <= 4) p.Latitude = value;
    else p.Longitude = value;
}

void TCalibrationDialog::CalibrationRowClick(platform::ui::Button& button) {
    // A row button toggles; at most one is down, all may be up.
    const bool down = !button.Down();
    for (int r = 1; r <= kCalibrationRows; ++r) RowButton(r).SetDown(false);
    button.SetDown(down);
    int r = 0;
    const std::string digits = button.Name().substr(1);
    std::from_chars(digits.data(), digits.data() + digits.size(), r);
    map_.CalibrationRow = r;
    TMAPFR* s = CurrentSlot();
    if (s && r >= 1 && r <= s->CalibrationCount && static_cast<size_t>(r) <= s->CalibrationPoints.size()) {
        const CalibrationPoint& p = s->CalibrationPoints[static_cast<size_t>(r - 1)];
        // A point at 0, 0 is taken as not placed yet, so the view stays where it is. For a placed
        // point the view moves whether the button went down or up.
        if (p.X != 0 || p.Y != 0) map_.RecentreView(p.X, p.Y);
    }
}

void TCalibrationDialog::CalibrationSaveClick() {
    // With no slot on view there is nothing to write, and the dialog simply closes.
    if (TMAPFR* s = CurrentSlot()) {
        s->CalibrationCount = std::max<int32_t>(0, s->CalibrationCount);
        s->CalibrationPoints.resize(static_cast<size_t>(s->CalibrationCount));
        BuildLocking(*s);
        // Written to a temporary file and renamed: a failed write keeps the
        // old file, and the dialog stays open with the points entered.
        if (!WriteCalibrationFile(CalibrationFileName(s->FileName), s->CalibrationPoints)) return;
    }
    CalibrationForm.Close();
}

void TCalibrationDialog::CalibrationCancelClick() {
    if (TMAPFR* s = CurrentSlot()) {
        s->CalibrationCount = 0;
        s->CalibrationPoints.clear();
        // The file is read into a separate vector, so a failed read leaves the slot with no points
        // and not with part of a list.
        std::vector<CalibrationPoint> points;
        if (ReadCalibrationFile(CalibrationFileName(s->FileName), points)) {
            s->CalibrationPoints = std::move(points);
            s->CalibrationCount = static_cast<int32_t>(s->CalibrationPoints.size());
            BuildLocking(*s);
        }
    }
    CalibrationForm.Close();
}

// Every way of closing ends here, so the editing mode and the slot's calibration flag are switched
// off in one place. That happens before ComposeView, so the view is composed again with
// calibration already off and then marked for drawing.
void TCalibrationDialog::CalibrationClose() {
    map_.CalibrationEditing = false;
    if (TDrawMap::ValidSlot(map_.CalibrationSlot)) map_.Slots[map_.CalibrationSlot].ShowCalibration = 0;
    if (TDrawMap::ValidView(map_.CurrentView)) {
        map_.ComposeView(map_.Views[map_.CurrentView].MapSlot, map_.CurrentView);
        map_.Views[map_.CurrentView].Dirty = 1;
    }
    map_.NeedsRender = true;
}

}  // namespace deskmap
