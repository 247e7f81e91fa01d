// The edit journal: entries in code page 1251 with CR LF, the fields that
// are journaled, the file of the day, a missing folder, masked passwords.

#include <cmath>

#include "gfbase_fixture.h"
#include "platform/cp1251.h"
#include "tables/journal.h"

using namespace gfbase_test;

namespace {

// Description and log folder both exist before the table opens. The journal is switched on only
// afterwards, and its folder is given with a closing backslash. Day() returns the raw bytes of one
// day's file; its default date is the day in kStamp.
struct Journaled {
    DataDir dir;
    OpenTable t;
    explicit Journaled(const std::vector<std::string>& fields, const std::string& name = "t")
        : t((WriteDescription(dir, name, fields), fs::create_directories(dir.Path() / "logs"), dir), name) {
        t->JournalOn = true;
        t->JournalFolder = dir.Data() + "logs\\";
    }
    std::string Day(const char* ymd = "20260314") const { return ReadFile(dir.File(std::string("logs/") + ymd + ".ldb")); }
};

const std::string kStamp = "14.03.2026 10:20:30\r\n";

// The expected heads are built with platform::W because they are compared with file bytes, not
// with the UTF-8 text of this source.
std::string Added(const std::string& t) { return platform::W("Добавление записи базы - ") + t + "\r\n"; }
std::string Changed(const std::string& t) { return platform::W("Редактирование записи базы - ") + t + "\r\n"; }

}  // namespace

TEST(GFBaseJournal, EditWithoutValuesGivesTheHeadAndAnEmptyLine) {
    Journaled j({"v Integer"});
    j.t->SetAutoSave(true);
    // The journal is off while the record is made, so the day file holds nothing but the entry of
    // the edit.
    j.t->JournalOn = false;
    AppendInt(*j.t, "v", 1);
    j.t->JournalOn = true;
    j.t->SetRecordIndex(1);
    // No field is set between Edit and Post, yet an entry is written: stamp, head, and the empty
    // line that closes it.
    j.t->Edit();
    j.t->Post();
    EXPECT_EQ(j.Day(), kStamp + Changed("t") + "\r\n");
}

TEST(GFBaseJournal, NewRecordShowsTheEmptyValueBefore) {
    Journaled j({"v Integer", "s String 10", "b Boolean", "d Double"});
    j.t->Append();
    j.t->FieldByName("v")->SetInteger(5);
    j.t->FieldByName("s")->SetString(platform::W("Тест"));
    j.t->FieldByName("b")->SetBoolean(true);
    j.t->FieldByName("d")->SetFloat(2.5);
    j.t->Post();
    // Each field gives three lines: name, value before, value after. A new record has no earlier
    // values, so numbers and the Boolean show 0 and the string an empty line; one more empty line
    // ends the entry.
    EXPECT_EQ(j.Day(), kStamp + Added("t") + "v\r\n0\r\n5\r\n" + "s\r\n\r\n" + platform::W("Тест") +
                           "\r\nb\r\n0\r\n1\r\nd\r\n0\r\n2.5\r\n\r\n");
}

TEST(GFBaseJournal, ReferenceValuesWithoutEntryGiveNoLine) {
    Journaled j({"k Bytespr 10"});
    fs::create_directories(j.dir.Path() / "t");
    j.t->JournalOn = false;
    j.t->Append();
    j.t->FieldByName("k")->SetString("first");
    j.t->Post();
    // Code 1 now has the entry "first"; record 1 is given code 7 (no entry).
    j.t->FieldByName("k")->Columns.ByteValues[0] = 7;
    j.t->JournalOn = true;
    j.t->SetRecordIndex(1);
    j.t->Edit();
    // The text "fir" is resolved to the existing entry "first", which becomes the value after.
    // Code 7 has no entry, so the value before gives no line at all, not an empty one, and a
    // single value follows the name.
    j.t->FieldByName("k")->SetString("fir");
    j.t->Post();
    EXPECT_EQ(j.Day(), kStamp + Changed("t") + "k\r\nfirst\r\n\r\n");
}

TEST(GFBaseJournal, EntriesOfSeveralPostsAndDaysGoToTheirFiles) {
    Journaled j({"v Integer"});
    AppendInt(*j.t, "v", 1);
    // The clock moves to one second past midnight, so the second post must open another file. Its
    // stamp reads 0:00:01, as hours are written without a leading zero.
    j.t.now = platform::EncodeDate(2026, 3, 15) + platform::EncodeTime(0, 0, 1, 0);
    AppendInt(*j.t, "v", 2);
    EXPECT_EQ(j.Day("20260314"), kStamp + Added("t") + "v\r\n0\r\n1\r\n\r\n");
    EXPECT_EQ(j.Day("20260315"), "15.03.2026 0:00:01\r\n" + Added("t") + "v\r\n0\r\n2\r\n\r\n");
}

// The day file stays open between posts: one removed meanwhile is made
// anew for the next entry, and a second table writes into the same file.
TEST(GFBaseJournal, RemovedDayFileIsMadeAgainAndSharedByTables) {
    Journaled j({"v Integer"});
    AppendInt(*j.t, "v", 1);
    // The entry for value 1 is lost with the file, so the expected text begins with value 2.
    fs::remove(j.dir.File("logs/20260314.ldb"));
    AppendInt(*j.t, "v", 2);
    WriteDescription(j.dir, "u", {"w Integer"});
    OpenTable u(j.dir, "u");
    u->JournalOn = true;
    u->JournalFolder = j.t->JournalFolder;
    AppendInt(*u, "w", 3);
    // This post comes after u has written to the same file. Its entry must land behind u's and not
    // overwrite it, although t wrote there before.
    AppendInt(*j.t, "v", 4);
    EXPECT_EQ(j.Day(), kStamp + Added("t") + "v\r\n0\r\n2\r\n\r\n" + kStamp + Added("u") + "w\r\n0\r\n3\r\n\r\n" +
                           kStamp + Added("t") + "v\r\n0\r\n4\r\n\r\n");
}

// Gathered entries reach their day files in their order when gathering
// ends, across a change of day in the middle.
TEST(GFBaseJournal, GatheredEntriesKeepTheirOrderAndDays) {
    Journaled j({"v Integer"});
    // The switch takes no table, so it is not bound to j and has to be turned off again below,
    // which is also what writes the entries out.
    tables::GatherJournalEntries(true);
    AppendInt(*j.t, "v", 1);
    AppendInt(*j.t, "v", 2);
    // Stamp and file are settled when a record is posted: the first two entries stay on the 14th
    // although the clock shows the 15th when gathering ends.
    j.t.now = platform::EncodeDate(2026, 3, 15) + platform::EncodeTime(0, 0, 1, 0);
    AppendInt(*j.t, "v", 3);
    tables::GatherJournalEntries(false);
    EXPECT_EQ(j.Day("20260314"), kStamp + Added("t") + "v\r\n0\r\n1\r\n\r\n" + kStamp + Added("t") + "v\r\n0\r\n2\r\n\r\n");
    EXPECT_EQ(j.Day("20260315"), "15.03.2026 0:00:01\r\n" + Added("t") + "v\r\n0\r\n3\r\n\r\n");
}

TEST(GFBaseJournal, MissingFolderDropsTheEntryButNotThePost) {
    Journaled j({"v Integer"});
    j.t->JournalFolder = j.dir.Data() + "nowhere\\";
    // The post still succeeds and the value stays in the table; the journal neither creates the
    // folder nor reports an error through the post.
    EXPECT_EQ(AppendInt(*j.t, "v", 1), 1);
    EXPECT_FALSE(fs::exists(j.dir.Path() / "nowhere"));
    EXPECT_EQ(j.t->FieldByName("v")->GetInteger(), 1);
}

TEST(GFBaseJournal, PasswordsNeverReachTheJournal) {
    Journaled j({"name String 20", "password String 40"}, "users");
    j.t->Append();
    j.t->FieldByName("name")->SetString("admin");
    j.t->FieldByName("password")->SetString("A1B2C3D4");
    j.t->Post();
    std::string day = j.Day();
    EXPECT_EQ(day.find("A1B2C3D4"), std::string::npos);
    // The value before is empty in a new record but shows the same eight stars, so the mask gives
    // away neither the length nor whether a password was set.
    EXPECT_NE(day.find("password\r\n********\r\n********\r\n"), std::string::npos);
}

TEST(GFBaseJournal, SystemFieldsAreLeftOut) {
    Journaled j({"w Word", "ts DatetimeS"});
    j.t->Append();
    j.t->FieldByName("w")->SetInteger(7);
    // DatetimeS counts seconds from 01.01.2000: 0 gives that day and 86400, one full day, gives
    // 02.01.2000. At midnight the time is left out.
    j.t->FieldByName("ts")->SetCardinal(86400);
    j.t->Post();
    EXPECT_EQ(j.Day(), kStamp + Added("t") + "w\r\n0\r\n7\r\nts\r\n01.01.2000\r\n02.01.2000\r\n\r\n");
}

// A date-time column may hold any double (a damaged file, a record image):
// outside the calendar it reads and journals as no date.
TEST(GFBaseJournal, DateOutsideTheCalendarReadsAsEmpty) {
    DataDir dir;
    WriteDescription(dir, "t", {"dt DateTime"}, 3);
    fs::create_directories(dir.Path() / "t");
    fs::create_directories(dir.Path() / "logs");
    // The three doubles, one per record, are on disk before the table opens, so they are loaded
    // without passing through any setter.
    WriteFile(dir.File("t/dt.ffb"), Bytes(1e300) + Bytes(-INFINITY) + Bytes(NAN));
    OpenTable t(dir, "t");
    ASSERT_TRUE(t->Opened);
    t->JournalOn = true;
    t->JournalFolder = dir.Data() + "logs\\";
    for (int32_t rec = 1; rec <= 3; ++rec) EXPECT_EQ(t->FieldByNameRec("dt", rec)->GetString(), "");
    t->SetRecordIndex(1);
    ASSERT_TRUE(t->Edit());
    t->FieldByName("dt")->SetDateTime(platform::EncodeDate(2026, 1, 2));
    EXPECT_GT(t->Post(), 0);
    t->SetRecordIndex(2);
    ASSERT_TRUE(t->Edit());
    // The setter takes 1e300 and the post succeeds. Before and after both give an empty line here,
    // unlike a reference code without an entry, which gives none.
    t->FieldByName("dt")->SetDateTime(1e300);
    EXPECT_GT(t->Post(), 0);
    EXPECT_EQ(ReadFile(dir.File("logs/20260314.ldb")),
              kStamp + Changed("t") + "dt\r\n\r\n02.01.2026\r\n\r\n" + kStamp + Changed("t") + "dt\r\n\r\n\r\n\r\n");
}
