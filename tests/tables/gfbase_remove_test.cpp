// Removing fields (backups, the rewritten field list) and reference-list
// entries (the rewritten side file).

#include "gfbase_fixture.h"
#include "platform/ini.h"

using namespace gfbase_test;

namespace {

// Only the name is filled in; the removals below pick out a field by nothing else.
tables::Stru_FieldDesc Named(const std::string& n) {
    tables::Stru_FieldDesc d;
    d.Name = n;
    return d;
}

// Builds one reference-list entry: the code in one byte, or two with the low byte first, then a
// length byte, the text and the filler. The width counts the length byte, so Entry(300, "two", 6,
// true) gives 2C 01 03, "two" and two fillers, 8 bytes in all. The text must not be longer than
// width - 1, or the unsigned subtraction wraps and append throws.
std::string Entry(uint16_t code, const std::string& text, size_t width, bool word, char fill = '\0') {
    std::string s;
    s.push_back(static_cast<char>(code & 0xFF));
    if (word) s.push_back(static_cast<char>(code >> 8));
    s.push_back(static_cast<char>(text.size()));
    s += text;
    s.append(width - 1 - text.size(), fill);
    return s;
}

}  // namespace

TEST(GFBaseRemove, FieldFilesBecomeBackupsAndLaterFieldsMoveDown) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer", "k Bytespr 4", "vs VarString", "z String 3"});
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("a")->SetInteger(1);
    t->FieldByName("k")->SetString("x");
    t->FieldByName("z")->SetString("zz");
    t->Post();
    const std::string kColumn = ReadFile(dir.File("t/k.ffb"));
    const std::string kList = ReadFile(dir.File("t/k.ffs"));
    // A backup left by an earlier removal must be replaced, not block the move.
    WriteFile(dir.File("t/k.bak"), "old backup");

    std::string reply;
    t->DeleteField(Named("K"), reply);  // lower-cased like AddField
    EXPECT_EQ(reply, std::string(1, '\0'));
    EXPECT_EQ(ReadFile(dir.File("t/k.bak")), kColumn);
    EXPECT_EQ(ReadFile(dir.File("t/k.sba")), kList);
    EXPECT_FALSE(fs::exists(dir.File("t/k.ffb")));
    EXPECT_FALSE(fs::exists(dir.File("t/k.ffs")));
    ASSERT_EQ(t->Fields().size(), 9u);
    // Six built-in fields come first, so "k" was number 8. With it gone, "vs" goes from 9 to 8 and
    // "z" from 10 to 9. GetField counts from 0, so index 8 is number 9.
    EXPECT_EQ(t->FieldNumber("vs"), 8);
    EXPECT_EQ(t->GetField(8)->Number, 9);
    EXPECT_EQ(t->FieldByName("z")->GetString(), "zz");
    EXPECT_EQ(t->TotalCount, 1);

    t->DeleteField(Named("vs"), reply);  // no list file: only the column moves
    EXPECT_EQ(reply, std::string(1, '\0'));
    EXPECT_TRUE(fs::exists(dir.File("t/vs.bak")));
    EXPECT_FALSE(fs::exists(dir.File("t/vs.sba")));
    // The file with the texts of a varstring keeps its name, unlike the column.
    EXPECT_TRUE(fs::exists(dir.File("t/vs.ffv")));

    t->DeleteField(Named("z"), reply);  // the last field: nothing moves
    EXPECT_EQ(reply, std::string(1, '\0'));

    // Reading the description from disk shows that the list was saved and renumbered without gaps,
    // not just changed in memory.
    platform::IniFile ini(dir.File("t.gfb"));
    EXPECT_EQ(ini.ReadSectionValues("Fields"),
              (std::vector<std::string>{"1=n_abs Integer", "2=p_d Byte", "3=crc Byte", "4=r_dt Cardinal", "5=dost Byte",
                                        "6=user Byte", "7=a Integer"}));
    EXPECT_EQ(ini.ReadInteger("Main", "CountRecord", 0), 1);
    OpenTable again(dir, "t");
    EXPECT_EQ(again->Fields().size(), 7u);
    EXPECT_EQ(again->FieldByName("a")->GetInteger(), 1);
}

TEST(GFBaseRemove, RefusedAndMissingFieldsAnswerOne) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer"});
    OpenTable t(dir, "t");
    // An unknown name, built-in fields (one in capitals), a name with a path in it and an empty
    // name all get the same one-byte answer.
    for (const char* n : {"missing", "n_abs", "P_D", "r_dt", "../a", ""}) {
        std::string reply;
        t->DeleteField(Named(n), reply);
        EXPECT_EQ(reply, std::string(1, '\1')) << n;
    }
    // Six built-in fields and "a": no attempt took anything away.
    EXPECT_EQ(t->Fields().size(), 7u);
    EXPECT_TRUE(fs::exists(dir.File("t/n_abs.ffb")));
}

TEST(GFBaseRemove, FailedMoveChangesNothing) {
    DataDir dir;
    WriteDescription(dir, "t", {"a Integer", "b Integer"});
    OpenTable t(dir, "t");
    AppendInt(*t, "b", 3);
    // The folder has another one inside, so neither a rename nor a plain remove can clear the
    // name.
    fs::create_directories(dir.Path() / "t" / "a.bak" / "inner");  // the backup name is taken by a folder
    // Kept for a byte comparison: a failed move must come before any rewrite of the description.
    const std::string desc = ReadFile(dir.File("t.gfb"));
    std::string reply;
    t->DeleteField(Named("a"), reply);
    EXPECT_EQ(reply, std::string(1, '\1'));
    EXPECT_TRUE(t.Logged("cannot move"));
    EXPECT_EQ(t->Fields().size(), 8u);
    EXPECT_TRUE(fs::exists(dir.File("t/a.ffb")));
    EXPECT_EQ(ReadFile(dir.File("t.gfb")), desc);
    AppendInt(*t, "b", 4);  // the table goes on working
    EXPECT_EQ(t->FieldByName("b")->GetInteger(), 4);
}

TEST(GFBaseRemove, ListItemRemovalRewritesTheSideFile) {
    DataDir dir;
    WriteDescription(dir, "t", {"w Wordspr 5", "b Bytespr 3", "i Integer"});
    // The side files are written before the table is opened, so their folder has to be made by
    // hand.
    fs::create_directories(dir.Path() / "t");
    // 300 needs both code bytes (its low byte alone is 44), so a removal that compared one byte
    // would miss it.
    WriteFile(dir.File("t/w.ffs"), Entry(1, "one", 6, true) + Entry(300, "two", 6, true) + Entry(7, "sev", 6, true));
    WriteFile(dir.File("t/b.ffs"), Entry(5, "ab", 4, false));
    OpenTable t(dir, "t");

    t->DeleteListItem("w", 300);
    EXPECT_EQ(t->FieldByName("w")->RefCount(), 2u);
    // The entries were seeded with zero filler but come back with spaces, so the file is written
    // anew from the list in memory instead of being copied without the removed piece.
    EXPECT_EQ(ReadFile(dir.File("t/w.ffs")), Entry(1, "one", 6, true, ' ') + Entry(7, "sev", 6, true, ' '));
    t->DeleteListItem("W", 99);  // not in the list: rewritten all the same
    EXPECT_EQ(t->FieldByName("w")->RefCount(), 2u);

    t->DeleteListItem("b", 4);  // one entry, another code: kept
    EXPECT_EQ(ReadFile(dir.File("t/b.ffs")), Entry(5, "ab", 4, false, ' '));
    t->DeleteListItem("b", 5);
    EXPECT_EQ(t->FieldByName("b")->RefCount(), 0u);
    // Removing the last entry leaves an empty file, not a missing one.
    EXPECT_EQ(platform::FileSize(dir.File("t/b.ffs")), 0);

    t->DeleteListItem("i", 1);  // another type: nothing written
    EXPECT_FALSE(fs::exists(dir.File("t/i.ffs")));

    // A new entry after the rewrite goes into the rewritten file.
    t->Append();
    // "new" is not among the entries 1 and 7 that are left, so setting it adds a third one to the
    // list and to the side file.
    t->FieldByName("w")->SetString("new");
    t->Post();
    OpenTable again(dir, "t");
    EXPECT_EQ(again->FieldByName("w")->RefCount(), 3u);
    EXPECT_EQ(again->FieldByName("w")->GetString(), "new");
}

TEST(GFBaseRemove, MissingListFileIsWrittenFromMemory) {
    DataDir dir;
    WriteDescription(dir, "t", {"b Bytespr 3"});
    fs::create_directories(dir.Path() / "t");
    WriteFile(dir.File("t/b.ffs"), Entry(1, "a", 4, false) + Entry(2, "b", 4, false));
    OpenTable t(dir, "t");
    // Open has already read both entries, so the list in memory is now the only source for the
    // rewrite.
    fs::remove(dir.File("t/b.ffs"));
    t->DeleteListItem("b", 1);
    EXPECT_EQ(t->FieldByName("b")->RefCount(), 1u);
    EXPECT_EQ(ReadFile(dir.File("t/b.ffs")), Entry(2, "b", 4, false, ' '));
}

// Open reads "String" and "Wordspr" lines without a width; every rewrite of
// the field list must write them so that the next Open reads the same
// fields (a line it refuses would lose the whole base).
TEST(GFBaseRemove, RewrittenFieldListOpensToTheSameFields) {
    DataDir dir;
    WriteDescription(dir, "t", {"s String", "w Wordspr", "b Bytespr", "a Arraybyte", "x Integer", "y Integer",
                                "z String 5"});
    // The properties that must survive a save and a new Open; the field number is left out.
    struct Shape { std::string name; uint8_t type; int32_t size, arrayLength; };
    auto shapes = [](tables::TGFBaseS& t) {
        std::vector<Shape> out;
        for (const auto& f : t.Fields()) out.push_back({f->Name, f->FieldType, f->Size, f->ArrayLength});
        return out;
    };
    auto same = [](const std::vector<Shape>& a, const std::vector<Shape>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].size != b[i].size ||
                a[i].arrayLength != b[i].arrayLength)
                return false;
        return true;
    };
    std::vector<Shape> expect;
    {
        OpenTable t(dir, "t");
        ASSERT_TRUE(t->Opened);
        expect = shapes(*t);
        // One record, so that the record count can be checked after each removal as well.
        AppendInt(*t, "x", 1);
    }
    // Each round opens the table afresh, so the second removal works on the list that the first
    // one wrote.
    for (const char* gone : {"x", "y"}) {
        SCOPED_TRACE(gone);
        OpenTable t(dir, "t");
        ASSERT_TRUE(t->Opened);
        ASSERT_TRUE(same(shapes(*t), expect));
        std::string reply;
        t->DeleteField(Named(gone), reply);
        ASSERT_EQ(reply, std::string(1, '\0'));
        // The expected shapes come from the table in memory after the removal; a second Open must
        // then read the same from disk.
        expect = shapes(*t);
        OpenTable again(dir, "t");
        ASSERT_TRUE(again->Opened);
        EXPECT_TRUE(same(shapes(*again), expect));
        EXPECT_EQ(again->TotalCount, 1);
    }
    platform::IniFile ini(dir.File("t.gfb"));
    // Behind the six built-in fields these are numbers 7 and 8, and they are saved without a
    // width, just as they were described.
    EXPECT_EQ(ini.ReadString("Fields", "7"), "s String");
    EXPECT_EQ(ini.ReadString("Fields", "8"), "w Wordspr");
}
