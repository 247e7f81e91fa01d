// Column and whole-base blocks: golden bytes of a column of each layout,
// blank columns, a base without records, the template trailer and the head
// of a base file image.

#include "gfbase_fixture.h"
#include "tables/record_image.h"
#include "tables/table_image.h"

using namespace gfbase_test;
using tables::ColumnValues;

namespace {

// Builds a length-prefixed text field. The width counts the length byte, so Text("abc", 9) is a 3,
// the three characters and five zeros. A text longer than width - 1 would be cut by resize while
// its length byte still gave the full size.
std::string Text(const std::string& s, size_t width) {
    std::string out(1, static_cast<char>(s.size()));
    out += s;
    out.resize(width, '\0');
    return out;
}

// Expected descriptor, 33 bytes in all: number 4, name 16, type 1, size 4, array length 4 and four
// zeros. The name's 16 bytes include its length byte, leaving room for 15 characters.
std::string Desc(int32_t number, const std::string& name, uint8_t type, int32_t size, int32_t arrayLength) {
    return Bytes<int32_t>(number) + Text(name, 16) + std::string(1, static_cast<char>(type)) + Bytes<int32_t>(size) +
           Bytes<int32_t>(arrayLength) + std::string(4, '\0');
}

// Renders one column through AppendColumnImage and returns only the appended bytes. FieldNumber
// counts from 1 while Fields() is indexed from 0, hence the subtraction.
std::string Column(tables::TGFBaseS& t, const std::string& name, ColumnValues values = ColumnValues::Stored) {
    std::string out = "x";  // the block is appended after what the buffer holds
    const tables::FieldGFB* f = t.Fields()[static_cast<size_t>(t.FieldNumber(name) - 1)].get();
    tables::AppendColumnImage(out, *f, t.Count(), t.TotalCount, values);
    // Each call also checks ColumnImageSize against the bytes really written, so the tests below
    // cover the size calculation without separate cases. The 1 taken off is the leading "x".
    EXPECT_EQ(out.size() - 1, tables::ColumnImageSize(*f, t.Count(), t.TotalCount, values)) << name;
    return out.substr(1);
}

// The order of the columns matters: the expected descriptors number them 7 for "i" to 17 for
// "password", so inserting or moving one shifts the numbers in the tests.
struct ColumnImageTest : ::testing::Test {
    DataDir dir;
    void SetUp() override {
        WriteDescription(dir, "t",
                         {"i Integer", "s String 8", "b Boolean", "w WordSpr 20", "v VarString", "m Memo", "c Char",
                          "a Arraystring 2 3", "d Double", "k Bytespr 3", "password String 5"});
    }
    // Posts two records and then deletes the second. "m" and "c" are left unset. A failed ASSERT
    // here leaves only Fill, and the calling test goes on.
    void Fill(OpenTable& t) {
        struct Row {
            int32_t i;
            const char* s;
            bool b;
            const char* w;
            const char* v;
            std::vector<std::string> a;
            double d;
            const char* k;
        };
        const Row rows[] = {{7, "abc", true, "north", "hi", {"x", "yz"}, 1.5, "q"},
                            {-2, "", false, "south", "yo", {"", "ab"}, -3.0, ""}};
        for (const Row& r : rows) {
            t->Append();
            t->FieldByName("i")->SetInteger(r.i);
            t->FieldByName("s")->SetString(r.s);
            t->FieldByName("b")->SetBoolean(r.b);
            t->FieldByName("w")->SetString(r.w);
            t->FieldByName("v")->SetString(r.v);
            t->FieldByName("a")->SetArrayString(r.a);
            t->FieldByName("d")->SetFloat(r.d);
            t->FieldByName("k")->SetString(r.k);
            t->FieldByName("password")->SetString("secr");
            ASSERT_GT(t->Post(), 0);
        }
        // A removed record keeps its place in every column.
        ASSERT_TRUE(t->DeleteRecord(2));
    }
};

}  // namespace

TEST_F(ColumnImageTest, ColumnsOfEachLayoutByteForByte) {
    OpenTable t(dir, "t");
    Fill(t);
    // The codes are looked up, so the expected bytes don't depend on which values the table gave
    // out; only the order of the list, north before south, is fixed.
    const uint16_t north = static_cast<uint16_t>(t->FieldByName("w")->RefLookup("north", nullptr));
    const uint16_t south = static_cast<uint16_t>(t->FieldByName("w")->RefLookup("south", nullptr));
    // With equal codes the "w" case could not tell the two records apart.
    ASSERT_NE(north, south);
    // Text sizes include the length byte: String 8 takes 9 bytes, WordSpr 20 has 21 per list text,
    // Arraystring 2 3 has 4 per element. For "v" the store is a zero byte, "hi" with its length at
    // 1 and "yo" at 4; the third place, 7, is the end of the store. Literals holding zero bytes
    // need an explicit length, or they would end at the first zero.
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"i", Desc(7, "i", 1, 4, 0) + Bytes<int32_t>(7) + Bytes<int32_t>(-2)},
        // Exactly Size bytes per record: the length byte, the characters, zeros.
        {"s", Desc(8, "s", 2, 9, 0) + Text("abc", 9) + Text("", 9)},
        {"b", Desc(9, "b", 4, 1, 0) + std::string("\x01\x00", 2)},
        // Codes of every record, then the list: int32 E, uint32 code and the
        // text in ArrayLength bytes per entry.
        {"w", Desc(10, "w", 15, 2, 21) + Bytes<uint16_t>(north) + Bytes<uint16_t>(south) + Bytes<int32_t>(2) +
                  Bytes<uint32_t>(north) + Text("north", 21) + Bytes<uint32_t>(south) + Text("south", 21)},
        // Places in the store, then the store's length and bytes.
        {"v", Desc(11, "v", 24, 4, 0) + Bytes<int32_t>(1) + Bytes<int32_t>(4) + Bytes<int32_t>(7) +
                  std::string("\0\x02hi\x02yo", 7)},
        {"m", Desc(12, "m", 10, 4, 0)},
        {"c", Desc(13, "c", 18, 1, 0)},
        // Size texts of ArrayLength bytes per record.
        {"a", Desc(14, "a", 23, 2, 4) + Text("x", 4) + Text("yz", 4) + Text("", 4) + Text("ab", 4)},
        {"d", Desc(15, "d", 7, 8, 0) + Bytes<double>(1.5) + Bytes<double>(-3.0)},
        // A bytespr list entry: uint16 code.  The second record set no text.
        {"k", Desc(16, "k", 16, 1, 4) + std::string("\x01\x00", 2) + Bytes<int32_t>(1) + Bytes<uint16_t>(1) +
                  Text("q", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(Column(*t, c.name), c.expected) << c.name;
}

// Blanking keeps the space of fixed-size values: two passwords of 6 bytes become 12 zeros. The
// layouts with a tail shrink: "v" gets place -1 for each record and a store length of 0, "w" gets
// zero codes and a list count of 0.
TEST_F(ColumnImageTest, BlankColumnsKeepDescriptorAndLengthButNoValue) {
    OpenTable t(dir, "t");
    Fill(t);
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"password", Desc(17, "password", 2, 6, 0) + std::string(12, '\0')},
        {"i", Desc(7, "i", 1, 4, 0) + std::string(8, '\0')},
        {"v", Desc(11, "v", 24, 4, 0) + Bytes<int32_t>(-1) + Bytes<int32_t>(-1) + Bytes<int32_t>(0)},
        {"w", Desc(10, "w", 15, 2, 21) + std::string(4, '\0') + Bytes<int32_t>(0)},
        {"m", Desc(12, "m", 10, 4, 0)},
    };
    for (const auto& c : cases) EXPECT_EQ(Column(*t, c.name, ColumnValues::Blank), c.expected) << c.name;
}

// With no records even the tails vanish: "v" writes no store length and "w" no list count, so
// stored and blank columns are identical. The loop takes every field of the table, not just the
// described ones.
TEST_F(ColumnImageTest, BaseWithoutRecordsGivesDescriptorsAlone) {
    OpenTable t(dir, "t");
    ASSERT_EQ(t->Count(), 0);
    for (const auto& f : t->Fields()) {
        EXPECT_EQ(Column(*t, f->Name), Column(*t, f->Name, ColumnValues::Blank));
        EXPECT_EQ(Column(*t, f->Name).size(), tables::format::kFieldDescSize) << f->Name;
    }
}

TEST(TableImageHeads, TemplateTrailerAndBaseFileHead) {
    DataDir dir;
    WriteFile(dir.File("sh.gfb"),
              "[Main]\r\nCountRecord=0\r\nN_Abscount=4\r\nType=2\r\nIType=3\r\nName=Panel\r\nDesc=d\r\n"
              "[N2]\r\ngo=1\r\nnn=ab\r\nni=cdef\r\nnamen=fault\r\n[Fields]\r\n1=n_abs Integer\r\n");
    OpenTable t(dir, "sh");
    ASSERT_EQ(t->BaseType, 2);
    ASSERT_EQ(t->IType, 3);

    // Sixteen slots, of which only the second is filled, from [N2]. The last text has no padding,
    // so slot 2 takes 1 + 5 + 5 + 6 = 17 bytes and an empty slot 12.
    std::string slots;
    for (int k = 1; k <= 16; ++k) {
        if (k == 2) slots += std::string("\x01", 1) + Text("ab", 5) + Text("cdef", 5) + Text("fault", 6);
        else slots += std::string(1 + 5 + 5 + 1, '\0');
    }
    const std::string title = "Panel";

    // The trailer stores title and description at their exact length plus the length byte, whereas
    // the base file head below pads both to 256 bytes.
    std::string trailer;
    tables::AppendTemplateTrailer(trailer, *t);
    EXPECT_EQ(trailer, Text(title, title.size() + 1) + Text("d", 2) + slots);

    // The 7 passed in lands where the base file head has the 4 from N_Abscount, and the 1 becomes
    // the closing byte.
    std::string head;
    tables::AppendTableImageHead(head, *t, 7, 1);
    EXPECT_EQ(head, Text("sh", 9) + Bytes<int32_t>(0) + Bytes<int32_t>(7) + Bytes<int32_t>(2) + Bytes<int32_t>(3) +
                        std::string("\x01", 1));

    std::string file;
    tables::AppendBaseFileHead(file, *t, 7);
    EXPECT_EQ(file, std::string("\xFF\xEE\xEE\xFF", 4) + Bytes<int32_t>(1) + Text("sh", 9) + Bytes<int32_t>(0) +
                        Bytes<int32_t>(4) + Bytes<int32_t>(2) + Bytes<int32_t>(3) + Text(title, 256) + Text("d", 256) +
                        slots + Bytes<int32_t>(7) + Bytes<int32_t>(2));
    // Padding the title and description keeps the slots at a fixed offset: 4 + 4 + 9 + 4 * 4 + 256
    // + 256 = 545.
    EXPECT_EQ(file.substr(tables::format::kBaseFileSlots, slots.size()), slots);
}

TEST_F(ColumnImageTest, RecordImageWithoutAnEntryWalksEveryLayout) {
    OpenTable t(dir, "t");
    Fill(t);
    // After Append every field is changed: the image holds every layout,
    // "password" last.
    t->Append();
    t->FieldByName("v")->SetString("text");
    t->FieldByName("w")->SetString("north");
    t->FieldByName("password")->SetString("pw");
    const int32_t nabs = t->Post();
    std::string image;
    t->GetRecordImage(nabs, image);
    // An entry is the field name in 16 bytes followed by the value in the field's own layout, here
    // 6 bytes for String 5.
    const std::string entry = Text("password", 16) + Text("pw", 6);
    ASSERT_EQ(image.substr(image.size() - entry.size()), entry);

    std::string out;
    // Reaching the last entry means stepping over every earlier one by its correct size, so a
    // wrong size for any layout would show up here.
    EXPECT_TRUE(tables::image::WithoutEntry(*t, image, "password", out));
    EXPECT_EQ(out, image.substr(0, image.size() - entry.size()));
    std::string again;
    // When the name is absent the result is false, yet the output still receives the whole image.
    EXPECT_FALSE(tables::image::WithoutEntry(*t, out, "password", again));
    EXPECT_EQ(again, out);

    // An entry this table cannot read ends the result before it.
    const std::string head = image.substr(0, 17);
    // "zz" is no field of this table, so the size of its value is unknown and nothing after it can
    // be located. The result keeps the 17 leading bytes and the "i" entry, dropping the password
    // entry along with "zz".
    const std::string unknown = head + Text("i", 16) + Bytes<int32_t>(1) + Text("zz", 16) + Bytes<int32_t>(2) + entry;
    // The call returns true although the walk stops before the password entry. Reusing out also
    // shows that its earlier content is replaced, not appended to.
    EXPECT_TRUE(tables::image::WithoutEntry(*t, unknown, "password", out));
    EXPECT_EQ(out, head + Text("i", 16) + Bytes<int32_t>(1));
}
