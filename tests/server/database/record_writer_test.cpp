// Record writes on the database thread: requests 0xA5, 0xA6 and 0xA7 with
// the field list of every type, the rules and follow-ups of "object",
// "zayavki", "otsl" and "shablons", the link copies and their pending link
// changes, and dependent records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "server/database/database.h"
#include "server/threads/link_client.h"
#include "tables/gfbase.h"
#include "tests/server/database/base_maker.h"
#include "tests/server/database/db_request_support.h"

using server::DataBase;
using server::testing::AddRecord;
using server::testing::Ask;
using server::testing::BaseFixture;
using server::testing::OpenForTest;
using server::testing::Ops;
using server::testing::WriteDescription;

namespace {

// Sends add, edit and delete requests to a running database and checks the answer, the stored
// fields and the side effects on other bases, links, main ring and archive. The small builders
// below make packets byte by byte, and Ask passes one in and returns the answer. SetUp only writes
// descriptions; Begin opens them, so a test that needs a different base prepares it in between.
// Ring and archive keep growing during a test, hence the marks taken before a request. This number
// is the server's own and forms the upper half of the keys in the link copies.
constexpr int32_t kOwn = 5;

// The name takes 16 bytes, a length byte and 15 characters, and the value follows with no length
// of its own. The receiver knows the width only from the field's type, so a value of the wrong
// size shifts all items behind it.
std::string Item(const std::string& name, const std::string& value) {
    std::string p;
    platform::ByteWriter(p).shortString(name, 15).bytes(value);
    return p;
}
// The width includes the length byte, so a field of type String 10 needs a slot of 11.
std::string Slot(const std::string& text, size_t width) {
    std::string p;
    platform::ByteWriter(p).shortString(text, width - 1);
    return p;
}
// Copies the value in the machine's own byte order, so these packets match the expected
// little-endian bytes only on a little-endian machine.
template <typename T>
std::string Raw(T v) {
    std::string p(sizeof v, '\0');
    std::memcpy(p.data(), &v, sizeof v);
    return p;
}
std::string I32(int32_t v) { return Raw(v); }
std::string Var(const std::string& text) {
    std::string p;
    platform::ByteWriter(p).lengthString(text);
    return p;
}

// Only an add carries the login name, 21 bytes ahead of the base name. Edit and delete have the
// n_abs after the base name instead.
std::string AddPacket(const std::string& base, const std::string& items, const std::string& user = "oper") {
    std::string p;
    platform::ByteWriter(p).u8(0xA5).u8(2).shortString(user, 20).shortString(base, 8).bytes(items);
    return p;
}
std::string EditPacket(const std::string& base, int32_t nabs, const std::string& items) {
    std::string p;
    platform::ByteWriter(p).u8(0xA6).u8(2).shortString(base, 8).i32(nabs).bytes(items);
    return p;
}
std::string DeletePacket(const std::string& base, int32_t nabs) {
    std::string p;
    platform::ByteWriter(p).u8(0xA7).u8(2).shortString(base, 8).i32(nabs);
    return p;
}
// The 14-byte answer {n, name, kind}.
std::string Written(int32_t n, const std::string& base, uint8_t kind) {
    std::string p;
    platform::ByteWriter(p).i32(n).shortString(base, 8).u8(kind);
    return p;
}

struct WriterTest : BaseFixture {
    std::unique_ptr<DataBase> db;
    server::LinkList links;

    void SetUp() override {
        BaseFixture::SetUp();
        WriteDescription(data, "typed",
                         {{"i", "Integer"}, {"s", "String 10"}, {"b", "Byte"}, {"bo", "Boolean"}, {"w", "Word"},
                          {"fl", "Float"}, {"d", "Double"}, {"c", "Cardinal"}, {"dt", "Datetime"},
                          {"ab", "Arraybyte 3"}, {"i64", "Int64"}, {"ch", "Char"}, {"abo", "Arrayboolean 2"},
                          {"as", "Arraystring 2 5"}, {"vs", "VarString"}, {"dts", "Datetimes"}});
        WriteDescription(data, "object",
                         {{"name", "String 40"}, {"address", "String 60"}, {"addrnp", "String 30"},
                          {"tel", "String 20"}, {"status", "Byte"}, {"stat", "Arraybyte 8"},
                          {"addrec", "Datetime"}, {"note", "String 20"}});
        for (const char* link : {"mes", "mvd"})
            WriteDescription(data, link,
                             {{"abs_abs", "Int64"}, {"status", "Integer"}, {"name", "String 60"},
                              {"address", "String 100"}, {"tel", "String 20"}});
        WriteDescription(data, "zayavki", {{"text", "String 20"}});
        WriteDescription(data, "otsl", {{"vviezd", "String 40"}, {"numdop", "Integer"}});
        WriteDescription(data, "otsl_1", {{"timev", "Datetime"}, {"timevo", "Datetime"}});
        WriteDescription(data, "otsl_2",
                         {{"t_obn", "Datetime"}, {"t_viezd", "Datetime"}, {"t_prib", "Datetime"},
                          {"t_local", "Datetime"}, {"t_licvid", "Datetime"}, {"t_end", "Datetime"},
                          {"pds", "Integer"}, {"rang", "Integer"}});
        // The link line makes "otvls" depend on "object" through "n_obj", which holds the master's
        // n_abs. "nolink" declares the same link but has no such field, so deleting an object must
        // pass it by.
        WriteDescription(data, "otvls", {{"n_obj", "Integer"}}, {"Type=1", "[Link]", "object=n_obj#1:M"});
        WriteDescription(data, "nolink", {{"other", "Integer"}}, {"Type=1", "[Link]", "object=n_obj#1:M"});
        WriteDescription(data, "shablons", {{"name", "String 8"}, {"desc", "String 60"}, {"fulldesc", "String 255"}});
        WriteDescription(data, "users", {{"name", "String 20"}, {"password", "String 40"}});
        // The prefix 00A1 leads to template names from sh00A100 to sh00A1FF, 256 in all.
        setup = "TemplatePrefix=$00A1\r\n";
        int n = 1;
        for (const char* b : {"typed", "object", "mes", "mvd", "zayavki", "otsl", "otsl_1", "otsl_2", "otvls",
                              "nolink", "shablons", "users"})
            setup += "DataBase" + std::to_string(n++) + "=" + b + "\r\n";
    }
    // Kept apart from SetUp so that a test can still rewrite a description or fill a base before
    // it is opened. The fixed calendar, 9 March 2026 at 10:07, lets time stamps be compared for
    // equality and decides the year of the archive name.
    void Begin() {
        db = Start();
        db->SetOwnNumber(kOwn);
        db->SetLinkList(&links);
        db->SetCalendarSource([] { return platform::EncodeDate(2026, 3, 9) + platform::EncodeTime(10, 7, 0, 0); });
    }
    // The base must be open: FindOpenBase returns a negative number otherwise, which the cast
    // would turn into a huge index.
    tables::TGFBaseS& B(const std::string& name) { return *db->Base(static_cast<size_t>(db->FindOpenBase(name))); }
    size_t Index(const std::string& name) { return static_cast<size_t>(db->FindOpenBase(name)); }
    void Subscribe(const std::string& name, int32_t id) { db->AddSubscriber(Index(name), id); }
    // Main-ring packets of one op word since the mark.
    std::vector<std::string> Posted(uint16_t op, size_t from = 0) {
        std::vector<std::string> out;
        const auto ring = core.Ring();
        for (size_t k = from; k < ring.size(); ++k)
            if (platform::ByteReader(ring[k].bytes).u16() == op) out.push_back(ring[k].bytes);
        return out;
    }
    // The 0x0306 report {name, n, 1, id}.
    static std::string Removed(const std::string& base, int32_t n, int32_t id) {
        std::string p;
        platform::ByteWriter(p).u16(0x0306).shortString(base, 8).i32(n).i32(1).i32(id);
        return p;
    }
    // Whether the record with that n_abs has its removal bit.
    static bool Removed(tables::TGFBaseS& b, int32_t nabs) {
        // A record that is not found also gives false.
        tables::FieldGFB* pd = b.FieldByNameNAbs("p_d", nabs);
        return pd && (pd->GetInteger() & 1) != 0;
    }
    server::stru_GlobalClient& AddLink(uint8_t kind, bool incoming) {
        // Tests hold the returned reference while they add further links, so this relies on Links
        // not moving its elements as it grows. The order of the calls is the link index that
        // SetLastSentChange takes.
        server::stru_GlobalClient& l = links.Links.emplace_back();
        l.LinkKind = kind;
        l.Incoming = incoming;
        l.Thread = std::make_shared<server::gcl>(core, &links, nullptr);
        return l;
    }
    // The payloads queued on a link's client (messages after the header).
    static std::string Queued(server::stru_GlobalClient& l) {
        std::string m;
        if (!l.Thread->PeekQueue(m)) return {};
        return m;
    }
    // An object with its copy in "mes" (and "mvd" when police): the n_abs.
    int32_t ObjectWithCopies(uint8_t statByte3) {
        // In byte 3 of "stat", 0x10 asks for the fire copy and 0x20 for the police copy. The rows
        // in "mes" and "mvd" are both added here whatever the byte says, so a test can check that
        // the base whose bit is clear stays untouched.
        std::string stat(8, '\0');
        stat[3] = static_cast<char>(statByte3);
        const std::string answer =
            Ask(*db, AddPacket("object", Item("name", Slot("Shop", 41)) + Item("address", Slot("Main 1", 61)) +
                                             Item("tel", Slot("111", 21)) + Item("stat", stat)));
        const int32_t n = platform::ByteReader(answer).i32();
        const int64_t key = (int64_t{kOwn} << 32) + n;
        for (const char* link : {"mes", "mvd"}) {
            tables::TGFBaseS& b = B(link);
            b.Append();
            // This key ties the copy to its object: own number 5 in the upper half, n_abs in the
            // lower. The address is left empty, so a later value in it can only come from an edit
            // of the object.
            b.FieldByName("abs_abs")->SetInt64(key);
            b.FieldByName("name")->SetString("Shop");
            b.FieldByName("tel")->SetString("111");
            const int32_t copy = b.Post();
            std::string image;
            b.GetRecordImage(copy, image);  // clears the changed flags
        }
        return n;
    }
};

// Several values would come back wrong through a narrower or signed type: 0xC8 must read as 200,
// and 65000 and 4000000000 exceed the signed 16-bit and 32-bit ranges. The first record gets
// number 1; in the answer kind 1 stands for an add and 2 for an edit.
TEST_F(WriterTest, EveryTypeIsStoredFromItsListBytesAndTheAnswersCarryTheKind) {
    Begin();
    Subscribe("typed", 7);
    std::string ab = "\x01\x02\x03";
    std::string items = Item("i", I32(-5)) + Item("s", Slot("abc", 11)) + Item("b", "\xC8") + Item("bo", "\x01") +
                        Item("w", Raw<uint16_t>(65000)) + Item("fl", Raw(1.5f)) + Item("d", Raw(0.1)) +
                        Item("c", Raw<uint32_t>(4000000000u)) + Item("dt", Raw(46090.5)) + Item("ab", ab) +
                        Item("i64", Raw<int64_t>(-1234567890123LL)) + Item("ch", "Z") + Item("abo", std::string("\x01\x00", 2)) +
                        Item("as", Slot("one", 6) + Slot("two", 6)) + Item("vs", Var("long text")) +
                        Item("dts", Raw<uint32_t>(86400));
    EXPECT_EQ(Ask(*db, AddPacket("typed", items)), Written(1, "typed", 1));

    tables::TGFBaseS& t = B("typed");
    ASSERT_TRUE(t.LocateNAbs(1));
    EXPECT_EQ(t.FieldByName("i")->GetInteger(), -5);
    EXPECT_EQ(t.FieldByName("s")->GetString(), "abc");
    EXPECT_EQ(t.FieldByName("b")->GetInteger(), 200);
    EXPECT_TRUE(t.FieldByName("bo")->GetBoolean());
    EXPECT_EQ(t.FieldByName("w")->GetInteger(), 65000);
    EXPECT_EQ(t.FieldByName("fl")->GetFloat(), 1.5f);
    // Full precision: 0x3FB999999999999A.
    EXPECT_EQ(t.FieldByName("d")->Columns.DoubleValues.at(0), 0.1);
    EXPECT_EQ(t.FieldByName("c")->Columns.CardValues.at(0), 4000000000u);
    EXPECT_EQ(t.FieldByName("dt")->GetDateTime(), 46090.5);
    std::string bytes;
    t.FieldByName("ab")->GetArrayByte(bytes);
    EXPECT_EQ(bytes, ab);
    EXPECT_EQ(t.FieldByName("i64")->GetInt64(), -1234567890123LL);
    EXPECT_EQ(t.FieldByName("ch")->Columns.CharValues.at(0), 'Z');
    EXPECT_EQ(t.FieldByName("as")->Columns.StrArrays.at(0), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(t.FieldByName("vs")->GetString(), "long text");
    EXPECT_EQ(t.FieldByName("dts")->Columns.CardValues.at(0), 86400u);

    // The double's 8 bytes are in its column file.
    std::string file = testsupport::ReadFile(std::filesystem::path(data) / "typed" / "d.ffb");
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(platform::ByteReader(file).u64(), 0x3FB999999999999AULL);

    // An edit answers 2 and broadcasts the written fields.
    const size_t mark = core.Ring().size();
    EXPECT_EQ(Ask(*db, EditPacket("typed", 1, Item("i", I32(9)))), Written(1, "typed", 2));
    ASSERT_TRUE(t.LocateNAbs(1));
    EXPECT_EQ(t.FieldByName("i")->GetInteger(), 9);
    EXPECT_EQ(t.FieldByName("s")->GetString(), "abc");
    EXPECT_EQ(Posted(0x0305, mark).size(), 1u);
    // The size report after each write: {name, count, data size}.
    const auto sizes = Posted(0x0304, mark);
    ASSERT_EQ(sizes.size(), 1u);
    // 2 bytes of op, 9 of name and two 32-bit numbers make 19.
    EXPECT_EQ(sizes[0].size(), 19u);
}

// An unknown name has no known width, so the reader cannot find the next item and must stop; what
// came before it is kept. The system fields have known widths, 4 bytes for n_abs and 1 for p_d,
// and are stepped over, so "i" behind them is still stored. The short value of "s" has 3 of its 11
// bytes and is not taken in part.
TEST_F(WriterTest, ListEndsAtAnUnknownNameOrAShortValueAndSkipsSystemFields) {
    Begin();
    struct Case {
        const char* what;
        std::string items;
        int32_t i;            // value of "i" after the write
        std::string s;        // value of "s"
    };
    const std::vector<Case> cases = {
        {"unknown name ends the list", Item("i", I32(3)) + Item("nosuch", I32(77)) + Item("s", Slot("x", 11)), 3, ""},
        {"value past the end", Item("i", I32(4)) + Item("s", std::string("\x03" "ab", 3)), 4, ""},
        {"n_abs and p_d skipped by width", Item("n_abs", I32(500)) + Item("p_d", "\x01") + Item("i", I32(6)), 6, ""},
        {"trailing bytes shorter than a name", Item("i", I32(8)) + "\x01\x02", 8, ""},
    };
    for (const Case& c : cases) {
        const std::string answer = Ask(*db, AddPacket("typed", c.items));
        ASSERT_EQ(answer.size(), 14u) << c.what;
        const int32_t n = platform::ByteReader(answer).i32();
        EXPECT_GT(n, 0) << c.what;
        tables::TGFBaseS& t = B("typed");
        ASSERT_TRUE(t.LocateNAbs(n)) << c.what;
        EXPECT_EQ(t.FieldByName("i")->GetInteger(), c.i) << c.what;
        EXPECT_EQ(t.FieldByName("s")->GetString(), c.s) << c.what;
        // NAbsCount is one above the newest number, so a value of 501 would mean that the listed
        // 500 had been accepted as the record's number.
        EXPECT_NE(t.NAbsCount, 501) << c.what;
    }
    // n_abs in an edit keeps the record's number, p_d does not remove it.
    EXPECT_EQ(Ask(*db, EditPacket("typed", 1, Item("n_abs", I32(900)) + Item("p_d", "\x01") + Item("i", I32(11)))),
              Written(1, "typed", 2));
    EXPECT_TRUE(B("typed").LocateNAbs(1));
    EXPECT_EQ(B("typed").FieldByName("i")->GetInteger(), 11);
    EXPECT_NE(Log().find("Error $7002"), std::string::npos);
}

// The failed add and edit still echo base name and kind, with -1 for the number. A delete that
// finds nothing has a different, shorter form, so a client has to look at the length of the answer
// first.
TEST_F(WriterTest, MissingBaseOrRecordAnswersMinusOneAtOnce) {
    Begin();
    EXPECT_EQ(Ask(*db, AddPacket("nosuch", Item("i", I32(1)))), Written(-1, "nosuch", 1));
    EXPECT_EQ(Ask(*db, EditPacket("typed", 42, Item("i", I32(1)))), Written(-1, "typed", 2));
    // A removed record is no record to edit.
    Ask(*db, AddPacket("typed", Item("i", I32(1))));
    EXPECT_EQ(Ask(*db, DeletePacket("typed", 1)).substr(0, 4), I32(1));
    EXPECT_EQ(Ask(*db, EditPacket("typed", 1, Item("i", I32(2)))), Written(-1, "typed", 2));
    // A delete that removes nothing: one byte.
    EXPECT_EQ(Ask(*db, DeletePacket("typed", 1)), std::string(1, '\0'));
    EXPECT_EQ(Ask(*db, DeletePacket("nosuch", 1)), std::string(1, '\0'));
}

TEST_F(WriterTest, NewObjectGetsStatusFourAndItsAddTime) {
    Begin();
    const std::string answer = Ask(*db, AddPacket("object", Item("status", "\x00") + Item("name", Slot("A", 41))));
    const int32_t n = platform::ByteReader(answer).i32();
    tables::TGFBaseS& o = B("object");
    ASSERT_TRUE(o.LocateNAbs(n));
    EXPECT_EQ(o.FieldByName("status")->GetInteger(), 4);
    // The exact comparison holds because Begin fixed the calendar.
    EXPECT_EQ(o.FieldByName("addrec")->GetDateTime(), db->CalendarNow());
    // An edit keeps what the list says.
    Ask(*db, EditPacket("object", n, Item("status", "\x01")));
    ASSERT_TRUE(o.LocateNAbs(n));
    EXPECT_EQ(o.FieldByName("status")->GetInteger(), 1);
}

// Only the fire bit is set, so "mes" follows the object while the row in "mvd" keeps 111. The
// change waits on the outgoing fire link alone, not on the police link and not on the incoming
// one.
TEST_F(WriterTest, TelEditFollowsIntoTheFireCopyAndQueuesOneMergedChangeOnFireLinks) {
    Begin();
    server::stru_GlobalClient& fire = AddLink(server::kLinkFire, false);
    server::stru_GlobalClient& police = AddLink(server::kLinkPolice, false);
    server::stru_GlobalClient& incoming = AddLink(server::kLinkFire, true);
    const int32_t n = ObjectWithCopies(0x10);
    Subscribe("mes", 9);
    const size_t mark = core.Ring().size();

    Ask(*db, EditPacket("object", n, Item("tel", Slot("222", 21))));
    tables::TGFBaseS& mes = B("mes");
    ASSERT_TRUE(mes.LocateNAbs(1));
    EXPECT_EQ(mes.FieldByName("tel")->GetString(), "222");
    EXPECT_EQ(mes.FieldByName("name")->GetString(), "Shop");
    EXPECT_EQ(mes.FieldByName("address")->GetString(), "");
    EXPECT_EQ(B("mvd").FieldByName("tel")->Columns.StrValues.at(0), "111");
    EXPECT_EQ(Posted(0x0305, mark).size(), 1u);  // the "mes" copy's broadcast

    ASSERT_EQ(fire.Changes.size(), 1u);
    EXPECT_TRUE(police.Changes.empty());
    EXPECT_TRUE(incoming.Changes.empty());
    const server::LinkChange first = fire.Changes[0];
    EXPECT_EQ(first.AbsNumber, (int64_t{kOwn} << 32) + n);
    EXPECT_EQ(first.TableName, "mes");
    EXPECT_EQ(first.Counter, 1);
    // Field numbers start at 1 and mask bits at 0: a field with number 10 would be bit 9, that is
    // byte 1, mask 0x02.
    const int telBit = mes.FieldNumber("tel") - 1;
    EXPECT_TRUE(first.FieldMask[telBit / 8] & (1 << (telBit % 8)));

    // A second edit merges into the unsent entry; the address is built from
    // "addrnp" and "address".
    Ask(*db, EditPacket("object", n, Item("address", Slot("Main 2", 61)) + Item("addrnp", Slot("Town", 31))));
    // The entry with counter 1 has not been sent, so the address bit joins the "tel" bit in it and
    // the counter stays. One entry per object is enough as long as nothing has gone out.
    ASSERT_EQ(fire.Changes.size(), 1u);
    EXPECT_EQ(fire.ChangeCounter, 1);
    const int addressBit = mes.FieldNumber("address") - 1;
    EXPECT_TRUE(fire.Changes[0].FieldMask[addressBit / 8] & (1 << (addressBit % 8)));
    EXPECT_TRUE(fire.Changes[0].FieldMask[telBit / 8] & (1 << (telBit % 8)));
    ASSERT_TRUE(mes.LocateNAbs(1));
    EXPECT_EQ(mes.FieldByName("address")->GetString(), "Town - Main 2");

    // Once sent (per link), the next change gets an entry of its own.
    db->SetLastSentChange(0, 1);
    Ask(*db, EditPacket("object", n, Item("name", Slot("Shop 2", 41))));
    ASSERT_EQ(fire.Changes.size(), 2u);
    EXPECT_EQ(fire.Changes[1].Counter, 2);

    // An edit of none of the copied fields leaves the copies alone.
    const size_t before = core.Ring().size();
    Ask(*db, EditPacket("object", n, Item("note", Slot("x", 21))));
    EXPECT_EQ(fire.Changes.size(), 2u);
    EXPECT_TRUE(Posted(0x0305, before).empty());
}

// The byte goes from 0x30 to 0x20, so only the copy in "mes" is removed and the one in "mvd"
// stays. The deletion is queued on the police link as well as on the fire link, but not on the
// incoming link.
TEST_F(WriterTest, ClearingTheFireBitDeletesTheCopyAndTellsEveryOutgoingLink) {
    Begin();
    server::stru_GlobalClient& fire = AddLink(server::kLinkFire, false);
    server::stru_GlobalClient& police = AddLink(server::kLinkPolice, false);
    server::stru_GlobalClient& incoming = AddLink(server::kLinkPolice, true);
    const int32_t n = ObjectWithCopies(0x30);
    Subscribe("mes", 9);
    const size_t mark = core.Ring().size();

    std::string stat(8, '\0');
    stat[3] = 0x20;  // police stays
    Ask(*db, EditPacket("object", n, Item("stat", stat)));
    EXPECT_TRUE(Removed(B("mes"), 1));
    EXPECT_FALSE(Removed(B("mvd"), 1));
    EXPECT_EQ(Posted(0x0306, mark), std::vector<std::string>{Removed("mes", 1, 9)});

    const int64_t key = (int64_t{kOwn} << 32) + n;
    for (server::stru_GlobalClient* l : {&fire, &police}) {
        const std::string m = Queued(*l);
        ASSERT_GE(m.size(), 8u);
        // The message ends with the 8-byte key of the copy, the same key that stands in its
        // "abs_abs".
        EXPECT_EQ(platform::ByteReader(m.substr(m.size() - 8)).i64(), key);
        EXPECT_EQ(platform::ByteReader(m.substr(1)).u32(), 0x07000005u);
    }
    EXPECT_EQ(Queued(incoming), "");
}

// Clearing all of "stat" drops the fire bit, which removes the copy and reports it to subscriber
// 9. The main ring is made to fail only now, because the setup above needs it. By then the object
// itself has been posted, so the answer must not turn into -1.
TEST_F(WriterTest, AFailureAfterThePostKeepsTheRecordNumber) {
    Begin();
    AddLink(server::kLinkFire, false);
    const int32_t n = ObjectWithCopies(0x10);
    Subscribe("mes", 9);
    // The copy's removal report fails: stage 3 ends there, the edit is
    // still answered with the object's number.
    core.mainThrows = true;
    std::string stat(8, '\0');
    EXPECT_EQ(Ask(*db, EditPacket("object", n, Item("stat", stat))), Written(n, "object", 2));
    EXPECT_NE(Log().find("Error $7004"), std::string::npos);
}

// The length adds up as 2 for the op, 31 for the name, 1, 8 for the time, 2, 4 for the record
// number and 256 for the login name, 304 in all. The year in the name comes from the calendar set
// in Begin.
TEST_F(WriterTest, NewRequestGoesIntoTheYearArchiveWithTheLoginName) {
    Begin();
    const std::string answer = Ask(*db, AddPacket("zayavki", Item("text", Slot("x", 21)), "Ivanov"));
    const int32_t n = platform::ByteReader(answer).i32();
    const auto archive = core.Archive();
    ASSERT_EQ(archive.size(), 1u);
    EXPECT_EQ(archive[0].kind, 3);
    const std::string& p = archive[0].bytes;
    ASSERT_EQ(p.size(), 304u);
    platform::ByteReader r(p);
    EXPECT_EQ(r.u16(), 0x0370);
    EXPECT_EQ(r.shortString(30), "skt8_2026");
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.f64(), db->CalendarNow());
    EXPECT_EQ(r.u16(), 0x0300);
    EXPECT_EQ(r.i32(), n);
    EXPECT_EQ(r.shortString(255), "Ivanov");
    // An edit archives nothing; a full archive ring is logged.
    Ask(*db, EditPacket("zayavki", n, Item("text", Slot("y", 21))));
    EXPECT_EQ(core.Archive().size(), 1u);
    core.archiveFull = true;
    // With the ring full the post is retried for a limited time; 1 ms keeps the test short. The
    // record is added even so, and the lost entry shows up only in the log.
    db->SetPostWaitMs(1);
    Ask(*db, AddPacket("zayavki", Item("text", Slot("z", 21))));
    EXPECT_NE(Log().find("archive entry of zayavki record"), std::string::npos);
}

// The number at the start of "vviezd" decides: 57 and 291 lead to "otsl_2", while 5, an empty text
// and a text without a number lead to "otsl_1". Spaces around the number do not matter. The six
// times in "otsl_2" all start at the current time, and -1 stands in "pds" and "rang".
TEST_F(WriterTest, DepartureKindChoosesTheFollowUpBase) {
    Begin();
    struct Case {
        std::string vviezd;
        const char* target;
    };
    const std::vector<Case> cases = {
        {platform::W("57 - пожар"), "otsl_2"}, {"5-x", "otsl_1"}, {"", "otsl_1"}, {" 291 ", "otsl_2"}, {"abc", "otsl_1"}};
    for (const Case& c : cases) {
        const int32_t before1 = B("otsl_1").Count(), before2 = B("otsl_2").Count();
        const std::string answer = Ask(*db, AddPacket("otsl", Item("vviezd", Slot(c.vviezd, 41))));
        const int32_t n = platform::ByteReader(answer).i32();
        tables::TGFBaseS& t = B(c.target);
        // The sum over both bases shows that exactly one follow-up record was made, and the next
        // check that it went into the right base.
        EXPECT_EQ(B("otsl_1").Count() + B("otsl_2").Count(), before1 + before2 + 1) << c.vviezd;
        ASSERT_EQ(t.Count(), (std::string(c.target) == "otsl_1" ? before1 : before2) + 1) << c.vviezd;
        // The newest record's number is one below the counter; "numdop" must hold it, as it is the
        // link from the departure to its follow-up.
        const int32_t m = t.NAbsCount - 1;
        ASSERT_TRUE(B("otsl").LocateNAbs(n));
        EXPECT_EQ(B("otsl").FieldByName("numdop")->GetInteger(), m) << c.vviezd;
        ASSERT_TRUE(t.LocateNAbs(m));
        if (std::string(c.target) == "otsl_2") {
            for (const char* f : {"t_obn", "t_viezd", "t_prib", "t_local", "t_licvid", "t_end"})
                EXPECT_EQ(t.FieldByName(f)->GetDateTime(), db->CalendarNow()) << f;
            EXPECT_EQ(t.FieldByName("pds")->GetInteger(), -1);
            EXPECT_EQ(t.FieldByName("rang")->GetInteger(), -1);
        } else {
            EXPECT_EQ(t.FieldByName("timev")->GetDateTime(), db->CalendarNow());
            EXPECT_EQ(t.FieldByName("timevo")->GetDateTime(), db->CalendarNow());
        }
    }
}

// The name sent by the client is replaced by the first free one, here suffix 00 after the prefix
// 00A1. Adding the record also creates and opens the base of that name, and deleting it closes the
// base and removes its file.
TEST_F(WriterTest, TemplateRecordGetsAFreeNameAndItsBaseWhichGoesWithIt) {
    Begin();
    const std::string answer =
        Ask(*db, AddPacket("shablons", Item("name", Slot("ignored", 9)) + Item("desc", Slot("Panel", 61))));
    const int32_t n = platform::ByteReader(answer).i32();
    ASSERT_GT(n, 0);
    ASSERT_TRUE(B("shablons").LocateNAbs(n));
    const std::string name = B("shablons").FieldByName("name")->GetString();
    EXPECT_EQ(name, "sh00A100");
    ASSERT_GE(db->FindOpenBase(name), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / (name + ".gfb")));

    EXPECT_EQ(Ask(*db, DeletePacket("shablons", n)).substr(0, 4), I32(1));
    EXPECT_LT(db->FindOpenBase(name), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / (name + ".gfb")));

    // A record whose name was edited to an ordinary base's removes only itself.
    const int32_t m = platform::ByteReader(Ask(*db, AddPacket("shablons", ""))).i32();
    // The name now points at a base that is no template. Deleting the record must go by more than
    // the stored name, or "users" would be lost with it.
    Ask(*db, EditPacket("shablons", m, Item("name", Slot("users", 9))));
    EXPECT_EQ(Ask(*db, DeletePacket("shablons", m)).substr(0, 4), I32(1));
    EXPECT_GE(db->FindOpenBase("users"), 0);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) / "users.gfb"));
}

// The records take every suffix from 00 to FF, and no base files are made for them, so a name
// counts as taken by its record alone. The scope ends before Begin, so the test's own handle is
// gone when the database opens the base.
TEST_F(WriterTest, AllTemplateNamesTakenWritesNothingAndAnswersMinusOne) {
    {
        auto t = OpenForTest(data, "shablons");
        for (int i = 0; i < 256; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "sh00A1%02X", i);
            AddRecord(*t, [&](tables::TGFBaseS& b) { b.FieldByName("name")->SetString(name); });
        }
    }
    Begin();
    Subscribe("shablons", 4);
    const int32_t count = B("shablons").Count();
    const size_t bases = db->BaseCount();
    const size_t mark = core.Ring().size();
    EXPECT_EQ(Ask(*db, AddPacket("shablons", "")), Written(-1, "shablons", 1));
    EXPECT_EQ(B("shablons").Count(), count);
    // The refused add must not leave the base in the middle of an edit, or the next request would
    // start from a half-made record.
    EXPECT_FALSE(B("shablons").Editing);
    EXPECT_EQ(db->BaseCount(), bases);
    EXPECT_TRUE(Posted(0x0305, mark).empty());
}

// Rows 1 and 3 of "otvls" name object n and row 2 names the other one. The reports come in the
// order 1, 3, object, so a subscriber does not see a dependant whose master is already gone. The 1
// in the answer does not count the dependants.
TEST_F(WriterTest, DeleteTakesTheDependantsFirstAndNeedsTheMaster) {
    Begin();
    const int32_t n = platform::ByteReader(Ask(*db, AddPacket("object", Item("name", Slot("A", 41))))).i32();
    const int32_t other = platform::ByteReader(Ask(*db, AddPacket("object", Item("name", Slot("B", 41))))).i32();
    for (int32_t master : {n, other, n}) Ask(*db, AddPacket("otvls", Item("n_obj", I32(master))));
    Ask(*db, AddPacket("nolink", Item("other", I32(n))));
    Subscribe("otvls", 3);
    Subscribe("object", 3);
    const size_t mark = core.Ring().size();

    std::string expected;
    platform::ByteWriter(expected).i32(1).shortString("object", 8).u8(3);
    EXPECT_EQ(Ask(*db, DeletePacket("object", n)), expected);
    EXPECT_EQ(Posted(0x0306, mark),
              (std::vector<std::string>{Removed("otvls", 1, 3), Removed("otvls", 3, 3), Removed("object", n, 3)}));
    EXPECT_FALSE(Removed(B("otvls"), 2));
    EXPECT_FALSE(Removed(B("nolink"), 1));

    // A missing master deletes nothing, not even records that name it.
    Ask(*db, AddPacket("otvls", Item("n_obj", I32(99))));
    const size_t again = core.Ring().size();
    EXPECT_EQ(Ask(*db, DeletePacket("object", 99)), std::string(1, '\0'));
    EXPECT_FALSE(Removed(B("otvls"), 4));
    EXPECT_TRUE(Posted(0x0306, again).empty());
}

// "otsl_2" is left with one of its eight fields. The follow-up record is still added with what the
// base has, and a single log line names the missing fields together rather than one line for each.
TEST_F(WriterTest, MissingFollowUpFieldsAreLeftOutAndLoggedOnce) {
    WriteDescription(data, "otsl_2", {{"t_obn", "Datetime"}});
    Begin();
    const std::string answer = Ask(*db, AddPacket("otsl", Item("vviezd", Slot("57", 41))));
    EXPECT_GT(platform::ByteReader(answer).i32(), 0);
    EXPECT_EQ(B("otsl_2").Count(), 1);
    const std::string log = Log();
    const size_t at = log.find("fields missing");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("fields missing", at + 1), std::string::npos);
    EXPECT_NE(log.find("otsl_2.rang"), std::string::npos);
}

}  // namespace
