// The archive trio, the counter stores and the absolute index files, byte
// for byte, written through the archive thread's steps.
#include <gtest/gtest.h>

#include <thread>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/threads/abs_number_store.h"
#include "tables/archive_format.h"
#include "server/threads/soob_thread.h"
#include "test_support.h"

using namespace testsupport;
using server::SoobThread;

namespace {

// Runs the archive thread's steps in the test's own thread, so the files can be read as soon as
// Write returns. The folder and own number are set before StartUp, which creates the counter
// stores in that folder under that number.
class ArchiveFiles : public ::testing::Test {
protected:
    ArchiveFiles() : soob(core, dir.path()) {
        folder = dir / "soob/";
        soob.SetArchiveFolder(folder);
        soob.SetOwnNumber(7);
        soob.StartUp();
    }
    // PutRecord only hands the packet over; RunPass does the writing. A failed ASSERT here leaves
    // Write alone, and the calling test goes on.
    void Write(const std::string& packet) {
        ASSERT_TRUE(soob.PutRecord(5, packet));
        soob.RunPass();
    }
    std::string File(const std::string& name) { return ReadFile(folder + name); }
    std::string Log() { return ReadFile(dir / "splog.log"); }

    // core and dir stand before soob because members are built in this order and destroyed in
    // reverse: soob is built from both and must not outlive them.
    FakeCore core;
    TempDir dir;
    SoobThread soob;
    std::string folder;
    // 100 ms before midnight, so rounding the time up instead of dropping the milliseconds would
    // show as another second and another day.
    const double when = platform::EncodeDate(2024, 3, 15) + platform::EncodeTime(23, 59, 59, 900);
};

// Block of type 0x0F05: int32 at 0, 4 ignored bytes, string[4] at 8,
// int16 at 13, 2 ignored bytes.
std::string Block0F05() {
    // The 17 bytes shrink to 11 in the archive: 4 for the int32, 5 for the string with its length
    // byte and 2 for the int16. The 0xFF and 0xEE fillers make an ignored byte visible if it were
    // copied.
    return Bytes({0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0xFF, 4, '0', '0', '0', '6', 0x02,
                  0x01, 0xEE, 0xEE});
}

TEST_F(ArchiveFiles, FirstRecordOfADayCreatesTheTrio) {
    Write(TypedPacket("sk8_20240315", 3, when, 0x0F05, Block0F05()));
    // Header: granularity 3, year 2024, month 3, day 15; one entry at offset 0.
    EXPECT_EQ(File("sk8_20240315.fz8"),
              Bytes({3, 0xE8, 0x07, 3, 15, 0xFF, 0x05, 0x0F, 0, 0, 0, 0}));
    // Time bytes 23:59:59 (the 900 ms are dropped), then the 11-byte record.
    EXPECT_EQ(File("sk8_20240315.fp8"),
              Bytes({23, 59, 59, 0x44, 0x33, 0x22, 0x11, 4, '0', '0', '0', '6', 0x02, 0x01}));
    // This record has no pool text, so the expected pool is empty; its existence is checked
    // separately because the trio must be complete even then.
    EXPECT_TRUE(platform::FileExists(folder + "sk8_20240315.fm8"));
    EXPECT_EQ(File("sk8_20240315.fm8"), "");

    // The second record is appended; its entry points at byte 14.
    Write(TypedPacket("sk8_20240315", 3, when, 0x0F05, Block0F05()));
    // The 5-byte header and the first 7-byte entry take 12 bytes, so the second entry starts at
    // 12. It holds 14 because the first record took 3 time bytes and 11 of data.
    EXPECT_EQ(File("sk8_20240315.fz8").substr(12), Bytes({0xFF, 0x05, 0x0F, 14, 0, 0, 0}));
    EXPECT_EQ(File("sk8_20240315.fp8").size(), 28u);
    EXPECT_EQ(Log(), "");
}

// The header holds the date parts from the year down to the granularity, and each record holds the
// rest down to the second. With 2 the header is 2011, 6 and the record starts 7, 8, 9, 10. Outside
// 1 to 5 the header is the granularity byte alone and records carry no time.
TEST_F(ArchiveFiles, HeaderAndTimeBytesFollowTheGranularity) {
    // 2011-06-07 08:09:10
    const double t = platform::EncodeDate(2011, 6, 7) + platform::EncodeTime(8, 9, 10, 0);
    struct Case {
        uint8_t granularity;
        std::string header, time;
    } cases[] = {
        {1, Bytes({1, 0xDB, 0x07}), Bytes({6, 7, 8, 9, 10})},
        {2, Bytes({2, 0xDB, 0x07, 6}), Bytes({7, 8, 9, 10})},
        {3, Bytes({3, 0xDB, 0x07, 6, 7}), Bytes({8, 9, 10})},
        {4, Bytes({4, 0xDB, 0x07, 6, 7, 8}), Bytes({9, 10})},
        {5, Bytes({5, 0xDB, 0x07, 6, 7, 8, 9}), Bytes({10})},
        {0, Bytes({0}), ""},
        {6, Bytes({6}), ""},
    };
    for (const Case& c : cases) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(int(c.granularity));
        std::string stem = "g" + std::to_string(c.granularity);
        Write(TypedPacket(stem, c.granularity, t, 0x001E, "abc"));
        EXPECT_EQ(File(stem + ".fz8"), c.header + Bytes({0xFF, 0x1E, 0, 0, 0, 0, 0}));
        EXPECT_EQ(File(stem + ".fp8"), c.time + "abc");
    }
}

// The other text goes in first so that the offset under test is not 0. At one byte a letter it
// takes 7 pool bytes and the repeated text 8: the first copy lies at 7, and without reuse the
// second lies at 15. The pool ends at 15 or 23 bytes.
TEST_F(ArchiveFiles, TextReuseFollowsTheSetting) {
    const std::string text = platform::W("Тревога"), other = platform::W("другой");
    platform::ByteWriter block, otherBlock;
    block.i32(1).bytes(Text256(text));
    otherBlock.i32(2).bytes(Text256(other));
    for (bool reuse : {true, false}) {
        SCOPED_TRACE(reuse);
        soob.SetDoNotWriteDoubleMemo(reuse);
        std::string stem = reuse ? "on" : "off";
        Write(TypedPacket(stem, 3, when, 0x0300, otherBlock.str()));  // pool: offset 0
        Write(TypedPacket(stem, 3, when, 0x0300, block.str()));
        Write(TypedPacket(stem, 3, when, 0x0300, block.str()));
        std::string fp8 = File(stem + ".fp8");
        ASSERT_EQ(fp8.size(), 3u * 11);  // 3 time bytes + int32 + text offset
        const int32_t first = 1 + static_cast<int32_t>(other.size());
        // A record is 11 bytes with its text offset at 7, so the second record's is at 18 and the
        // third's at 29.
        EXPECT_EQ(At<int32_t>(fp8, 11 + 7), first);
        EXPECT_EQ(At<int32_t>(fp8, 22 + 7), reuse ? first : first + 1 + int32_t(text.size()));
        EXPECT_EQ(File(stem + ".fm8").size(),
                  size_t(first) + (reuse ? 1 : 2) * (1 + text.size()));
    }
}

TEST_F(ArchiveFiles, LongTextIsCutTo255) {
    platform::ByteWriter block;
    // 255 is the longest text a length byte can state; the pool entry is that byte and the text,
    // 256 in all.
    block.i32(1).u8(255).bytes(std::string(255, 'x'));
    Write(TypedPacket("long", 3, when, 0x0300, block.str()));
    std::string fm8 = File("long.fm8");
    ASSERT_EQ(fm8.size(), 256u);
    // Without the cast a signed char would read 255 as -1.
    EXPECT_EQ(uint8_t(fm8[0]), 255);
}

// Get answers -1 for an absent key and creates the file of the kind it was asked for, leaving the
// other kind's file uncreated.
TEST(AbsNumberStore, MissingFileReadsAbsentAndIsCreatedEmpty) {
    TempDir dir;
    server::AbsNumberStores stores;
    stores.SetFolder(dir.path());
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 5), -1);
    EXPECT_TRUE(platform::FileExists(dir / "n_abs.dat"));
    EXPECT_EQ(platform::FileSize(dir / "n_abs.dat"), 0);
    EXPECT_FALSE(platform::FileExists(dir / "n_abs.dam"));
}

// A record is 12 bytes, an int32 key and an int64 value, both little-endian. Key 2 is the second
// record, so its value starts at 12 + 4 = 16 and only the bytes from there may change.
TEST(AbsNumberStore, UpdateOverwritesOnlyTheValueAndAppendsAbsentKeys) {
    TempDir dir;
    server::AbsNumberStores stores;
    stores.SetFolder(dir.path());
    ASSERT_TRUE(stores.Set(archive::AbsKind::Mvd, 1, 10));
    ASSERT_TRUE(stores.Set(archive::AbsKind::Mvd, 2, 20));
    const std::string before = ReadFile(dir / "n_abs.dam");
    ASSERT_EQ(before, Bytes({1, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0,  //
                             2, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(stores.Set(archive::AbsKind::Mvd, 2, 0x0102030405060708));
    const std::string after = ReadFile(dir / "n_abs.dam");
    EXPECT_EQ(after, before.substr(0, 16) + Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    ASSERT_TRUE(stores.Set(archive::AbsKind::Mvd, -3, -1));
    // The value -1 is also what Get answers for an absent key, so only the file's bytes prove that
    // this record was appended.
    EXPECT_EQ(ReadFile(dir / "n_abs.dam"),
              after + Bytes({0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(stores.Get(archive::AbsKind::Mvd, -3), -1);
    EXPECT_EQ(stores.Get(archive::AbsKind::Mvd, 2), 0x0102030405060708);
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 2), -1);  // the other store
}

// The file is 17 bytes: one whole record and 5 stray ones. Key 9 must be written at 12, over the
// tail, giving 24 bytes; an append at 17 would put it and later records off the 12-byte grid.
TEST(AbsNumberStore, PartialTailIsIgnoredAndOverwritten) {
    TempDir dir;
    std::vector<std::string> log;
    server::AbsNumberStores stores;
    stores.SetFolder(dir.path());
    stores.SetLog([&](std::string_view t) { log.emplace_back(t); });
    // One record, then 5 stray bytes that look like the start of key 9.
    ASSERT_TRUE(platform::AppendToFile(dir / "n_abs.dat",
                                       Bytes({1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 1})));
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 9), -1);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("trailing"), std::string::npos);
    ASSERT_TRUE(stores.Set(archive::AbsKind::Mes, 9, 3));
    EXPECT_EQ(platform::FileSize(dir / "n_abs.dat"), 24);
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 9), 3);
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 1), 4);
}

TEST(AbsNumberStore, ConcurrentUsersLoseNoRecord) {
    // The archive thread numbers messages while another thread enters the
    // confirmed numbers of many peers: every append lands on its own record.
    TempDir dir;
    server::AbsNumberStores stores;
    stores.SetFolder(dir.path());
    std::thread peers([&] {
        for (int32_t key = 100; key < 300; ++key) stores.Set(archive::AbsKind::Mes, key, key * 10);
    });
    // The numbers are gathered first and checked after the join, because a failed ASSERT returns
    // at once and destroying a thread that is not joined ends the program.
    std::vector<int64_t> numbers;
    for (int i = 0; i < 200; ++i) numbers.push_back(stores.TakeNext(archive::AbsKind::Mes, 7));
    peers.join();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(numbers[i], i);
    // TakeNext hands out the current number and stores the next one, starting at 0 for an absent
    // key; after 200 calls 200 is stored.
    EXPECT_EQ(stores.Get(archive::AbsKind::Mes, 7), 200);
    for (int32_t key = 100; key < 300; ++key)
        ASSERT_EQ(stores.Get(archive::AbsKind::Mes, key), key * 10) << key;
    // 200 peer keys and key 7 make 201 records. A larger file would mean that a key was appended
    // twice.
    EXPECT_EQ(platform::FileSize(dir / "n_abs.dat"), 201 * 12);
}

TEST_F(ArchiveFiles, StartUpCreatesTheStoresWithTheOwnKey) {
    // Key 7 is the fixture's own number, entered with value 0 in both stores.
    EXPECT_EQ(File("n_abs.dat"), Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(File("n_abs.dam"), Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(soob.NextMesNumber(), 0);
}

// Number n belongs in file n / 100,000 at 8 * (n % 100,000). An entry is the int32 position of the
// message's index entry in the day's index file, then the year, month and day that select that
// file.
TEST_F(ArchiveFiles, AbsoluteNumberGoesIntoItsIndexFile) {
    ASSERT_TRUE(soob.SetMvdAbsNumber(7, 123456));
    platform::ByteWriter block;
    block.zeros(1043);
    Write(TypedPacket("mvd_20240315", 3, when, 0x9900, block.str()));
    // 123,456 lies in 1.dam at 23,456 * 8; the message's index entry is the
    // first of the day, right after the 5-byte header.
    std::string dam = File("1.dam");
    ASSERT_EQ(dam.size(), 187648u + 8);
    EXPECT_EQ(dam.substr(187648), Bytes({5, 0, 0, 0, 0xE8, 0x07, 3, 15}));
    // The file is new, so the places of the numbers before this one are filled with zeros.
    EXPECT_EQ(dam.substr(0, 187648), std::string(187648, '\0'));
    // Writing the message used up 123456 and moved the stored counter on by one.
    EXPECT_EQ(soob.GetMvdAbsNumber(7), 123457);
}

// The same packet is written before and after the deletion, so a fresh trio equals the first one
// byte for byte, while a record appended to a survivor would make that file longer. Each case has
// its own stem, so .aside1 is still free.
TEST_F(ArchiveFiles, IncompleteTrioIsKeptAsideAndStartedAfresh) {
    struct Case {
        const char* missing;
        const char* stem;
    } cases[] = {{".fm8", "sk8_20240311"}, {".fz8", "sk8_20240312"}, {".fp8", "sk8_20240313"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const std::string stem = c.stem;
        platform::ByteWriter block;
        block.i32(1).bytes(Text256(platform::W("текст")));
        Write(TypedPacket(stem, 3, when, 0x0300, block.str()));
        const std::string fz8 = File(stem + ".fz8"), fp8 = File(stem + ".fp8"),
                          fm8 = File(stem + ".fm8");
        ASSERT_TRUE(platform::DeleteFileAt(folder + stem + c.missing));

        Write(TypedPacket(stem, 3, when, 0x0300, block.str()));
        // The survivors are kept whole under a new name...
        for (auto [ext, bytes] : {std::pair{".fz8", fz8}, {".fp8", fp8}, {".fm8", fm8}}) {
            std::string aside = folder + stem + ext + ".aside1";
            if (std::string(ext) == c.missing)
                EXPECT_FALSE(platform::FileExists(aside));
            else
                EXPECT_EQ(ReadFile(aside), bytes);
        }
        // ...and the record starts a fresh trio of its own.
        EXPECT_EQ(File(stem + ".fz8"), fz8);
        EXPECT_EQ(File(stem + ".fp8"), fp8);
        EXPECT_EQ(File(stem + ".fm8"), fm8);
    }
    std::string log = Log();
    EXPECT_NE(log.find("sk8_20240311 incomplete (missing .fm8"), std::string::npos) << log;
    EXPECT_NE(log.find("kept as sk8_20240311.fz8.aside1"), std::string::npos) << log;
}

// Round 1 creates the trio and breaks it. The write of round 2 moves the rest to .aside1 and
// starts again, and the write after the loop does the same with .aside2.
TEST_F(ArchiveFiles, SecondDamageUsesTheNextFreeAsideName) {
    const std::string stem = "sk8_20240315";
    for (int round = 1; round <= 2; ++round) {
        Write(TypedPacket(stem, 3, when, 0x0F05, Block0F05()));
        ASSERT_TRUE(platform::DeleteFileAt(folder + stem + ".fm8"));
    }
    Write(TypedPacket(stem, 3, when, 0x0F05, Block0F05()));
    EXPECT_TRUE(platform::FileExists(folder + stem + ".fz8.aside1"));
    EXPECT_TRUE(platform::FileExists(folder + stem + ".fz8.aside2"));
    // 12 bytes are a 5-byte header and one 7-byte entry, so the last trio holds only the last
    // record.
    EXPECT_EQ(File(stem + ".fz8").size(), 12u);
}

// The size serves as the record's length when records are cut out, so a field changed without it
// would misplace whatever follows.
TEST(ArchiveFormat, LayoutSizesAreTheSumOfTheirFields) {
    for (const auto& layout : archive::AllRecordLayouts()) {
        size_t sum = 0;
        for (const auto& f : layout.fields) sum += f.width;
        EXPECT_EQ(sum, layout.size) << std::hex << layout.type;
    }
    // ASSERT stops the test here, since the next line would otherwise read through a null pointer.
    ASSERT_NE(archive::FindRecordLayout(0x9900), nullptr);
    EXPECT_EQ(archive::FindRecordLayout(0x9900)->size, archive::numbered::kSize);
    EXPECT_EQ(archive::FindRecordLayout(0x0002), nullptr);
}

}  // namespace
