// What the table's editing steps do to every kind of bound control, row by
// row of the effects table, on a table fed from a whole-table message.

#include <gtest/gtest.h>

#include "tables/client/gf_button_group.h"
#include "tables/client/gf_check_box.h"
#include "tables/client/gf_combo_box.h"
#include "tables/client/gf_date_time_picker.h"
#include "tables/client/gf_edit.h"
#include "tables/client/gf_string_grid.h"
#include "tests/tables/client/bound_fixture.h"

namespace {

using namespace bound_test;
using namespace tables;

// One control of each kind bound to one table.
struct Form {
    // Members are built in this order and destroyed in reverse, so the table outlives the controls
    // bound to it. The directory must precede the grid, whose initializer writes the layout file
    // there before the grid's constructor receives the path.
    BoundTable t;
    testsupport::TempDir dir;
    TGFStringGrid grid{"g", WriteSgi(dir, "g", kThreeColumns)};
    TGFEdit edit{"e"};
    TGFComboBox combo{"c"};
    TGFAdvComboBox advCombo{"ac"};
    TGFCheckBox check{"k"};
    TGFAdvCheckBox advCheck{"ak"};
    TGFDateTimePicker picker{"p"};
    TGFButtonGroup group{"bg"};
    Form() {
        edit.TableField = "name";
        combo.TableField = advCombo.TableField = "ws";
        check.TableField = advCheck.TableField = "bo";
        picker.TableField = "dt";
        grid.SetTable(&t.t);
        edit.SetTable(&t.t);
        combo.SetTable(&t.t);
        advCombo.SetTable(&t.t);
        check.SetTable(&t.t);
        advCheck.SetTable(&t.t);
        picker.SetTable(&t.t);
        group.SetTable(&t.t);
        EXPECT_TRUE(t.Feed());
        // Feed has already put the cursor on record 1, but that first move only closed the picker.
        // This second one loads its date, which the edit test compares with 45000.25.
        t.t.SetRecordIndex(1);  // the picker closes on its first move
    }
};

// Expected state of each control, true meaning that the user can work with it. For the edit and
// the advanced check box this is "not read-only"; for the others it is "enabled".
struct Open {
    bool grid, edit, combo, advCombo, check, advCheck, picker;
};

void ExpectOpen(Form& f, const Open& o) {
    EXPECT_EQ(f.grid.Enabled(), o.grid);
    EXPECT_EQ(!f.edit.ReadOnly(), o.edit);
    EXPECT_EQ(f.combo.Enabled(), o.combo);
    EXPECT_EQ(f.advCombo.Enabled(), o.advCombo);
    EXPECT_EQ(f.check.Enabled(), o.check);
    EXPECT_EQ(!f.advCheck.ReadOnly(), o.advCheck);
    EXPECT_EQ(f.picker.Enabled(), o.picker);
}

// The grid goes the other way from the field controls: it is closed while the table edits and open
// while it browses. Cleared means item -1 for the combo box and date 0 for the picker.
TEST(BoundEffects, AppendOpensTheControlsAndClearsTheirValues) {
    Form f;
    f.t.t.Append();
    ExpectOpen(f, {false, true, true, true, true, true, true});
    EXPECT_EQ(f.edit.Text(), "");
    EXPECT_EQ(f.combo.ItemIndex(), -1);
    EXPECT_FALSE(f.check.Checked());
    EXPECT_FALSE(f.advCheck.Checked());
    EXPECT_EQ(f.picker.Date(), 0);
}

TEST(BoundEffects, EditOpensTheControlsKeepingTheirValues) {
    Form f;
    // Opening for a change leaves record 1 on show: its "ws" code 300 reads "Beta" and its boolean
    // is true.
    f.t.t.Edit();
    ExpectOpen(f, {false, true, true, true, true, true, true});
    EXPECT_EQ(f.edit.Text(), "abc");
    EXPECT_EQ(f.combo.Text(), "Beta");
    EXPECT_TRUE(f.check.Checked());
    EXPECT_TRUE(f.advCheck.Checked());
    EXPECT_DOUBLE_EQ(f.picker.Date(), 45000.25);
}

TEST(BoundEffects, CancelClosesAndReloads) {
    Form f;
    f.t.t.Edit();
    // The edit, the check box and the combo box are all moved off record 1's values, and two text
    // colours are altered, so the checks after Cancel can tell a real reload from controls that
    // never changed.
    f.edit.Type("typed");
    f.check.Click();
    f.combo.Select(1);
    f.check.SetTextColor(platform::ui::kRed);
    f.advCombo.SetTextColor(platform::ui::kRed);
    f.t.t.Cancel();
    ExpectOpen(f, {true, false, false, false, false, false, false});
    EXPECT_EQ(f.edit.Text(), "abc");
    EXPECT_TRUE(f.check.Checked());
    EXPECT_EQ(f.combo.Text(), "Beta");
    EXPECT_EQ(f.check.TextColor(), platform::ui::kBlack);
    EXPECT_EQ(f.advCombo.TextColor(), platform::ui::kBlack);
}

TEST(BoundEffects, EndEditClosesAndPutsTheGroupToRest) {
    Form f;
    // NewClick puts the group into its saving state as well as the table, which gives the later
    // caption checks something to undo.
    f.group.NewClick();
    EXPECT_EQ(f.group.New.Caption(), W("Сохранить"));
    f.t.t.Post();
    // The feed functions are called with the table's lock held. The guard lives to the end of the
    // test, so the checks below run under it too.
    std::lock_guard g(f.t.lock);
    // The reply carries 12, a number that neither loaded record (10 and 11) has.
    ASSERT_TRUE(client_feed::FeedRecordWritten(f.t.t, Name9("obj") + I32(12) + std::string(1, '\0')));
    ExpectOpen(f, {true, false, false, false, false, false, false});
    EXPECT_EQ(f.group.New.Caption(), W("Новый"));
    EXPECT_EQ(f.group.EditButton.Caption(), W("Редактирование"));
    EXPECT_TRUE(f.group.EditButton.Enabled());
    EXPECT_TRUE(f.group.DeleteButton.Enabled());
    EXPECT_FALSE(f.t.t.Editing);
}

TEST(BoundEffects, RebuildReloadsClosedControlsAndSizesTheGrid) {
    Form f;
    ASSERT_TRUE(f.grid.SelectCell(1, 2));  // the grid moves the table
    ASSERT_EQ(f.t.t.GetRecordIndex(), 2);
    EXPECT_EQ(f.edit.Text(), "x@y.ru");
    EXPECT_TRUE(f.t.t.GridFollow);
    // A record image changes record 2's name and adds an entry to "ws".
    std::string image = ImageHead("obj", 1, 2) + Name16("name") + Fixed("changed", 21) + Name16("ws") +
                        Le<uint16_t>({8}) + Fixed("gamma", 21);
    {
        std::lock_guard g(f.t.lock);
        ASSERT_TRUE(client_feed::FeedRecordChanged(f.t.t, image));
    }
    EXPECT_EQ(f.edit.Text(), "changed");
    EXPECT_EQ(f.combo.Items().size(), 4u);
    EXPECT_EQ(f.combo.Text(), "gamma");
    // Two records and the header make three rows; the changed image added no record.
    EXPECT_EQ(f.grid.RowCount(), 3);
    EXPECT_EQ(f.grid.Row(), 2);  // the remembered record reselected
    // Removing record 1 leaves one row; the cursor's record keeps its row 1.
    {
        std::lock_guard g(f.t.lock);
        // Records are removed by their n_abs number, not by their row. When 10 goes, record 11
        // moves up from row 2 to row 1 and the selection moves with it.
        ASSERT_TRUE(client_feed::FeedRecordRemoved(f.t.t, Name9("obj") + I32(10)));
    }
    EXPECT_EQ(f.grid.RowCount(), 2);
    EXPECT_EQ(f.grid.Row(), 1);
    EXPECT_TRUE(f.group.New.Enabled());
    EXPECT_TRUE(f.group.EditButton.Enabled());
    EXPECT_TRUE(f.group.DeleteButton.Enabled());
    {
        std::lock_guard g(f.t.lock);
        // With the last record gone the grid looks the same size as with one, so the row count
        // cannot tell an empty table. The group's buttons can: only New stays enabled.
        ASSERT_TRUE(client_feed::FeedRecordRemoved(f.t.t, Name9("obj") + I32(11)));
    }
    EXPECT_EQ(f.grid.RowCount(), 2);  // an empty table keeps one empty row
    EXPECT_TRUE(f.group.New.Enabled());
    EXPECT_FALSE(f.group.EditButton.Enabled());
    EXPECT_FALSE(f.group.DeleteButton.Enabled());
}

// The field controls follow the cursor regardless of GridFollow; the flag governs only whether the
// grid's selected row moves too.
TEST(BoundEffects, CursorMoveFollowsInTheGridOnlyWithGridFollow) {
    Form f;
    f.t.t.GridFollow = false;  // as the table starts
    f.t.t.SetRecordIndex(2);
    EXPECT_EQ(f.edit.Text(), "x@y.ru");
    EXPECT_EQ(f.grid.Row(), 1);
    f.t.t.GridFollow = true;
    // Setting the index the table already has is not skipped: this repeated call is what brings
    // the grid from row 1 to row 2.
    f.t.t.SetRecordIndex(2);
    EXPECT_EQ(f.grid.Row(), 2);
    EXPECT_TRUE(f.grid.Follow);
}

}  // namespace
