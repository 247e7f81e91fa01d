// Template bases: names from TemplatePrefix, creation from a "shablons"
// record and from an image (0xB6), removal, and titles and IType (0xAB).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "platform/ini.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/server/database/db_request_support.h"

using server::DataBase;
using server::testing::AddRecord;
using server::testing::Ask;
using server::testing::BaseFixture;
using server::testing::Desc;
using server::testing::OpenForTest;
using server::testing::Ops;
using server::testing::Request;
using server::testing::WriteDescription;
using testsupport::ReadFile;

namespace {

// Each test writes its bases to disk and fills setup before Start(), because the start-up works
// from both. Bases made after Start() exist as files only and are not open.
struct TemplateTest : BaseFixture {
    void MakeShablons(const std::vector<std::pair<std::string, bool>>& records = {}) {
        WriteDescription(data, "shablons", {{"name", "String 8"}, {"desc", "String 60"}, {"fulldesc", "String 255"}});
        auto t = OpenForTest(data, "shablons");
        for (const auto& [name, deleted] : records) {
            // A record marked as deleted is first added and then removed, so its number has been
            // used although the record no longer counts as live.
            const int32_t n = AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("name")->SetString(name); });
            if (deleted) t->DeleteRecord(n);
        }
    }
    void MakeTemplate(const std::string& name, int type = 2) {
        // These four fields follow the six that WriteDescription adds, ten in all, the same number
        // that a created template has.
        WriteDescription(data, name,
                         {{"code", "String 4"}, {"zoneuser", "Word"}, {"clas", "Word"}, {"desc", "VarString"}},
                         {"Type=" + std::to_string(type)});
    }
};

}  // namespace

TEST_F(TemplateTest, AllocationTakesTheLowestIndexNoLiveRecordOfThePrefixHolds) {
    MakeShablons({{"sh00A100", false}, {"sh00A101", true}, {"sh00A102", false}, {"sh00B101", false}});
    // The prefix is hexadecimal and becomes the "00A1" of the name, followed by a two-digit
    // hexadecimal index.
    setup = "TemplatePrefix=$00A1\r\nDataBase1=shablons\r\n";
    auto db = Start();
    // Index 00 is held by a live record and 01 only by a deleted one, so 01 is free again although
    // 02 is taken.
    EXPECT_EQ(db->AllocateTemplateName(), "sh00A101");

    // Another prefix's names do not count; all 256 taken: no name.
    MakeShablons();
    auto t = OpenForTest(data, "shablons");
    for (int i = 0; i < 256; ++i) {
        char name[16];
        // %02X yields 00 to FF, which covers every index two digits can express. Each name has 8
        // characters, the full width of the "name" field.
        std::snprintf(name, sizeof name, "sh00A1%02X", i);
        AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("name")->SetString(name); });
    }
    // Closes the base before the next Start() opens it.
    t.reset();
    auto full = Start();
    // An empty string means that no name is free, so a caller must test for it before creating a
    // base.
    EXPECT_EQ(full->AllocateTemplateName(), "");
}

TEST_F(TemplateTest, CreationFromARecordWritesTheDescriptionAndOpensTheBase) {
    MakeShablons();
    setup = "DataBase1=shablons\r\n";
    auto db = Start();
    // Base 0 is "shablons", the only base in setup. The subscriber must be entered before the
    // creation, as the first announcement carries its number.
    db->Base(0)->Subscribers.push_back("6");
    // Drops what the start-up put in the ring, so that index 0 below is the first packet of the
    // creation.
    core.ring.clear();
    // The title holds a line break and a section header. Written as it stands, it would start a
    // second [Fields] section in the description.
    ASSERT_TRUE(db->CreateTemplateFromRecord("sh000001", "Title\r\n[Fields]", "Long\ndescription"));
    platform::IniFile desc(data + "sh000001.gfb");
    EXPECT_EQ(desc.ReadString("Main", "Type"), "2");
    // The texts add no line and no key.
    EXPECT_EQ(desc.ReadString("Main", "Name"), "Title[Fields]");
    EXPECT_EQ(desc.ReadString("Main", "Desc"), "Longdescription");
    // Six common fields and the four of a template, so key 7 is the first template field and key
    // 10 the last.
    EXPECT_EQ(desc.ReadSection("Fields").size(), 10u);
    EXPECT_EQ(desc.ReadString("Fields", "7"), "code String 4");
    EXPECT_EQ(desc.ReadString("Fields", "10"), "desc VarString");
    EXPECT_EQ(desc.ReadString("N16", "go"), "0");
    const int32_t index = db->FindBase("sh000001");
    ASSERT_GE(index, 0);
    EXPECT_TRUE(db->Base(static_cast<size_t>(index))->Opened);
    EXPECT_TRUE(std::filesystem::exists(data + "sh000001/desc.ffv"));
    // Announced to the subscribers of "shablons": the id, then its image.
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x030B, 0x0301, 0x0300}));
    // After the operation word come the number of subscribers, 1, the subscriber 6, and the new
    // name with its length byte: 4 + 4 + 9 = 17 bytes.
    EXPECT_EQ(core.ring[0].bytes.substr(2, 8 + 9), std::string("\x01\0\0\0\x06\0\0\0\x08sh000001", 17));

    // An existing description or an unsafe name: nothing written.
    MakeTemplate("sh000002");
    // "sh000002" was written after Start(), so it is on disk but not open. The refusal must come
    // from the existing file, and its content must stay as it was.
    const std::string before = ReadFile(data + "sh000002.gfb");
    EXPECT_FALSE(db->CreateTemplateFromRecord("sh000002", "x", "y"));
    EXPECT_EQ(ReadFile(data + "sh000002.gfb"), before);
    EXPECT_FALSE(db->CreateTemplateFromRecord("..", "x", "y"));
    EXPECT_FALSE(db->CreateTemplateFromRecord("sh000001", "x", "y"));  // open already
}

TEST_F(TemplateTest, RemovalDeletesTheFilesAndLeavesAnEmptyPlace) {
    MakeShablons({{"sh000001", false}});
    MakeTemplate("sh000001");
    WriteDescription(data, "plain", {{"code", "String 4"}});
    setup = "DataBase1=plain\r\nDataBase2=shablons\r\n";
    auto db = Start();
    // setup does not list this base; it was opened at start-up because a live "shablons" record
    // names it.
    const int32_t index = db->FindBase("sh000001");
    ASSERT_GE(index, 0);
    // A file that is no column of the base. Removal has to delete the column files by name, and
    // must not clear the whole folder.
    std::ofstream(data + "sh000001/other.txt") << "kept";
    core.ring.clear();
    ASSERT_TRUE(db->RemoveTemplate("sh000001"));
    for (const char* f : {"code.ffb", "desc.ffb", "desc.ffv", "n_abs.ffb", "zoneuser.ffb", "clas.ffb"})
        EXPECT_FALSE(std::filesystem::exists(data + "sh000001/" + f)) << f;
    EXPECT_TRUE(std::filesystem::exists(data + "sh000001/other.txt"));  // the folder goes only when empty
    EXPECT_FALSE(std::filesystem::exists(data + "sh000001.gfb"));
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0307, 0x0300}));
    EXPECT_EQ(core.ring[0].bytes.substr(2), std::string("\x08sh000001", 9));
    // Both totals are 2, for "plain" and "shablons", so the place that was emptied is not counted.
    platform::ByteReader totals(core.ring[1].bytes);
    totals.u16();
    EXPECT_EQ(totals.i32(), 2);
    EXPECT_EQ(totals.i32(), 2);
    // The place stays in the list as a null pointer, which keeps the indexes of the other bases
    // valid. Code that walks the bases by index has to expect null here.
    EXPECT_EQ(db->Base(static_cast<size_t>(index)), nullptr);
    EXPECT_EQ(db->FindBase("sh000001"), -1);
    // No later base takes the empty place.
    ASSERT_TRUE(db->CreateTemplateFromRecord("sh000003", "t", "d"));
    // The new base goes behind the empty place, so an index that someone still holds for the
    // removed base cannot come to mean another one.
    EXPECT_GT(db->FindBase("sh000003"), index);

    // A base that is not of Type 2 is never removed.
    core.ring.clear();
    // The refusal comes before any effect: the file, the open base and the ring are all checked to
    // be untouched.
    EXPECT_FALSE(db->RemoveTemplate("plain"));
    EXPECT_TRUE(std::filesystem::exists(data + "plain.gfb"));
    EXPECT_NE(db->FindBase("plain"), -1);
    EXPECT_TRUE(core.ring.empty());
    EXPECT_FALSE(db->RemoveTemplate("nosuch"));
}

namespace {

// A whole-base image of 0xB6 with the given columns after its head.
std::string TemplateImage(const std::string& name, int32_t records, const std::string& columns, int32_t count) {
    std::string rest;
    platform::ByteWriter w(rest);
    // In order: the record count, N_Abscount as one more than that, the Type 2 and the IType 2.
    w.i32(records).i32(records + 1).i32(2).i32(2);
    // The line break in the title tries to add a key "Evil" to the description that the import
    // writes.
    w.shortString("Title\r\nEvil=1", 255).shortString("Description", 255);
    // Sixteen entries, one for each section N1 to N16. Only the third is filled, so a shift by one
    // entry would show up in the N3 checks.
    for (int k = 1; k <= 16; ++k) {
        w.u8(k == 3 ? 1 : 0).shortString(k == 3 ? "ab" : "", 4).shortString("", 4);
        w.lengthString(k == 3 ? "fault three" : "");
    }
    // count must match the number of columns packed into the columns argument, since nothing here
    // derives it from the bytes.
    w.i32(count).zeros(4).bytes(columns);
    return Request(0xB6, name, rest);
}

}  // namespace

TEST_F(TemplateTest, ImageWritesItsColumnsTheDefaultFieldsAndAShablonsRecord) {
    MakeShablons();
    setup = "DataBase1=shablons\r\n";
    auto db = Start();
    db->Base(0)->Subscribers.push_back("4");
    std::string cols;
    platform::ByteWriter c(cols);
    // Each column is a descriptor followed by one value per record. The head says 2 records, so
    // each fixed-size column carries two values.
    c.bytes(Desc("n_abs", 1, 4, 0)).i32(1).i32(2);
    c.bytes(Desc("code", 2, 5, 0)).shortString("E130", 4).shortString("E131", 4);
    c.bytes(Desc("clas", 5, 2, 0)).u16(3).u16(4);
    // A variable-length column has two numbers for its records, then the size 4 and that many
    // bytes, which must reach desc.ffv unchanged.
    c.bytes(Desc("desc", 24, 4, 0)).i32(1).i32(1).i32(4).bytes(std::string("\x00\x02hi", 4));
    // "extra" is not among the default fields. Its column file is written all the same, but the
    // [Fields] section keeps its ten entries.
    c.bytes(Desc("extra", 1, 4, 0)).i32(7).i32(8);
    // The default type is Word, and the image offers 4-byte integers. The file later holds 4 zero
    // bytes, 2 records x 2 bytes, and not the 8 bytes sent.
    c.bytes(Desc("zoneuser", 1, 4, 0)).i32(1).i32(2);  // not the default's type: skipped
    core.ring.clear();
    EXPECT_EQ(Ask(*db, TemplateImage("imported", 2, cols, 6)), "\x01");

    platform::IniFile desc(data + "imported.gfb");
    EXPECT_EQ(desc.ReadString("Main", "CountRecord"), "2");
    EXPECT_EQ(desc.ReadString("Main", "N_Abscount"), "3");
    EXPECT_EQ(desc.ReadString("Main", "IType"), "2");
    // Only the line break is taken out. The rest stays as part of the title, so no text is lost
    // and no key appears.
    EXPECT_EQ(desc.ReadString("Main", "Name"), "TitleEvil=1");
    EXPECT_FALSE(desc.ValueExists("Main", "Evil"));
    EXPECT_EQ(desc.ReadString("N3", "go"), "1");
    EXPECT_EQ(desc.ReadString("N3", "nn"), "ab");
    EXPECT_EQ(desc.ReadString("N3", "namen"), "fault three");
    EXPECT_EQ(desc.ReadSection("Fields").size(), 10u);
    EXPECT_EQ(ReadFile(data + "imported/extra.ffb"), std::string("\x07\0\0\0\x08\0\0\0", 8));
    EXPECT_EQ(ReadFile(data + "imported/desc.ffv"), std::string("\x00\x02hi", 4));
    // The skipped column: the engine made it empty as it opened the base.
    EXPECT_EQ(ReadFile(data + "imported/zoneuser.ffb"), std::string(4, '\0'));
    // The import answers 1 and still leaves this error in the log, so success does not mean that
    // every column was accepted.
    EXPECT_NE(Log().find("Error $7012"), std::string::npos);

    tables::TGFBaseS* base = db->Base(static_cast<size_t>(db->FindBase("imported")));
    ASSERT_TRUE(base && base->Opened);
    // Record numbers start at 1, so 2 reads the second value of the column. These reads go through
    // the opened base and show that the files written fit the description.
    EXPECT_EQ(base->FieldByNameRec("code", 2)->GetString(), "E131");
    EXPECT_EQ(base->FieldByNameRec("clas", 1)->GetInteger(), 3);
    EXPECT_EQ(base->FieldByNameRec("desc", 1)->GetString(), "hi");
    // "shablons" got its record, broadcast to its subscriber.
    tables::TGFBaseS* shablons = db->Base(0);
    // "shablons" started without records, so a count of 1 means that the import added exactly one.
    EXPECT_EQ(shablons->Count(), 1);
    EXPECT_EQ(shablons->FieldByNameRec("name", 1)->GetString(), "imported");
    EXPECT_EQ(Ops(core).front(), 0x0305);

    // The same name again: answer 0, nothing touched.
    const std::string before = ReadFile(data + "imported.gfb");
    // The expected answer is a single zero byte. It is built with an explicit length because a
    // literal "\0" would convert to an empty string.
    EXPECT_EQ(Ask(*db, TemplateImage("imported", 0, "", 0)), std::string(1, '\0'));
    EXPECT_EQ(ReadFile(data + "imported.gfb"), before);
    // A description that exists without its base being open: nothing
    // written either.
    MakeTemplate("lying");
    const std::string lying = ReadFile(data + "lying.gfb");
    EXPECT_EQ(Ask(*db, TemplateImage("lying", 0, "", 0)), std::string(1, '\0'));
    EXPECT_EQ(ReadFile(data + "lying.gfb"), lying);
    EXPECT_EQ(db->FindBase("lying"), -1);
    // A cut image writes nothing.
    EXPECT_EQ(Ask(*db, TemplateImage("cut", 0, "", 0).substr(0, 300)), std::string(1, '\0'));
    EXPECT_FALSE(std::filesystem::exists(data + "cut.gfb"));
}

TEST_F(TemplateTest, SettingsSetTitlesAndITypeOfATemplateBaseOnly) {
    MakeShablons({{"sh000001", false}});
    MakeTemplate("sh000001");
    WriteDescription(data, "plain", {{"code", "String 4"}});
    setup = "DataBase1=plain\r\nDataBase2=shablons\r\n";
    auto db = Start();
    std::string rest;
    // The packet holds the kind byte, the title and the text. The byte 1 comes back as 1 in the
    // answer but is stored as IType 2.
    platform::ByteWriter(rest).u8(1).lengthString("New\r\ntitle").lengthString("Text");
    const std::string answer = Ask(*db, Request(0xAB, "sh000001", rest));
    std::string expected = std::string("\x08sh000001", 9);
    // The answer repeats the title as stored, without the line break, so the client sees the
    // cleaned text and not the one it sent.
    platform::ByteWriter(expected).u8(1).lengthString("Newtitle").lengthString("Text");
    EXPECT_EQ(answer, expected);
    tables::TGFBaseS* base = db->Base(static_cast<size_t>(db->FindBase("sh000001")));
    // The open base and the description file are both checked, since a change to only one of them
    // would be lost or would differ after the next start.
    EXPECT_EQ(base->IType, 2);
    EXPECT_EQ(base->BaseName, "Newtitle");
    platform::IniFile desc(data + "sh000001.gfb");
    EXPECT_EQ(desc.ReadString("Main", "IType"), "2");
    EXPECT_EQ(desc.ReadString("Main", "Name"), "Newtitle");

    const std::string plainBefore = ReadFile(data + "plain.gfb");
    // A base that is not a template and an unknown one both get an empty answer, which is distinct
    // from the echo sent on success.
    EXPECT_EQ(Ask(*db, Request(0xAB, "plain", rest)), "");
    EXPECT_EQ(ReadFile(data + "plain.gfb"), plainBefore);
    EXPECT_EQ(Ask(*db, Request(0xAB, "nosuch", rest)), "");
}
