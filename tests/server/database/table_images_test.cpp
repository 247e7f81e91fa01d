// Whole-base images, the change broadcast and the subscriber lists of the
// DataBase thread: requests 0xF2, events 0xF3 and 0xB2, reports 0x0303,
// 0x0305 and 0x030A, and who receives a "password" field.
#include <gtest/gtest.h>

#include "server/database/table_service_format.h"
#include "tables/gfbase.h"
#include "tables/table_image.h"
#include "tests/server/database/table_service_fixture.h"

using namespace server::testing;

namespace {

// These tests build request and event packets byte by byte, feed them to the database object, and
// compare its work buffer, its reports in the core ring and its subscriber lists with expected
// bytes. Base files are written to the data directory first and opened by Start. Subscriptions
// then decide who is named in a change report, and logins decide who may see a changed password.
// Base images collect in one shared work buffer, while reports pile up in the ring until a test
// clears it.
std::string Subscribe(const std::string& base, int32_t connection) {
    return Op(0xF2) + Name9(base) + Le<int32_t>(connection);
}

std::string ClientGone(int32_t connection) { return Op(0xF3) + Le<int32_t>(connection); }

// Event 0xB2 for a slot.
std::string SlotEvent(const std::string& base, uint8_t slot, const std::string& nn, const std::string& namen) {
    // The short strings are padded to full width, so the packet is always 2 + 9 + 1 + 1 + 5 + 5 +
    // 256 = 279 bytes, whatever the texts hold.
    std::string p = Op(0xB2) + Name9(base);
    platform::ByteWriter w(p);
    w.u8(slot).u8(1).shortString(nn, 4).shortString("ni", 4).shortString(namen, 255);
    return p;
}

// The entries' names of a RecordImage (from byte 17), read by the widths
// of the table's fields.
std::vector<std::string> EntryNames(tables::TGFBaseS& t, const std::string& image) {
    std::vector<std::string> names;
    std::string rebuilt;
    // The first 17 bytes are the base name (9), the record index (4) and the record count (4).
    // Each entry is a 16-byte name followed by the field's value, with no separator, so one wrong
    // width would misread all later names.
    for (size_t at = 17; at < image.size();) {
        const std::string name = image.substr(at + 1, static_cast<unsigned char>(image[at]));
        names.push_back(name);
        tables::FieldGFB* f = t.FieldByName(name);
        // Without the field its value width is unknown and the next entry can't be found. The
        // unknown name is already in the list, so a comparison by the caller still shows it.
        if (!f) break;
        at += 16 + static_cast<size_t>(f->ElementBytes());
    }
    return names;
}

struct ImagesTest : TableServiceTest {
    // Record i gets "obj" + i and 100 + i, so two records hold 100 and 101 in "num". "num" is
    // described last and so becomes the last column, which the image tests rely on.
    void MakeObjects(int records) {
        WriteDescription(data, "object", {{"name", "String 8"}, {"num", "Integer"}});
        auto t = OpenForTest(data, "object");
        for (int i = 0; i < records; ++i)
            AddRecord(*t, [&](tables::TGFBaseS& b) {
                b.FieldByName("name")->SetString("obj" + std::to_string(i));
                b.FieldByName("num")->SetInteger(100 + i);
            });
    }
    // Needs a base that is open: the result is cast to unsigned and used as an index without a
    // test.
    size_t BaseIndex(const std::string& name) { return static_cast<size_t>(db->FindOpenBase(name)); }
    // Changes field "num" of the record with that n_abs, then broadcasts.
    void ChangeAndBroadcast(const std::string& base, int32_t nabs, const std::function<void(tables::TGFBaseS&)>& set) {
        tables::TGFBaseS& t = *db->Base(BaseIndex(base));
        // Marks left by an earlier change are cleared, so that the broadcast image lists only the
        // fields of this edit. A failed ASSERT below leaves this method alone, before the
        // broadcast, and the calling test runs on.
        for (auto& f : t.Fields()) f->Changed = false;
        ASSERT_TRUE(t.LocateNAbs(nabs));
        ASSERT_TRUE(t.Edit());
        set(t);
        ASSERT_EQ(t.Post(), nabs);
        db->BroadcastRecord(BaseIndex(base), nabs);
    }
};

}  // namespace

TEST_F(ImagesTest, WholeBaseImageOfAnOrdinaryBaseEndsWithItsLastColumn) {
    MakeObjects(2);
    Start({"object"});
    // This is a reference to the shared buffer, so it shows the result of each later SerializeBase
    // call without being fetched again.
    std::string& work = db->WorkBuffer();
    ASSERT_TRUE(db->SerializeBase("object", false));
    tables::TGFBaseS& t = *db->Base(BaseIndex("object"));
    std::string columns;
    for (auto& f : t.Fields()) tables::AppendColumnImage(columns, *f, 2, 2, tables::ColumnValues::Stored);
    // The header takes 9 + 4 * 4 + 1 = 26 bytes. Its first two numbers are the 2 records and the 8
    // fields, which include those the table adds to "name" and "num".
    EXPECT_EQ(work, Name9("object") + Le<int32_t>(2) + Le<int32_t>(8) + Le<int32_t>(1) + Le<int32_t>(1) +
                        std::string(1, '\0') + columns);
    // The last column: "num" with 100 and 101.
    EXPECT_EQ(work.substr(work.size() - 8), Le<int32_t>(100) + Le<int32_t>(101));

    // An unknown name leaves the buffer as it was.
    work = "kept";
    EXPECT_FALSE(db->SerializeBase("nosuch", true));
    EXPECT_EQ(work, "kept");
}

TEST_F(ImagesTest, TemplateBaseImageEndsWithNameDescAndSixteenSlots) {
    std::ofstream(data + "sh01.gfb", std::ios::binary)
        << "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\nIType=5\r\nName=Panel\r\nDesc=D\r\n"
           "[N1]\r\ngo=1\r\nnn=A1\r\nni=b\r\nnamen=fire\r\n[Fields]\r\n1=n_abs Integer\r\n";
    Start({"sh01"});
    ASSERT_TRUE(db->SerializeBase("sh01", false));
    // The literals are split because a hex escape would swallow a following hex digit: "\x02a1"
    // would be read as one character. The slot is the go byte, "a1" and "b" padded to 4
    // characters, and "fire" at its own length, 1 + 5 + 5 + 5 = 16 bytes. "A1" from the file comes
    // out in lower case.
    std::string slots = std::string("\x01\x02" "a1\0\0\x01" "b\0\0\0\x04" "fire", 16);
    // An empty slot has no text to carry for its last name, only the length byte: 1 + 5 + 5 + 1 =
    // 12 zero bytes.
    for (int k = 2; k <= 16; ++k) slots += std::string(12, '\0');
    const std::string tail = std::string("\x05Panel\x01" "D", 8) + slots;
    const std::string& work = db->WorkBuffer();
    ASSERT_GT(work.size(), tail.size());
    EXPECT_EQ(work.substr(work.size() - tail.size()), tail);
    EXPECT_EQ(work.size(), 26 + 33 + tail.size());  // no records: the descriptor alone
}

TEST_F(ImagesTest, PasswordValuesOnlyForAnAdministratorsImage) {
    MakeUsers();
    Start({"users", "ud"});
    ASSERT_TRUE(db->SerializeBase("users", true));
    // A copy, not a reference: the next SerializeBase call overwrites the same buffer.
    const std::string admin = db->WorkBuffer();
    ASSERT_TRUE(db->SerializeBase("users", false));
    const std::string other = db->WorkBuffer();
    EXPECT_NE(admin.find("BOSS"), std::string::npos);
    EXPECT_EQ(other.find("BOSS"), std::string::npos);
    EXPECT_EQ(other.find("CLERK"), std::string::npos);
    // Same length and the same bytes but for the two password values.
    ASSERT_EQ(admin.size(), other.size());
    size_t differ = 0;
    // Position by position comparison works only because a withheld password keeps its place and
    // width; leaving the column out would shift everything after it.
    for (size_t i = 0; i < admin.size(); ++i) differ += admin[i] != other[i];
    EXPECT_EQ(differ, 4u + 1 + 5 + 1);  // "BOSS" and "CLERK" with their length bytes
    // The search is case-sensitive, so "clerk" finds the user name and not the password "CLERK".
    EXPECT_NE(other.find("clerk"), std::string::npos);  // the names stay
}

TEST_F(ImagesTest, SubscribingTwiceAnswersTwiceAndReportsOnce) {
    MakeObjects(1);
    Start({"object"});
    EXPECT_EQ(Ask(Subscribe("object", 7)), Name9("object"));
    EXPECT_EQ(Ask(Subscribe("object", 7)), Name9("object"));
    // Connection ids are kept as decimal text, and a second request from the same id adds no
    // second entry.
    EXPECT_EQ(db->Base(BaseIndex("object"))->Subscribers, std::vector<std::string>{"7"});
    EXPECT_EQ(Reports(0x0303), std::vector<std::string>{CountReport("object", 1)});
    // An unknown base is never answered; nor is a packet cut short.
    EXPECT_FALSE(Ask(Subscribe("nosuch", 7)).has_value());
    // A full request is 2 + 9 + 4 = 15 bytes; 14 cuts into the connection id.
    EXPECT_FALSE(Ask(Subscribe("object", 8).substr(0, 14)).has_value());
    EXPECT_TRUE(LoggedInDplog("Subscription request refused: 14 bytes"));
    EXPECT_EQ(Reports(0x0303).size(), 1u);
}

TEST_F(ImagesTest, ClientGoneLeavesEveryListWithOneReportPerBase) {
    MakeObjects(1);
    WriteDescription(data, "obor", {{"x", "Integer"}});
    WriteDescription(data, "mvd", {{"x", "Integer"}});
    Start({"object", "obor", "mvd"});
    for (const char* b : {"object", "obor", "mvd"}) ASSERT_TRUE(Ask(Subscribe(b, 5)));
    ASSERT_TRUE(Ask(Subscribe("obor", 6)));
    // The subscriptions above have already put 0x0303 reports in the ring; without clearing they
    // would be counted with those of the departure.
    core.ring.clear();
    Event(ClientGone(5));
    // Each report carries the number of subscribers left: "obor" keeps connection 6 and reports 1,
    // the other two fall to 0.
    EXPECT_EQ(Reports(0x0303), (std::vector<std::string>{CountReport("object", 0), CountReport("obor", 1),
                                                        CountReport("mvd", 0)}));
    EXPECT_EQ(db->Base(BaseIndex("obor"))->Subscribers, std::vector<std::string>{"6"});
    // An id in no list: nothing.
    core.ring.clear();
    Event(ClientGone(99));
    EXPECT_TRUE(core.Ring().empty());
}

TEST_F(ImagesTest, BroadcastGoesOnlyToSubscribersAndNeverForABaseWithout) {
    MakeObjects(3);
    Start({"object"});
    ChangeAndBroadcast("object", 2, [](tables::TGFBaseS& t) { t.FieldByName("num")->SetInteger(55); });
    // With nobody subscribed no report is made at all, not even one with a receiver count of 0.
    EXPECT_TRUE(Reports(0x0305).empty());

    ASSERT_TRUE(Ask(Subscribe("object", 11)));
    ASSERT_TRUE(Ask(Subscribe("object", 12)));
    ChangeAndBroadcast("object", 2, [](tables::TGFBaseS& t) { t.FieldByName("num")->SetInteger(56); });
    const auto reports = Reports(0x0305);
    ASSERT_EQ(reports.size(), 1u);
    const std::string& r = reports[0];
    // Both receivers share one report: 2 bytes of code, 9 of name, the count 2 and two ids make 23
    // bytes, and the record image follows.
    EXPECT_EQ(r.substr(0, 23), std::string("\x05\x03", 2) + Name9("object") + Le<int32_t>(2) + Le<int32_t>(11) +
                                   Le<int32_t>(12));
    const std::string image = r.substr(23);
    // Record index 1 of 3; the fields of the edit: "r_dt" (the post) and "num".
    EXPECT_EQ(image.substr(0, 17), Name9("object") + Le<int32_t>(1) + Le<int32_t>(3));
    EXPECT_EQ(EntryNames(*db->Base(0), image), (std::vector<std::string>{"r_dt", "num"}));
    EXPECT_EQ(image.substr(image.size() - 4), Le<int32_t>(56));
}

TEST_F(ImagesTest, BroadcastOfAPasswordChangeSplitsAdministratorsFromTheRest) {
    MakeUsers();
    Start({"users", "ud"});
    Login("BOSS", 1);
    Login("CLERK", 2);
    for (int32_t id : {1, 2, 3}) ASSERT_TRUE(Ask(Subscribe("users", id)));  // 3 never logged in
    // The edit touches a protected and an ordinary field at once, so the second report must drop
    // one and still carry the other.
    ChangeAndBroadcast("users", 2, [](tables::TGFBaseS& t) {
        t.FieldByName("password")->SetString("NEWPW");
        t.FieldByName("level")->SetInteger(1);
    });
    const auto reports = Reports(0x0305);
    ASSERT_EQ(reports.size(), 2u);
    tables::TGFBaseS& users = *db->Base(BaseIndex("users"));
    // The receiver count sits at byte 11, after code and name. One id puts the image at byte 19,
    // two ids at byte 23. Connection 3 has no login and is grouped with the non-administrator.
    EXPECT_EQ(reports[0].substr(11, 8), Le<int32_t>(1) + Le<int32_t>(1));
    EXPECT_EQ(EntryNames(users, reports[0].substr(19)), (std::vector<std::string>{"r_dt", "password", "level"}));
    EXPECT_EQ(reports[1].substr(11, 12), Le<int32_t>(2) + Le<int32_t>(2) + Le<int32_t>(3));
    EXPECT_EQ(EntryNames(users, reports[1].substr(23)), (std::vector<std::string>{"r_dt", "level"}));
    EXPECT_EQ(reports[1].find("NEWPW"), std::string::npos);

    // A change without the password: one report for everyone.
    core.ring.clear();
    ChangeAndBroadcast("users", 2, [](tables::TGFBaseS& t) { t.FieldByName("level")->SetInteger(2); });
    ASSERT_EQ(Reports(0x0305).size(), 1u);
    EXPECT_EQ(Reports(0x0305)[0].substr(11, 4), Le<int32_t>(3));
}

TEST_F(ImagesTest, TemplateSlotEventStoresTheSlotAndTellsTheSubscribers) {
    std::ofstream(data + "sh02.gfb", std::ios::binary)
        << "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\n[Fields]\r\n1=n_abs Integer\r\n";
    Start({"sh02"});
    const std::string event = SlotEvent("sh02", 3, "AB", "door");
    ASSERT_EQ(event.size(), server::table_service::kSlotEventSize);
    Event(event);  // no subscribers: stored, nothing reported
    tables::TGFBaseS& t = *db->Base(0);
    // Slots count from 1 in the event and from 0 in Faults, so slot 3 lands in Faults[2] and slot
    // 16, the last, in Faults[15].
    EXPECT_TRUE(t.Faults[2].go);
    // The code is stored in lower case, though the event carried "AB".
    EXPECT_EQ(t.Faults[2].nn, "ab");
    EXPECT_EQ(t.Faults[2].ni, "ni");
    EXPECT_EQ(t.Faults[2].namen, "door");
    EXPECT_TRUE(Reports(0x030A).empty());

    ASSERT_TRUE(Ask(Subscribe("sh02", 4)));
    Event(SlotEvent("sh02", 16, "x", "last"));
    EXPECT_EQ(t.Faults[15].namen, "last");
    // The report repeats the event's body behind the receiver list, with only the 2-byte event
    // code cut off.
    EXPECT_EQ(Reports(0x030A), std::vector<std::string>{std::string("\x0A\x03", 2) + Name9("sh02") + Le<int32_t>(1) +
                                                        Le<int32_t>(4) + SlotEvent("sh02", 16, "x", "last").substr(2)});

    // Refused: an unknown base, slots 0 and 17, a packet one byte short.
    core.ring.clear();
    const struct {
        std::string packet;
        const char* logged;
    } refused[] = {
        {SlotEvent("nosuch", 1, "q", "q"), nullptr},
        {SlotEvent("sh02", 0, "q", "q"), "slot 0 of base sh02"},
        {SlotEvent("sh02", 17, "q", "q"), "slot 17 of base sh02"},
        {SlotEvent("sh02", 1, "q", "q").substr(0, 278), "refused: 278 bytes"},
    };
    for (const auto& c : refused) {
        Event(c.packet);
        // The unknown base has no expected log text, so for it only the missing report and the
        // untouched slots are checked.
        if (c.logged) {
            EXPECT_TRUE(LoggedInDplog(c.logged)) << c.logged;
        }
    }
    EXPECT_TRUE(core.Ring().empty());
    // "q" appears only in the refused packets, so finding it in a slot would mean that one of them
    // was stored.
    for (const auto& slot : t.Faults) EXPECT_NE(slot.namen, "q");
}

TEST_F(ImagesTest, ColumnOfAFieldOrBaseThatDoesNotExistAppendsNothing) {
    MakeObjects(1);
    Start({"object"});
    std::string& work = db->WorkBuffer();
    work = "x";
    // Fields count from 1 and "object" has 8, so 0, 9 and -1 miss on either side; base 5 misses
    // because only one base is open.
    const struct {
        size_t base;
        int32_t field;
    } cases[] = {{0, 0}, {0, 9}, {0, -1}, {5, 1}};
    for (const auto& c : cases) EXPECT_FALSE(db->SerializeColumn(c.base, c.field, true)) << c.base << " " << c.field;
    EXPECT_EQ(work, "x");
    EXPECT_TRUE(LoggedInDplog("Error $7012"));
    EXPECT_TRUE(db->SerializeColumn(0, 8, true));
    // The column is appended behind the "x" already there: 1 + 33 bytes of descriptor + 4 bytes
    // for the single record's "num".
    EXPECT_EQ(work.size(), 1u + 33 + 4);
}
