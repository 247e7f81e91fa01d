// The bound field controls on a table fed from a whole-table message:
// what they show, what they write back while the table edits, and the
// mended check box bounds.

#include <gtest/gtest.h>

#include "tables/client/gf_check_box.h"
#include "tables/client/gf_combo_box.h"
#include "tables/client/gf_date_time_picker.h"
#include "tables/client/gf_edit.h"
#include "tables/text_convert.h"
#include "tests/tables/client/bound_fixture.h"

namespace {

using namespace bound_test;
using namespace tables;

// One typed text and its result: the text shown, the code left pending, and the selection. The
// selection covers the part that completion added, so "be" completed to "Beta" selects 2
// characters from position 2.
struct CompletionCase {
    const char* typed;
    const char* shown;
    uint16_t code;
    int selStart, selLength;
};

TEST(BoundEdit, WordsprTypingCompletesToTheFirstEntryInListOrder) {
    const CompletionCase cases[] = {
        {"be", "Beta", 300, 2, 2},      // list order: "Beta" before "betamax"
        {"BE", "Beta", 300, 2, 2},      // any letter case
        {"betam", "betamax", 7, 5, 2},
        {"ALPHA", "alpha", 5, 5, 0},    // equal ignoring case
        {"zz", "zz", 0, 2, 0},          // no entry begins so: the text stays, code 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh table for each case keeps a pending value from passing into the next one.
        BoundTable t;
        TGFEdit e("e");
        e.TableField = "ws";
        e.SetTable(&t.t);
        ASSERT_TRUE(t.Feed());
        EXPECT_EQ(e.Text(), "Beta");
        EXPECT_TRUE(e.ReadOnly());
        EXPECT_FALSE(e.Type("b"));  // browsing: closed for input
        t.t.Edit();
        ASSERT_TRUE(e.Type(c.typed));
        EXPECT_EQ(e.Text(), c.shown);
        EXPECT_EQ(e.SelStart(), c.selStart);
        EXPECT_EQ(e.SelLength(), c.selLength);
        // The code is pending along with the text. For "zz" it is 0 while the edit type is still
        // set, so the field counts as changed even though no entry matched.
        EXPECT_EQ(t.Field("ws").Edit.EditWord, c.code);
        EXPECT_EQ(t.Field("ws").Edit.EditType, tc::WordSpr);
    }
}

// A format is applied only if it holds exactly one directive that suits a number; otherwise the
// field's plain text is shown. Outer blanks are trimmed after formatting, so "%8.2f" gives "3.14",
// while the blanks in "3.142   |" stay because the bar follows them. With "e" the precision counts
// all digits, not just decimals: "%.3e" gives 3.14.
TEST(BoundEdit, FloatFieldShownThroughItsFormat) {
    const struct {
        const char* format;
        const char* shown;
    } cases[] = {
        {"%8.2f", "3.14"},       // width 8: the leading blanks trimmed
        {"  ", "3.14159"},       // blank format: the field's text
        {"%-8.3f|", "3.142   |"},
        {"%.3e", "3.14E+000"},
        {"%.6g", "3.14159"},
        {"v=%.1n", "v=3.1"},
        {"%8.2q", "3.14159"},    // a directive not known: plain text
        {"%s%n", "3.14159"},
        {"%f %f", "3.14159"},    // more than one directive
        {"%%", "3.14159"},       // no directive at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        BoundTable t;
        TGFEdit e("e");
        e.TableField = "fl";
        // The format has to be in place before the feed, since the text is compared right after
        // the first load.
        e.FormatStr = c.format;
        e.SetTable(&t.t);
        ASSERT_TRUE(t.Feed());
        EXPECT_EQ(e.Text(), c.shown);
    }
}

TEST(FormatFloat, KindsAndThousands) {
    std::string out;
    // "n" groups thousands and uses two decimals when no precision is given.
    ASSERT_TRUE(FormatFloat("%n", 1234567.5, out));
    EXPECT_EQ(out, "1,234,567.50");
    // The padding is kept here: -42 takes three characters and seven blanks fill the width of 10.
    // The trimming seen in the edit is the control's own step.
    ASSERT_TRUE(FormatFloat("%10.0f", -42, out));
    EXPECT_EQ(out, "       -42");
    // A refusal is reported by returning false, which lets a caller fall back to plain text.
    EXPECT_FALSE(FormatFloat("%999999999999f", 1, out));  // no width beyond what a cell holds
    EXPECT_FALSE(FormatFloat("%", 1, out));
}

TEST(BoundEdit, AppendClearsAnEditableEditAndWritesTheEmptyText) {
    BoundTable t;
    TGFEdit e("e");
    e.TableField = "name";
    e.SetTable(&t.t);
    ASSERT_TRUE(t.Feed());
    EXPECT_EQ(e.Text(), "abc");
    t.t.Edit();              // the edit becomes editable, still showing "abc"
    // Append replaces the change begun by Edit, so the later Post sends an append message.
    t.t.Append();            // editable already: the cleared text is written
    EXPECT_EQ(e.Text(), "");
    EXPECT_EQ(t.Field("name").Edit.EditType, tc::String);
    t.t.Post();
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.sent[0].code, kCmdTableAppend);
    // Only pending fields are sent, so "name" is the sole one here. Its empty text still fills the
    // whole 21 bytes.
    EXPECT_EQ(t.sent[0].payload, Name9("obj") + Name16("name") + Fixed("", 21));
}

TEST(BoundEdit, CursorMoveShowsTheNewRecord) {
    BoundTable t;
    TGFEdit e("e");
    e.TableField = "name";
    e.SetTable(&t.t);
    ASSERT_TRUE(t.Feed());
    t.t.SetRecordIndex(2);
    EXPECT_EQ(e.Text(), "x@y.ru");
    EXPECT_TRUE(e.ReadOnly());
    // A field name the table lacks empties the edit on refresh; the previous record's text must
    // not stay on show.
    e.TableField = "nothing";
    e.RefreshData();
    EXPECT_EQ(e.Text(), "");
}

struct CheckCase {
    const char* name;
    bool adv;
    const char* field;
    // Bits count from 1 and bytes from 0. Byte 0x05 therefore has bits 1 and 3 set.
    int32_t bit, byte;
    bool shown;          // state after the first refresh
    bool writes;         // the click made the field pending
    std::string written; // the pending value: byte or array bytes
};

TEST(BoundCheckBox, StatesAndWritesByFieldType) {
    // A click flips one bit and keeps the others: from 0x05, bit 3 gives 0x01, bit 1 gives 0x04
    // and bit 2 gives 0x07. Bit 9 of a byte field changes no bit, yet the field becomes pending
    // with its old 0x05. In array fields a byte outside 0 to 3 writes nothing, nor does bit 0 of
    // an arraybyte. A valid click makes the whole array pending, not just the byte it touched.
    const CheckCase cases[] = {
        {"byte bit 3 of 0x05", false, "by", 3, 0, true, true, std::string(1, '\x01')},
        {"byte bit 1 of 0x05", true, "by", 1, 0, true, true, std::string(1, '\x04')},
        {"byte bit 2 of 0x05", false, "by", 2, 0, false, true, std::string(1, '\x07')},
        {"byte bit 9", false, "by", 9, 0, false, true, std::string(1, '\x05')},
        {"boolean", false, "bo", 0, 0, true, true, std::string(1, '\x00')},
        {"arraybyte byte 0 bit 3", false, "ab", 3, 0, true, true, std::string("\x01\0\0\0", 4)},
        {"arraybyte bit 0", false, "ab", 0, 0, false, false, {}},
        {"arraybyte byte 4", true, "ab", 1, 4, false, false, {}},
        {"arraybyte byte -1", false, "ab", 1, -1, false, false, {}},
        {"arrayboolean byte 1", true, "abo", 0, 1, true, true, std::string(4, '\0')},
        {"arrayboolean byte 0", false, "abo", 0, 0, false, true, std::string("\x01\x01\0\0", 4)},
        {"arrayboolean size 4 byte 4", true, "abo", 0, 4, false, false, {}},
        {"arrayboolean byte -2", true, "abo", 0, -2, false, false, {}},
        {"string field", false, "name", 1, 0, false, false, {}},
        {"no such field", true, "none", 1, 0, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundTable t;
        TGFCheckBox plain("c");
        TGFAdvCheckBox adv("a");
        TGFCheckBox& box = c.adv ? static_cast<TGFCheckBox&>(adv) : plain;
        box.TableField = c.field;
        box.NumberBit = c.bit;
        box.NumberByte = c.byte;
        box.SetTable(&t.t);
        ASSERT_TRUE(t.Feed());
        EXPECT_EQ(box.Checked(), c.shown);
        EXPECT_FALSE(box.Click());  // browsing: closed
        t.t.Edit();
        // The click succeeds in every case, even where the field cannot take a value; whether
        // anything was written shows only in the field's edit type.
        ASSERT_TRUE(box.Click());
        // Where the named field does not exist, n_abs stands in, so the check still proves that
        // the click left that field alone.
        FieldGFB& f = t.t.FieldByName(c.field) ? t.Field(c.field) : t.Field("n_abs");
        EXPECT_EQ(f.Edit.EditType != 0, c.writes);
        if (!c.writes) continue;
        if (f.FieldType == tc::Byte) EXPECT_EQ(std::string(1, static_cast<char>(f.Edit.EditByte)), c.written);
        else if (f.FieldType == tc::Boolean) EXPECT_EQ(f.Edit.EditBool, c.written[0] != 0);
        else EXPECT_EQ(f.Edit.EditBytes, c.written);
    }
}

// The table of cases cannot show this: its boxes start unchecked, so "left alone" and "cleared"
// look the same there. Here the box is first checked through byte 1, then pointed at byte -1 and
// refreshed.
TEST(BoundCheckBox, NegativeByteLeavesTheShownStateAlone) {
    BoundTable t;
    TGFCheckBox box("c");
    box.TableField = "abo";
    box.NumberByte = 1;
    box.SetTable(&t.t);
    ASSERT_TRUE(t.Feed());
    ASSERT_TRUE(box.Checked());
    box.NumberByte = -1;
    box.RefreshData();
    EXPECT_TRUE(box.Checked());
}

TEST(BoundComboBox, ItemsCarryCodesAndTheRecordsEntryIsSelected) {
    BoundTable t;
    TGFComboBox plain("c");
    TGFAdvComboBox adv("a");
    plain.TableField = adv.TableField = "ws";
    plain.SetTable(&t.t);
    adv.SetTable(&t.t);
    ASSERT_TRUE(t.Feed());
    EXPECT_EQ(plain.Items(), (std::vector<std::string>{"Beta", "alpha", "betamax"}));  // list order
    EXPECT_EQ(adv.Items(), (std::vector<std::string>{"alpha", "Beta", "betamax"}));    // by text
    // The code belongs to the item, not to its place: "alpha" keeps 5 although sorting moved it
    // from second to first.
    EXPECT_EQ(adv.ItemCode(0), 5);
    EXPECT_EQ(plain.Text(), "Beta");
    EXPECT_EQ(adv.Text(), "Beta");
    EXPECT_FALSE(plain.Enabled());
    EXPECT_FALSE(plain.Select(1));

    t.t.Edit();
    // The plain box is in list order, so index 2 is "betamax". Selecting it leaves both the code 7
    // and the text pending.
    ASSERT_TRUE(plain.Select(2));
    EXPECT_EQ(t.Field("ws").Edit.EditWord, 7);
    EXPECT_EQ(t.Field("ws").Edit.EditStr, "betamax");
}

TEST(BoundComboBox, AdvSecondRefreshOnTheSameRecordChangesNothing) {
    BoundTable t;
    TGFAdvComboBox adv("a");
    adv.TableField = "bs";
    adv.SetTable(&t.t);
    ASSERT_TRUE(t.Feed());
    ASSERT_EQ(adv.Text(), "seven");
    const int index = adv.ItemIndex();
    int changes = 0;
    // The handler is attached after the first load, so it counts only what the repeated refresh
    // raises.
    adv.OnChanged = [&] { ++changes; };
    adv.RefreshData();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(adv.ItemIndex(), index);
    EXPECT_EQ(adv.LastIndex(), index);

    // Record 2 holds code 0, no entry: no item, the text cleared.
    adv.SetText("");
    // "bs" of record 2 is 0, and the list has only 7 and 9.
    t.t.SetRecordIndex(2);
    EXPECT_EQ(adv.ItemIndex(), -1);
    EXPECT_EQ(adv.Text(), "");
}

TEST(BoundDatePicker, WritesTheKindsPartOfADatetimeFieldOnly) {
    // In a datetime value the whole part is the day and the fraction the time of day. Picking 3.75
    // over 45000.25 as a time keeps day 45000 and gives 45000.75; as a date it keeps the time .25
    // and gives 3.25. The plain picker treats DateTime like a date, whereas the advanced one takes
    // the whole 3.75.
    const struct {
        bool adv;
        const char* field;
        platform::ui::DateKind kind;
        bool writes;
        double expected;
    } cases[] = {
        {false, "dt", platform::ui::DateKind::Time, true, 45000.75},      // time part of 3.75
        {false, "dt", platform::ui::DateKind::Date, true, 3.25},          // date part 3, time kept
        {false, "dt", platform::ui::DateKind::DateTime, true, 3.25},      // plain: not a time: date
        {true, "dt", platform::ui::DateKind::DateTime, true, 3.75},
        {true, "dt", platform::ui::DateKind::Time, true, 45000.75},
        {true, "fl", platform::ui::DateKind::DateTime, false, 0},
        {false, "name", platform::ui::DateKind::Date, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        BoundTable t;
        TGFDateTimePicker plain("p");
        TGFAdvDateTimePicker adv("a");
        TGFDateTimePicker& p = c.adv ? adv : plain;
        p.TableField = c.field;
        p.SetDateKind(c.kind);
        p.SetTable(&t.t);
        ASSERT_TRUE(t.Feed());
        // The picker starts enabled: the first cursor move only closes it.
        t.t.SetRecordIndex(1);
        // Only the datetime field has a date to show; the other cases test just that the pick is
        // not written.
        if (std::string(c.field) == "dt") {
            EXPECT_DOUBLE_EQ(p.Date(), 45000.25);
        }
        EXPECT_FALSE(p.Enabled());
        t.t.Edit();
        // The pick is accepted by the control for any field type. For "fl" and "name" it simply
        // leaves nothing pending, although a float could hold the number.
        ASSERT_TRUE(p.Pick(3.75));
        FieldGFB& f = t.Field(c.field);
        EXPECT_EQ(f.Edit.EditType != 0, c.writes);
        if (c.writes) {
            EXPECT_DOUBLE_EQ(f.Edit.EditDate, c.expected);
        }
    }
}

}  // namespace
