// The reference-list editor: filled when its field's column arrives, its
// three states, the list edits it sends, and the mended empty-list cases.

#include <gtest/gtest.h>

#include "tables/client/gf_adv_edit_spr.h"
#include "tests/tables/client/bound_fixture.h"

namespace {

using namespace bound_test;
using namespace tables;
namespace ui = platform::ui;

// One editor bound to a fed table. The order of the steps matters: the field name is set before
// binding, and binding comes before the feed, so the arrival of the column reaches an editor that
// already knows its field. The table is declared before the editor and so outlives it on
// destruction, while the editor was given a pointer to it.
struct Editor {
    BoundTable t;
    TGFAdvEditSpr e{"spr"};
    explicit Editor(const char* field, std::vector<Block> blocks = BoundBlocks()) {
        e.FieldName = field;
        e.SetTable(&t.t);
        EXPECT_TRUE(t.Feed(blocks, 2));
    }
};

// The list edit message as the server expects it.
std::string ListEdit(uint8_t type, uint8_t width, uint8_t op, std::string code, const std::string& text,
                     const char* field) {
    // The width counts the length byte, so a field of width 21 carries at most 20 characters of
    // text.
    std::string text20 = text.substr(0, width - 1u);
    std::string out = Name9("obj") + Name16(field) + std::string{static_cast<char>(type), static_cast<char>(width),
                                                                   static_cast<char>(op)} + code;
    // The length goes out before the text is padded, because after the resize the size would no
    // longer tell how much is real. With width 21, "Bet" gives the byte 3, then "Bet" and 17
    // blanks.
    out.push_back(static_cast<char>(text20.size()));
    text20.resize(width - 1u, ' ');
    return out + text20;
}

// The list arrives as "Beta", "alpha", "betamax" and is shown sorted without regard to case. Grid
// cells are addressed by column, then row, with row 0 the header, so three entries make four rows
// and entry i stands in row i + 1. The middle column counts the records holding the entry's code.
TEST(EditSpr, FilledWhenItsColumnArrives) {
    Editor f("ws");
    EXPECT_EQ(f.e.TypeSpr, 2);
    EXPECT_EQ(f.e.SizeSpr(), 21);
    EXPECT_EQ(f.e.EditBox.MaxLength(), 20);
    EXPECT_EQ(f.e.FieldPosition, 4);
    ASSERT_EQ(f.e.Entries().size(), 3u);
    EXPECT_EQ(f.e.Entries()[0], (ListItem{"alpha", 5}));  // by text, any case
    EXPECT_EQ(f.e.Entries()[1], (ListItem{"Beta", 300}));
    EXPECT_EQ(f.e.Grid.RowCount(), 4);
    EXPECT_EQ(f.e.Grid.ColCount(), 3);
    EXPECT_EQ(f.e.Grid.ColWidth(0), 30);
    EXPECT_EQ(f.e.Grid.ColWidth(1), 40);
    EXPECT_TRUE(f.e.Grid.RowSelect());
    EXPECT_EQ(f.e.Grid.View(0, 0).Text(), W("№"));
    EXPECT_EQ(f.e.Grid.View(1, 0).Text(), W("Исп."));
    EXPECT_EQ(f.e.Grid.View(2, 0).Text(), W("Наименование"));
    // Row 2 "Beta": code 300, held by both records.
    EXPECT_EQ(f.e.Grid.View(0, 2).Text(), "2");
    EXPECT_EQ(f.e.Grid.View(1, 2).Text(), "2");
    EXPECT_EQ(f.e.Grid.View(2, 2).Text(), "Beta");
    EXPECT_EQ(f.e.Grid.View(1, 1).Text(), "0");

    Editor b("bs");
    EXPECT_EQ(b.e.TypeSpr, 1);
    // With no entries the grid still has two rows, the header and one blank row.
    Editor none("ws", BoundBlocks({}));
    EXPECT_EQ(none.e.Grid.RowCount(), 2);
    EXPECT_EQ(none.e.Grid.View(2, 1).background, ui::kWhite);
}

TEST(EditSpr, SelectingAnEntryShowsItAndAllowsDeletionOnlyWhenUnused) {
    Editor f("ws");
    std::vector<std::pair<int, int>> raised;
    f.e.OnSSCellMy = [&](TGFAdvEditSpr&, int c, int r) { raised.emplace_back(c, r); };
    ASSERT_TRUE(f.e.Grid.SelectCell(2, 2));  // "Beta", used twice
    EXPECT_EQ(f.e.EditBox.Text(), "Beta");
    // Both records hold code 300, so deletion is barred. In the next step code 7 is free: "bs"
    // holds a 7 too, but that field has its own list and does not count here.
    EXPECT_FALSE(f.e.DeleteButton.Enabled());
    ASSERT_TRUE(f.e.Grid.SelectCell(2, 3));  // "betamax", unused
    EXPECT_EQ(f.e.EditBox.Text(), "betamax");
    EXPECT_TRUE(f.e.DeleteButton.Enabled());
    EXPECT_EQ(raised, (std::vector<std::pair<int, int>>{{2, 2}, {2, 3}}));
}

// The two buttons change meaning with the state. While viewing, New starts an addition and
// EditButton a change; while editing, New saves and EditButton cancels. Grid and text box are
// opposites: the grid is enabled for viewing only, the box is writable for editing only.
TEST(EditSpr, ThreeStates) {
    Editor f("ws");
    ASSERT_TRUE(f.e.Grid.SelectCell(2, 3));
    // adding
    ASSERT_TRUE(f.e.New.Click());
    EXPECT_TRUE(f.e.Editing());
    EXPECT_FALSE(f.e.ChangingExisting());
    EXPECT_EQ(f.e.New.Caption(), W("Сохранить"));
    EXPECT_EQ(f.e.EditButton.Caption(), W("Отменить"));
    EXPECT_FALSE(f.e.DeleteButton.Enabled());
    EXPECT_FALSE(f.e.Grid.Enabled());
    EXPECT_FALSE(f.e.EditBox.ReadOnly());
    EXPECT_EQ(f.e.EditBox.Text(), "");
    // back to viewing: the selected entry shown again
    ASSERT_TRUE(f.e.EditButton.Click());
    EXPECT_FALSE(f.e.Editing());
    EXPECT_EQ(f.e.New.Caption(), W("Новый"));
    EXPECT_TRUE(f.e.Grid.Enabled());
    EXPECT_TRUE(f.e.EditBox.ReadOnly());
    EXPECT_EQ(f.e.EditBox.Text(), "betamax");
    EXPECT_TRUE(f.e.DeleteButton.Enabled());
    // changing
    ASSERT_TRUE(f.e.EditButton.Click());
    EXPECT_TRUE(f.e.Editing());
    EXPECT_TRUE(f.e.ChangingExisting());
    EXPECT_FALSE(f.e.Grid.Enabled());
    EXPECT_FALSE(f.e.EditBox.ReadOnly());
    // Neither the cancelled addition nor the change just opened was saved, so nothing has gone
    // out.
    EXPECT_TRUE(f.t.sent.empty());
}

TEST(EditSpr, MessagesOfAddAndChange) {
    const std::string long25 = "abcdefghijklmnopqrstuvwxy";
    {
        Editor f("ws");
        // This click only opens the addition. Each of the two later clicks on New saves, which is
        // why two messages are expected and not three.
        f.e.New.Click();
        f.e.EditBox.Type(long25);  // the box takes 20 of them
        f.e.EditBox.SetText(long25);  // and a longer text set from code is cut on the wire
        f.e.New.Click();
        f.e.New.Click();  // still adding: a second entry may follow
        ASSERT_EQ(f.t.sent.size(), 2u);
        EXPECT_EQ(f.t.sent[0].code, kCmdTableListEdit);
        EXPECT_EQ(f.t.sent[0].payload.size(), 51u);
        // The operation byte is 1 for adding, 2 for changing and 3 for deleting. A new entry has
        // no code yet, so its two code bytes are zero. The sizes add up as 9 + 16 for the names, 3
        // for type, width and operation, 2 for the code, 1 for the length and 20 for the text: 51,
        // with the length at offset 30.
        EXPECT_EQ(f.t.sent[0].payload, ListEdit(tc::WordSpr, 21, 1, std::string(2, '\0'), long25, "ws"));
        EXPECT_EQ(static_cast<uint8_t>(f.t.sent[0].payload[30]), 20);
    }
    {
        Editor f("ws");
        ASSERT_TRUE(f.e.Grid.SelectCell(2, 2));  // "Beta", code 300
        f.e.EditButton.Click();
        f.e.EditBox.Type("Bet");
        f.e.New.Click();
        ASSERT_EQ(f.t.sent.size(), 1u);
        // Code 300 is 0x012C and travels low byte first, as 2C 01.
        EXPECT_EQ(f.t.sent[0].payload, ListEdit(tc::WordSpr, 21, 2, "\x2C\x01", "Bet", "ws"));
    }
    {
        Editor f("bs");
        ASSERT_TRUE(f.e.Grid.SelectCell(2, 2));  // "seven" (after "nine"), code 7
        ASSERT_EQ(f.e.EditBox.Text(), "seven");
        f.e.EditButton.Click();
        f.e.EditBox.Type("sept");
        f.e.New.Click();
        ASSERT_EQ(f.t.sent.size(), 1u);
        // A bytespr code is also sent in two bytes, although the record keeps it in one. The
        // explicit length 2 is needed because a plain literal would end at the zero byte.
        EXPECT_EQ(f.t.sent[0].payload, ListEdit(tc::ByteSpr, 21, 2, std::string("\x07\x00", 2), "sept", "bs"));
    }
}

TEST(EditSpr, DeleteAsksThenSendsTheSelectedCode) {
    Editor f("ws");
    ASSERT_TRUE(f.e.Grid.SelectCell(2, 3));  // "betamax", code 7
    int asked = 0;
    // The hook answers in place of the dialog, so it has to be set before the click.
    ui::ScopedMessageBoxHook hook([&](const ui::MessageRequest& r) {
        ++asked;
        EXPECT_EQ(r.text, W("Вы действительно хотите удалить запись?"));
        return ui::kMrYes;
    });
    ASSERT_TRUE(f.e.DeleteButton.Click());
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(f.t.sent.size(), 1u);
    EXPECT_EQ(f.t.sent[0].payload.size(), 30u);
    // A deletion carries no text. After 25 bytes of names, type and width comes operation 3 at
    // offset 27, then code 7 low byte first, 30 bytes in all.
    EXPECT_EQ(f.t.sent[0].payload.substr(27), std::string("\x03\x07\x00", 3));
}

TEST(EditSpr, EmptyListStartsNoChangeAndSendsNoEntry) {
    Editor f("ws", BoundBlocks({}));
    int asked = 0;
    ui::ScopedMessageBoxHook hook([&](const ui::MessageRequest&) {
        ++asked;
        return ui::kMrYes;
    });
    // Calling the handlers directly leaves the buttons' enabled state out of the test: the
    // handlers themselves must notice that there is no entry.
    f.e.EditClick();  // "Редактирование" with no entry: nothing starts
    EXPECT_FALSE(f.e.Editing());
    f.e.DeleteClick();
    // The deletion stops before the question is put, not merely after it.
    EXPECT_EQ(asked, 0);
    // Adding, then cancelling with the list still empty.
    f.e.New.Click();
    f.e.EditBox.Type("new");
    // Cancelling normally shows the selected entry again. Here there is none to show, so the typed
    // text is dropped and both buttons that need an entry are disabled.
    f.e.EditButton.Click();
    EXPECT_FALSE(f.e.EditButton.Enabled());
    EXPECT_FALSE(f.e.DeleteButton.Enabled());
    EXPECT_EQ(f.e.EditBox.Text(), "");
    EXPECT_TRUE(f.t.sent.empty());
}

// The change was opened on code 7, and the second feed takes that code out of the list. Saving
// must then send nothing, since a message would name an entry that no longer exists.
TEST(EditSpr, ChangeWhoseEntryWentSendsNothing) {
    Editor f("ws");
    ASSERT_TRUE(f.e.Grid.SelectCell(2, 3));
    f.e.EditButton.Click();
    // The list arrives again without entries while the change is open.
    ASSERT_TRUE(f.t.Feed(BoundBlocks({}), 2));
    f.e.New.Click();
    EXPECT_TRUE(f.t.sent.empty());
}

}  // namespace
