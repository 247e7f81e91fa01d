// The description and the column files: opening, fitting the files,
// absolute numbering at open, adding fields, the link section.

#include "gfbase_fixture.h"
#include "platform/ini.h"

using namespace gfbase_test;
using tables::Stru_FieldDesc;

namespace {

// Packs each value with Bytes, so the result is the raw content of an integer column file in the
// machine's byte order: {1, 2} gives 8 bytes. The tests use it both to plant such files and to
// compare them.
std::string Int32s(std::initializer_list<int32_t> v) {
    std::string s;
    for (int32_t x : v) s += Bytes(x);
    return s;
}

// Number is set to 99, which the table does not keep: AddField gives the field its own number, as
// the check for 8 further down shows. For text types the widths passed here include the length
// byte, so a string of 30 characters is passed as 31.
Stru_FieldDesc Desc(const std::string& name, uint8_t type, int32_t size, int32_t arrayLength = 0) {
    Stru_FieldDesc d;
    d.Number = 99;
    d.Name = name;
    d.FieldType = type;
    d.Size = size;
    d.ArrayLength = arrayLength;
    return d;
}

}  // namespace

TEST(GFBaseFiles, FieldLinesGiveNumbersSizesAndLowerCaseNames) {
    DataDir dir;
    WriteFile(dir.File("t.gfb"),
              "[Main]\r\nCountRecord=0\r\n[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n5=Street String 60\r\n"
              "7=kind wordspr 30\r\n8=sort bytespr 30\r\n9=lines Arraystring 5 20\r\n10=odd Nonsense 4\r\n");
    OpenTable t(dir, "t");
    ASSERT_TRUE(t->Opened);
    ASSERT_EQ(t->Fields().size(), 7u);
    // A field's number is its place in the list, not the key of its line: "5=Street" is the third
    // line and gets number 3, while GetField counts from 0. Text widths grow by one for the length
    // byte, so String 60 takes 61 bytes, and Arraystring 5 20 takes 5 elements of 21 bytes, 105 in
    // all.
    auto* s = t->GetField(2);
    EXPECT_EQ(s->Number, 3);
    EXPECT_EQ(s->Name, "street");
    EXPECT_EQ(s->Size, 61);
    auto* w = t->FieldByName("kind");
    EXPECT_EQ(w->Size, 2);
    EXPECT_EQ(w->ArrayLength, 31);
    auto* b = t->FieldByName("sort");
    EXPECT_EQ(b->Size, 1);
    EXPECT_EQ(b->ArrayLength, 31);
    auto* a = t->FieldByName("lines");
    EXPECT_EQ(a->Size, 5);
    EXPECT_EQ(a->ArrayLength, 21);
    EXPECT_EQ(a->ElementBytes(), 105);
    // An unknown type name does not stop the table from opening. The field keeps its place with
    // type 0 and size 0, so the seven fields still give a highest index of 6.
    EXPECT_EQ(t->FieldType("odd"), 0);
    EXPECT_EQ(t->FieldSize("odd"), 0);
    EXPECT_EQ(t->MaxNumberFileds(), 6);
    EXPECT_EQ(t->CursorRecord, 1);
}

TEST(GFBaseFiles, ReferenceEntriesHaveCodePlusArrayLengthBytes) {
    DataDir dir;
    WriteDescription(dir, "t", {"kind Wordspr 30", "sort Bytespr 30"});
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("kind")->SetString("one");
    t->FieldByName("sort")->SetString("two");
    t->Post();
    // One new text makes one entry in the side file: a 2 byte code plus 31 bytes of text gives 33
    // for Wordspr, a 1 byte code plus 31 gives 32 for Bytespr.
    EXPECT_EQ(platform::FileSize(dir.File("t/kind.ffs")), 33);
    EXPECT_EQ(platform::FileSize(dir.File("t/sort.ffs")), 32);
}

TEST(GFBaseFiles, MissingNAbsNumbersAreGivenAtOpen) {
    {
        // DataDir names its folder after the process and the test, so two of them in one test
        // share a path, and the second constructor empties it. The block closes the first table
        // and removes its folder before the next one is made.
        DataDir dir;
        WriteDescription(dir, "t", {}, 10, 8);
        fs::create_directories(dir.Path() / "t");
        WriteFile(dir.File("t/n_abs.ffb"), Int32s({1, 2, 3, 4, 5, 6, 7}));
        OpenTable t(dir, "t");
        ASSERT_TRUE(t->Opened);
        // The description claims 10 records but the file holds 7 numbers. The three missing ones
        // are given from the counter 8 upwards, as 8, 9 and 10, which leaves 11 as the next
        // number, in memory and in the description.
        EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")), Int32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(t->NAbsCount, 11);
        platform::IniFile ini(dir.File("t.gfb"));
        EXPECT_EQ(ini.ReadInteger("Main", "N_AbsCount", 0), 11);
        EXPECT_EQ(platform::FileSize(dir.File("t/p_d.ffb")), 10);
    }
    {
        DataDir dir;
        // Without a number file all three records are numbered from the counter, here 1.
        WriteDescription(dir, "t", {}, 3, 1);
        OpenTable t(dir, "t");
        EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")), Int32s({1, 2, 3}));
    }
}

TEST(GFBaseFiles, NextNumberLiesAboveEveryStoredNumber) {
    // A stale "N_AbsCount" (the description written before a crash) must not
    // give a number twice.
    DataDir dir;
    WriteDescription(dir, "t", {}, 3, 2);
    fs::create_directories(dir.Path() / "t");
    WriteFile(dir.File("t/n_abs.ffb"), Int32s({1, 9, 4}));
    OpenTable t(dir, "t");
    // The highest stored number decides, not the last one: 9 stands in the middle record, so the
    // counter goes from 2 to 10 although the column ends with 4.
    EXPECT_EQ(t->NAbsCount, 10);
    EXPECT_TRUE(t.Logged("N_AbsCount raised"));
    EXPECT_EQ(AppendInt(*t, nullptr, 0), 10);
}

// The stored numbers count also when the base has no records: numbers
// beyond CountRecord were given once and stay given.
TEST(GFBaseFiles, NumbersBeyondTheRecordsCountWithoutRecords) {
    DataDir dir;
    WriteDescription(dir, "t", {}, 0, 1);
    fs::create_directories(dir.Path() / "t");
    WriteFile(dir.File("t/n_abs.ffb"), Int32s({3, 41}));
    OpenTable t(dir, "t");
    ASSERT_TRUE(t->Opened);
    // With CountRecord=0 both stored numbers lie outside the records, yet the higher one, 41,
    // moves the counter from 1 to 42.
    EXPECT_EQ(t->NAbsCount, 42);
    EXPECT_EQ(AppendInt(*t, nullptr, 0), 42);
}

// At the top of the number range the base still opens, and only posts of
// new records are refused; edits of existing ones go on.
TEST(GFBaseFiles, ExhaustedNumbersRefusePostsButTheBaseOpens) {
    // A counter of 0x7FFFFFFF means that no number is left. A stored 0x7FFFFFFE brings it there by
    // adding one, and a stored 0x7FFFFFFF must leave it there, because one more would overflow
    // int32_t. In the last case the counter is already at the top and the small stored number 7
    // must not lower it.
    struct Case { const char* what; int count; int nabs; std::string column; } cases[] = {
        {"top number beyond no records", 0, 1, Int32s({0x7FFFFFFF})},
        {"top number in the one record", 1, 5, Int32s({0x7FFFFFFF})},
        {"one below the top", 1, 5, Int32s({0x7FFFFFFE})},
        {"counter at the top", 1, 0x7FFFFFFF, Int32s({7})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataDir dir;
        WriteDescription(dir, "t", {"v Integer"}, c.count, c.nabs);
        fs::create_directories(dir.Path() / "t");
        WriteFile(dir.File("t/n_abs.ffb"), c.column);
        // The second round opens what the first one left on disk, so a refused post or the edit
        // must not leave files that open differently.
        for (int round = 0; round < 2; ++round) {
            OpenTable t(dir, "t");
            ASSERT_TRUE(t->Opened);
            EXPECT_EQ(t->NAbsCount, 0x7FFFFFFF);
            EXPECT_TRUE(t.Logged("exhausted"));
            t.log.clear();
            EXPECT_EQ(AppendInt(*t, "v", 1), -1);
            EXPECT_TRUE(t.Logged("post refused"));
            // Ends the refused append before the count is checked and record 1 is edited.
            t->Cancel();
            EXPECT_EQ(t->TotalCount, c.count);
            if (c.count > 0) {
                t->SetRecordIndex(1);
                ASSERT_TRUE(t->Edit());
                t->FieldByName("v")->SetInteger(9);
                // Posting an edit returns the record's existing number, so it needs no new one and
                // still works when the counter is exhausted. For the last case that is 7.
                EXPECT_EQ(t->Post(), At<int32_t>(c.column, 0));
            }
        }
        EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")), c.column);
    }
}

// Column memory is bounded before anything is allocated or written: the
// largest description the bounds of its lines allow would take about a
// terabyte.
TEST(GFBaseFiles, DescriptionClaimingTooMuchMemoryIsRefused) {
    // 65535 bytes times 16,000,000 records is about 1.05 terabytes. In the small case a record
    // takes 12 bytes of system fields and 4 for v, so 1000 records need 16,000 bytes against a
    // limit of 5000.
    struct Case { const char* what; std::vector<std::string> fields; int count; int64_t limit; } cases[] = {
        {"a terabyte of arraybyte", {"a Arraybyte 65535"}, 16'000'000, tables::format::kDefaultMaxBaseBytes},
        {"width-less strings", {"s String", "s2 String", "s3 String", "s4 String", "s5 String", "s6 String",
                                "s7 String", "s8 String", "s9 String"}, 16'000'000, tables::format::kDefaultMaxBaseBytes},
        {"a small limit", {"v Integer"}, 1000, 1000 * 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataDir dir;
        WriteDescription(dir, "t", c.fields, c.count, 1);
        // The table is set up but not opened, because the limit has to be in place before Open
        // reads the description.
        OpenTable t(dir, "t", false);
        t->MaxBaseBytes = c.limit;
        EXPECT_FALSE(t->Open());
        EXPECT_FALSE(t->Opened);
        EXPECT_TRUE(t->Fields().empty());
        EXPECT_TRUE(t.Logged("MaxBaseBytes"));
        EXPECT_FALSE(fs::exists(dir.Path() / "t"));  // no column file made or extended
    }
    // At the bound the base opens; a field that would pass it is refused.
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"}, 10, 1);
    OpenTable t(dir, "t", false);
    // A record takes 16 bytes, so 10 records need 160. A limit equal to the need is accepted. The
    // one byte field w would add 10, so it is refused at 160 and accepted at 170.
    const int64_t need = 10 * (4 + 1 + 1 + 4 + 1 + 1 + 4);  // the six system fields and v
    t->MaxBaseBytes = need;
    ASSERT_TRUE(t->Open());
    std::string reply;
    t->AddField(Desc("w", 3, 1), reply);
    EXPECT_EQ(reply, std::string(1, '\0'));
    EXPECT_TRUE(t.Logged("MaxBaseBytes"));
    t->MaxBaseBytes = need + 10;
    t->AddField(Desc("w", 3, 1), reply);
    // A successful reply is a status byte followed by the 33 byte field description; a refusal is
    // a single zero byte.
    EXPECT_EQ(reply.size(), 34u);
}

TEST(GFBaseFiles, LongerColumnFilesAreKeptShorterOnesExtended) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer", "s String 4"}, 2, 3);
    fs::create_directories(dir.Path() / "t");
    WriteFile(dir.File("t/n_abs.ffb"), Int32s({1, 2}));
    WriteFile(dir.File("t/v.ffb"), Int32s({7, 8, 9}));  // one record more than described
    // The length 5 is passed explicitly because the literal contains zero bytes, at which a plain
    // conversion to std::string would stop.
    WriteFile(dir.File("t/s.ffb"), std::string("\x02hi\0\0", 5));  // one record of two
    OpenTable t(dir, "t");
    ASSERT_TRUE(t->Opened);
    EXPECT_EQ(ReadFile(dir.File("t/v.ffb")), Int32s({7, 8, 9}));
    EXPECT_TRUE(t.Logged("longer"));
    // Each String 4 takes 5 bytes, so the file grows from 5 to 10. The added record reads as an
    // empty text and the existing one is untouched. The longer v file, in contrast, is not cut,
    // and its third value simply lies beyond the records.
    EXPECT_EQ(platform::FileSize(dir.File("t/s.ffb")), 10);
    EXPECT_EQ(t->FieldByNameRec("s", 1)->GetString(), "hi");
    EXPECT_EQ(t->FieldByNameRec("s", 2)->GetString(), "");
    EXPECT_EQ(t->FieldByNameRec("v", 2)->GetInteger(), 8);
}

TEST(GFBaseFiles, SideFilesAreCreatedWhenMissing) {
    DataDir dir;
    WriteDescription(dir, "t", {"v VarString", "k Bytespr 10"});
    OpenTable t(dir, "t");
    // The new text file holds one zero byte, so the first text can start at offset 1, as it does
    // in the hand-made files of the next test.
    EXPECT_EQ(ReadFile(dir.File("t/v.ffv")), std::string(1, '\0'));
    EXPECT_TRUE(platform::FileExists(dir.File("t/k.ffs")));
    EXPECT_EQ(platform::FileSize(dir.File("t/k.ffs")), 0);
    EXPECT_TRUE(platform::FileExists(dir.File("t/n_abs.ffb")));  // also for an empty base
}

TEST(GFBaseFiles, LengthsInFilesAreClampedToTheirBuffers) {
    DataDir dir;
    WriteDescription(dir, "t", {"s String 3", "k Bytespr 4", "v VarString"}, 2, 3);
    fs::create_directories(dir.Path() / "t");
    // The literals are split after the hex escapes because a, b, c, d and e are hex digits and
    // would otherwise be read as part of the escape.
    WriteFile(dir.File("t/s.ffb"), std::string("\xC8" "abc" "\x02" "de\0", 8));  // length 200 in 4 bytes
    WriteFile(dir.File("t/k.ffs"), std::string("\x01\xFFwxyz", 6));          // length 255 in 5 bytes
    WriteFile(dir.File("t/v.ffb"), Int32s({1, 500}));                           // second offset past the heap
    WriteFile(dir.File("t/v.ffv"), std::string("\0\x09" "ab", 4));              // text runs past the end
    WriteFile(dir.File("t/k.ffb"), std::string("\x01\x01", 2));
    OpenTable t(dir, "t");
    ASSERT_TRUE(t->Opened);
    // A stored length is cut to the bytes that exist: 200 becomes 3 for s, 255 becomes 4 for k,
    // and the 9 at offset 1 of the v texts becomes 2. Offset 500 lies outside the 4 byte text file
    // and gives an empty text.
    EXPECT_EQ(t->FieldByNameRec("s", 1)->GetString(), "abc");
    EXPECT_EQ(t->FieldByNameRec("s", 2)->GetString(), "de");
    EXPECT_EQ(t->FieldByNameRec("k", 1)->GetString(), "wxyz");
    EXPECT_EQ(t->FieldByNameRec("v", 1)->GetString(), "ab");
    EXPECT_EQ(t->FieldByNameRec("v", 2)->GetString(), "");
}

TEST(GFBaseFiles, TableThatFailsToOpenStaysClosed) {
    // The lines have a width that is no number, a missing second width, a width too large for a
    // one byte length, and a name that would lead out of the folder. One such line refuses the
    // whole table, even with a valid field before it.
    const char* bad[] = {"s String abc", "a Arraystring 5", "x String 1000", "../evil Integer"};
    for (const char* line : bad) {
        DataDir dir;
        WriteDescription(dir, "t", {"ok Integer", line});
        OpenTable t(dir, "t");
        EXPECT_FALSE(t->Opened) << line;
        EXPECT_TRUE(t->Fields().empty()) << line;
        EXPECT_TRUE(t.Logged("not opened")) << line;
        // Append and Post may be called on a closed table; the post then answers -1.
        t->Append();
        EXPECT_EQ(t->Post(), -1);
    }
    DataDir dir;
    OpenTable missing(dir, "none");
    EXPECT_FALSE(missing->Opened);
    // A missing description leaves the table closed without a log line, unlike a faulty one, which
    // is logged.
    EXPECT_TRUE(missing.log.empty());
    OpenTable unsafe(dir, "..");
    EXPECT_FALSE(unsafe->Opened);
}

TEST(GFBaseFiles, AddFieldRepliesAndReadsBack) {
    DataDir dir;
    WriteDescription(dir, "t", {"name String 20"});
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    AppendInt(*t, nullptr, 0);

    std::string reply;
    t->AddField(Desc("name", 2, 31), reply);
    EXPECT_EQ(reply, std::string(1, '\0'));

    // Six system fields and "name" make seven, so the new field is number 8, and its name is
    // stored in lower case. Its column is filled for the two existing records at once: 2 codes of
    // 2 bytes make 4.
    t->AddField(Desc("Streets", 15, 2, 31), reply);
    ASSERT_EQ(reply.size(), 34u);
    EXPECT_EQ(reply[0], 1);
    Stru_FieldDesc echo;
    ASSERT_TRUE(Stru_FieldDesc::FromBytes(reply.substr(1), echo));
    EXPECT_EQ(echo.Name, "streets");
    EXPECT_EQ(echo.Number, 8);
    EXPECT_EQ(platform::FileSize(dir.File("t/streets.ffb")), 4);
    t->AddField(Desc("STREETS", 2, 10), reply);  // same name in other letters
    EXPECT_EQ(reply, std::string(1, '\0'));

    t->AddField(Desc("lines", 23, 5, 21), reply);
    ASSERT_EQ(reply.size(), 34u);
    t->AddField(Desc("flags", 22, 3), reply);
    ASSERT_EQ(reply.size(), 34u);
    t->AddField(Desc("memo", 10, 999), reply);  // fixed width from the type
    ASSERT_EQ(reply.size(), 34u);

    // A second table on the same folder reads the fields back from disk, which shows that AddField
    // wrote both the description lines and the widths. The requested 999 for memo comes back as 4,
    // and its number 11 follows streets, lines and flags.
    OpenTable again(dir, "t");
    ASSERT_TRUE(again->Opened);
    auto* f = again->FieldByName("streets");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FieldType, 15);
    EXPECT_EQ(f->Size, 2);
    EXPECT_EQ(f->ArrayLength, 31);
    EXPECT_EQ(again->FieldArrayLength("lines"), 21);
    EXPECT_EQ(again->FieldSize("lines"), 5);
    EXPECT_EQ(again->FieldSize("flags"), 3);
    EXPECT_EQ(again->FieldSize("memo"), 4);
    EXPECT_EQ(again->FieldNumber("memo"), 11);
    EXPECT_EQ(again->TotalCount, 2);  // the counters written in place survive the field lines
}

TEST(GFBaseFiles, AddFieldRefusesUnsafeNamesAndWidths) {
    DataDir dir;
    WriteDescription(dir, "t", {});
    OpenTable t(dir, "t");
    // Besides bad names and unknown types, the widths are checked: a string of size 0 has no room
    // for its length byte, 300 exceeds what a one byte length can describe, and an array string
    // with element length 1 would hold only the length byte.
    const Stru_FieldDesc refused[] = {
        Desc("", 1, 4),          Desc("../x", 1, 4),     Desc("a b", 1, 4),  Desc("x/y", 1, 4),
        Desc("sixteen_chars_xx", 1, 4), Desc("ok", 17, 4), Desc("ok", 0, 4),  Desc("ok", 2, 0),
        Desc("ok", 2, 300),      Desc("ok", 11, 0),      Desc("ok", 15, 2, 0), Desc("ok", 23, 5, 1),
        Desc("ok", 23, 0, 10),   Desc(std::string("\xC8\xCC\xDF", 3), 1, 4)};
    for (const auto& d : refused) {
        std::string reply;
        t.log.clear();
        t->AddField(d, reply);
        EXPECT_EQ(reply, std::string(1, '\0')) << d.Name << " " << int(d.FieldType);
        EXPECT_FALSE(t.log.empty()) << d.Name;
    }
    // A refusal must leave nothing behind, neither a field in memory nor a column file, so only
    // the six system fields remain.
    EXPECT_EQ(t->Fields().size(), 6u);
    EXPECT_EQ(platform::ListFiles(dir.File("t"), "*.ffb").size(), 6u);
}

TEST(GFBaseFiles, LookupsFromOutsideIgnoreLetterCase) {
    DataDir dir;
    WriteDescription(dir, "t", {"status Integer"});
    OpenTable t(dir, "t");
    EXPECT_TRUE(t->FieldExists("STATUS"));
    EXPECT_EQ(t->FieldNumber("Status"), 7);
    EXPECT_NE(t->FieldByName("sTaTuS"), nullptr);
    // The whole name has to match; the beginning of one finds nothing.
    EXPECT_EQ(t->FieldByName("stat"), nullptr);
}

TEST(GFBaseFiles, LinkSectionWithOneLine) {
    DataDir dir;
    WriteDescription(dir, "t", {}, 0, 1, true, "[Link]\r\nobject=n_abs#1:1\r\n");
    OpenTable t(dir, "t");
    // The key is the linked table, the part before "#" its field, and "1:1" gives kind 1.
    EXPECT_EQ(t->LinkTable, "object");
    EXPECT_EQ(t->LinkField, "n_abs");
    EXPECT_EQ(t->LinkKind, 1);

    DataDir dir2;
    // With two lines in the section no link is taken, not even from the well-formed first one.
    WriteDescription(dir2, "t", {}, 0, 1, true, "[Link]\r\nobject=n_abs#1:M\r\nother=x\r\n");
    OpenTable t2(dir2, "t");
    EXPECT_EQ(t2->LinkTable, "");
    EXPECT_EQ(t2->LinkField, "");
}

TEST(GFBaseFiles, TemplateBaseKeysAndSaveInfo) {
    DataDir dir;
    WriteFile(dir.File("sh.gfb"), "[Main]\r\nType=2\r\nName=Tmpl\r\nDesc=Some\r\nIType=4\r\n[N3]\r\ngo=1\r\nnn=ABCDEF\r\n"
                                  "ni=xy\r\nnamen=Fault\r\n[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n");
    OpenTable t(dir, "sh");
    EXPECT_EQ(t->BaseType, 2);
    EXPECT_EQ(t->IType, 4);
    EXPECT_EQ(t->BaseName, "Tmpl");
    // The sections count from 1 and the array from 0, so [N3] fills Faults[2]. The nn text is cut
    // to four characters and lower-cased: "ABCDEF" becomes "abcd".
    EXPECT_TRUE(t->Faults[2].go);
    EXPECT_EQ(t->Faults[2].nn, "abcd");
    EXPECT_EQ(t->Faults[2].namen, "Fault");
    t->BaseName = "New";
    t->IType = 7;
    EXPECT_TRUE(t->SaveInfo());
    platform::IniFile ini(dir.File("sh.gfb"));
    EXPECT_EQ(ini.ReadString("Main", "Name"), "New");
    EXPECT_EQ(ini.ReadInteger("Main", "IType", 0), 7);
}

TEST(GFBaseFiles, NewBaseDescriptionOpensWithItsFields) {
    DataDir dir;
    std::string why;
    ASSERT_TRUE(tables::CreateBaseDescription(dir.Data(), "zones", 1, {Desc("Street", 2, 31), Desc("kind", 15, 2, 21)}, &why))
        << why;
    platform::IniFile ini(dir.File("zones.gfb"));
    // The system fields are put in front of the given ones. Storage widths turn back into line
    // widths without the length byte, 31 into 30 and 21 into 20, and opening the base adds the
    // byte again.
    EXPECT_EQ(ini.ReadSectionValues("Fields"),
              (std::vector<std::string>{"1=n_abs Integer", "2=p_d Byte", "3=crc Byte", "4=r_dt Cardinal", "5=dost Byte",
                                        "6=user Byte", "7=street String 30", "8=kind Wordspr 20"}));
    OpenTable t(dir, "zones");
    ASSERT_TRUE(t->Opened);
    EXPECT_EQ(t->FieldSize("street"), 31);
    EXPECT_EQ(AppendInt(*t, nullptr, 0), 1);

    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "zones", 1, {}, &why));  // exists
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "../up", 1, {}, &why));
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "toolongname", 1, {}, &why));
    // Names that differ only in letter case count as duplicates, and the system names are already
    // taken.
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "b", 1, {Desc("a", 1, 4), Desc("A", 1, 4)}, &why));
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "b", 1, {Desc("n_abs", 1, 4)}, &why));
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "b", 1, {Desc("x y", 1, 4)}, &why));
    EXPECT_FALSE(tables::CreateBaseDescription(dir.Data(), "b", 1, {Desc("s", 2, 1000)}, &why));
    // The calls for "b" are all refused, and none may leave a description behind.
    EXPECT_FALSE(fs::exists(dir.File("b.gfb")));
}
