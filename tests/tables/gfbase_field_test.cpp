// Field values: every type's round trip through the column files, the
// setters' conversions and clamping, the getters' forms.

#include <cmath>
#include <functional>

#include "gfbase_fixture.h"
#include "platform/cp1251.h"
#include "tables/type_codes.h"

using namespace gfbase_test;
using tables::FieldGFB;
using tables::TGFBaseS;

namespace {

// Field lines in the description's form: name, type and, where the type needs it, sizes.
// "Arraybyte 3" is three bytes, while "Arraystring 3 5" is three strings of up to 5 characters.
const std::vector<std::string> kAllTypes = {
    "i Integer",       "s String 20",   "b Byte",         "bo Boolean",    "w Word",
    "f Float",         "d Double",      "c Cardinal",     "dt Datetime",   "m Memo",
    "ab Arraybyte 3",  "fi File",       "i64 Int64",      "de Desc",       "ws Wordspr 30",
    "bs Bytespr 10",   "ch Char",       "ai Autoinc",     "ai64 Autoinc64", "co Color",
    "abo Arrayboolean 2", "as Arraystring 3 5", "vs VarString", "dts DatetimeS"};

// One record of a one-field table, written through `set` and posted.
struct OneField {
    // Must stay declared before the table: members are built in this order, and the table's
    // initializer uses the directory. The table is also destroyed first, while the directory
    // object still exists.
    DataDir dir;
    OpenTable t;
    FieldGFB* f;
    // The comma expression writes the description before the table is opened, then passes the
    // directory on as the first argument.
    explicit OneField(const std::string& line, int records = 1) : dir(), t((WriteDescription(dir, "one", {line}), dir), "one") {
        for (int i = 0; i < records; ++i) AppendInt(*t, nullptr, 0);
        // The system fields take numbers 1 to 6, so 7 is the one field the test declares.
        f = t->FieldByNumber(7);
    }
    // Edits record 1 with `set`, posts, and leaves the cursor on it.
    void Post(const std::function<void(FieldGFB&)>& set) {
        // Returns void because the ASSERT macros need that. Record 1 must exist, which the
        // constructor ensures with its default of one record.
        t->SetRecordIndex(1);
        t->Edit();
        set(*t->FieldByNumber(7));
        ASSERT_GE(t->Post(), 1);
        t->FieldByNumber(7);
    }
};

}  // namespace

// The first table is closed before the second opens, so the checks read what reached the files.
// Several values are picked to fail on a narrower type: 60000 exceeds a signed 16-bit number,
// 4000000000 a signed 32-bit one, and 1 << 40 needs more than 32 bits.
TEST(GFBaseField, EveryTypeRoundTripsThroughTheFiles) {
    DataDir dir;
    WriteDescription(dir, "all", kAllTypes);
    const double when = platform::EncodeDate(2024, 5, 6) + platform::EncodeTime(7, 8, 9, 0);
    {
        OpenTable t(dir, "all");
        ASSERT_TRUE(t->Opened);
        t->Append();
        t->FieldByName("i")->SetInteger(-123456);
        t->FieldByName("s")->SetString(platform::W("Улица Ленина"));
        t->FieldByName("b")->SetInteger(200);
        t->FieldByName("bo")->SetBoolean(true);
        t->FieldByName("w")->SetInteger(60000);
        t->FieldByName("f")->SetFloat(1.5);
        t->FieldByName("d")->SetFloat(0.1);
        t->FieldByName("c")->SetCardinal(4000000000u);
        t->FieldByName("dt")->SetDateTime(when);
        t->FieldByName("m")->SetInteger(11);
        t->FieldByName("ab")->SetArrayByte(std::string("\x01\x02\x03", 3));
        t->FieldByName("fi")->SetInteger(12);
        t->FieldByName("i64")->SetInt64(-5000000000LL);
        t->FieldByName("de")->SetInteger(14);
        t->FieldByName("ws")->SetString(platform::W("Альфа"));
        t->FieldByName("bs")->SetString("beta");
        t->FieldByName("ch")->SetString("Q");
        t->FieldByName("ai")->SetInteger(19);
        t->FieldByName("ai64")->SetInt64(1LL << 40);
        t->FieldByName("co")->SetInteger(0xABC);
        t->FieldByName("abo")->SetBytes(std::string("\x01\x00", 2));
        t->FieldByName("as")->SetArrayString({"a", "bb", "toolongtext"});
        t->FieldByName("vs")->SetString("heap text");
        t->FieldByName("dts")->SetDateTime(when);
        ASSERT_EQ(t->Post(), 1);
    }
    OpenTable t(dir, "all");
    ASSERT_TRUE(t->Opened);
    ASSERT_EQ(t->TotalCount, 1);
    auto g = [&](const char* n) { return t->FieldByName(n); };
    EXPECT_EQ(g("i")->GetInteger(), -123456);
    EXPECT_EQ(g("s")->GetString(), platform::W("Улица Ленина"));
    EXPECT_EQ(g("b")->GetInteger(), 200);
    EXPECT_TRUE(g("bo")->GetBoolean());
    EXPECT_EQ(g("w")->GetInteger(), 60000);
    EXPECT_EQ(g("f")->GetFloat(), 1.5f);
    // 0.1 is not exact in binary, so a detour through float would change it and fail this exact
    // comparison.
    EXPECT_EQ(g("d")->Columns.DoubleValues[0], 0.1);  // full precision
    EXPECT_EQ(g("c")->GetInt64(), 4000000000LL);
    EXPECT_DOUBLE_EQ(g("dt")->GetDateTime(), when);
    EXPECT_EQ(g("m")->Columns.IntValues[0], 11);
    EXPECT_EQ(g("ab")->GetString(), "1 2 3 ");
    EXPECT_EQ(g("fi")->Columns.IntValues[0], 12);
    EXPECT_EQ(g("i64")->GetInt64(), -5000000000LL);
    EXPECT_EQ(g("de")->Columns.IntValues[0], 14);
    EXPECT_EQ(g("ws")->GetString(), platform::W("Альфа"));
    EXPECT_EQ(g("ws")->GetInteger(), 1);
    EXPECT_EQ(g("bs")->GetString(), "beta");
    EXPECT_EQ(g("ch")->Columns.CharValues[0], 'Q');
    EXPECT_EQ(g("ai")->Columns.IntValues[0], 19);
    EXPECT_EQ(g("ai64")->Columns.Int64Values[0], 1LL << 40);
    // A color reads as hexadecimal padded to at least four digits, so 0xABC becomes "0ABC".
    EXPECT_EQ(g("co")->GetString(), "0ABC");
    EXPECT_EQ(g("abo")->GetString(), "TF");
    // The third string had 11 characters and is cut to the 5 that each element allows.
    EXPECT_EQ(g("as")->GetString(), "\"a\" \"bb\" \"toolo\" ");
    EXPECT_EQ(g("vs")->GetString(), "heap text");
    EXPECT_DOUBLE_EQ(g("dts")->GetDateTime(), when);

    // Each column file holds one element of the field's width.
    const std::pair<const char*, int64_t> widths[] = {
        {"i", 4}, {"s", 21}, {"b", 1},  {"bo", 1}, {"w", 2},   {"f", 4},   {"d", 8},  {"c", 4},
        {"dt", 8}, {"m", 4}, {"ab", 3}, {"fi", 4}, {"i64", 8}, {"de", 4},  {"ws", 2}, {"bs", 1},
        {"ch", 1}, {"ai", 4}, {"ai64", 8}, {"co", 4}, {"abo", 2}, {"as", 18}, {"vs", 4}, {"dts", 4}};
    for (const auto& [name, w] : widths)
        EXPECT_EQ(platform::FileSize(dir.File(std::string("all/") + name + ".ffb")), w) << name;
    // One list entry: code 1 in two bytes, length 5, then the text padded from 5 to 30 bytes.
    EXPECT_EQ(ReadFile(dir.File("all/ws.ffs")), std::string("\x01\x00", 2) + "\x05" + platform::W("Альфа") + std::string(25, '\0'));
    EXPECT_EQ(ReadFile(dir.File("all/vs.ffv")), std::string("\0\x09heap text", 11));
}

TEST(GFBaseField, IntegerSettersClampByType) {
    struct Case {
        const char* line;
        std::function<void(FieldGFB&)> set;
        int64_t stored;
    };
    const Case cases[] = {
        {"x Byte", [](FieldGFB& f) { f.SetInteger(-1); }, 255},
        {"x Byte", [](FieldGFB& f) { f.SetInteger(256); }, 255},
        {"x Word", [](FieldGFB& f) { f.SetInteger(-1); }, 65535},
        {"x Cardinal", [](FieldGFB& f) { f.SetInteger(-1); }, 0},
        {"x DatetimeS", [](FieldGFB& f) { f.SetInteger(-1); }, 0},
        {"x Byte", [](FieldGFB& f) { f.SetInt64(-1); }, 0},
        {"x Byte", [](FieldGFB& f) { f.SetInt64(300); }, 255},
        {"x Word", [](FieldGFB& f) { f.SetInt64(70000); }, 65535},
        {"x Integer", [](FieldGFB& f) { f.SetInt64(0x100000005LL); }, 5},
        {"x Boolean", [](FieldGFB& f) { f.SetInteger(3); }, 0},
        {"x Boolean", [](FieldGFB& f) { f.SetInteger(1); }, 1},
        {"x Byte", [](FieldGFB& f) { f.SetFloat(258.9); }, 2},
        {"x Integer", [](FieldGFB& f) { f.SetFloat(-7.9); }, -7},
        {"x Integer", [](FieldGFB& f) { f.SetString("12x"); }, 0},
        {"x Word", [](FieldGFB& f) { f.SetString("65537"); }, 1},
        {"x Integer", [](FieldGFB& f) { f.SetBoolean(true); }, 1},
    };
    for (const auto& c : cases) {
        OneField one(c.line);
        one.Post(c.set);
        const auto& cols = one.f->Columns;
        // Wide enough to hold each column type in the cases, unsigned 32-bit included, so the
        // comparison itself loses nothing.
        int64_t v = 0;
        switch (one.f->FieldType) {
        case tables::tc::Byte: v = cols.ByteValues[0]; break;
        case tables::tc::Word: v = cols.WordValues[0]; break;
        case tables::tc::Cardinal: case tables::tc::DateTimes: v = cols.CardValues[0]; break;
        case tables::tc::Boolean: v = cols.BoolValues[0]; break;
        default: v = cols.IntValues[0];
        }
        EXPECT_EQ(v, c.stored) << c.line;
    }
}

// Text that does not parse has a different effect by type: a double keeps its old value, a float
// becomes 0.
TEST(GFBaseField, StringSettersConvertByType) {
    {
        OneField one("x Boolean");
        // Only the capital letter means true; the lower-case "t" stores false.
        one.Post([](FieldGFB& f) { f.SetString("t"); });
        EXPECT_FALSE(one.f->GetBoolean());
        one.Post([](FieldGFB& f) { f.SetString("T"); });
        EXPECT_TRUE(one.f->GetBoolean());
    }
    {
        OneField one("x Double");
        // A comma is accepted as the decimal separator.
        one.Post([](FieldGFB& f) { f.SetString("2,5"); });
        EXPECT_EQ(one.f->Columns.DoubleValues[0], 2.5);
        one.Post([](FieldGFB& f) { f.SetString("abc"); });
        EXPECT_EQ(one.f->Columns.DoubleValues[0], 2.5);
        // This number parses but is not stored: the double keeps 2.5, just as it does for "abc".
        one.Post([](FieldGFB& f) { f.SetString("-9999.9999"); });
        EXPECT_EQ(one.f->Columns.DoubleValues[0], 2.5);
    }
    {
        OneField one("x Float");
        one.Post([](FieldGFB& f) { f.SetString("3.25"); });
        EXPECT_EQ(one.f->GetFloat(), 3.25f);
        one.Post([](FieldGFB& f) { f.SetString("abc"); });
        EXPECT_EQ(one.f->GetFloat(), 0.0f);
    }
    {
        OneField one("x Datetime");
        // A time without a date gives only the day fraction, here 12.5 / 24, with no whole days.
        one.Post([](FieldGFB& f) { f.SetString("12:30"); });
        EXPECT_DOUBLE_EQ(one.f->GetDateTime(), platform::EncodeTime(12, 30, 0, 0));
    }
    {
        // The record writer stores a char field through SetString.
        OneField one("x Char");
        one.Post([](FieldGFB& f) { f.SetString("Zed"); });
        EXPECT_EQ(one.f->Columns.CharValues[0], 'Z');
    }
}

TEST(GFBaseField, RecordWriterConversionsAreNotDropped) {
    // Memo, file, desc and autoinc through SetInteger; doubles through
    // SetFloat at full precision; autoinc64 through SetInt64; datetimes
    // through SetCardinal.
    const std::pair<const char*, int32_t> ints[] = {{"x Memo", 10}, {"x File", 12}, {"x Desc", 14}, {"x Autoinc", 19}};
    for (const auto& [line, v] : ints) {
        OneField one(line);
        // The init-capture is needed because a structured binding cannot be captured directly
        // before C++20.
        one.Post([v = v](FieldGFB& f) { f.SetInteger(v); });
        EXPECT_EQ(one.f->Columns.IntValues[0], v) << line;
    }
    OneField d("x Double");
    d.Post([](FieldGFB& f) { f.SetFloat(0.1); });
    EXPECT_EQ(d.f->Columns.DoubleValues[0], 0.1);
    OneField a("x Autoinc64");
    // 1 << 50 does not fit in 32 bits, so a setter that narrowed the value would lose it.
    a.Post([](FieldGFB& f) { f.SetInt64(1LL << 50); });
    EXPECT_EQ(a.f->Columns.Int64Values[0], 1LL << 50);
    OneField s("x DatetimeS");
    s.Post([](FieldGFB& f) { f.SetCardinal(86400); });
    EXPECT_EQ(s.f->Columns.CardValues[0], 86400u);
}

// An EditType of 0 means nothing is pending. A setter with no conversion for the type leaves it at
// 0, so the post that follows writes nothing to this field and the stored 77 stays.
TEST(GFBaseField, SetterWithoutConversionLeavesTheFieldUnpending) {
    OneField one("x Memo");
    one.Post([](FieldGFB& f) { f.SetInteger(77); });
    one.t->Edit();
    FieldGFB* f = one.t->FieldByNumber(7);
    f->SetBoolean(true);  // no conversion for memo
    EXPECT_EQ(f->Edit.EditType, 0);
    f->SetString("5");
    EXPECT_EQ(f->Edit.EditType, 0);
    one.t->Post();
    EXPECT_EQ(f->Columns.IntValues[0], 77);
}

TEST(GFBaseField, SettersOutsideAnEditChangeNothing) {
    OneField one("x Integer");
    one.Post([](FieldGFB& f) { f.SetInteger(4); });
    // The helper's post has closed the edit, so these two calls must neither mark a pending value
    // nor touch the stored 4.
    one.f->SetInteger(9);
    one.f->SetString("9");
    EXPECT_EQ(one.f->Edit.EditType, 0);
    EXPECT_EQ(one.f->GetInteger(), 4);
}

TEST(GFBaseField, CancelledEditReadsStoredValues) {
    OneField one("x Integer");
    one.Post([](FieldGFB& f) { f.SetInteger(4); });
    one.t->Edit();
    one.f->SetInteger(8);
    EXPECT_EQ(one.f->GetInteger(), 8);  // pending while editing
    // While an edit is open, GetInteger gives the pending value and GetOldInteger the stored one.
    // After the cancel GetInteger falls back to the stored 4.
    EXPECT_EQ(one.f->GetOldInteger(), 4);
    one.t->Cancel();
    EXPECT_EQ(one.f->GetInteger(), 4);
    EXPECT_EQ(one.f->Edit.EditType, 0);

    // The same check for a date, which is read by a different getter; the 0.5 adds half a day, so
    // the stored value has a time part as well.
    OneField dt("x Datetime");
    const double when = platform::EncodeDate(2020, 1, 2) + 0.5;
    dt.Post([&](FieldGFB& f) { f.SetDateTime(when); });
    dt.t->Edit();
    dt.f->SetDateTime(1.0);
    dt.t->Cancel();
    EXPECT_DOUBLE_EQ(dt.f->GetDateTime(), when);
}

// Lookup ignores case and takes a whole match before a match on the beginning. The longer text
// comes first in the list, so a search that stopped at the first matching beginning would wrongly
// pick code 5 for the shorter one.
TEST(GFBaseField, ReferenceTextLookupPrefersExactMatch) {
    // Code 5 "Кирпичный", then code 7 "Кирп", the beginning of it.
    DataDir dir;
    WriteDescription(dir, "ref", {"x Wordspr 20"});
    std::string ffs;
    for (auto [code, text] : {std::pair<uint16_t, std::string>{5, platform::W("Кирпичный")}, {7, platform::W("Кирп")}}) {
        ffs += Bytes<uint16_t>(code);
        ffs += static_cast<char>(text.size()) + text + std::string(20 - text.size(), '\0');
    }
    fs::create_directories(dir.Path() / "ref");
    WriteFile(dir.File("ref/x.ffs"), ffs);
    OpenTable t(dir, "ref");
    ASSERT_EQ(t->FieldByName("x")->RefCount(), 2u);
    t->Append();
    FieldGFB* f = t->FieldByName("x");
    f->SetString(platform::W("КИРП"));
    EXPECT_EQ(f->Edit.EditWord, 7);
    // The pending text is the list's own spelling, not the capitals that were passed in.
    EXPECT_EQ(f->Edit.EditStr, platform::W("Кирп"));
    f->SetString(platform::W("ки"));
    // Both entries begin with these letters and neither equals them, so the first in list order
    // wins.
    EXPECT_EQ(f->Edit.EditWord, 5);
    EXPECT_EQ(f->Edit.EditStr, platform::W("Кирпичный"));
    f->SetString(platform::W("Дерево"));
    // Without a match the code is 0 and the typed text is kept.
    EXPECT_EQ(f->Edit.EditWord, 0);
    EXPECT_EQ(f->Edit.EditStr, platform::W("Дерево"));
}

TEST(GFBaseField, GetStringForms) {
    OneField ab("x Arraybyte 3");
    ab.Post([](FieldGFB& f) { f.SetArrayByte(std::string("\x01\x02\x03", 3)); });
    EXPECT_EQ(ab.f->GetString(), "1 2 3 ");
    // The first argument is the byte index from 0, the second the bit number from 1 at the low
    // end. Byte 0 is 1, so only its bit 1 is set; byte 1 is 2, so its bit 2 is set. An index past
    // the array reads as false.
    EXPECT_TRUE(ab.f->GetBit(0, 1));
    EXPECT_FALSE(ab.f->GetBit(0, 2));
    EXPECT_TRUE(ab.f->GetBit(1, 2));
    EXPECT_FALSE(ab.f->GetBit(3, 1));

    OneField dts("x DatetimeS");
    dts.Post([](FieldGFB& f) { f.SetCardinal(86400); });
    // 86400 seconds is one day after the start of 2000. The time is midnight, and the text then
    // shows the date alone.
    EXPECT_EQ(dts.f->GetString(), "02.01.2000");
    EXPECT_EQ(dts.f->GetInteger(), 0);

    OneField i64("x Int64");
    i64.Post([](FieldGFB& f) { f.SetInt64(5); });
    // GetString has no form for this type and gives an empty text; the value itself is read with
    // GetInt64.
    EXPECT_EQ(i64.f->GetString(), "");

    OneField co("x Color");
    co.Post([](FieldGFB& f) { f.SetInteger(255); });
    // Likewise, a color has no integer form through this getter and reads as 0 even though 255 is
    // stored.
    EXPECT_EQ(co.f->GetInteger(), 0);
    EXPECT_EQ(co.f->GetString(), "00FF");

    OneField dbl("x Double");
    dbl.Post([](FieldGFB& f) { f.SetFloat(-3.5); });
    EXPECT_EQ(dbl.f->GetString(), "-3.5");
    // The fraction is dropped toward zero, so -3.5 gives -3 and not -4.
    EXPECT_EQ(dbl.f->GetInteger(), -3);

    OneField s("x String 5");
    s.Post([](FieldGFB& f) { f.SetString("notnum"); });
    // The getters disagree on text that is no number: GetFloat throws, so callers must be ready
    // for that, while GetInteger returns 0.
    EXPECT_THROW(s.f->GetFloat(), std::invalid_argument);
    EXPECT_EQ(s.f->GetInteger(), 0);
}

TEST(GFBaseField, RdtCardinalShowsAsCalendarTime) {
    DataDir dir;
    WriteDescription(dir, "t", {});
    OpenTable t(dir, "t");
    t.now = platform::EncodeDate(2000, 1, 2) + platform::EncodeTime(0, 0, 5, 0);
    AppendInt(*t, nullptr, 0);
    EXPECT_EQ(t->FieldByName("r_dt")->Columns.CardValues[0], 86405u);
    // A time other than midnight is added to the date, and its hour has no leading zero.
    EXPECT_EQ(t->FieldByName("r_dt")->GetString(), "02.01.2000 0:00:05");
}

// The 33-byte layout is fixed: number in 4 bytes, name in 16, type in 1, size in 4, array length
// in 4, then 4 zero bytes. The name is a length byte and up to 15 characters, padded with zeros.
TEST(GFBaseField, DescriptorRoundTrip) {
    tables::Stru_FieldDesc d;
    d.Number = 9;
    d.Name = "street";
    d.FieldType = 15;
    d.Size = 2;
    d.ArrayLength = 31;
    std::string b = d.ToBytes();
    ASSERT_EQ(b.size(), 33u);
    EXPECT_EQ(At<int32_t>(b, 0), 9);
    EXPECT_EQ(b.substr(4, 16), std::string("\x06street") + std::string(9, '\0'));
    EXPECT_EQ(b[20], 15);
    EXPECT_EQ(At<int32_t>(b, 21), 2);
    EXPECT_EQ(At<int32_t>(b, 25), 31);
    EXPECT_EQ(b.substr(29), std::string(4, '\0'));
    tables::Stru_FieldDesc back;
    ASSERT_TRUE(tables::Stru_FieldDesc::FromBytes(b, back));
    EXPECT_EQ(back.Name, "street");
    // A buffer even one byte short is refused.
    EXPECT_FALSE(tables::Stru_FieldDesc::FromBytes(b.substr(0, 32), back));
    // Offset 4 is the name's length byte. A value of 16 would run past the 15 characters into the
    // type byte, so the whole descriptor is refused.
    b[4] = 16;  // a name length above 15
    EXPECT_FALSE(tables::Stru_FieldDesc::FromBytes(b, back));
}
