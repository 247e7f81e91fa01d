// The archive thread's record writers: which bytes of a typed or structure
// packet make the record, the numbered messages with their counters, and
// the packets that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/archive_format.h"
#include "server/threads/soob_packets.h"
#include "server/threads/soob_thread.h"
#include "test_support.h"

using namespace testsupport;
using server::SoobThread;

namespace {

std::string Block(size_t n) { return std::string(n, '\0'); }

// Drives the archive thread's code without starting a thread: a packet is queued, one pass is run,
// and the files on disk are then compared byte by byte. The own number 7 and time shift 3 set here
// reappear in the counter files and the numbered records.
class ArchiveWriters : public ::testing::Test {
protected:
    // core and dir are declared before soob because its constructor uses both. The folder, own
    // number and shift are set before StartUp, and passing false leaves StartUp out for tests that
    // need a folder without counter files.
    explicit ArchiveWriters(bool startUp = true) : soob(core, dir.path()) {
        folder = dir / "soob/";
        platform::ForceDirectories(folder);
        soob.SetArchiveFolder(folder);
        soob.SetOwnNumber(7);
        soob.SetLocalTimeShift(3);
        if (startUp) soob.StartUp();
    }
    // Each call is a pass of its own, so the files can be read as soon as it returns. A test that
    // needs several records in one pass calls PutRecord itself.
    void Write(const std::string& packet) {
        ASSERT_TRUE(soob.PutRecord(5, packet));
        soob.RunPass();
    }
    std::string File(const std::string& name) { return ReadFile(folder + name); }
    std::string Log() { return ReadFile(dir / "splog.log"); }
    // Names of every file under the test's folder, recursively.
    std::vector<std::string> AllFiles() {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file()) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    FakeCore core;
    TempDir dir;
    SoobThread soob;
    std::string folder;
    const double when = platform::EncodeDate(2024, 3, 15) + platform::EncodeTime(10, 20, 30, 0);
    const std::string time = Bytes({10, 20, 30});
};

TEST_F(ArchiveWriters, LoginRecordTakesItsString20) {
    platform::ByteWriter block;
    block.shortString("admin", 20);
    Write(TypedPacket("sk8_20240315", 3, when, 0x002E, block.str()));
    // The record is the time, one byte and a four-byte offset into the .fm8 file. The text itself
    // goes to that file, and the first one lands at offset 0.
    EXPECT_EQ(File("sk8_20240315.fp8"), time + Bytes({0, 0, 0, 0, 0}));
    // The literal is split because the a of admin is a hex digit and would otherwise become part
    // of the escape.
    EXPECT_EQ(File("sk8_20240315.fm8"), "\x05" "admin");

    // A length byte above 20 keeps the 20 characters the field holds.
    std::string bad = Bytes({25}) + std::string(20, 'z');
    Write(TypedPacket("sk8_20240315", 3, when, 0x002E, bad));
    // The first text took 6 bytes, so the second begins there.
    EXPECT_EQ(File("sk8_20240315.fm8").substr(6), Bytes({20}) + std::string(20, 'z'));
}

TEST_F(ArchiveWriters, ObjectEventRecordPicksItsFieldsFromTheBlock) {
    // Type 0x0104, block 535: int32 0, int32 4, byte 8, byte 9, int16 10,
    // string[4] 12, texts 17 and 273, byte 529, 4 bytes 530, byte 534.
    platform::ByteWriter b;
    b.i32(1001).i32(2002).u8(0x31).u8(0x32).i16(0x0405).shortString("E130", 4);
    // Each text fills 256 bytes whatever its length, which puts the second at 17 + 256 = 273 and
    // the byte after it at 529.
    b.bytes(Text256(platform::W("Склад"))).bytes(Text256(platform::W("Пожар")));
    b.u8(0x41).bytes(Bytes({1, 2, 3, 4})).u8(0x42);
    ASSERT_EQ(b.size(), 535u);
    Write(TypedPacket("sk8_20240315", 3, when, 0x0104, b.str()));

    // The first text takes a length byte and 5 characters, so the second starts at pool offset 6.
    const int32_t second = 1 + int32_t(platform::W("Склад").size());
    platform::ByteWriter r;
    r.i32(1001).i32(2002).u8(0x31).u8(0x32).i16(0x0405).shortString("E130", 4);
    // In the record the two 256-byte texts shrink to two four-byte offsets, while the fields
    // around them are copied in the same order.
    r.i32(0).i32(second).u8(0x41).bytes(Bytes({1, 2, 3, 4})).u8(0x42);
    EXPECT_EQ(File("sk8_20240315.fp8"), time + r.str());
    EXPECT_EQ(File("sk8_20240315.fm8"),
              Bytes({5}) + platform::W("Склад") + Bytes({5}) + platform::W("Пожар"));
}

TEST_F(ArchiveWriters, StructureRecordsTakeTheirFieldsFromTheStructure) {
    // 0x0006: byte 42, int32 43, texts 47 and 303.
    platform::ByteWriter s;
    // Structure offsets count from the start of the packet's structure, so the first byte written
    // here is byte 42 and the second text ends at 303 + 256 = 559.
    s.u8(9).i32(0x01020304).bytes(Text256("A")).bytes(Text256("BC"));
    Write(StructPacket("cd_202403", 2, when, 0x0006, s.str() + "trailing bytes are ignored"));
    // A monthly index has a four-byte header without a day. The 0xFF already belongs to the
    // seven-byte entry: marker, type, record offset.
    EXPECT_EQ(File("cd_202403.fz8"), Bytes({2, 0xE8, 0x07, 3, 0xFF, 0x06, 0, 0, 0, 0, 0}));
    EXPECT_EQ(File("cd_202403.fp8"),
              Bytes({15, 10, 20, 30, 9, 4, 3, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(File("cd_202403.fm8"), "\x01" "A\x02" "BC");

    // 0x0200: int32 42, then a short string of its own length at 46.
    platform::ByteWriter t;
    t.i32(5).bytes("\x03xyz");
    Write(StructPacket("cd_202403", 2, when, 0x0200, t.str()));
    // The first record is 4 + 1 + 4 + 4 + 4 = 17 bytes long. The new text begins at pool offset 5,
    // behind the 2 and 3 bytes of the earlier ones.
    EXPECT_EQ(File("cd_202403.fp8").substr(17), Bytes({15, 10, 20, 30, 5, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(File("cd_202403.fm8").substr(5), "\x03xyz");
    EXPECT_EQ(Log(), "");
}

TEST_F(ArchiveWriters, EveryArchivedTypeWritesExactlyItsRecord) {
    for (const auto& layout : archive::AllRecordLayouts()) {
        SCOPED_TRACE(layout.type);
        const size_t record = 3 + layout.size;  // day archive: 3 time bytes
        EXPECT_TRUE(server::soob::TypedBlockSize(layout.type) ||
                    server::soob::StructureSize(layout.type));
        // A size of zero means the type does not come in this kind of packet. The two checks are
        // independent, so a type that comes in both is written both ways, to different stems.
        if (size_t block = server::soob::TypedBlockSize(layout.type)) {
            // Type 0x9900 is refused under a stem that belongs to neither message counter, so it
            // cannot use the generic name.
            std::string stem = layout.type == 0x9900 ? "mes_20240315" : "t" + std::to_string(layout.type);
            Write(TypedPacket(stem, 3, when, layout.type, std::string(block, '\0')));
            EXPECT_EQ(File(stem + ".fp8").size(), record);
            EXPECT_EQ(File(stem + ".fz8").size(), 5u + 7);
        }
        if (size_t size = server::soob::StructureSize(layout.type)) {
            std::string stem = "s" + std::to_string(layout.type);
            // The first 42 bytes are the structure's head, which StructPacket supplies. The extra
            // zero byte reads as an empty text where a string of its own length follows the fixed
            // part.
            Write(StructPacket(stem, 3, when, layout.type, std::string(size + 1 - 42, '\0')));
            EXPECT_EQ(File(stem + ".fp8").size(), record);
        }
    }
    EXPECT_EQ(Log(), "");
}

class FreshStores : public ArchiveWriters {
protected:
    FreshStores() : ArchiveWriters(false) {}
};

// Builds a block of 19 + 4 * 256 = 1043 bytes. The fillers 0xAA and 0xBB stand where the writer
// puts its own values, so either one showing up in a record means a field was copied instead of
// replaced.
std::string NumberedBlock(uint8_t kind) {
    platform::ByteWriter b;
    b.bytes(std::string(8, '\xAA'));  // the writer puts the number here
    b.u8(2);                          // posting server's shift
    b.u8(0xBB);                       // the writer puts its own shift here
    b.u8(kind).i32(0x01020304).i32(0x0A0B0C0D);
    b.bytes(Text256("obj")).bytes(Text256("org")).bytes(Text256("text")).bytes(Text256("city"));
    return b.take();
}

TEST_F(FreshStores, FirstPoliceMessageIsNumberZero) {
    // Confirms that no counter file exists yet; otherwise the number 0 below would not prove
    // anything about a first start.
    ASSERT_FALSE(platform::FileExists(folder + "n_abs.dam"));
    Write(TypedPacket("mvd_20240315", 3, when, 0x9900, NumberedBlock(1)));
    // number 0, shifts 2 and 3, kind, the two int32, four pool offsets
    EXPECT_EQ(File("mvd_20240315.fp8"),
              time + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 1, 4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A,
                            0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 13, 0, 0, 0}));
    // The texts take 4, 4, 5 and 5 bytes, which gives the offsets 0, 4, 8 and 13 in the record
    // above.
    EXPECT_EQ(File("mvd_20240315.fm8"), "\x03obj\x03org\x04text\x04" "city");
    // The own number 7 as int32, then the next number to give out as a 64-bit value, already 1.
    EXPECT_EQ(File("n_abs.dam"), Bytes({7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // Eight bytes for each message: the position of its entry in the .fz8 file, here 5 for the
    // first one behind the header, then year, month and day.
    EXPECT_EQ(File("0.dam"), Bytes({5, 0, 0, 0, 0xE8, 0x07, 3, 15}));
    EXPECT_EQ(soob.NextMvdNumber(), 1);
}

TEST_F(ArchiveWriters, FireServiceAndPoliceMessagesAreCountedApart) {
    Write(TypedPacket("mes_20240315", 3, when, 0x9900, NumberedBlock(1)));
    Write(TypedPacket("mes_20240315", 3, when, 0x9900, NumberedBlock(2)));
    // Has the same kind byte as the first message, so it is the stem and not the kind that selects
    // the counter.
    Write(TypedPacket("mvd_20240315", 3, when, 0x9900, NumberedBlock(1)));
    const std::string mes = File("mes_20240315.fp8");
    ASSERT_EQ(mes.size(), 2u * 38);
    EXPECT_EQ(At<int64_t>(mes, 3), 0);
    // A record is 38 bytes and the number follows its three time bytes.
    EXPECT_EQ(At<int64_t>(mes, 38 + 3), 1);
    EXPECT_EQ(At<int64_t>(File("mvd_20240315.fp8"), 3), 0);
    EXPECT_EQ(soob.GetMesAbsNumber(7), 2);
    EXPECT_EQ(soob.GetMvdAbsNumber(7), 1);
    // Index entries at .fz8 offsets 5 and 12.
    EXPECT_EQ(File("0.dat"), Bytes({5, 0, 0, 0, 0xE8, 0x07, 3, 15, 12, 0, 0, 0, 0xE8, 0x07, 3, 15}));
}

TEST_F(ArchiveWriters, TypesOutsideTheTablesWriteNothing) {
    const std::vector<std::string> before = AllFiles();
    Write(TypedPacket("sk8_20240315", 3, when, 0x0002, std::string(600, '\0')));
    Write(TypedPacket("sk8_20240315", 3, when, 0x0006, std::string(600, '\0')));  // structure only
    Write(StructPacket("sk8_20240315", 3, when, 0x0002, std::string(600, '\0')));
    Write(StructPacket("sk8_20240315", 3, when, 0x0F05, std::string(600, '\0')));  // typed only
    // The length is given explicitly because the literal contains a zero byte, at which a plain
    // conversion would stop.
    Write(std::string("x\x00", 2) + RecordHead("sk8_20240315", 3, when, 0x0F05));  // unknown kind
    EXPECT_EQ(AllFiles(), before);  // the stores only
}

TEST_F(ArchiveWriters, BadPacketsAreRefusedWholeWithTheirTag) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The stem's length byte comes first in the head, so changing byte 0 makes the length
    // impossible while the packet keeps its size.
    std::string longStem = RecordHead("sk8_20240315", 3, when, 0x0F05);
    longStem[0] = 31;  // a string[30] cannot be 31 long
    struct Case {
        const char* what;
        std::string packet;
        const char* tag;
    } cases[] = {
        {"head cut short", std::string("p\x05\x0c", 3) + "sk8_2024", "Error $0098"},
        {"stem length", "p\x05" + longStem + Block(17), "Error $0098"},
        {"stem leaves the folder", TypedPacket("../sk8_x", 3, when, 0x0F05, Block(17)),
         "Error $0098 stem refused"},
        {"stem with separator", TypedPacket("a\\b", 3, when, 0x0F05, Block(17)),
         "Error $0098 stem refused"},
        {"no calendar time", TypedPacket("sk8_20240315", 3, nan, 0x0F05, Block(17)),
         "Error $0098 date-time refused"},
        {"block cut short", TypedPacket("sk8_20240315", 3, when, 0x0100, Block(529)),
         "Error $009F"},
        {"numbered block cut short", TypedPacket("mes_20240315", 3, when, 0x9900, Block(1042)),
         "Error $00B3"},
        {"numbered message off its stems", TypedPacket("sk8_20240315", 3, when, 0x9900, Block(1043)),
         "Error $00B3"},
        {"structure cut short", StructPacket("cd_202403", 2, when, 0x0006, Block(558 - 42)),
         "Error $3098"},
        {"structure string past the end", StructPacket("cd_202403", 2, when, 0x0200, Block(4) + "\x05xy"),
         "Error $3098"},
        {"structure head cut short", std::string("s\x00\x02", 3), "Error $3098"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> before = AllFiles();
        Write(c.packet);
        std::string log = Log();
        EXPECT_NE(log.find(c.tag), std::string::npos) << log;
        std::vector<std::string> after = AllFiles();
        // The log is created by the refusal itself, so it is taken out of both lists before they
        // are compared.
        after.erase(std::remove(after.begin(), after.end(), "splog.log"), after.end());
        std::vector<std::string> expected = before;
        expected.erase(std::remove(expected.begin(), expected.end(), "splog.log"), expected.end());
        EXPECT_EQ(after, expected);
        // Several cases share a tag, so a log kept from one case could satisfy the next.
        std::filesystem::remove(dir / "splog.log");
    }
    // The cases include a short numbered block under a valid stem; it must be refused before the
    // counter moves on.
    EXPECT_EQ(soob.GetMesAbsNumber(7), 0);  // no number was given out
}

}  // namespace

TEST_F(ArchiveWriters, ANumberedMessageLostAfterNumberingIsLoggedWithStemAndNumber) {
    Write(TypedPacket("mvd_20240315", 3, when, 0x9900, NumberedBlock(1)));  // number 0
    // The record file of the next day refuses every write.
    std::filesystem::create_symlink("/dev/full", folder + "mvd_20240316.fp8");
    const double next = when + 1;
    Write(TypedPacket("mvd_20240316", 3, next, 0x9900, NumberedBlock(1)));
    EXPECT_NE(Log().find("Error $00B3 message 1 of mvd_20240316: record not written"), std::string::npos)
        << Log();
    // The lost message keeps its number: the counter stands at 2 and number 1 is not given out
    // again, which is why the log has to name it.
    EXPECT_EQ(soob.NextMvdNumber(), 2);
}

// Records of one pass are written together: each points at its own record
// and text, in order.  A pass whose record file refuses the write logs the
// stem, and the next pass writes into a sound trio again.
TEST_F(ArchiveWriters, APassOfRecordsLandsWholeAndAFailedWriteIsLogged) {
    const char* names[] = {"admin", "duty", "chief"};
    for (const char* name : names) {
        platform::ByteWriter block;
        block.shortString(name, 20);
        // Queued without running a pass, so that the single RunPass below finds all three.
        ASSERT_TRUE(soob.PutRecord(5, TypedPacket("sk8_20240315", 3, when, 0x002E, block.str())));
    }
    soob.RunPass();
    const std::string index = File("sk8_20240315.fz8");
    const std::string records = File("sk8_20240315.fp8");
    const size_t each = time.size() + 5;  // the time, one byte, the text offset
    ASSERT_EQ(records.size(), 3 * each);
    ASSERT_EQ(index.size(), 5 + 3 * 7u);
    EXPECT_EQ(File("sk8_20240315.fm8"), "\x05" "admin" "\x04" "duty" "\x05" "chief");
    // Each text takes its length and one byte more: admin ends at 6, duty at 11 and chief at 17.
    const int32_t texts[] = {0, 6, 11};
    for (int k = 0; k < 3; ++k) {
        const size_t at = static_cast<size_t>(k) * each;
        // Record k starts at 8 * k. A writer that measured the file only once per pass would give
        // all three entries the same offset.
        EXPECT_EQ(index.substr(5 + 7 * static_cast<size_t>(k), 7),
                  archive::IndexEntry(0x002E, static_cast<int32_t>(at))) << k;
        // The offset follows the time and one byte. The comparison takes the integer's bytes from
        // memory, so it assumes a little-endian machine.
        EXPECT_EQ(records.substr(at + time.size() + 1, 4), std::string(reinterpret_cast<const char*>(&texts[k]), 4)) << k;
    }

    std::filesystem::create_symlink("/dev/full", folder + "sk8_20240316.fp8");
    platform::ByteWriter block;
    block.shortString("lost", 20);
    Write(TypedPacket("sk8_20240316", 3, when + 1, 0x002E, block.str()));
    EXPECT_NE(Log().find("Archive sk8_20240316: write failed"), std::string::npos) << Log();
    // The same text now goes to the stem that still works. One new entry and one new text show
    // that the failed pass left nothing behind in this trio.
    Write(TypedPacket("sk8_20240315", 3, when, 0x002E, block.str()));
    EXPECT_EQ(File("sk8_20240315.fz8").size(), 5 + 4 * 7u);
    EXPECT_EQ(File("sk8_20240315.fm8").substr(17), "\x04" "lost");
}
