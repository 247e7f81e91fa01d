// The bound string grid: its layout file, column widths, cell looks,
// header sorting and row selection; the button groups' editing cycle.

#include <gtest/gtest.h>

#include "tables/client/gf_button_group.h"
#include "tables/client/gf_string_grid.h"
#include "tests/tables/client/bound_fixture.h"

namespace {

using namespace bound_test;
using namespace tables;
namespace ui = platform::ui;

// Sections are read as [1], [2] and so on until one is missing, so [4] is lost once [3] is absent.
// The stored number counts from 0, which makes section [2] column 1.
TEST(GridLayout, SectionsUpToTheFirstMissingNumber) {
    testsupport::TempDir dir;
    WriteSgi(dir, "g", "[1]\nName=A\nNameField=name\n[2]\nName=B\n[4]\nName=D\n");
    TGFStringGrid g("g", dir.path());
    ASSERT_EQ(g.Columns().size(), 2u);
    EXPECT_EQ(g.Columns()[1].Header, "B");
    EXPECT_EQ(g.Columns()[1].Number, 1);
}

// The expected values also fix the defaults: width 64 in pixels, no format, alignment 0. A width
// must be a whole number, with "%" allowed on either side; "wide" and "12.5" fall back to 64.
// Alignment words are matched exactly, so "Right" gives 2 but "right" gives 0. Headers are cut to
// 20 characters and field names to 15.
TEST(GridLayout, KeysOfAColumn) {
    const struct {
        const char* keys;
        GridColumn expected;
    } cases[] = {
        {"Width=25%", {0, "", "", 25, true, "", 0, 0}},
        {"Width=%25", {0, "", "", 25, true, "", 0, 0}},
        {"Width=wide", {0, "", "", 64, false, "", 0, 0}},
        {"Width=12.5", {0, "", "", 64, false, "", 0, 0}},
        {"", {0, "", "", 64, false, "", 0, 0}},
        {"BiDiMode=Right\nNameBiDiMode=Center", {0, "", "", 64, false, "", 2, 3}},
        {"BiDiMode=Left\nNameBiDiMode=right", {0, "", "", 64, false, "", 1, 0}},
        {"Name=abcdefghijklmnopqrstuvwxyz\nNameField=abcdefghijklmnopq",
         {0, "abcdefghijklmnopqrst", "abcdefghijklmno", 64, false, "", 0, 0}},
        {"Format=%8.2f", {0, "", "", 64, false, "%8.2f", 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        testsupport::TempDir dir;
        WriteSgi(dir, "g", std::string("[1]\n") + c.keys + "\n");
        const auto columns = LoadGridColumns(dir / "g.sgi");
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_EQ(columns[0], c.expected);
    }
    // A missing layout file gives an empty column list, not an error.
    EXPECT_TRUE(LoadGridColumns("/nonexistent/g.sgi").empty());
}

TEST(GridLayout, RenamingLoadsTheNewNamesFileWhenThereIsOne) {
    testsupport::TempDir dir;
    WriteSgi(dir, "g", "[1]\nName=A\n");
    WriteSgi(dir, "h", "[1]\nName=X\n[2]\nName=Y\n");
    TGFStringGrid g("g", dir.path());
    g.SetName("h");
    EXPECT_EQ(g.Columns().size(), 2u);
    // Renaming to a name without a layout file must not wipe the columns loaded for "h".
    g.SetName("none");  // no file: the columns stay
    EXPECT_EQ(g.Columns().size(), 2u);
}

TEST(GridLayout, PercentColumnTakesItsShareOfWhatIsLeft) {
    testsupport::TempDir dir;
    WriteSgi(dir, "g", "[1]\nWidth=100\n[2]\nWidth=50%\n[3]\nWidth=70\n");
    BoundTable t;
    TGFStringGrid g("g", dir.path());
    // The width is given before the table is bound, and the share is already worked out without a
    // feed. It is taken from what the fixed columns leave, not from the whole 500: the fixed ones
    // use 100 + 70.
    g.SetBounds(0, 0, 500, 200);
    g.SetTable(&t.t);
    EXPECT_EQ(g.ColCount(), 3);
    EXPECT_EQ(g.ColWidth(0), 100);
    EXPECT_EQ(g.ColWidth(1), 150);  // trunc((500 - 170 - 30) * 0.5)
    EXPECT_EQ(g.ColWidth(2), 70);
}

// The three-column grid on a fed table, sized before binding because its last column is a
// percentage: half of 400 - 130 - 30, which is 120.
struct Grid3 {
    BoundTable t;
    testsupport::TempDir dir;
    TGFStringGrid g{"g", WriteSgi(dir, "g", kThreeColumns)};
    Grid3() {
        g.SetBounds(0, 0, 400, 200);
        g.SetTable(&t.t);
        EXPECT_TRUE(t.Feed());
    }
};

// Two things decide a cell's background: whether the record is marked in "p_d" and whether the
// cell is selected. Unmarked cells are white, or blue when selected; marked ones are grey, or navy
// when selected. Only the selected cell is recoloured, not its row, as cell (2, 1) shows.
TEST(GridCells, ColoursByTheMarkAndTheSelection) {
    Grid3 f;
    const ui::Color navy = ui::Rgb(0, 0, 128), blue = ui::Rgb(0, 0, 255);
    ASSERT_EQ(f.g.Row(), 1);
    ASSERT_EQ(f.g.Col(), 1);
    const struct {
        int col, row;
        ui::Color background, text;
    } cases[] = {
        {1, 1, blue, ui::kWhite},           // selected, not marked
        {2, 1, ui::kWhite, ui::kBlack},
        {0, 2, ui::kGray, ui::kBlack},      // record 2: "p_d" 0x40
    };
    for (const auto& c : cases) {
        const ui::CellView v = f.g.View(c.col, c.row);
        EXPECT_EQ(v.background, c.background) << c.col << "," << c.row;
        ASSERT_EQ(v.texts.size(), 1u);
        EXPECT_EQ(v.texts[0].color, c.text);
    }
    ASSERT_TRUE(f.g.SelectCell(1, 2));
    EXPECT_EQ(f.g.View(1, 2).background, navy);
    EXPECT_EQ(f.g.View(1, 2).texts[0].text, "x@y.ru");
}

TEST(GridCells, MailLikeTextsUnderlined) {
    Grid3 f;
    // Column 1 "name": "abc", "x@y.ru"; column 2 "mail": "a@b", "q@w.e".
    const struct {
        int col, row;
        bool underline;
        ui::Color color;
    } cases[] = {
        {1, 1, false, ui::kWhite},               // selected plain text
        {1, 2, true, ui::Rgb(0, 0, 255)},        // "@" and "."
        {2, 1, false, ui::kBlack},               // "@" without "."
        {2, 2, true, ui::Rgb(0, 0, 255)},
    };
    for (const auto& c : cases) {
        const ui::CellView v = f.g.View(c.col, c.row);
        ASSERT_EQ(v.texts.size(), 1u);
        EXPECT_EQ(v.texts[0].underline, c.underline) << c.col << "," << c.row;
        EXPECT_EQ(v.texts[0].color, c.color) << c.col << "," << c.row;
    }
    // Selection overrides the blue with white so the text stays readable on the blue background,
    // but the underline remains.
    ASSERT_TRUE(f.g.SelectCell(2, 2));
    EXPECT_EQ(f.g.View(2, 2).texts[0].color, ui::kWhite);
    EXPECT_TRUE(f.g.View(2, 2).texts[0].underline);
}

TEST(GridCells, HeadersRowNumbersAndAlignment) {
    Grid3 f;
    const ui::CellView h0 = f.g.View(0, 0), h1 = f.g.View(1, 0);
    // The sort column's header is set off by grey with white text. The grid starts with column 0
    // marked this way.
    EXPECT_EQ(h0.background, ui::kGray);   // the sort column (0 at start)
    EXPECT_EQ(h0.texts[0].color, ui::kWhite);
    EXPECT_EQ(h1.background, ui::Rgb(192, 192, 192));
    EXPECT_EQ(h1.texts[0].color, ui::kBlack);
    // Header and cells are aligned separately: "name" has its header centred through NameBiDiMode
    // and its cells to the right through BiDiMode.
    EXPECT_EQ(h1.texts[0].align, ui::CellAlign::Centre);
    EXPECT_EQ(f.g.View(0, 2).texts[0].text, "2");
    EXPECT_EQ(f.g.View(1, 2).texts[0].align, ui::CellAlign::Right);
    // A column without BiDiMode is drawn to the left.
    EXPECT_EQ(f.g.View(0, 2).texts[0].align, ui::CellAlign::Left);
    // The formulas the renderer places aligned text by.
    EXPECT_EQ(ui::AlignedTextLeft(ui::CellAlign::Left, 10, 110, 30, 2), 11);
    // Right alignment stops one pixel short of the edge: 110 - 30 - 1 = 79.
    EXPECT_EQ(ui::AlignedTextLeft(ui::CellAlign::Right, 10, 110, 30, 2), 79);
    // Half of the free space is 34.5 and is cut to 34, so the text begins at 10 + 34.
    EXPECT_EQ(ui::AlignedTextLeft(ui::CellAlign::Centre, 10, 110, 31, 2), 44);
    EXPECT_EQ(ui::AlignedTextLeft(ui::CellAlign::None, 10, 110, 31, 2), 12);
}

TEST(GridCells, EmptyTableKeepsOneClearedRow) {
    BoundTable t;
    testsupport::TempDir dir;
    TGFStringGrid g("g", WriteSgi(dir, "g", kThreeColumns));
    g.SetTable(&t.t);
    ASSERT_TRUE(t.Feed(SystemBlocks({}, {}), 0));
    EXPECT_EQ(g.RowCount(), 2);
    // The spare row yields no text items at all rather than blank ones, so code reading the first
    // item must check for emptiness on such a row.
    EXPECT_TRUE(g.View(1, 1).texts.empty());
}

TEST(GridInput, HeaderClickSortsBelowItDoesNot) {
    Grid3 f;
    // Columns 30 and 100 wide: x 60 is column 1 ("name").
    ASSERT_TRUE(f.g.MouseDown(60, 20));  // below the header
    EXPECT_FALSE(f.t.t.Sorted());
    // The same x inside the header sorts by the field behind the column, "name", and the header
    // marking moves from column 0 to column 1.
    ASSERT_TRUE(f.g.MouseDown(60, 5));
    EXPECT_TRUE(f.t.t.Sorted());
    EXPECT_EQ(f.t.t.Sort, "name");
    EXPECT_EQ(f.g.SortColumn(), 1);
    EXPECT_EQ(f.g.View(1, 0).background, ui::kGray);
}

TEST(GridInput, SelectingARowMovesTheTableOnlyWhileFollowing) {
    Grid3 f;
    ASSERT_TRUE(f.g.SelectCell(1, 2));
    EXPECT_EQ(f.t.t.GetRecordIndex(), 2);
    // With Follow off the selection itself still succeeds, but the table's cursor stays on record
    // 2.
    f.g.Follow = false;
    ASSERT_TRUE(f.g.SelectCell(1, 1));
    EXPECT_EQ(f.t.t.GetRecordIndex(), 2);
}

// ---- button groups ----

template <typename G>
struct Grouped {
    // The group is bound by pointer to this table, which is declared first so that it outlives the
    // group.
    BoundTable t;
    G g{"bg"};
    std::vector<bool> editingAtClick;
    Grouped() {
        g.SetTable(&t.t);
        // Records whether the table was already editing at the moment the click was raised, which
        // exposes the order of event and action.
        g.OnClick = [this] { editingAtClick.push_back(t.t.Editing); };
        EXPECT_TRUE(t.Feed());
    }
};

// One pass through both kinds of editing, run on the plain and the advanced group alike: add and
// save, then change and cancel. The same two buttons serve all four steps.
template <typename G>
void ExpectCycle() {
    Grouped<G> f;
    EXPECT_EQ(f.g.New.Caption(), W("Новый"));
    EXPECT_EQ(f.g.EditButton.Caption(), W("Редактирование"));
    EXPECT_EQ(f.g.DeleteButton.Caption(), W("Удаление"));
    ASSERT_TRUE(f.g.New.Click());
    EXPECT_TRUE(f.t.t.Editing);
    EXPECT_FALSE(f.t.t.EditExisting);
    EXPECT_EQ(f.g.New.Caption(), W("Сохранить"));
    EXPECT_EQ(f.g.EditButton.Caption(), W("Отменить"));
    EXPECT_FALSE(f.g.DeleteButton.Enabled());
    ASSERT_TRUE(f.g.New.Click());  // "Сохранить": posts
    ASSERT_EQ(f.t.sent.size(), 1u);
    EXPECT_EQ(f.t.sent[0].code, kCmdTableAppend);
    // After the save the button starts a change again instead of cancelling. EditExisting proves
    // it, as it was false during the addition.
    ASSERT_TRUE(f.g.EditButton.Click());
    EXPECT_TRUE(f.t.t.EditExisting);
    ASSERT_TRUE(f.g.EditButton.Click());  // "Отменить"
    EXPECT_FALSE(f.t.t.Editing);
    EXPECT_EQ(f.g.New.Caption(), W("Новый"));
    EXPECT_TRUE(f.g.EditButton.Enabled());
    EXPECT_TRUE(f.g.DeleteButton.Enabled());
}

TEST(ButtonGroups, EditingCycle) {
    ExpectCycle<TGFButtonGroup>();
    ExpectCycle<TGFAdvButtonGroup>();
}

// The two groups differ in when they call the handler. The plain one has already opened the edit,
// so the handler sees true; the advanced one calls first and the handler sees false. A handler
// that relies on the table's state cannot be moved between them unchanged.
TEST(ButtonGroups, TheEditButtonRaisesTheClickAfterOrBeforeItsAction) {
    Grouped<TGFButtonGroup> plain;
    plain.g.EditClick();
    EXPECT_EQ(plain.editingAtClick, std::vector<bool>{true});   // after Edit
    Grouped<TGFAdvButtonGroup> adv;
    adv.g.EditClick();
    EXPECT_EQ(adv.editingAtClick, std::vector<bool>{false});    // before Edit
}

// No table is bound here, so these sizes and colours come from construction alone.
TEST(ButtonGroups, GeometryAndColours) {
    TGFButtonGroup plain("p");
    TGFAdvButtonGroup adv("a");
    EXPECT_EQ(plain.Width(), 267);
    EXPECT_EQ(adv.Width(), 289);
    EXPECT_EQ(plain.EditButton.Left(), 86);
    EXPECT_EQ(adv.DeleteButton.Width(), 100);
    EXPECT_EQ(plain.New.TextColor(), ui::Rgb(0, 0, 255));
    EXPECT_EQ(adv.New.TextColor(), ui::kGreen);
    EXPECT_TRUE(adv.New.Bold());
    // The plain group leaves the glow colours unset, while the advanced one fills them in.
    EXPECT_FALSE(plain.New.GlowColors().Set());
    EXPECT_EQ(adv.DeleteButton.GlowColors().from, 15653832u);
    EXPECT_EQ(adv.New.HotColors().mirrorTo, 10807807u);
}

TEST(ButtonGroups, CancelOnAnEmptiedTableLeavesOnlyNewEnabled) {
    Grouped<TGFButtonGroup> f;
    f.g.EditClick();
    {
        std::lock_guard g(f.t.lock);  // both records go while the edit is open
        // Removing the records does not shrink the count by itself; the index must be rebuilt, and
        // the open edit holds that back.
        f.t.t.DeleteRecord(10);
        f.t.t.DeleteRecord(11);
        f.t.t.RebuildIndex();
    }
    EXPECT_EQ(f.t.t.Count(), 2);  // the open edit holds the rebuild
    // This lets the rebuild run although the edit is still open, leaving the table editing with no
    // record under it.
    f.t.t.RefreshAllowed = true;
    f.t.t.RebuildIndex();
    ASSERT_EQ(f.t.t.Count(), 0);
    // The edit is still open, so this click cancels. Afterwards there is no record to change or
    // delete, and only New makes sense.
    f.g.EditClick();
    EXPECT_TRUE(f.g.New.Enabled());
    EXPECT_FALSE(f.g.EditButton.Enabled());
    EXPECT_FALSE(f.g.DeleteButton.Enabled());
}

TEST(ButtonGroups, DeleteAsksAndSendsOnlyOnYes) {
    // Each answer gets a fresh table and hook, so messages from one pass cannot be counted in the
    // other.
    for (int answer : {ui::kMrNo, ui::kMrYes}) {
        Grouped<TGFAdvButtonGroup> f;
        std::vector<ui::MessageRequest> asked;
        ui::ScopedMessageBoxHook hook([&](const ui::MessageRequest& r) {
            asked.push_back(r);
            return answer;
        });
        ASSERT_TRUE(f.g.DeleteButton.Click());
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text, W("Вы действительно хотите удалить запись?"));
        EXPECT_EQ(asked[0].buttons, ui::MsgButtons::YesNo);
        if (answer == ui::kMrNo) {
            EXPECT_TRUE(f.t.sent.empty());
        } else {
            ASSERT_EQ(f.t.sent.size(), 1u);
            EXPECT_EQ(f.t.sent[0].code, kCmdTableDelete);
            // The message names the record by its n_abs number, 10 for the one under the cursor,
            // and not by its position in the table.
            EXPECT_EQ(f.t.sent[0].payload, Name9("obj") + I32(10));
        }
    }
}

}  // namespace
