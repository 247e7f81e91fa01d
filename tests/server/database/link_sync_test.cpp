// The one-second link step: copies made and removed by the objects' "stat"
// flags, and per outgoing link the full list, the change packet with its
// wait and the numbered-message fetch.
#include <gtest/gtest.h>

#include "tests/server/database/link_fixture.h"

using server::testing::Abs;
using server::testing::kOwn;
using server::testing::LinkFixture;

namespace {

struct LinkSyncTest : LinkFixture {
    size_t fire = 0, police = 0, incoming = 0;
    void Begin() {
        Start();
        fire = AddLink(server::kLinkFire, false, 4);
        police = AddLink(server::kLinkPolice, false, 4);
        incoming = AddLink(server::kLinkFire, true, 4);
    }
    // What the peer's link port would answer to the change packet.
    void Acknowledge(size_t link) {
        std::lock_guard<std::mutex> g(links.LinkListLock);
        stru& l = Link(link);
        for (auto& c : l.Changes)
            if (c.Counter <= l.SentChange) c.InUse = false;
        l.AckedCounter = l.SentChange;
        l.RecordsInFlight = false;
    }
    using stru = server::stru_GlobalClient;
    // The fetch requests posted to the archive thread (kind 5).
    std::vector<std::string> Fetches() {
        std::vector<std::string> out;
        for (const auto& p : core.Archive())
            if (p.kind == 5) out.push_back(p.bytes);
        return out;
    }
};

TEST_F(LinkSyncTest, AFlaggedObjectGetsItsCopyWhichReachesTheFireServiceLink) {
    Begin();
    db->AddSubscriber(Index("mes"), 9);
    const int32_t o = AddObject(5, 0x10);
    AddObject(6, 0x00);
    db->SyncLinks();

    const int64_t a = Abs(kOwn, o);
    const int32_t p = CopyAt("mes", a);
    ASSERT_NE(p, 0);
    EXPECT_EQ(B("mes").TotalCount, 1);
    EXPECT_EQ(Number("mes", p, "status"), 1);
    EXPECT_EQ(Text("mes", p, "name"), "Object 5");
    EXPECT_EQ(Text("mes", p, "address"), "Town - Main 5");
    EXPECT_EQ(Text("mes", p, "tel"), "555-5");
    EXPECT_EQ(Number("mes", p, "fromserv"), kOwn);
    EXPECT_EQ(B("mvd").TotalCount, 0);

    // 0x0304: the base's record count and data size; then the record.
    platform::ByteWriter count;
    count.u16(0x0304).shortString("mes", 8).i32(1).i32(B("mes").DataSize());
    EXPECT_EQ(Reports(0x0304), std::vector<std::string>{count.str()});
    EXPECT_EQ(Reports(0x0305).size(), 1u);

    // The fire-service link: the full list, then one change packet.
    const auto sent = Sent(fire);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].code, 0x07000002u);
    platform::ByteWriter list;
    list.i32(kOwn).i64(a);
    EXPECT_EQ(sent[0].payload, list.str());
    EXPECT_EQ(sent[1].code, 0x07000001u);
    platform::ByteReader r(sent[1].payload);
    const int32_t n = r.i32();
    EXPECT_EQ(r.i32(), kOwn);
    const int64_t highest = r.i64();
    // The creation's entry and the full list's entry of the same copy.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(highest, 2);
    for (int64_t number : {1, 2}) {
        const int32_t length = r.i32();
        EXPECT_EQ(r.i64(), number);
        const std::string image = r.bytes(static_cast<size_t>(length));
        ASSERT_TRUE(r.ok());
        platform::ByteReader head(image);
        EXPECT_EQ(head.shortString(8), "mes");
        EXPECT_EQ(head.i64(), a);
        EXPECT_EQ(static_cast<uint8_t>(image[17]), 7);  // every field from the 7th on
        // The image is one a peer applies.
        tables::TGFBaseS& mes = B("mes");
        mes.Append();
        ASSERT_TRUE(mes.ApplyRecordImage(image));
        EXPECT_EQ(mes.FieldByName("address")->GetString(), "Town - Main 5");
        mes.Cancel();
    }
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(Link(fire).RecordsInFlight);
    EXPECT_EQ(Link(fire).SentChange, 2);
    EXPECT_EQ(db->LastSentChange(fire), 2);

    // The police link gets its (empty) list once; incoming links nothing.
    const auto p2 = Sent(police);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p2[0].code, 0x07000009u);
    EXPECT_EQ(p2[0].payload, std::string("\x02\0\0\0", 4));
    EXPECT_TRUE(Link(incoming).Changes.empty());

    // Acknowledged: the next runs send nothing, on either link.
    Acknowledge(fire);
    db->SyncLinks();
    db->SyncLinks();
    EXPECT_TRUE(Sent(fire).empty());
    EXPECT_TRUE(Sent(police).empty());
    EXPECT_EQ(Reports(0x0304).size(), 1u);

    // The operator's full resend.
    Link(fire).ResendAll = true;
    db->SyncLinks();
    const auto again = Sent(fire);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].payload, list.str());
    EXPECT_FALSE(Link(fire).ResendAll);
}

TEST_F(LinkSyncTest, ACopyGoesWhenItsObjectLosesTheFlagOrIsGoneAndOtherServersCopiesStay) {
    Begin();
    const int32_t keep = AddObject(5, 0x30);
    const int32_t unflag = AddObject(6, 0x10);
    const int32_t gone = AddObject(7, 0x10);
    AddCopy("mes", Abs(9, 1), 9);
    db->SyncLinks();
    ASSERT_NE(CopyAt("mes", Abs(kOwn, unflag)), 0);
    ASSERT_NE(CopyAt("mvd", Abs(kOwn, keep)), 0);
    Sent(fire);
    Acknowledge(fire);

    EditObject(unflag, [](tables::TGFBaseS& t) { t.FieldByName("stat")->SetArrayByte(std::string(8, '\0')); });
    ASSERT_TRUE(B("object").DeleteRecord(gone));
    db->SyncLinks();
    EXPECT_NE(CopyAt("mes", Abs(kOwn, keep)), 0);
    EXPECT_EQ(CopyAt("mes", Abs(kOwn, unflag)), 0);
    EXPECT_EQ(CopyAt("mes", Abs(kOwn, gone)), 0);
    EXPECT_NE(CopyAt("mes", Abs(9, 1)), 0);
    EXPECT_NE(CopyAt("mvd", Abs(kOwn, keep)), 0);
    // No deletion goes out: the peers drop the copies with the next full list.
    for (const auto& m : Sent(fire)) EXPECT_NE(m.code, 0x07000005u);
}

// The full list and its entries hold the copies of this server and of
// other peers, never those that came from the link's own peer.
TEST_F(LinkSyncTest, AFullListLeavesOutTheCopiesThatCameFromItsPeer) {
    Begin();
    AddCopy("mes", Abs(4, 1), 4);
    AddCopy("mes", Abs(9, 2), 9);
    const int32_t o = AddObject(5, 0x10);
    db->SyncLinks();
    const auto sent = Sent(fire);
    ASSERT_EQ(sent.size(), 2u);
    platform::ByteWriter list;
    list.i32(kOwn).i64(Abs(9, 2)).i64(Abs(kOwn, o));
    EXPECT_EQ(sent[0].payload, list.str());
    platform::ByteReader r(sent[1].payload);
    EXPECT_EQ(r.i32(), 3);  // the creation's entry and the list's two
    for (const auto& c : Link(fire).Changes) EXPECT_NE(c.AbsNumber, Abs(4, 1));
}

TEST_F(LinkSyncTest, APacketIsWaitedForOnlyOnceItHasLeftTheQueueThenSentAgain) {
    Begin();
    AddObject(5, 0x10);
    db->SyncLinks();
    // The peer is down: the packets stay queued, and no run sends them again.
    for (int run = 0; run < 100; ++run) db->SyncLinks();
    std::string m;
    int queued = 0;
    while (Link(fire).Thread->PeekQueue(m) && Link(fire).Thread->DropQueueHead()) ++queued;
    EXPECT_EQ(queued, 2);  // the list and the first packet
    EXPECT_EQ(Link(fire).RecordsWait, 0);
    // Sent, never answered: 60 runs of waiting, then the packet again.
    for (int run = 0; run < 60; ++run) db->SyncLinks();
    EXPECT_TRUE(Sent(fire).empty());
    db->SyncLinks();  // the wait passes 60
    db->SyncLinks();
    const auto again = Sent(fire);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].code, 0x07000001u);
    EXPECT_EQ(Link(fire).RecordsWait, 0);
}

TEST_F(LinkSyncTest, AnEntryWhoseRecordMovedIsFoundAgainAndOneOfAGoneCopyIsFreed) {
    Begin();
    const int32_t a = AddObject(5, 0x10);
    const int32_t b = AddObject(6, 0x10);
    db->SyncLinks();
    Sent(fire);
    Acknowledge(fire);
    {
        // An entry pointing at the wrong record, one of a copy that is gone.
        std::lock_guard<std::mutex> g(links.LinkListLock);
        server::stru_GlobalClient& l = Link(fire);
        server::LinkChange moved = l.Changes[0];
        moved.InUse = true;
        moved.AbsNumber = Abs(kOwn, b);
        moved.RecordNo = CopyAt("mes", Abs(kOwn, a));
        moved.Counter = ++l.ChangeCounter;
        server::LinkChange gone = moved;
        gone.AbsNumber = Abs(kOwn, 99);
        gone.Counter = ++l.ChangeCounter;
        l.Changes.push_back(moved);
        l.Changes.push_back(gone);
    }
    db->SyncLinks();
    const auto sent = Sent(fire);
    ASSERT_EQ(sent.size(), 1u);
    platform::ByteReader r(sent[0].payload);
    EXPECT_EQ(r.i32(), 1);
    r.skip(12);
    const int32_t length = r.i32();
    r.i64();
    const std::string bytes = r.bytes(static_cast<size_t>(length));
    platform::ByteReader image(bytes);
    image.skip(9);
    EXPECT_EQ(image.i64(), Abs(kOwn, b));
    Acknowledge(fire);
    for (const auto& c : Link(fire).Changes) EXPECT_FALSE(c.InUse);

    // Only entries of gone copies pending: none is sent, none stays due.
    {
        std::lock_guard<std::mutex> g(links.LinkListLock);
        server::LinkChange gone = Link(fire).Changes[0];
        gone.InUse = true;
        gone.AbsNumber = Abs(kOwn, 99);
        gone.Counter = ++Link(fire).ChangeCounter;
        Link(fire).Changes.push_back(gone);
    }
    db->SyncLinks();
    db->SyncLinks();
    EXPECT_TRUE(Sent(fire).empty());
    EXPECT_EQ(Link(fire).AckedCounter, Link(fire).ChangeCounter);
}

TEST_F(LinkSyncTest, MessagesThePeerHasNotConfirmedAreFetchedOnceAtATime) {
    Begin();
    core.nextMes = 26;  // messages 0 to 25 given out
    core.nextMvd = 41;
    Link(fire).AckedMesNumber = 10;
    Link(police).AckedMvdNumber = 40;  // all confirmed
    db->SyncLinks();
    auto f = Fetches();
    ASSERT_EQ(f.size(), 1u);
    platform::ByteWriter v;
    v.u8('v').u8(5).i32(static_cast<int32_t>(fire)).i64(11).i64(0).i32(4);
    EXPECT_EQ(f[0], v.str());
    // Not asked again while its answer may still come.
    db->SyncLinks();
    EXPECT_EQ(Fetches().size(), 1u);
    db->SyncLinks();
    db->SyncLinks();
    EXPECT_EQ(Fetches().size(), 2u);
    // A batch in flight: no fetch; confirmed up to the last number: none.
    Link(fire).MessagesInFlight = true;
    for (int run = 0; run < 5; ++run) db->SyncLinks();
    EXPECT_EQ(Fetches().size(), 2u);
    Link(fire).MessagesInFlight = false;
    Link(fire).AckedMesNumber = 25;
    db->SyncLinks();
    EXPECT_EQ(Fetches().size(), 2u);

    // The police request carries the next police number.
    Link(police).AckedMvdNumber = 7;
    db->SyncLinks();
    f = Fetches();
    ASSERT_EQ(f.size(), 3u);
    platform::ByteWriter w;
    w.u8('w').u8(5).i32(static_cast<int32_t>(police)).i64(8).i64(41).i32(4);
    EXPECT_EQ(f[2], w.str());
}

}  // namespace
