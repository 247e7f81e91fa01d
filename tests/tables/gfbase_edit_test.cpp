// Editing and posting: placing new records, absolute numbers, "r_dt"
// stamps, reference entries and the text heap, failures that leave nothing
// half written.

#include <signal.h>
#include <sys/resource.h>

#include "gfbase_fixture.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "tables/text_convert.h"

using namespace gfbase_test;
using tables::TableError;

namespace {

// Reads a counter from the description on disk, not from the open table. The default of -99 keeps
// a missing key apart from a stored 0.
int Ini(const DataDir& d, const char* key) {
    platform::IniFile ini(d.File("t.gfb"));
    return ini.ReadInteger("Main", key, -99);
}

}  // namespace

// Post returns -1 when no edit is open, and neither the column file nor the record counter moves.
TEST(GFBaseEdit, PostWithoutAnEditChangesNothing) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    EXPECT_EQ(t->Post(), -1);
    EXPECT_EQ(t->TotalCount, 0);
    EXPECT_EQ(platform::FileSize(dir.File("t/v.ffb")), 0);
    EXPECT_EQ(Ini(dir, "CountRecord"), 0);
}

// Post returns the absolute number of the record, here 1. N_AbsCount holds the next number to give
// out, so it reads 2 while CountRecord reads 1. Each column file then holds exactly one element: 4
// bytes for the wide fields and 1 byte for the narrow ones.
TEST(GFBaseEdit, FirstRecordOfAnEmptyBase) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    EXPECT_EQ(AppendInt(*t, "v", 42), 1);
    EXPECT_EQ(t->TotalCount, 1);
    EXPECT_EQ(t->Count(), 1);
    EXPECT_EQ(Ini(dir, "CountRecord"), 1);
    EXPECT_EQ(Ini(dir, "N_AbsCount"), 2);
    for (const char* f : {"n_abs", "v", "r_dt"}) EXPECT_EQ(platform::FileSize(dir.File(std::string("t/") + f + ".ffb")), 4);
    for (const char* f : {"p_d", "crc", "dost", "user"}) EXPECT_EQ(platform::FileSize(dir.File(std::string("t/") + f + ".ffb")), 1);
    EXPECT_FALSE(t->Editing);
}

// Deleting only marks a record, so its slot can take the next append. The five records have
// numbers 1 to 5; after slot 2 is removed, the new record lands in slot 2 with number 6, and the
// total stays 5. Numbers are not reused even though slots are.
TEST(GFBaseEdit, RemovedSlotIsReusedWithANewNumber) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    for (int i = 1; i <= 5; ++i) AppendInt(*t, "v", i * 10);
    ASSERT_TRUE(t->DeleteRecord(2));
    EXPECT_EQ(t->Count(), 5);  // a removed record stays in the index
    EXPECT_EQ(AppendInt(*t, "v", 99), 6);
    EXPECT_EQ(t->CursorRecord, 2);
    EXPECT_EQ(t->TotalCount, 5);
    EXPECT_EQ(t->FieldByNameRec("v", 2)->GetInteger(), 99);
    // The removal mark must be cleared on reuse, or the new record would still count as deleted.
    EXPECT_EQ(t->FieldByNameRec("p_d", 2)->GetInteger(), 0);
    EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")).size(), 20u);
    // Elements are 4 bytes wide, so slot 2 starts at offset 4. The file keeps its 20 bytes because
    // the slot was overwritten, not appended.
    EXPECT_EQ(At<int32_t>(ReadFile(dir.File("t/n_abs.ffb")), 4), 6);
    EXPECT_EQ(Ini(dir, "CountRecord"), 5);
    EXPECT_EQ(Ini(dir, "N_AbsCount"), 7);
}

TEST(GFBaseEdit, EditWithoutValuesWritesOnlyTheStamp) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    AppendInt(*t, "v", 5);
    const std::string before = ReadFile(dir.File("t/v.ffb"));
    // The append above set flags of its own. Clearing them makes the check after Post show only
    // what this edit wrote.
    for (auto& f : t->Fields()) f->Changed = false;
    // Moves the table's clock on by one day, so the new stamp differs from the one the append
    // left.
    t.now += 1.0;
    t->SetRecordIndex(1);
    t->Edit();
    EXPECT_EQ(t->Post(), 1);
    for (auto& f : t->Fields()) EXPECT_EQ(f->Changed, f->Name == "r_dt") << f->Name;
    EXPECT_EQ(ReadFile(dir.File("t/v.ffb")), before);
    EXPECT_EQ(t->FieldByName("r_dt")->Columns.CardValues[0], tables::DateTimeToSeconds(t.now));
}

// Values the caller sets for n_abs and p_d are not taken over. The two appends used numbers 1 and
// 2, so asking for 7 still yields 3, and the removal mark stays 0.
TEST(GFBaseEdit, SystemFieldsCannotBeSetByTheCaller) {
    DataDir dir;
    WriteDescription(dir, "t", {});
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    AppendInt(*t, nullptr, 0);
    t->SetRecordIndex(1);
    t->Edit();
    t->FieldByName("n_abs")->SetInteger(7);
    t->FieldByName("p_d")->SetInteger(1);
    EXPECT_EQ(t->Post(), 3);  // the next free number, not 7
    EXPECT_EQ(t->FieldByNameRec("p_d", 1)->GetInteger(), 0);
}

// Edit needs a record under the cursor. Both an empty table and a cursor at 5 with one record make
// Post return -1, and no absolute number is used up: NAbsCount stays at 2 after the single append.
TEST(GFBaseEdit, EditOffTheRecordsPostsNothing) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    t->Edit();  // no record under the cursor
    t->FieldByName("v")->SetInteger(3);
    EXPECT_EQ(t->Post(), -1);
    EXPECT_EQ(t->TotalCount, 0);
    EXPECT_EQ(platform::FileSize(dir.File("t/v.ffb")), 0);
    AppendInt(*t, "v", 1);
    t->CursorRecord = 5;
    t->Edit();
    EXPECT_EQ(t->Post(), -1);
    EXPECT_EQ(t->NAbsCount, 2);
}

// With saving off, the value is readable from memory while the column file stays empty. The
// counters in the description are still written, so after this the description counts a record
// that the column file does not hold.
TEST(GFBaseEdit, WithoutAutoSaveOnlyMemoryAndCountersChange) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    t->SetAutoSave(false);
    EXPECT_EQ(AppendInt(*t, "v", 3), 1);
    EXPECT_EQ(t->FieldByName("v")->GetInteger(), 3);
    EXPECT_EQ(platform::FileSize(dir.File("t/v.ffb")), 0);
    EXPECT_EQ(Ini(dir, "CountRecord"), 1);
    EXPECT_EQ(Ini(dir, "N_AbsCount"), 2);
}

// A String 20 element takes 21 bytes: a length byte and 20 characters. Writing 30 characters must
// stop at 20, since the next record's element starts right behind at offset 21.
TEST(GFBaseEdit, LongTextIsCutAndTheNextElementUntouched) {
    DataDir dir;
    WriteDescription(dir, "t", {"s String 20"});
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("s")->SetString("next");
    t->Post();
    t->Append();
    t->FieldByName("s")->SetString("second");
    t->Post();
    t->SetRecordIndex(1);
    t->Edit();
    t->FieldByName("s")->SetString(std::string(30, 'x'));
    t->Post();
    EXPECT_EQ(t->FieldByNameRec("s", 1)->GetString(), std::string(20, 'x'));
    std::string file = ReadFile(dir.File("t/s.ffb"));
    ASSERT_EQ(file.size(), 42u);
    // The length byte is 0x14, which is 20, the cut length and not the 30 that were passed.
    EXPECT_EQ(file.substr(0, 21), "\x14" + std::string(20, 'x'));
    EXPECT_EQ(file.substr(21, 7), "\x06second");
}

// A text missing from the list gets the highest code plus one, here 9 + 1 = 10, but is stored in
// the first slot with code 0. The free slot's place decides where the entry goes, not which code
// it gets.
TEST(GFBaseEdit, NewReferenceTextTakesTheFirstFreeSlot) {
    DataDir dir;
    WriteDescription(dir, "t", {"k Wordspr 10"});
    fs::create_directories(dir.Path() / "t");
    // Entries: code 4 "a", a free slot (code 0), code 9 "b".
    auto entry = [](uint16_t code, const std::string& s) {
        return Bytes(code) + static_cast<char>(s.size()) + s + std::string(10 - s.size(), '\0');
    };
    WriteFile(dir.File("t/k.ffs"), entry(4, "a") + entry(0, "") + entry(9, "b"));
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("k")->SetString("fresh");
    t->Post();
    auto* k = t->FieldByName("k");
    EXPECT_EQ(k->GetInteger(), 10);
    EXPECT_EQ(k->GetString(), "fresh");
    // RefCode counts entries from 0, so 1 is the middle slot that used to be free.
    EXPECT_EQ(k->RefCode(1), 10u);
    EXPECT_EQ(ReadFile(dir.File("t/k.ffs")), entry(4, "a") + entry(10, "fresh") + entry(9, "b"));
}

TEST(GFBaseEdit, NewReferenceCodeIsNoneThatARecordStillHolds) {
    DataDir dir;
    WriteDescription(dir, "t", {"k Bytespr 4"});
    fs::create_directories(dir.Path() / "t");
    // Item 3 went from the list, but the first record still holds code 3:
    // a new item under 3 would give that record its text.
    WriteFile(dir.File("t/k.ffs"), std::string("\x01\x01" "a\0\0\0" "\x02\x01" "b\0\0\0", 12));
    {
        // Makes a table with one record and closes it, so the column file can be overwritten
        // before the table is opened again.
        OpenTable t(dir, "t");
        t->Append();
        t->Post();
    }
    WriteFile(dir.File("t/k.ffb"), std::string(1, '\x03'));
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("k")->SetString("new");
    t->Post();
    // The highest listed code is 2, which would make 3 next, but the first record holds 3, so the
    // new text gets 4.
    EXPECT_EQ(t->FieldByName("k")->GetInteger(), 4);
    t->SetRecordIndex(1);
    // Code 3 has no entry in the list, so the record reads as an empty text and not as "new".
    EXPECT_EQ(t->FieldByName("k")->GetString(), "");
}

TEST(GFBaseEdit, FullReferenceListKeepsTheOldValue) {
    DataDir dir;
    WriteDescription(dir, "t", {"k Bytespr 4"});
    fs::create_directories(dir.Path() / "t");
    std::string ffs;
    // Fills each usable one-byte code, 1 to 255; 0 marks a free slot. Each entry's text is its own
    // code in decimal, so setting "17" below selects code 17.
    for (int c = 1; c <= 255; ++c) {
        std::string s = std::to_string(c);
        ffs += static_cast<char>(c);
        ffs += static_cast<char>(s.size()) + s + std::string(4 - s.size(), '\0');
    }
    WriteFile(dir.File("t/k.ffs"), ffs);
    OpenTable t(dir, "t");
    t->Append();
    t->FieldByName("k")->SetString("17");
    t->Post();
    t->SetRecordIndex(1);
    t->Edit();
    t->FieldByName("k")->SetString("zz");
    // A full list does not fail the post. The record is still posted, the field keeps its old code
    // 17, the list file is unchanged, and the only trace is a log entry.
    EXPECT_EQ(t->Post(), 1);
    EXPECT_EQ(t->FieldByName("k")->GetInteger(), 17);
    EXPECT_TRUE(t.Logged("full"));
    EXPECT_EQ(ReadFile(dir.File("t/k.ffs")), ffs);

    // With the top code taken but a gap below it, the gap's code is used.
    DataDir dir2;
    WriteDescription(dir2, "t", {"k Bytespr 4"});
    fs::create_directories(dir2.Path() / "t");
    WriteFile(dir2.File("t/k.ffs"), std::string("\x01\x01" "a\0\0\0" "\xFF\x01" "b\0\0\0", 12));
    OpenTable t2(dir2, "t");
    t2->Append();
    t2->FieldByName("k")->SetString("new");
    t2->Post();
    // Highest plus one would be 256 and overflow the byte, so the lowest unused code is taken: 1
    // is in use, 2 is not.
    EXPECT_EQ(t2->FieldByName("k")->GetInteger(), 2);
}

// The column stores offsets into the heap file, and equal texts share one offset. Record 2 must
// therefore get a new offset when its text changes; rewriting the shared copy in place would
// change record 1 too.
TEST(GFBaseEdit, EqualTextsShareOneHeapCopy) {
    DataDir dir;
    WriteDescription(dir, "t", {"v VarString"});
    OpenTable t(dir, "t");
    for (int i = 0; i < 2; ++i) {
        t->Append();
        t->FieldByName("v")->SetString("same");
        t->Post();
    }
    auto* v = t->FieldByName("v");
    EXPECT_EQ(v->Columns.IntValues[0], 1);
    EXPECT_EQ(v->Columns.IntValues[1], 1);
    t->SetRecordIndex(2);
    t->Edit();
    t->FieldByName("v")->SetString("other");
    t->Post();
    EXPECT_EQ(v->Columns.IntValues[0], 1);
    // The heap starts with a zero byte, so "same" sits at offset 1 and takes 5 bytes with its
    // length byte. That puts "other" at 1 + 5 = 6.
    EXPECT_EQ(v->Columns.IntValues[1], 6);
    EXPECT_EQ(ReadFile(dir.File("t/v.ffv")), std::string("\0\x04same\x05other", 12));
    // Opening the table a second time checks the offsets and the heap as read from disk.
    OpenTable again(dir, "t");
    EXPECT_EQ(again->FieldByNameRec("v", 1)->GetString(), "same");
    EXPECT_EQ(again->FieldByNameRec("v", 2)->GetString(), "other");
}

TEST(GFBaseEdit, CancelAfterAppendAddsNothing) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    AppendInt(*t, "v", 1);
    t->Append();
    t->FieldByName("v")->SetInteger(9);
    // After the cancel, reading the field gives the stored 1 again, not the pending 9, and the
    // column file keeps its single 4-byte element.
    t->Cancel();
    EXPECT_FALSE(t->Editing);
    EXPECT_EQ(t->TotalCount, 1);
    EXPECT_EQ(platform::FileSize(dir.File("t/v.ffb")), 4);
    EXPECT_EQ(t->FieldByName("v")->GetInteger(), 1);
}

TEST(GFBaseEdit, RdtStampsFollowTheFieldType) {
    DataDir dir;
    WriteDescription(dir, "t", {}, 0, 1, false);
    // Replaces the description with one where r_dt is a Datetime, so the stamp is kept as a full
    // date value and not as whole seconds.
    WriteFile(dir.File("t.gfb"), "[Main]\r\n[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=r_dt Datetime\r\n");
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    EXPECT_DOUBLE_EQ(t->FieldByName("r_dt")->GetDateTime(), t.now);

    DataDir dir2;
    WriteDescription(dir2, "t", {});
    OpenTable c(dir2, "t");
    c.now = platform::EncodeDate(2000, 1, 2) + platform::EncodeTime(0, 0, 5, 0);
    AppendInt(*c, nullptr, 0);
    // As a cardinal, the stamp counts seconds from the start of 2000: one day is 86400, plus 5
    // gives 86405.
    EXPECT_EQ(At<uint32_t>(ReadFile(dir2.File("t/r_dt.ffb")), 0), 86405u);
}

TEST(GFBaseEdit, FailedDescriptionWriteLeavesNothingHalfWritten) {
    DataDir dir;
    WriteDescription(dir, "t", {"v Integer"});
    OpenTable t(dir, "t");
    AppendInt(*t, "v", 1);
    const std::string nabs = ReadFile(dir.File("t/n_abs.ffb"));
    fs::remove(dir.File("t.gfb"));
    fs::create_directory(dir.File("t.gfb"));  // the description can no longer be replaced
    t->Append();
    t->FieldByName("v")->SetInteger(2);
    EXPECT_THROW(t->Post(), TableError);
    // A failed post leaves the edit open, while the counters, the columns in memory and the files
    // are all back at one record.
    EXPECT_TRUE(t->Editing);
    EXPECT_EQ(t->TotalCount, 1);
    EXPECT_EQ(t->NAbsCount, 2);
    EXPECT_EQ(t->FieldByName("v")->Columns.IntValues.size(), 1u);
    EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")), nabs);
    EXPECT_EQ(platform::FileSize(dir.File("t/v.ffb")), 4);

    // An edit of an existing record gets its old bytes back.
    t->SetRecordIndex(1);
    // Here the column write is an overwrite, so undoing it means restoring the old value and not
    // cutting the file back.
    t->Edit();
    t->FieldByName("v")->SetInteger(5);
    t->FieldByName("n_abs")->SetInteger(0);  // asks for a new number: the description is written
    EXPECT_THROW(t->Post(), TableError);
    EXPECT_EQ(t->FieldByName("v")->Columns.IntValues[0], 1);
    EXPECT_EQ(At<int32_t>(ReadFile(dir.File("t/v.ffb")), 0), 1);
}

TEST(GFBaseEdit, ShortColumnWriteIsAnErrorAndIsUndone) {
    DataDir dir;
    WriteDescription(dir, "t", {"big String 19"});
    OpenTable t(dir, "t");
    AppendInt(*t, nullptr, 0);
    AppendInt(*t, nullptr, 0);
    const std::string nabs = ReadFile(dir.File("t/n_abs.ffb"));
    // Files may not grow past 12 bytes: the small columns take the new
    // record, the 40-byte column of "big" cannot.
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that Post can report.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered, so the test can raise it again afterwards. With two records
    // n_abs has 8 bytes, and a third fits exactly at 12.
    lim.rlim_cur = 12;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    t->Append();
    bool threw = false;
    try {
        t->Post();
    } catch (const TableError&) {
        threw = true;
    }
    // The limit holds for the whole process, so it is restored before any check runs. That is why
    // the exception is caught above and only remembered in a flag.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(t->TotalCount, 2);
    EXPECT_EQ(ReadFile(dir.File("t/n_abs.ffb")), nabs);
    // This column had already accepted its third byte, so a size of 2 shows that the undo also
    // reaches columns whose write succeeded.
    EXPECT_EQ(platform::FileSize(dir.File("t/p_d.ffb")), 2);
    EXPECT_EQ(platform::FileSize(dir.File("t/big.ffb")), 40);
    EXPECT_EQ(Ini(dir, "CountRecord"), 2);
    // The next post works and takes the number the failed one did not use.
    t->Append();
    EXPECT_EQ(t->Post(), 3);
}
