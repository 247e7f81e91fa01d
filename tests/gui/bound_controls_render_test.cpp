// A form of bound controls that lives only here, shown through the
// renderer on a fed client table: the widget kinds, their texts and
// states, the edit's selection, an underlined blue cell and the Adv
// group's glow colours in the grabbed image.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "gui/renderer.h"
#include "gui_test_support.h"
#include "tables/client/gf_adv_edit_spr.h"
#include "tables/client/gf_button_group.h"
#include "tables/client/gf_check_box.h"
#include "tables/client/gf_combo_box.h"
#include "tables/client/gf_date_time_picker.h"
#include "tables/client/gf_edit.h"
#include "tables/client/gf_string_grid.h"
#include "tests/support/temp_dir.h"
#include "tests/tables/client/bound_fixture.h"

namespace {

using namespace bound_test;
using namespace tables;
namespace ui = platform::ui;

// The constructor places the controls, names their fields, adds them to the form, attaches them to
// the one table and then feeds it. Members are destroyed in reverse order, so the controls go
// before the form and the table they were given.
struct BoundForm {
    BoundTable t;
    testsupport::TempDir dir;
    ui::Form form{"BoundForm", W("Связанные элементы")};
    TGFEdit edit{"Edit"};
    TGFComboBox combo{"Combo"};
    TGFAdvCheckBox check{"Check", W("Флаг")};
    TGFDateTimePicker picker{"Picker"};
    // Uses dir, so dir must stay declared above it. The pixel checks of the test build on these
    // widths: the "mail" column starts at x = 30 + 120 = 150 and is 90 wide.
    TGFStringGrid grid{"grid", WriteSgi(dir, "grid",
                                        "[1]\nName=N\nNameField=NUMBERROW\nWidth=30\n"
                                        "[2]\nName=Name\nNameField=name\nWidth=120\nBiDiMode=Right\n"
                                        "[3]\nName=Mail\nNameField=mail\nWidth=90\nBiDiMode=Center\n")};
    TGFAdvButtonGroup group{"Group"};
    TGFAdvEditSpr spr{"Spr"};

    BoundForm() {
        form.SetBounds(0, 0, 600, 330);
        edit.SetBounds(10, 10, 160, 24);
        // Edit, combo and spr share the field "ws", which lets the test type into the edit and
        // look for the result in the combo.
        edit.TableField = "ws";
        combo.SetBounds(180, 10, 140, 24);
        combo.TableField = "ws";
        check.SetBounds(330, 10, 100, 24);
        check.TableField = "bo";
        picker.SetBounds(440, 10, 150, 24);
        picker.TableField = "dt";
        picker.SetDateKind(ui::DateKind::DateTime);
        grid.SetBounds(10, 44, 290, 110);
        group.SetBounds(10, 170, 289, 25);
        spr.SetBounds(320, 44, 267, 105);
        spr.FieldName = "ws";
        // The list type is spelled out because the pointers have different classes, and a bare
        // braced list of them would not deduce a common one.
        for (ui::Control* c : std::initializer_list<ui::Control*>{&edit, &combo, &check, &picker, &grid, &group, &spr})
            form.Add(*c);
        edit.SetTable(&t.t);
        combo.SetTable(&t.t);
        check.SetTable(&t.t);
        picker.SetTable(&t.t);
        grid.SetTable(&t.t);
        group.SetTable(&t.t);
        spr.SetTable(&t.t);
        // A constructor cannot hold ASSERT_TRUE, which returns; a failed feed is reported here and
        // the test runs on.
        EXPECT_TRUE(t.Feed());
        t.t.SetRecordIndex(1);
    }
};

// The image is of the whole window, so a point inside a widget is first mapped to window
// coordinates. This needs one image pixel per logical pixel.
QColor Pixel(const QImage& image, QWidget* window, QWidget* w, QPoint at) {
    return image.pixelColor(w->mapTo(window, at));
}

TEST(BoundControlsRender, TheTestFormShowsTheControlsTheirStatesAndColours) {
    guitest::App();
    BoundForm f;
    // Declared after the form, so it is destroyed while the form still exists.
    gui::Renderer r;
    QWidget* window = r.Build(f.form);
    f.form.Show();
    window->show();

    // Editing: the edit open, and typing completes with a selection.
    f.t.t.Edit();
    ASSERT_TRUE(f.edit.Type("bet"));
    // The cast gives null for another widget class, so the ASSERT checks the widget kind and also
    // guards the calls below.
    auto* edit = qobject_cast<QLineEdit*>(r.WidgetOf(f.edit));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), "Beta");
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_EQ(edit->selectedText(), "a");
    // Three characters were typed, so the completed "a" of "Beta" is selected from position 3.
    EXPECT_EQ(edit->selectionStart(), 3);

    auto* combo = qobject_cast<QComboBox*>(r.WidgetOf(f.combo));
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->isEnabled());
    EXPECT_EQ(combo->currentText(), "Beta");
    auto* check = qobject_cast<QCheckBox*>(r.WidgetOf(f.check));
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    EXPECT_EQ(check->text(), QString::fromUtf8("Флаг"));
    auto* picker = qobject_cast<QDateTimeEdit*>(r.WidgetOf(f.picker));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->displayFormat(), "dd.MM.yyyy HH:mm:ss");
    auto* grid = qobject_cast<QAbstractScrollArea*>(r.WidgetOf(f.grid));
    ASSERT_NE(grid, nullptr);
    EXPECT_FALSE(grid->isEnabled());  // the table edits
    f.t.t.Cancel();
    // The widget pointers taken before Cancel are used again: the state must change in the same
    // widgets.
    EXPECT_TRUE(grid->isEnabled());
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_EQ(edit->text(), "Beta");
    EXPECT_FALSE(combo->isEnabled());

    auto* newButton = qobject_cast<QPushButton*>(r.WidgetOf(f.group.New));
    ASSERT_NE(newButton, nullptr);
    EXPECT_EQ(newButton->text(), QString::fromUtf8("Новый"));
    EXPECT_TRUE(newButton->font().bold());
    auto* sprDelete = qobject_cast<QPushButton*>(r.WidgetOf(f.spr.DeleteButton));
    ASSERT_NE(sprDelete, nullptr);
    EXPECT_EQ(sprDelete->text(), QString::fromUtf8("Удаление"));

    // Runs the events queued by Cancel, so the image shows the controls out of editing.
    QApplication::processEvents();
    const QImage image = window->grab().toImage();
    image.save(QString::fromStdString(guitest::ScreenshotFolder() + "/bound_controls.png"));

    // Row 2 of "mail" holds "q@w.e": blue text and its underline.
    QWidget* gw = r.WidgetOf(f.grid);
    const int rowH = f.grid.DefaultRowHeight();
    // Rows 0 and 1 lie above, hence 2 * rowH. QRect's right() and bottom() are the last pixel
    // inside, so the loops with "<" cover x from 150 to 238 and leave out the cell's last line.
    const QRect cell(30 + 120, 2 * rowH, 90, rowH);
    int blue = 0, underlineRow = -1;
    for (int y = cell.top(); y < cell.bottom(); ++y) {
        int inRow = 0;
        for (int x = cell.left(); x < cell.right(); ++x) {
            const QColor c = Pixel(image, window, gw, {x, y});
            // Nearly pure blue only: black fails on the blue part, and edges blended with a white
            // ground fail on red and green.
            if (c.blue() > 200 && c.red() < 60 && c.green() < 60) ++inRow;
        }
        blue += inRow;
        if (inRow >= 20) underlineRow = y;  // a line as wide as the text
    }
    EXPECT_GT(blue, 20);
    EXPECT_GE(underlineRow, 0);
    // Row 1 of "mail", "a@b": no underline, black text.
    int wideBlack = 0;
    for (int y = rowH; y < 2 * rowH - 1; ++y) {
        int inRow = 0;
        for (int x = cell.left(); x < cell.right(); ++x) {
            const QColor c = Pixel(image, window, gw, {x, y});
            if (c.blue() > 200 && c.red() < 60 && c.green() < 60) ++inRow;
        }
        // Holds the largest count of blue pixels in one line of row 1, so a blue underline would
        // push it past the limit.
        wideBlack = std::max(wideBlack, inRow);
    }
    EXPECT_LT(wideBlack, 5);

    // The glow: the button's upper half shades from 15653832 (#c8daee),
    // the lower from 15586496 (#c0d4ed) to 16245200 (#d0e2f7).
    const QColor top = Pixel(image, window, newButton, {newButton->width() / 2 - 30, 3});
    EXPECT_NEAR(top.red(), 0xC8, 12);
    EXPECT_NEAR(top.green(), 0xDA, 12);
    EXPECT_NEAR(top.blue(), 0xEE, 12);
    const QColor bottom = Pixel(image, window, newButton, {newButton->width() / 2 - 30, newButton->height() - 3});
    // Near the lower edge the shade is close to its end colour, so that one is compared. Red may
    // be 208 ± 14, that is 194 to 222.
    EXPECT_NEAR(bottom.red(), 0xD0, 14);
    EXPECT_NEAR(bottom.blue(), 0xF7, 14);
}

}  // namespace
