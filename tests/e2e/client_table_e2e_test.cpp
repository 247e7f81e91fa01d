// 04: the desk's tables fed from the real server.  A desk connection logs
// in as the police desk, asks for a base holding one field of every type
// (reference lists, a text heap, a removed record) and a template base in
// the three ways the desk does (table content 0x02200019, table image
// 0x02200002 with the subscription flag, named bases 0x02200025), feeds
// every answer in the desk's order, and compares its tables field for
// field with a table that reads the server's files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desk_session.h"
#include "e2e_support.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "tables/gfbase.h"
#include "tests/support/desk_owner.h"
#include "tests/support/every_type_base.h"
#include "tests/support/table_compare.h"

namespace {

constexpr char kPassword[] = "demo";
namespace feed = tables::client_feed;
using e2e::Item;
using e2e::Raw;
using e2e::Str;

using e2e::Name8;

using e2e::OpenBase;

// "every": four records of every type, the second removed; "tpl": a
// template base of one record.
void Prepare(e2e::RunningServer& s) {
    e2e::OpenTheseBases(s.dir.path(), "every", "tpl");
    const std::string data = s.dir / "data/";
    ASSERT_TRUE(platform::WriteFileAtomic(data + "every.gfb", testsupport::EveryTypeDescription()));
    ASSERT_TRUE(platform::WriteFileAtomic(
        data + "tpl.gfb",
        "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\nIType=7\r\nName=Tpl\r\nDesc=Template one\r\n"
        "[N1]\r\ngo=1\r\nnn=ab\r\nni=cd\r\nnamen=First\r\n[N16]\r\nnn=zz\r\nnamen=Last\r\n"
        "[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n5=dost Byte\r\n"
        "6=user Byte\r\n7=txt String 4\r\n"));
    tables::TGFBaseS every, tpl;
    OpenBase(every, data, "every");
    for (int k = 1; k <= 4; ++k) testsupport::AppendEveryType(every, k);
    ASSERT_TRUE(every.DeleteRecord(2));
    OpenBase(tpl, data, "tpl");
    tpl.Append();
    tpl.FieldByName("txt")->SetString("ok");
    ASSERT_GT(tpl.Post(), 0);
}

struct Desk : e2e::Desk {
    explicit Desk(e2e::RunningServer& server) : e2e::Desk(server, kPassword, "every\r\ntpl\r\n") {}
    // Asks for one base (its name and a flag byte) and feeds the messages
    // up to the answer of that code; false when none came.
    bool Fetch(uint32_t code, std::string_view name, char flag, uint32_t answer) {
        owner.Request(code, Name8(name) + std::string(1, flag));
        return !owner.ReceiveUntil(answer).empty();
    }
};

void ExpectTemplate(const tables::TableState& files, const tables::TableState& desk) {
    EXPECT_EQ(desk.BaseType, 2);
    EXPECT_EQ(desk.IType, files.IType);
    EXPECT_EQ(desk.BaseName, "Tpl");
    EXPECT_EQ(desk.BaseDesc, "Template one");
    for (size_t k = 0; k < desk.Faults.size(); ++k) {
        EXPECT_EQ(desk.Faults[k].go, files.Faults[k].go) << k;
        EXPECT_EQ(desk.Faults[k].nn, files.Faults[k].nn) << k;
        EXPECT_EQ(desk.Faults[k].ni, files.Faults[k].ni) << k;
        EXPECT_EQ(desk.Faults[k].namen, files.Faults[k].namen) << k;
    }
    EXPECT_EQ(desk.Faults[15].namen, "Last");
}

TEST(ClientTableE2E, TablesFedFromTheServerHoldWhatItsFilesHold) {
    e2e::RunningServer server({}, kPassword, Prepare);
    tables::TGFBaseS every, tpl;
    OpenBase(every, server.dir / "data/", "every");
    OpenBase(tpl, server.dir / "data/", "tpl");
    Desk d(server);
    auto desk = d.owner.Tables.Find("every");
    auto desktpl = d.owner.Tables.Find("tpl");
    ASSERT_TRUE(desk && desktpl);

    // Table content, not flagged complete.
    ASSERT_TRUE(d.Fetch(0x02200019, "every", '\0', feed::kMsgWholeTable));
    {
        std::lock_guard<tables::TableLock> g(d.owner.Tables.Lock());
        testsupport::ExpectSameRecords(every, *desk);
        EXPECT_EQ(desk->Count(), 3);  // the removed record is left out
        EXPECT_EQ(desk->Complete, 0);
        EXPECT_FALSE(desk->FlagRefresh());
        desk->SetFlagRefresh(false);
    }
    // The table image with the subscription flag: a records message.
    ASSERT_TRUE(d.Fetch(0x02200002, "every", '\x01', feed::kMsgRecords));
    {
        std::lock_guard<tables::TableLock> g(d.owner.Tables.Lock());
        testsupport::ExpectSameRecords(every, *desk);
        EXPECT_EQ(desk->Count(), 3);
        EXPECT_TRUE(desk->FlagRefresh());
    }
    // Named bases: one body for a table the desk lacks ("users").
    d.owner.Request(0x02200025, Name8("users") + Name8("tpl") + Name8("every"));
    ASSERT_FALSE(d.owner.ReceiveUntil(feed::kMsgTables).empty());
    std::lock_guard<tables::TableLock> g(d.owner.Tables.Lock());
    testsupport::ExpectSameRecords(every, *desk);
    testsupport::ExpectSameRecords(tpl, *desktpl);
    ExpectTemplate(tpl, *desktpl);
    EXPECT_EQ(desktpl->Complete, 1);
    EXPECT_EQ(desktpl->FieldByNameRec("txt", 1)->GetString(), "ok");
}

// Records what the desk table tells its bound controls.
struct EditEnds : tables::TableListener {
    void TableEditEnded(tables::TableState&) override { ++ended; }
    int ended = 0;
};

// The visible position of the record numbered n (0: not visible).
int32_t VisibleOf(tables::TGFBaseC& t, int32_t n) {
    for (int32_t r = 1; r <= t.Count(); ++r)
        if (t.FieldByNameRec("n_abs", r)->GetInteger() == n) return r;
    return 0;
}

// The request the owner last sent: its code and payload.
std::pair<uint32_t, std::string> LastSent(testsupport::DeskOwner& owner) {
    std::vector<std::string> sent = owner.TakeSent();
    if (sent.empty()) return {0, {}};
    auto h = protocol::MessageHeader::Decode(sent.back());
    return {h ? h->MsgCode : 0, std::string(protocol::MessagePayload(sent.back()))};
}

TEST(ClientTableE2E, RecordWritesOfASecondDeskReachTheFirstDesksTables) {
    e2e::RunningServer server({}, kPassword, Prepare);
    Desk watcher(server);
    Desk writer(server);
    auto watched = watcher.owner.Tables.Find("every");
    auto table = writer.owner.Tables.Find("every");
    ASSERT_TRUE(watched && table);
    // The watcher subscribes with its table image; the writer only reads.
    ASSERT_TRUE(watcher.Fetch(0x02200002, "every", '\x01', feed::kMsgRecords));
    ASSERT_TRUE(writer.Fetch(0x02200019, "every", '\0', feed::kMsgWholeTable));
    EditEnds ends;
    table->AddListener(&ends);
    writer.owner.TakeSent();

    // Checks the request the table sent, then feeds the server's answer;
    // the acknowledgement's body.
    auto write = [&](uint32_t code, const std::string& request) {
        const auto [sentCode, payload] = LastSent(writer.owner);
        EXPECT_EQ(sentCode, code);
        EXPECT_EQ(payload, request) << std::hex << code;
        const std::string answer = writer.owner.ReceiveUntil(feed::kMsgRecordWritten);
        return std::string(protocol::MessagePayload(answer));
    };

    // Add: the values the server's own table gave records 1 to 4, for
    // record 5, in field order.
    const std::string added =
        Str("every", 8) + Item("s", Str("s5", 5)) + Item("b", "\x05") + Item("bo", "\x01") +
        Item("w", e2e::U16(1005)) + Item("f", Raw<float>(2.5f)) + Item("d", Raw<double>(1.25)) +
        Item("c", Raw<uint32_t>(4000000005u)) + Item("dt", Raw<double>(45005.5)) + Item("ab", std::string(3, '\x05')) +
        Item("i64", Raw<int64_t>(-25000000000LL)) + Item("ws", Str("north", 5)) + Item("bs", Str("one", 5)) +
        Item("a64", Raw<int64_t>(5)) + Item("co", Raw<int32_t>(0xABC + 5)) + Item("abo", std::string("\x01\x00", 2)) +
        Item("as", Str("a5", 3) + Str("b", 3)) + Item("vs", "\x06text 5") + Item("dts", Raw<uint32_t>(5 * 86400)) +
        Item("i", Raw<int32_t>(-5));
    {
        std::lock_guard<tables::TableLock> g(writer.owner.Tables.Lock());
        table->Append();
        testsupport::SetEveryType(*table, 5);
        EXPECT_EQ(table->Post(), -1);
    }
    std::string ack = write(0x02200007, added);
    ASSERT_EQ(ack.size(), 14u);
    const int32_t n = platform::ByteReader(std::string_view(ack).substr(9)).i32();
    EXPECT_EQ(ack, e2e::Written("every", n, 1));
    {
        std::lock_guard<tables::TableLock> g(writer.owner.Tables.Lock());
        EXPECT_EQ(table->PostedNumber, n);
        EXPECT_EQ(ends.ended, 1);
        EXPECT_FALSE(table->Editing);
    }

    // Edit record 1: a new list entry, a longer text in the heap.
    {
        std::lock_guard<tables::TableLock> g(writer.owner.Tables.Lock());
        table->SetRecordIndex(1);
        ASSERT_TRUE(table->Edit());
        table->FieldByName("b")->SetInteger(99);
        table->FieldByName("ws")->SetString("east");
        table->FieldByName("vs")->SetString("edited text");
        table->Post();
    }
    ack = write(0x02200008, Str("every", 8) + Raw<int32_t>(1) + Item("b", "\x63") + Item("ws", Str("east", 5)) +
                Item("vs", "\x0B" "edited text"));
    EXPECT_EQ(ack, e2e::Written("every", 1, 2));

    // Remove record 3 (the second visible: record 2 is removed).
    {
        std::lock_guard<tables::TableLock> g(writer.owner.Tables.Lock());
        table->SetRecordIndex(2);
        ASSERT_EQ(table->FieldByName("n_abs")->GetInteger(), 3);
        table->Delete();
    }
    // A removal is acknowledged with the number 1, whatever record went.
    ack = write(0x02200009, Str("every", 8) + Raw<int32_t>(3));
    EXPECT_EQ(ack, e2e::Written("every", 1, 3));
    {
        std::lock_guard<tables::TableLock> g(writer.owner.Tables.Lock());
        EXPECT_EQ(table->PostedNumber, 1);
        EXPECT_EQ(ends.ended, 3);
        table->RemoveListener(&ends);
    }

    // The watcher's polls: two changed records, then the removal.
    std::map<uint32_t, int> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((seen[feed::kMsgRecordChanged] < 2 || seen[feed::kMsgRecordRemoved] < 1) &&
           std::chrono::steady_clock::now() < deadline) {
        for (uint32_t code : watcher.owner.Poll()) ++seen[code];
    }
    EXPECT_EQ(seen[feed::kMsgRecordChanged], 2);
    EXPECT_EQ(seen[feed::kMsgRecordRemoved], 1);

    tables::TGFBaseS files;
    OpenBase(files, server.dir / "data/", "every");
    std::lock_guard<tables::TableLock> g(watcher.owner.Tables.Lock());
    testsupport::ExpectSameRecords(files, *watched);
    EXPECT_EQ(watched->Count(), 3);  // 1, 4 and the new one
    EXPECT_TRUE(watched->FlagRefresh());
    const int32_t fresh = VisibleOf(*watched, n), first = VisibleOf(*watched, 1);
    ASSERT_TRUE(fresh > 0 && first > 0);
    EXPECT_EQ(watched->FieldByNameRec("vs", fresh)->GetString(), "text 5");
    EXPECT_EQ(watched->FieldByNameRec("ws", first)->GetString(), "east");
    EXPECT_EQ(watched->FieldByNameRec("vs", first)->GetString(), "edited text");
    EXPECT_EQ(VisibleOf(*watched, 3), 0);
}

}  // namespace
