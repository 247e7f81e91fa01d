// Bases made and altered while the server runs (0xA0, 0xA3, 0xA4, 0xB4,
// 0xAF): the files written, the answers, the main-ring reports and the
// failures that must change nothing.  Real bases of the table engine in a
// fresh folder per test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/bytes.h"
#include "platform/ini.h"
#include "server/database/database.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/server/database/db_request_support.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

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

// Builds bases on disk, starts a DataBase on them, sends it request packets through Ask and
// compares the answer with the description files, the column files, the open base and the main
// ring. Descriptions, list files and the setup text must be ready before Start. Where reports are
// counted, the ring is cleared after it, so that only those of the request remain. The answer
// alone often does not tell whether anything changed, which is why the tests also look at disk and
// memory.
struct AlterTest : BaseFixture {};

// Gives a string field of fixed width: a length byte and room for n characters, so Str("kind", 15)
// takes 16 bytes.
std::string Str(const std::string& s, size_t n) {
    std::string out;
    platform::ByteWriter(out).shortString(s, n);
    return out;
}

}  // namespace

// ---- 0xA0 -------------------------------------------------------------------------

TEST_F(AlterTest, CreateBaseWritesItsLinesFilesAndSettingsAndOpensIt) {
    WriteDescription(data, "users", {{"name", "String 20"}});
    WriteDescription(data, "other", {{"name", "String 20"}});
    // The empty second key ends the list at start-up, so "other" is not opened, and it is also the
    // free key that the new base will take.
    setup = "DataBase1=users\r\nDataBase2=\r\nDataBase3=other\r\n";
    auto db = Start();
    core.ring.clear();
    // Each descriptor takes 33 bytes. The four bytes of "tail" are too few for another one and do
    // not spoil the answer.
    const std::string answer =
        Ask(*db, Request(0xA0, "newbase", Desc("name", 2, 31, 0) + Desc("skip", 17, 0, 0) +
                                              Desc("code", 15, 2, 21) + Desc("Txt", 24, 4, 0) + "tail"));
    EXPECT_EQ(answer, "\x01");

    platform::IniFile desc(data + "newbase.gfb");
    EXPECT_EQ(desc.ReadString("Main", "CountRecord"), "0");
    EXPECT_EQ(desc.ReadString("Main", "N_Abscount"), "1");
    EXPECT_EQ(desc.ReadString("Main", "Type"), "1");
    // The six system fields come first, so the fields of the request are numbered from 7.
    EXPECT_EQ(desc.ReadString("Fields", "6"), "user Byte");
    EXPECT_EQ(desc.ReadString("Fields", "7"), "name String 31");
    EXPECT_FALSE(desc.ValueExists("Fields", "8"));  // type 17 uses up its number
    EXPECT_EQ(desc.ReadString("Fields", "9"), "code WordSpr 21");
    EXPECT_EQ(desc.ReadString("Fields", "10"), "txt VarString");
    EXPECT_EQ(ReadFile(data + "newbase/name.ffb"), "");
    EXPECT_EQ(ReadFile(data + "newbase/code.ffb"), "");
    // A text store starts with one zero byte, so that the first text will lie at offset 1.
    EXPECT_EQ(ReadFile(data + "newbase/txt.ffv"), std::string(1, '\0'));
    // The first free key of the settings takes it.
    platform::IniFile ini(dir / "setup.ini");
    EXPECT_EQ(ini.ReadString("DataBase", "DataBase2"), "newbase");
    EXPECT_EQ(ini.ReadString("DataBase", "DataBase3"), "other");

    // Open at once, with the widths its lines give (one character more than
    // a field that AddField adds).
    const int32_t index = db->FindBase("newbase");
    // A missing base gives a negative index, which the cast below would turn into a huge one.
    ASSERT_GE(index, 0);
    tables::TGFBaseS* base = db->Base(static_cast<size_t>(index));
    ASSERT_TRUE(base->Opened);
    EXPECT_EQ(base->FieldSize("name"), 32);
    EXPECT_EQ(base->FieldArrayLength("code"), 22);
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0301, 0x0300}));
    platform::ByteReader totals(core.ring.back().bytes);
    // Steps over the opcode word; two totals follow it.
    totals.u16();
    // The settings list ended at the empty key: users and the new base.
    EXPECT_EQ(totals.i32(), 2);
    EXPECT_EQ(totals.i32(), 2);
}

TEST_F(AlterTest, CreateBaseRefusalsWriteNothing) {
    WriteDescription(data, "users", {{"name", "String 20"}});
    WriteDescription(data, "lying", {{"name", "String 20"}});  // a description, not opened
    setup = "DataBase1=users\r\n";
    auto db = Start();
    const std::string before = ReadFile(dir / "setup.ini");
    // In turn: a base already open, one that has only a description on disk, three names with
    // characters that are refused, and the empty name.
    for (const char* name : {"users", "lying", "a.b", "..", "a-b", ""}) {
        core.ring.clear();
        // The length is given because a plain "\0" literal would make an empty string, not one
        // zero byte.
        EXPECT_EQ(Ask(*db, Request(0xA0, name, Desc("name", 2, 10, 0))), std::string(1, '\0')) << name;
        EXPECT_TRUE(core.ring.empty()) << name;
    }
    EXPECT_EQ(ReadFile(dir / "setup.ini"), before);
    // A refusal must not leave a folder behind either.
    EXPECT_FALSE(std::filesystem::exists(data + "lying"));
    EXPECT_NE(Log().find("Error $7006"), std::string::npos);
}

TEST_F(AlterTest, CreateBaseFailsOnlyTheBadDescriptors) {
    setup = "";
    auto db = Start();
    // The descriptors get the numbers 7 to 12 in order. Refused are 8 (name of a system field), 9
    // ("a" again), 10 (a bad character) and 11 (width 300). The base is made all the same, and the
    // answer is 1.
    EXPECT_EQ(Ask(*db, Request(0xA0, "mixed",
                                Desc("a", 1, 4, 0) + Desc("n_abs", 1, 4, 0) + Desc("a", 3, 1, 0) +
                                    Desc("bad-name", 3, 1, 0) + Desc("w", 2, 300, 0) + Desc("b", 5, 2, 0))),
              "\x01");
    platform::IniFile desc(data + "mixed.gfb");
    EXPECT_EQ(desc.ReadString("Fields", "7"), "a Integer");
    // A refused descriptor still uses up its number, so "b" keeps 12 instead of moving up to 8.
    for (const char* gap : {"8", "9", "10", "11"}) EXPECT_FALSE(desc.ValueExists("Fields", gap)) << gap;
    EXPECT_EQ(desc.ReadString("Fields", "12"), "b Word");
    EXPECT_NE(Log().find("Error $7012"), std::string::npos);
}

// ---- 0xA3, 0xA4 ------------------------------------------------------------------------

TEST_F(AlterTest, AddFieldAnswersTheRequestOrZeroAndReportsTheSize) {
    WriteDescription(data, "obj", {{"name", "String 20"}});
    setup = "DataBase1=obj\r\n";
    auto db = Start();
    core.ring.clear();
    const std::string added = Request(0xA3, "obj", Desc("extra", 1, 4, 0));
    // Two bytes of opcode, nine of base name and 33 of descriptor.
    ASSERT_EQ(added.size(), 44u);
    EXPECT_EQ(Ask(*db, added), added);
    // The field "name" exists already: one zero byte instead of the echoed request.
    EXPECT_EQ(Ask(*db, Request(0xA3, "obj", Desc("name", 1, 4, 0))), std::string(1, '\0'));
    // Two reports for two requests: the refused one reports the size as well.
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0311, 0x0311}));
    EXPECT_EQ(db->Base(0)->FieldNumber("extra"), 8);
    // No base of that name: no answer at all.
    EXPECT_EQ(Ask(*db, Request(0xA3, "none", Desc("x", 1, 4, 0))), "<none>");
}

TEST_F(AlterTest, FieldChangesReadTheRememberedFieldNumbersAgain) {
    // Numbered after the system fields, "old" is 7, "status" 8 and "sost" 9.
    WriteDescription(data, "object", {{"old", "Integer"}, {"status", "Byte"}, {"sost", "Arraybyte 4"}});
    setup = "DataBase1=object\r\n";
    auto db = Start();
    EXPECT_EQ(db->RememberedFieldNumbers().objStatus, 8);
    // Deleting the field before "status" moves it down by one; a stale
    // number would now write into "sost".
    std::string answer = Ask(*db, Request(0xA4, "object", Str("old", 15)));
    // Here a leading zero means success and, as the last check shows, 1 means failure, the reverse
    // of 0xA0.
    EXPECT_EQ(answer, std::string(1, '\0') + Str("object", 8) + Str("old", 15));
    EXPECT_EQ(db->RememberedFieldNumbers().objStatus, 7);
    EXPECT_EQ(db->RememberedFieldNumbers().objSost, 8);
    EXPECT_EQ(Ask(*db, Request(0xA3, "object", Desc("zmes", 1, 4, 0))).size(), 44u);
    // Two user fields are left at 7 and 8, so the new one becomes 9 and must be remembered without
    // a restart.
    EXPECT_EQ(db->RememberedFieldNumbers().objZmes, 9);
    EXPECT_EQ(Ask(*db, Request(0xA4, "object", Str("nosuch", 15))), "\x01");
}

// ---- 0xB4 ------------------------------------------------------------------------------

namespace {

// Record n holds the nth text. The base is closed on return, so the server can then open the
// finished files.
void MakeDictionaryBase(const std::string& data, const std::vector<std::string>& texts) {
    WriteDescription(data, "dict", {{"kind", "Bytespr 10"}, {"note", "String 10"}});
    auto t = OpenForTest(data, "dict");
    for (const std::string& text : texts)
        AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("kind")->SetString(text); });
}

}  // namespace

TEST_F(AlterTest, FieldToVarStringWritesThePoolAndOffsetsAndReopens) {
    // Repeated texts and an empty one, to show that equal texts share one place in the pool.
    MakeDictionaryBase(data, {"A", "B", "A", "", "B"});
    setup = "DataBase1=dict\r\n";
    auto db = Start();
    db->Base(0)->Subscribers.push_back("5");
    core.ring.clear();
    // The last byte, 0x18, is 24, the type number of VarString.
    const std::string request = Request(0xB4, "dict", Str("kind", 15) + "\x18");
    EXPECT_EQ(Ask(*db, request), request);

    // After the zero byte, "A" lies at offset 1, "B" at 3 and the empty text at 5, each behind its
    // length byte. The literal is split because A and B are hex digits and would be read as part
    // of the escape before them.
    EXPECT_EQ(ReadFile(data + "dict/kind.ffv"), std::string("\x00\x01" "A" "\x01" "B" "\x00", 6));
    std::string offsets;
    // One four-byte offset for each record, in record order: A, B, A, empty, B.
    for (int32_t v : {1, 3, 1, 5, 3}) platform::ByteWriter(offsets).i32(v);
    EXPECT_EQ(ReadFile(data + "dict/kind.ffb"), offsets);
    EXPECT_FALSE(std::filesystem::exists(data + "dict/kind.ffs"));
    EXPECT_EQ(platform::IniFile(data + "dict.gfb").ReadString("Fields", "7"), "kind VarString");
    // Memory and disk agree: the base was opened anew.
    tables::TGFBaseS* base = db->Base(0);
    EXPECT_EQ(base->FieldType("kind"), 24);
    EXPECT_EQ(base->FieldByNameRec("kind", 2)->GetString(), "B");
    // The subscribers are kept only in memory here, so opening the base anew must carry them over.
    EXPECT_EQ(base->Subscribers, (std::vector<std::string>{"5"}));
    // Its size, then its new image for its subscriber.
    EXPECT_EQ(Ops(core), (std::vector<uint16_t>{0x0311, 0x030B}));
    // After the opcode: one subscriber, its number 5, and the base name with its length byte, 13
    // bytes in all.
    EXPECT_EQ(core.ring[1].bytes.substr(2, 8 + 5), std::string("\x01\0\0\0\x05\0\0\0\x04" "dict", 13));
}

TEST_F(AlterTest, FieldToVarStringThatCannotWriteKeepsTheOldField) {
    MakeDictionaryBase(data, {"A", "B"});
    setup = "DataBase1=dict\r\n";
    auto db = Start();
    const std::string column = ReadFile(data + "dict/kind.ffb");
    std::filesystem::create_directory(data + "dict/kind.ffv");  // the text store cannot be written
    const std::string request = Request(0xB4, "dict", Str("kind", 15) + "\x18");
    // The answer is the same echo as on success; only the files and the base show that nothing was
    // changed.
    EXPECT_EQ(Ask(*db, request), request);
    EXPECT_EQ(ReadFile(data + "dict/kind.ffb"), column);
    EXPECT_TRUE(std::filesystem::exists(data + "dict/kind.ffs"));
    EXPECT_EQ(platform::IniFile(data + "dict.gfb").ReadString("Fields", "7"), "kind Bytespr 10");
    EXPECT_EQ(db->Base(0)->FieldByNameRec("kind", 2)->GetString(), "B");
}

// ---- 0xAF ------------------------------------------------------------------------------

namespace {

// An 0xAF request on field "code" of base "dict" (wordspr, S = 11).
std::string EditRequest(uint8_t type, uint8_t width, uint8_t op, uint16_t code, const std::string& text) {
    std::string p = Str("code", 15);
    platform::ByteWriter w(p);
    w.u8(type).u8(width).u8(op).u16(code);
    std::string t;
    // The text takes exactly width bytes, its length byte included. With width 11 the whole
    // request has 43 bytes: op at 29, code at 30 and text from 32 on.
    platform::ByteWriter(t).shortString(text, width - 1);
    w.bytes(t);
    return Request(0xAF, "dict", p);
}

// Starts a base whose item list is written by hand, which allows gaps in the codes and codes that
// records hold but no item has.
struct DictionaryTest : BaseFixture {
    std::unique_ptr<DataBase> db;
    void Make(const std::vector<std::pair<uint16_t, std::string>>& items, uint16_t heldCode = 0) {
        WriteDescription(data, "dict", {{"code", "Wordspr 10"}});
        std::string ffs;
        for (const auto& [code, text] : items) {
            platform::ByteWriter w(ffs);
            // Each item takes 13 bytes: a two-byte code, a length byte and ten characters.
            w.u16(code).shortString(text, 10);
        }
        std::filesystem::create_directory(data + "dict");
        std::ofstream(data + "dict/code.ffs", std::ios::binary) << ffs;
        if (heldCode) {
            {
                auto t = OpenForTest(data, "dict");
                // The engine adds an empty record first, so that the other columns and the record
                // count are right. Its scope ends before the code column is overwritten, so the
                // table is closed by then.
                AddRecord(*t, [](tables::TGFBaseS&) {});
            }
            // A record that holds a code no item has any more.
            std::string column;
            platform::ByteWriter(column).u16(heldCode);
            std::ofstream(data + "dict/code.ffb", std::ios::binary | std::ios::trunc) << column;
        }
        setup = "DataBase1=dict\r\n";
        db = Start();
        db->Base(0)->Subscribers.push_back("9");
        core.ring.clear();
    }
    // Gives the codes in list order, not sorted, so a new item shows up at the end.
    std::vector<uint32_t> Codes() {
        tables::FieldGFB* f = db->Base(0)->FieldByName("code");
        std::vector<uint32_t> out;
        for (size_t k = 0; k < f->RefCount(); ++k) out.push_back(f->RefCode(k));
        return out;
    }
};

}  // namespace

TEST_F(DictionaryTest, AddTakesTheLowestFreeCodeAndNotifiesWithTheChangeBlock) {
    Make({{1, "one"}, {2, "two"}, {4, "four"}});
    const std::string request = EditRequest(15, 11, 1, 0, "three");
    const std::string answer = Ask(*db, request);
    // The echoed 27 bytes are base name (9), field name (16), type and width.
    EXPECT_EQ(answer, "\x01" + request.substr(2, 27));
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 2, 4, 3}));
    EXPECT_EQ(ReadFile(data + "dict/code.ffs").size(), 4u * 13u);

    ASSERT_EQ(core.ring.size(), 1u);
    platform::ByteReader r(core.ring[0].bytes);
    EXPECT_EQ(r.u16(), 0x0309);
    EXPECT_EQ(r.shortString(8), "dict");
    EXPECT_EQ(r.i32(), 1);
    EXPECT_EQ(r.i32(), 9);
    const std::string block = r.bytes(r.remaining());
    platform::ByteReader b(block);
    // The block starts with its own length: 4 + 4 + 9 + 27 + 1 + 2 = 47 bytes, then the 11 of the
    // text.
    EXPECT_EQ(b.i32(), static_cast<int32_t>(block.size()));
    EXPECT_EQ(block.size(), 47u + 11u);
    EXPECT_EQ(b.u32(), 0x0220004Bu);
    EXPECT_EQ(b.shortString(8), "dict");
    EXPECT_EQ(b.bytes(27), request.substr(2, 27));
    EXPECT_EQ(b.u8(), 1);
    // The code that was given out, not the 0 sent in the request.
    EXPECT_EQ(b.u16(), 3);
    EXPECT_EQ(b.bytes(11), request.substr(32, 11));
}

TEST_F(DictionaryTest, AddSkipsACodeThatRecordsStillHold) {
    Make({{1, "one"}, {2, "two"}, {4, "four"}}, 3);
    Ask(*db, EditRequest(15, 11, 1, 0, "new"));
    // Code 3 is free in the list but held by a record; giving it out would make that record show
    // the new text. 4 is taken, so 5 follows.
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 2, 4, 5}));
}

TEST_F(DictionaryTest, EditsThatChangeNothingStillAnswer) {
    Make({{1, "one"}, {2, "two"}});
    const std::string ffs = ReadFile(data + "dict/code.ffs");
    struct Case { const char* what; std::string request; } cases[] = {
        {"text exists", EditRequest(15, 11, 1, 0, "two")},
        {"other width", EditRequest(15, 12, 1, 0, "x")},
        {"other type", EditRequest(16, 11, 1, 0, "x")},
        {"length byte above S - 1", [] {
             std::string r = EditRequest(15, 11, 1, 0, "x");
             // Byte 32 is the length of the text, and a field of width 11 has room for ten
             // characters only.
             r[32] = 11;
             return r;
         }()},
        {"text cut by the packet", EditRequest(15, 11, 1, 0, "x").substr(0, 40)},
        {"rename of a missing code", EditRequest(15, 11, 2, 7, "x")},
        {"delete of a missing code", EditRequest(15, 11, 3, 7, "")},
    };
    for (const auto& c : cases) {
        const std::string answer = Ask(*db, c.request);
        // One byte of 1 and the 27 echoed bytes, the same as for an edit that succeeds.
        ASSERT_EQ(answer.size(), 28u) << c.what;
        EXPECT_EQ(answer[0], '\x01') << c.what;
        EXPECT_EQ(Codes(), (std::vector<uint32_t>{1, 2})) << c.what;
        EXPECT_EQ(ReadFile(data + "dict/code.ffs"), ffs) << c.what;
    }
    EXPECT_TRUE(core.ring.empty());
}

TEST_F(DictionaryTest, RenameAndDeleteChangeListFileAndNotify) {
    Make({{1, "one"}, {2, "two"}});
    Ask(*db, EditRequest(15, 11, 2, 2, "zwei"));
    EXPECT_EQ(db->Base(0)->FieldByName("code")->RefTextOfCode(2), "zwei");
    const std::string ffs = ReadFile(data + "dict/code.ffs");
    // The second item starts at byte 13: code 2, length 4, then the text.
    EXPECT_EQ(ffs.substr(13, 7), std::string("\x02\x00\x04zwei", 7));
    Ask(*db, EditRequest(15, 11, 3, 1, ""));
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{2}));
    ASSERT_EQ(core.ring.size(), 2u);
    const std::string& last = core.ring[1].bytes;
    // The deleted item's text: the byte 255 and S - 1 blanks.
    EXPECT_EQ(last.substr(last.size() - 11), "\xFF" + std::string(10, ' '));
    // Before the 11 bytes of text stand the op, 3, and the code, 1, low byte first.
    EXPECT_EQ(last.substr(last.size() - 14, 3), std::string("\x03\x01\x00", 3));
}

TEST_F(DictionaryTest, AListFileThatCannotBeWrittenPutsMemoryBackAndNotifiesNothing) {
    Make({{1, "one"}});
    std::filesystem::remove(data + "dict/code.ffs");
    // A folder in place of the list file makes writing fail. This is done after Make, so the list
    // has already been read into memory.
    std::filesystem::create_directory(data + "dict/code.ffs");
    Ask(*db, EditRequest(15, 11, 1, 0, "two"));
    Ask(*db, EditRequest(15, 11, 2, 1, "uno"));
    // Both the added item and the new text must be taken back, or memory would differ from what is
    // on disk.
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(db->Base(0)->FieldByName("code")->RefTextOfCode(1), "one");
    EXPECT_TRUE(core.ring.empty());
}
