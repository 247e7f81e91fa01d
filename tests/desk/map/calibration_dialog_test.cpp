// The calibration dialog model: typed angles, rows, the Shift-click on the
// map, saving, cancelling and closing.
#include "desk/map/calibration_dialog.h"

#include <gtest/gtest.h>

#include "map_rig.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace deskmap;
using platform::ui::MouseButton;

// Opens the calibration dialog on a blank raster in slot 1 and checks how edits, row buttons and
// map clicks change that slot's points. The base class comes first because `dialog` is built on
// its `map`. The image is as large as the view, 400 by 300, so a click at (41, 31) means image
// point (41, 31). Tests reach the points through Slot() and must keep CalibrationPoints and
// CalibrationCount in step, as the two are stored separately. Saving and cancelling use temp.tch,
// named after the slot's temp.gif and kept in the rig's own folder.
struct DialogRig : mapsamples::MapRig {
    testsupport::TempDir dir;
    TCalibrationDialog dialog{*map};
    DialogRig() : MapRig(400, 300) {
        TMAPFR& s = map->Slots[1];
        s.Kind = kSlotRaster;
        s.Image.Reset(400, 300, kWhitePixel);
        s.FileName = dir / "temp.gif";
        map->ComposeView(1, 1);
        dialog.Open(1);
    }
    TMAPFR& Slot() { return map->Slots[1]; }
    // The name must be that of an edit on the form, because the result of Find is cast and
    // dereferenced without a check.
    platform::ui::Edit& Edit(const std::string& name) {
        return *static_cast<platform::ui::Edit*>(dialog.CalibrationForm.Find(name));
    }
};

// The first digit of an edit's name picks the field and the second the row. E11, E21, E31 and E41
// hold degrees, minutes, seconds and hundredths of latitude; E51 and E61 begin the longitude. A
// degree has 360000 hundredths of a second, so 15, 20 and 50 add 92050 / 360000, about 0.2557.
// Degrees wrap at 256, so 300 gives 44, and the minutes edit keeps two characters, so "123" gives
// 12 / 60.
TEST(CalibrationDialog, TypedAnglesBecomeDegrees) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> typed;
        double latitude, longitude;
    } cases[] = {
        {"latitude", {{"E11", "30"}, {"E21", "15"}, {"E31", "20"}, {"E41", "50"}}, 30 + (15 * 6000 + 20 * 100 + 50) / 360000.0, 0},
        {"degrees modulo 256", {{"E11", "300"}}, 44, 0},
        {"longitude", {{"E51", "37"}, {"E61", "30"}}, 0, 37.5},
        {"letters dropped", {{"E11", "4x5"}}, 45, 0},
        {"cut to the edit's length", {{"E21", "123"}}, 12 / 60.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig;
        for (const auto& [edit, text] : c.typed) ASSERT_TRUE(rig.Edit(edit).Type(text));
        // The slot starts without points: the first edit typed creates one, and later edits of the
        // same row must change it and not add more.
        ASSERT_EQ(rig.Slot().CalibrationCount, 1);
        EXPECT_NEAR(rig.Slot().CalibrationPoints[0].Latitude, c.latitude, 1e-12);
        EXPECT_NEAR(rig.Slot().CalibrationPoints[0].Longitude, c.longitude, 1e-12);
    }
}

TEST(CalibrationDialog, TypingPastThePointsMakesTheNextPoint) {
    DialogRig rig;
    rig.Edit("E11").SetText("10");  // row 1's degrees, while no point exists yet
    // SetText may already have made a point, so count and list are both emptied to start from
    // none. The edit keeps its "10", which is why the new point's latitude is 10 and not the 55
    // typed in row 3.
    rig.Slot().CalibrationCount = 0;
    rig.Slot().CalibrationPoints.clear();
    rig.Edit("E13").Type("55");  // row 3: lands on point 1, read from row 1's edits
    ASSERT_EQ(rig.Slot().CalibrationCount, 1);
    EXPECT_EQ(rig.Slot().CalibrationPoints[0].Latitude, 10);
    // Another view's slot: the edits change no point.
    rig.View(1).MapSlot = 2;
    // Row 2 lies past the single point, so without the slot check this would create a second one.
    rig.Edit("E12").Type("7");
    EXPECT_EQ(rig.Slot().CalibrationCount, 1);
}

TEST(CalibrationDialog, ShiftClickSetsTheArmedRowsPoint) {
    DialogRig rig;
    rig.dialog.RowButton(2).Click();
    EXPECT_TRUE(rig.dialog.RowButton(2).Down());
    rig->MouseDown(MouseButton::Left, {true, false, true, false}, 41, 31);
    ASSERT_EQ(rig.Slot().CalibrationCount, 1);  // the next new point is 1
    EXPECT_EQ(rig.Slot().CalibrationPoints[0].X, 41);
    // Row 2 was armed but the point made is number 1, so its position appears in row 1's edits.
    // Control numbers grow by 6 per field: 61 is X in row 1 and 67 is Y.
    EXPECT_EQ(rig.dialog.EditAt(61).Text(), "41");
    EXPECT_EQ(rig.dialog.EditAt(67).Text(), "31");
    // The crosses show while the dialog is open.
    EXPECT_EQ(rig.View(1).MapLayer.At(41, 25), PixelOf(kColourRed));
    // A second click of the button raises it: clicks set nothing.
    rig.dialog.RowButton(2).Click();
    EXPECT_FALSE(rig.dialog.RowButton(2).Down());
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, {true, false, true, false}, 90, 90);
    EXPECT_EQ(rig.Slot().CalibrationPoints[0].X, 41);
}

TEST(CalibrationDialog, SaveWritesTheFileAndFitsFromThreePoints) {
    // Two points are saved but give no fit, so Locking stays null; three give one. The file takes
    // 4 bytes plus 25 per point, 54 and 79 here, and the dialog closes in both cases.
    for (int n : {2, 3}) {
        SCOPED_TRACE(n);
        DialogRig rig;
        // The points are (0, 0), (100, 0) and (200, 100), which do not lie on one line, so three
        // of them can determine a fit.
        for (int i = 0; i < n; ++i) rig.Slot().CalibrationPoints.push_back({i * 100, (i == 2) * 100, 50.0 + (i == 1), 30.0 + (i == 2), 0});
        rig.Slot().CalibrationCount = n;
        rig.dialog.SaveButton.Click();
        const std::string bytes = testsupport::ReadFile(rig.dir / "temp.tch");
        EXPECT_EQ(bytes.size(), 4u + 25u * n);
        EXPECT_EQ(rig.Slot().Locking != nullptr, n == 3);
        EXPECT_FALSE(rig.dialog.CalibrationForm.Visible());
        EXPECT_FALSE(rig->CalibrationEditing);
        EXPECT_EQ(rig.Slot().ShowCalibration, 0);
    }
}

TEST(CalibrationDialog, AFailedSaveKeepsTheDialogOpen) {
    DialogRig rig;
    // The folder "missing" was never created, so the file cannot be opened for writing.
    rig.Slot().FileName = rig.dir / "missing/temp.gif";
    rig.Slot().CalibrationPoints = {{1, 2, 3, 4, 0}};
    rig.Slot().CalibrationCount = 1;
    rig.dialog.SaveButton.Click();
    EXPECT_TRUE(rig.dialog.CalibrationForm.Visible());
    EXPECT_TRUE(rig->CalibrationEditing);
}

TEST(CalibrationDialog, CancelReadsTheFileBack) {
    DialogRig rig;
    // Written after the rig has opened the dialog, so these three points can reach the slot only
    // through Cancel. They must replace the single edited point, and the fit must be made again
    // from them.
    ASSERT_TRUE(WriteCalibrationFile(rig.dir / "temp.tch", {{0, 0, 50, 30, 0}, {100, 0, 51, 30, 0}, {0, 100, 50, 31, 0}}));
    rig.Slot().CalibrationPoints = {{9, 9, 9, 9, 0}};
    rig.Slot().CalibrationCount = 1;
    rig.dialog.CancelButton.Click();
    EXPECT_EQ(rig.Slot().CalibrationCount, 3);
    EXPECT_EQ(rig.Slot().CalibrationPoints[1].X, 100);
    ASSERT_NE(rig.Slot().Locking, nullptr);
    EXPECT_EQ(rig.Slot().Locking->CoefX.size(), 4u);
    // Without a file the points are gone.
    DialogRig other;
    other.Slot().CalibrationPoints = {{9, 9, 9, 9, 0}};
    other.Slot().CalibrationCount = 1;
    other.dialog.CancelButton.Click();
    EXPECT_EQ(other.Slot().CalibrationCount, 0);
}

TEST(CalibrationDialog, OpeningFillsTheEditsAndARowClickRecentres) {
    // DialogRig is not used because it opens the dialog at once, while here the point must exist
    // first. The image is ten times the view in both directions, which leaves room to recentre.
    mapsamples::MapRig rig(400, 300);
    TMAPFR& s = rig->Slots[1];
    s.Kind = kSlotRaster;
    s.Image.Reset(4000, 3000, kWhitePixel);
    s.CalibrationPoints = {{2000, 1500, 30 + (15 * 6000 + 20 * 100 + 50) / 360000.0, 37.5, 0}};
    s.CalibrationCount = 1;
    rig->ComposeView(1, 1);
    TCalibrationDialog dialog(*rig);
    dialog.Open(1);
    EXPECT_TRUE(dialog.CalibrationForm.Visible());
    const struct {
        int control;
        const char* text;
    } cases[] = {{1, "30"}, {7, "15"}, {13, "20"}, {19, "50"}, {31, "37"}, {37, "30"}, {43, "0"}, {61, "2000"}, {67, "1500"}, {2, ""}};
    for (const auto& c : cases) EXPECT_EQ(dialog.EditAt(c.control).Text(), c.text) << c.control;
    // Compared exactly, because filling the edits must not write a value rebuilt from their text
    // back into the point.
    EXPECT_EQ(s.CalibrationPoints[0].Latitude, 30 + (15 * 6000 + 20 * 100 + 50) / 360000.0);  // filling changed nothing
    dialog.RowButton(1).Click();
    EXPECT_EQ(rig->CalibrationRow, 1);
    // (200, 150) is the middle of the 400 by 300 view, so the row's point must now lie there.
    EXPECT_EQ(rig->MapPointAt(1, 200, 150), (MapPoint{2000, 1500}));
}

}  // namespace
