// A server table of every field type, written with the server's column
// writer and fed into a desk table in the desk's order, arrives field for
// field; a change exported as a record image brings the twin up to date.

#include <gtest/gtest.h>

#include "gfbase_fixture.h"
#include "tables/client/client_feed.h"
#include "tables/table_image.h"
#include "tests/support/every_type_base.h"
#include "tests/support/table_compare.h"

using namespace gfbase_test;

namespace {

// Writes the body in the order the desk reads it: head, one column image per field, then the
// template trailer when the base is of the template type. The flag goes into the head and ends up
// in the desk's Complete.
std::string WholeImage(tables::TGFBaseS& t, uint8_t flag) {
    std::string out;
    // MaxNumberFileds() gives the highest field index counted from 0, so one is added to get the
    // number of column blocks the head must announce.
    const int32_t fields = t.MaxNumberFileds() + 1;
    tables::AppendTableImageHead(out, t, fields, flag);
    for (const auto& f : t.Fields()) tables::AppendColumnImage(out, *f, t.Count(), t.TotalCount, tables::ColumnValues::Stored);
    if (t.BaseType == tables::format::kTemplateBaseType) tables::AppendTemplateTrailer(out, t);
    return out;
}

// Different k give the records different content, so a mix-up of rows would show in the
// comparison.
void Fill(OpenTable& t, int k) { testsupport::AppendEveryType(*t, k); }

TEST(ClientTableRoundTrip, EveryFieldTypeArrivesAsTheServerHoldsIt) {
    DataDir dir;
    WriteFile(dir.File("all.gfb"), testsupport::EveryTypeDescription());
    OpenTable server(dir, "all");
    ASSERT_TRUE(server->Opened);
    for (int k = 1; k <= 4; ++k) Fill(server, k);
    // The row is marked as removed before the image is built. It still travels in the columns, and
    // the desk leaves it out of its index, so four rows give a Count of 3.
    ASSERT_TRUE(server->DeleteRecord(2));

    tables::TableLock lock;
    tables::TGFBaseC desk(lock);
    desk.NameTable = "all";
    ASSERT_TRUE(tables::client_feed::FeedWholeTable(desk, WholeImage(*server, 1)));
    testsupport::ExpectSameRecords(*server, desk);
    EXPECT_EQ(desk.Count(), 3);  // the removed record is left out
    EXPECT_EQ(desk.Complete, 1);
    EXPECT_TRUE(desk.FlagRefresh());

    // A changed record travels as its image.
    server->LocateNAbs(3);
    server->Edit();
    server->FieldByName("vs")->SetString("changed");
    server->FieldByName("ws")->SetString("east");
    server->FieldByName("as")->SetArrayString({"z"});
    int32_t nabs = server->Post();
    std::string image;
    server->GetRecordImage(nabs, image);
    ASSERT_TRUE(tables::client_feed::FeedRecordChanged(desk, image));
    testsupport::ExpectSameRecords(*server, desk);

    // A new record one past the end.
    Fill(server, 5);
    server->GetRecordImage(server->NAbsCount - 1, image);
    ASSERT_TRUE(tables::client_feed::FeedRecordChanged(desk, image));
    testsupport::ExpectSameRecords(*server, desk);
    // Three visible records plus the new one. The removed row keeps its slot in the columns and is
    // still not counted.
    EXPECT_EQ(desk.Count(), 4);
}

TEST(ClientTableRoundTrip, ATemplateBaseBringsItsTemplateBlock) {
    DataDir dir;
    WriteFile(dir.File("tpl.gfb"),
              "[Main]\r\nCountRecord=0\r\nN_Abscount=1\r\nType=2\r\nName=Шаблон\r\nDesc=описание\r\n"
              "[N3]\r\ngo=1\r\nnn=ab\r\nni=cd\r\nnamen=пожар\r\n"
              "[Fields]\r\n1=n_abs Integer\r\n2=p_d Byte\r\n3=code Integer\r\n");
    OpenTable server(dir, "tpl");
    ASSERT_TRUE(server->Opened);
    ASSERT_EQ(server->BaseName, "Шаблон");
    // Faults is indexed from 0, so section [N3] of the description lands in entry 2.
    ASSERT_EQ(server->Faults[2].namen, "пожар");
    tables::TableLock lock;
    tables::TGFBaseC desk(lock);
    // The desk table has no NameTable here and still takes the image. Flag 0 marks the load as not
    // complete.
    ASSERT_TRUE(tables::client_feed::FeedWholeTable(desk, WholeImage(*server, 0)));
    EXPECT_EQ(desk.BaseType, 2);
    EXPECT_EQ(desk.BaseName, server->BaseName);
    EXPECT_EQ(desk.BaseDesc, server->BaseDesc);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(desk.Faults[k].go, server->Faults[k].go);
        EXPECT_EQ(desk.Faults[k].nn, server->Faults[k].nn);
        EXPECT_EQ(desk.Faults[k].namen, server->Faults[k].namen);
    }
    // The description holds fields but no records, so the trailer is read right after columns that
    // carry descriptors alone.
    EXPECT_EQ(desk.Count(), 0);
}

}  // namespace
