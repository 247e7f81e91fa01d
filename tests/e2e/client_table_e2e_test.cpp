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
    d.owner.Request(0x02200019, Name8("every") + std::string(1, '\0'));
    ASSERT_FALSE(d.owner.ReceiveUntil(feed::kMsgWholeTable).empty());
    {
        std::lock_guard<tables::TableLock> g(d.owner.Tables.Lock());
        testsupport::ExpectSameRecords(every, *desk);
        EXPECT_EQ(desk->Count(), 3);  // the removed record is left out
        EXPECT_EQ(desk->Complete, 0);
        EXPECT_FALSE(desk->FlagRefresh());
        desk->SetFlagRefresh(false);
    }
    // The table image with the subscription flag: a records message.
    d.owner.Request(0x02200002, Name8("every") + std::string(1, '\x01'));
    ASSERT_FALSE(d.owner.ReceiveUntil(feed::kMsgRecords).empty());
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

}  // namespace
