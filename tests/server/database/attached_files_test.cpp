// Events 0xF9 (a stored file's "filess" record), 0xFA (a file and its
// record deleted) and 0xB5 (an object copied with its linked records and
// its object file).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/bytes.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/server/database/db_request_support.h"

using server::DataBase;
using server::testing::AddRecord;
using server::testing::BaseFixture;
using server::testing::OpenForTest;
using server::testing::Ops;
using server::testing::WriteDescription;
using testsupport::ReadFile;

namespace {

// Posts hand-built event packets to a DataBase that works on real base files, runs one pass by
// direct call, then checks the records, the files on disk and the reports in the main ring.
// FilesTest serves the events on stored files, CopyTest the copying of an object. The pointer db
// stays empty until StartWithFiless or Make has run; both put the descriptions and settings in
// place before Start. Posting only queues a packet, so results are checked after RunPass has
// returned.
struct FilesTest : BaseFixture {
    std::unique_ptr<DataBase> db;
    void StartWithFiless() {
        WriteDescription(data, "filess",
                         {{"n_prj", "Integer"}, {"who", "String 255"}, {"desc", "String 255"}, {"file", "String 255"}});
        setup = "DataBase1=filess\r\n";
        db = Start();
        db->Base(0)->Subscribers.push_back("3");
        std::filesystem::create_directories(data + "files/dop");
        // Without this, Ops would also count whatever the start-up put into the ring.
        core.ring.clear();
    }
    void Post(const std::string& packet) {
        // A failing ASSERT here leaves only Post, not the test that called it; the pass is then
        // skipped.
        ASSERT_TRUE(db->PostEvent(0, packet));
        db->RunPass();
    }
};

std::string AddFileEvent(int32_t project, const std::string& who, const std::string& desc, const std::string& file) {
    std::string p;
    // The packet has 774 bytes: the opcode word as F9 02, four bytes of project and three strings
    // of 256 bytes each, a length byte plus 255 characters.
    platform::ByteWriter(p).u16(0x02F9).i32(project).shortString(who, 255).shortString(desc, 255).shortString(file, 255);
    return p;
}

std::string DeleteFileEvent(int32_t nabs) {
    std::string p;
    platform::ByteWriter(p).u16(0x02FA).i32(nabs);
    return p;
}

}  // namespace

TEST_F(FilesTest, AddedFileGetsOneRecordBroadcastToTheSubscribers) {
    StartWithFiless();
    Post(AddFileEvent(42, "Administrator", "plan", "plan.gif"));
    tables::TGFBaseS* base = db->Base(0);
    ASSERT_EQ(base->Count(), 1);
    EXPECT_EQ(base->FieldByNameRec("n_prj", 1)->GetInteger(), 42);
    EXPECT_EQ(base->FieldByNameRec("who", 1)->GetString(), "Administrator");
    EXPECT_EQ(base->FieldByNameRec("file", 1)->GetString(), "plan.gif");
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0305}));
    // A short event is dropped.
    Post(AddFileEvent(1, "a", "b", "c").substr(0, 700));
    // Cut to 700 of its 774 bytes, the packet ends inside the file name, which starts at byte 518,
    // so no second record appears.
    EXPECT_EQ(base->Count(), 1);
}

TEST_F(FilesTest, DeletionRemovesTheFileWhenThereAndAlwaysTheRecord) {
    StartWithFiless();
    std::ofstream(data + "files/a.txt") << "x";
    Post(AddFileEvent(1, "u", "d", "a.txt"));
    Post(AddFileEvent(2, "u", "d", "gone.txt"));
    // The name climbs two folders up from "files/" to reach the settings file that is checked
    // below.
    Post(AddFileEvent(3, "u", "d", "../../setup.ini"));
    core.ring.clear();
    // In a fresh base the three records get n_abs 1, 2 and 3 in the order they were added.
    for (int32_t n : {1, 2, 3}) Post(DeleteFileEvent(n));
    EXPECT_FALSE(std::filesystem::exists(data + "files/a.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "setup.ini"));  // a name that leaves "files\" deletes no file
    // Bit 0 of "p_d" marks a deleted record. The record keeps its place, so it can still be read
    // by position.
    for (int32_t rec = 1; rec <= 3; ++rec) EXPECT_EQ(db->Base(0)->FieldByNameRec("p_d", rec)->GetInteger() & 1, 1);
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0305, 0x0305, 0x0305}));
    core.ring.clear();
    Post(DeleteFileEvent(99));
    EXPECT_TRUE(core.ring.empty());
}

namespace {

struct CopyTest : BaseFixture {
    std::unique_ptr<DataBase> db;
    int32_t oldObject = 0;

    void Make(bool withObject = true) {
        if (withObject) WriteDescription(data, "object", {{"number", "Integer"}, {"name", "String 20"}});
        WriteDescription(data, "otvls", {{"n_obj", "Integer"}, {"n_otvl", "Integer"}, {"note", "String 10"}});
        WriteDescription(data, "obor", {{"n_obj", "Integer"}, {"name", "String 10"}});
        WriteDescription(data, "shuser", {{"objabs", "Integer"}, {"name", "String 10"}});
        WriteDescription(data, "maps", {{"numobj", "Integer"}, {"name", "String 10"}});
        if (withObject) {
            // A first record with number 1 keeps the source from being record 1: the source gets
            // n_abs 2 and its copy 3. The base is closed at the end of this block, before the
            // server opens it.
            auto o = OpenForTest(data, "object");
            AddRecord(*o, [](tables::TGFBaseS& b) { b.FieldByName("number")->SetInteger(1); });
            oldObject = AddRecord(*o, [](tables::TGFBaseS& b) {
                b.FieldByName("number")->SetInteger(7);
                b.FieldByName("name")->SetString("Shop");
            });
        }
        // Adds one record that points at oldObject. The bases differ in their fields, and
        // FieldByName gives null for a missing one, so each optional field is tested before it is
        // set.
        auto link = [&](const char* base, const char* field, const char* name, bool deleted = false) {
            auto t = OpenForTest(data, base);
            const int32_t n = AddRecord(*t, [&](tables::TGFBaseS& b) {
                b.FieldByName(field)->SetInteger(oldObject);
                if (b.FieldByName("name")) b.FieldByName("name")->SetString(name);
                if (b.FieldByName("n_otvl")) b.FieldByName("n_otvl")->SetInteger(55);
                if (b.FieldByName("note")) b.FieldByName("note")->SetString("not copied");
            });
            if (deleted) t->DeleteRecord(n);
        };
        link("otvls", "n_obj", "");
        link("obor", "n_obj", "live");
        link("obor", "n_obj", "dead", true);
        link("shuser", "objabs", "user");
        link("maps", "numobj", "map");
        setup = std::string(withObject ? "DataBase1=object\r\n" : "") +
                "DataBase2=otvls\r\nDataBase3=obor\r\nDataBase4=shuser\r\nDataBase5=maps\r\n";
        // The keys are numbered again from 1, because an empty key ends the settings list.
        if (!withObject) setup = "DataBase1=otvls\r\nDataBase2=obor\r\nDataBase3=shuser\r\nDataBase4=maps\r\n";
        db = Start();
        std::filesystem::create_directories(data + "files/dop");
    }
    void Copy(int32_t number, uint8_t flags) {
        std::string p;
        // Eleven bytes: opcode word, n_abs of the source, number for the copy, flags. Copy(8,
        // 0x1F) sends B5 02, 02 00 00 00, 08 00 00 00, 1F.
        platform::ByteWriter(p).u16(0x02B5).i32(oldObject).i32(number).u8(flags);
        ASSERT_TRUE(db->PostEvent(0, p));
        db->RunPass();
    }
    // The name must be that of an open base, as the index is used unchecked.
    tables::TGFBaseS& B(const char* name) { return *db->Base(static_cast<size_t>(db->FindBase(name))); }
    // The "name" of every live record of the base linked to that n_abs.
    std::vector<std::string> Linked(const char* base, const char* field, int32_t nabs) {
        std::vector<std::string> out;
        tables::TGFBaseS& b = B(base);
        // Records count from 1, and Count includes deleted ones, hence the test of "p_d".
        for (int32_t r = 1; r <= b.Count(); ++r)
            if (!(b.FieldByNameRec("p_d", r)->GetInteger() & 1) && b.FieldByNameRec(field, r)->GetInteger() == nabs)
                out.push_back(b.FieldByNameRec("name", r)->GetString());
        return out;
    }
};

}  // namespace

TEST_F(CopyTest, FlagsZeroCopiesOnlyTheObject) {
    Make();
    Copy(8, 0);
    tables::TGFBaseS& object = B("object");
    ASSERT_EQ(object.Count(), 3);
    EXPECT_EQ(object.FieldByNameRec("number", 3)->GetInteger(), 8);
    EXPECT_EQ(object.FieldByNameRec("name", 3)->GetString(), "Shop");
    for (const char* base : {"otvls", "shuser", "maps"}) EXPECT_EQ(B(base).Count(), 1) << base;
    // Still the live and the deleted record that Make wrote.
    EXPECT_EQ(B("obor").Count(), 2);
}

TEST_F(CopyTest, AllFlagsCopyTheLiveLinkedRecordsAndTheObjectFile) {
    Make();
    std::ofstream(data + "files/dop/" + std::to_string(oldObject) + ".dop") << "extra data";
    Copy(8, 0x1F);
    const int32_t copy = B("object").FieldByNameRec("n_abs", 3)->GetInteger();
    // The deleted record is not copied; the copy of the live one takes the
    // deleted one's place, as every new record does.
    EXPECT_EQ(Linked("obor", "n_obj", copy), (std::vector<std::string>{"live"}));
    // "otvls" has no "name" field for Linked to read, so its copy is checked by position.
    ASSERT_EQ(B("otvls").Count(), 2);
    EXPECT_EQ(B("otvls").FieldByNameRec("n_otvl", 2)->GetInteger(), 55);
    EXPECT_EQ(B("otvls").FieldByNameRec("note", 2)->GetString(), "");  // only n_obj and n_otvl
    EXPECT_EQ(Linked("shuser", "objabs", copy), (std::vector<std::string>{"user"}));
    EXPECT_EQ(Linked("maps", "numobj", copy), (std::vector<std::string>{"map"}));
    EXPECT_EQ(ReadFile(data + "files/dop/" + std::to_string(copy) + ".dop"), "extra data");
}

TEST_F(CopyTest, NoOldObjectFileTouchesNoFile) {
    Make();
    const std::string mine = data + "files/dop/3.dop";  // the copy's n_abs
    std::ofstream(mine) << "keep";
    Copy(8, 0x08);
    // Proves that the 3 in the path above is the copy's n_abs; otherwise the next check would
    // watch an unrelated file.
    EXPECT_EQ(B("object").FieldByNameRec("n_abs", 3)->GetInteger(), 3);
    EXPECT_EQ(ReadFile(mine), "keep");
}

TEST_F(CopyTest, NoObjectBaseWritesNothing) {
    // oldObject stays 0 and the linked records hold 0 too, so they do match the event's n_abs and
    // yet must not be copied.
    Make(false);
    Copy(8, 0x1F);
    for (const char* base : {"otvls", "shuser", "maps"}) EXPECT_EQ(B(base).Count(), 1) << base;
    EXPECT_EQ(B("obor").Count(), 2);
}
