// The database thread's handlers of what linked servers and the desks send
// about the fire-service and police copies: change packets, full lists,
// deletions, confirmations, verdicts and the maps of an object.
#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "server/threads/event_records.h"
#include "tables/record_container.h"
#include "tests/server/database/db_request_support.h"
#include "tests/server/database/link_fixture.h"

using server::testing::Abs;
using server::testing::kOwn;
using server::testing::LinkFixture;

namespace {

// Feeds packets, as linked servers and desks send them, through Event, which posts one and runs a
// single pass, and then checks where the effects land. Edits show in the bases and in the Changes
// of the outgoing links; deletions show as messages on the link threads, which Sent empties; desk
// actions may also post a numbered message to the archive. Begin must run first, since it starts
// the thread object and makes the links. Tests with a table of cases call Fresh and then Begin for
// each case, because Fresh drops the thread object, the links and the files.
std::string I64(int64_t v) {
    std::string s;
    platform::ByteWriter(s).i64(v);
    return s;
}
std::string I32(int32_t v) {
    std::string s;
    platform::ByteWriter(s).i32(v);
    return s;
}

// The four members are positions in the link list and not server keys: after Begin out4 is 1,
// while its key is 4. Fresh empties the list, so they hold again only after the next Begin.
struct LinkListsTest : LinkFixture {
    // Fire-service links: in from 4, out to 4 and to 6; a police link out to 6.
    size_t in4 = 0, out4 = 0, out6 = 0, police6 = 0;
    void Begin() {
        Start();
        // The only incoming link. It is what lets server 4 deliver fire-service records; nothing
        // comes in for the police unless a test adds such a link.
        in4 = AddLink(server::kLinkFire, true, 4);
        out4 = AddLink(server::kLinkFire, false, 4);
        out6 = AddLink(server::kLinkFire, false, 6);
        police6 = AddLink(server::kLinkPolice, false, 6);
    }
    // Numbered messages posted to the archive thread.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& p : core.Archive()) {
            platform::ByteReader r(p.bytes);
            // The offsets in event_records count from the start of the record, so the two leading
            // packet bytes are added.
            r.seek(2 + server::event_records::kType);
            if (r.u16() == server::event_records::kType9900) out.push_back(p.bytes);
        }
        return out;
    }
    static std::string MessageText(const std::string& packet, size_t at) {
        platform::ByteReader r(packet);
        r.seek(2 + at);
        return r.shortString(255);
    }
};

TEST_F(LinkListsTest, APeersRecordIsAddedMarkedAndPassedOnToTheOtherLinksOnly) {
    Begin();
    // A report goes to the main ring only for a base that someone watches; subscriber 9 makes the
    // 0x0305 report below appear.
    db->AddSubscriber(Index("mes"), 9);
    // The server is the high half and the record number the low half: 4 * 2^32 + 5.
    const int64_t a = Abs(4, 5);
    const std::string image = PeerImage("mes", a, [](tables::TGFBaseS& t) {
        t.FieldByName("name")->SetString("Shop");
        t.FieldByName("status")->SetInteger(2);
        t.FieldByName("sernumv")->SetInteger(77);
        // 77 is not the sender's key, so the check below can tell whether the copy's origin was
        // taken from the packet head (4) or from the image (77).
        t.FieldByName("fromserv")->SetInteger(77);
    });
    Event(0xE3, ChangePacket(4, {image}));
    const int32_t p = CopyAt("mes", a);
    ASSERT_NE(p, 0) << Log();
    EXPECT_EQ(Text("mes", p, "name"), "Shop");
    EXPECT_EQ(Number("mes", p, "status"), 2);
    // The image's own "sernumv" wins; the 8th field names the sender.
    EXPECT_EQ(Number("mes", p, "sernumv"), 77);
    EXPECT_EQ(Number("mes", p, "fromserv"), 4);
    EXPECT_EQ(Reports(0x0305).size(), 1u);
    // Passed on to the fire-service link to 6, not back to 4, not to the police.
    EXPECT_TRUE(Link(out4).Changes.empty());
    EXPECT_TRUE(Link(police6).Changes.empty());
    EXPECT_TRUE(Link(in4).Changes.empty());
    ASSERT_EQ(Link(out6).Changes.size(), 1u);
    EXPECT_EQ(Link(out6).Changes[0].AbsNumber, a);
    EXPECT_EQ(Link(out6).ChangeCounter, 1);

    // The same record again changes nothing and is not passed on.
    Event(0xE3, ChangePacket(4, {image}, 2));
    // The counter still stands at 1: a record that equals the stored copy does not travel further,
    // which also keeps linked servers from passing it round without end.
    EXPECT_EQ(Link(out6).ChangeCounter, 1);
    // A changed value is; an entry of its own, not merged.
    Event(0xE3, ChangePacket(4, {PeerImage("mes", a, [](tables::TGFBaseS& t) {
                                     t.FieldByName("name")->SetString("Shop 2");
                                 })}));
    EXPECT_EQ(Text("mes", CopyAt("mes", a), "name"), "Shop 2");
    EXPECT_EQ(Link(out6).ChangeCounter, 2);
    ASSERT_EQ(Link(out6).Changes.size(), 2u);
    // The second image was written into the existing copy, found by its absolute number, and no
    // record was added.
    EXPECT_EQ(B("mes").TotalCount, 1);
}

TEST_F(LinkListsTest, RecordsThatAreNotThePeersToGiveAreRefused) {
    struct Case {
        const char* what;
        int32_t sender;
        const char* base;
        int64_t absAbs;
        const char* log;
    };
    // Server 6 has only outgoing links here. Server 4 does have an incoming link, but for the fire
    // service, so its "mvd" record is refused. In the last case the link and the base fit, yet the
    // high half of the number is this server's own.
    const Case cases[] = {
        {"no incoming link from the sender", 6, "mes", Abs(6, 1), "has no incoming link"},
        {"police record over a fire-service link", 4, "mvd", Abs(4, 1), "not of its link's kind"},
        {"a copy of this server's own object", 4, "mes", Abs(kOwn, 1), "names an object of this server"},
    };
    Begin();
    // Holds the very number that the third case sends. Were that record accepted, status 5 and
    // "mine" would turn into 1 and "peer's".
    const int32_t own = AddCopy("mes", Abs(kOwn, 1), kOwn, 5, "mine");
    ASSERT_GT(own, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Event(0xE3, ChangePacket(c.sender, {PeerImage(c.base, c.absAbs, [](tables::TGFBaseS& t) {
                                     t.FieldByName("status")->SetInteger(1);
                                     t.FieldByName("name")->SetString("peer's");
                                 })}));
        // The log grows over the cases, but each expects a different text, so an earlier refusal
        // cannot satisfy a later check.
        EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    }
    EXPECT_EQ(B("mes").TotalCount, 1);
    EXPECT_EQ(B("mvd").TotalCount, 0);
    EXPECT_EQ(Text("mes", 1, "name"), "mine");
    EXPECT_EQ(Number("mes", 1, "status"), 5);
}

// An image that carries the system fields (a record number, the deleted
// flag) writes none of them.
TEST_F(LinkListsTest, APeersImageNeverWritesTheSystemFields) {
    Begin();
    tables::ChangedMask every;
    // The mask PeerImage uses by default has 0xC0 as its first byte. With 0xFF there, the six
    // fields it leaves out are in the image too.
    every.fill(0xFF);
    PeerImage("mes", Abs(4, 9), [](tables::TGFBaseS&) {});  // the peer's record below is its second
    const std::string image = PeerImage("mes", Abs(4, 1), [](tables::TGFBaseS& t) {
        t.FieldByName("name")->SetString("Shop");
        t.FieldByName("p_d")->SetInteger(1);
        t.FieldByName("dost")->SetInteger(9);
    }, every);
    ASSERT_NE(image.find("p_d"), std::string::npos);
    Event(0xE3, ChangePacket(4, {image}));
    const int32_t p = CopyAt("mes", Abs(4, 1));
    // CopyAt passes over deleted records, so finding the copy also shows that the "p_d" of 1 in
    // the image was not taken over.
    ASSERT_NE(p, 0);
    EXPECT_EQ(Text("mes", p, "name"), "Shop");
    // In the peer's base the record was the second. Number 1 here shows that the copy was numbered
    // by this base and not by the image.
    EXPECT_EQ(Number("mes", p, "n_abs"), 1);
    EXPECT_EQ(Number("mes", p, "dost"), 0);
}

TEST_F(LinkListsTest, ADamagedPacketKeepsTheRecordsBeforeTheDamage) {
    Begin();
    std::string packet = ChangePacket(4, {PeerImage("mes", Abs(4, 1), [](tables::TGFBaseS&) {}),
                                          PeerImage("mes", Abs(4, 2), [](tables::TGFBaseS&) {})});
    packet.resize(packet.size() - 3);  // the second entry runs past the end
    Event(0xE3, packet);
    // Entries are applied one by one, so the first is already stored when the second proves too
    // long for the bytes that are left.
    EXPECT_NE(CopyAt("mes", Abs(4, 1)), 0);
    EXPECT_EQ(CopyAt("mes", Abs(4, 2)), 0);
    EXPECT_NE(Log().find("runs past the packet"), std::string::npos);
    // A head alone (count 0) changes nothing and logs nothing.
    Event(0xE3, ChangePacket(4, {}));
    EXPECT_EQ(B("mes").TotalCount, 1);
}

// Full lists (0xE2 fire service, 0x33 police): only the sender's copies
// that the list lacks go, each reported and passed on, not back.
TEST_F(LinkListsTest, AFullListPrunesOnlyTheSendersCopies) {
    for (const bool police : {false, true}) {
        SCOPED_TRACE(police);
        const std::string base = police ? "mvd" : "mes";
        const uint32_t deletion = police ? 0x0700000B : 0x07000005;
        Fresh();
        Begin();
        // Begin makes no incoming police link, so the police round adds one from server 4. It goes
        // to the end of the list and leaves the positions of the other four as they were.
        if (police) AddLink(server::kLinkPolice, true, 4);
        db->AddSubscriber(Index(base), 9);
        const int32_t kept = AddCopy(base, Abs(4, 1), 4);
        const int32_t gone = AddCopy(base, Abs(4, 2), 4);
        AddCopy(base, Abs(7, 3), 7);        // another server's
        AddCopy(base, Abs(kOwn, 4), kOwn);  // this server's
        // The sender's key, then the numbers it still has, eight bytes each. Naming only record 1
        // means that record 2 is gone at the sender.
        Event(police ? 0x33 : 0xE2, I32(4) + I64(Abs(4, 1)));
        EXPECT_NE(CopyAt(base, Abs(4, 1)), 0);
        EXPECT_EQ(CopyAt(base, Abs(4, 2)), 0);
        EXPECT_NE(CopyAt(base, Abs(7, 3)), 0);
        EXPECT_NE(CopyAt(base, Abs(kOwn, 4)), 0);
        (void)kept;
        platform::ByteWriter removed;
        // The report names the base and the removed record's n_abs in this server's base, not the
        // absolute number, and ends with the subscriber 9.
        removed.u16(0x0306).shortString(base, 8).i32(gone).i32(1).i32(9);
        EXPECT_EQ(Reports(0x0306), std::vector<std::string>{removed.str()});
        EXPECT_TRUE(Sent(out4).empty());
        // Both kinds of link get a deletion, whichever base it concerns, whereas a change goes
        // only to links of its own kind. The message code tells the bases apart.
        for (size_t link : {out6, police6}) {
            const auto sent = Sent(link);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].code, deletion);
            EXPECT_EQ(sent[0].payload, I64(Abs(4, 2)));
        }
        // A list that is not whole numbers deletes nothing.
        Event(police ? 0x33 : 0xE2, I32(4) + "abc");
        // Three bytes cannot make an eight-byte number. Read as an empty list, the packet would
        // have removed this copy.
        EXPECT_NE(CopyAt(base, Abs(4, 1)), 0);
    }
}

TEST_F(LinkListsTest, APeersDeletionRemovesOnlyItsOwnCopiesAndNeverThisServersObjects) {
    Begin();
    db->AddSubscriber(Index("mes"), 9);
    AddCopy("mes", Abs(4, 1), 4);
    AddCopy("mes", Abs(7, 2), 7);
    AddCopy("mes", Abs(kOwn, 3), kOwn);
    // With the sender's key appended, another peer's copy stays.
    Event(0xE4, I64(Abs(7, 2)) + I32(4));
    EXPECT_NE(CopyAt("mes", Abs(7, 2)), 0);
    // Here the key does match the copy's origin, and the copy still stays: the number belongs to
    // this server, and no peer may delete it.
    Event(0xE4, I64(Abs(kOwn, 3)) + I32(kOwn));
    EXPECT_NE(CopyAt("mes", Abs(kOwn, 3)), 0);
    EXPECT_TRUE(Reports(0x0306).empty());
    EXPECT_TRUE(Sent(out6).empty());
    Event(0xE4, I64(Abs(4, 1)) + I32(4));
    EXPECT_EQ(CopyAt("mes", Abs(4, 1)), 0);
    EXPECT_EQ(Reports(0x0306).size(), 1u);
    EXPECT_TRUE(Sent(out4).empty());
    const auto sent = Sent(police6);  // deletions go to either kind of link
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 0x07000005u);
    EXPECT_EQ(sent[0].payload, I64(Abs(4, 1)));
    // Without the sender's key nothing is deleted.
    Event(0xE4, I64(Abs(7, 2)));
    EXPECT_NE(CopyAt("mes", Abs(7, 2)), 0);
    EXPECT_NE(Log().find("without the sending peer's key"), std::string::npos);
    // The same number with the right key is deleted, even though no link in the list has the key
    // 7: what counts is that the key matches the copy's origin.
    Event(0xE4, I64(Abs(7, 2)) + I32(7));
    EXPECT_EQ(CopyAt("mes", Abs(7, 2)), 0);
}

TEST_F(LinkListsTest, AFireDesksVerdictSetsTheCopyTheObjectFlagsAndArchivesAMessage) {
    struct Case {
        uint8_t verdict;
        int status;
        uint8_t sost2;
        const char* text;
    };
    // Byte 2 of "sost" traced: verdict 1 starts from 0x11, sets 0x20 and clears 0x10, giving 0x21;
    // verdict 2 goes the other way, from 0x21 to 0x11. The bit 0x01 must come through both times.
    const Case cases[] = {{1, 3, 0x20 | 0x01, "Подтверждение факта пожара"},
                          {2, 1, 0x10 | 0x01, "Отмена тревоги - ложный вызов"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.verdict));
        Fresh();
        Begin();
        core.SetOrganisation("Org", "City");
        // Byte 2 of "sost": the opposite verdict's bit and an unrelated one.
        std::string sost(6, '\0');
        sost[2] = static_cast<char>((c.verdict == 1 ? 0x10 : 0x20) | 0x01);
        // The flag 0x10 in byte 3 of "stat" goes with the fire-service copy; the receipt test uses
        // 0x20 for the police.
        const int32_t o = AddObject(5, 0x10, sost);
        AddCopy("mes", Abs(kOwn, o), kOwn, 2, "Shop");
        // The desk sends only the object's n_abs and the verdict. The copy is found under the
        // absolute number made from it and this server's own number.
        Event(0xE8, I32(o) + std::string(1, static_cast<char>(c.verdict)));
        const int32_t p = CopyAt("mes", Abs(kOwn, o));
        EXPECT_EQ(Number("mes", p, "status"), c.status);
        EXPECT_EQ(static_cast<uint8_t>(ObjectSost(o)[2]), c.sost2);
        // The change arose on this server, so there is no sending peer to leave out, and the link
        // to 4 gets it as well.
        EXPECT_EQ(Link(out4).Changes.size(), 1u);
        const auto m = Messages();
        ASSERT_EQ(m.size(), 1u);
        namespace er = server::event_records;
        platform::ByteReader r(m[0]);
        r.skip(2);
        // The stem is made of the copy's base and the day of the test clock.
        EXPECT_EQ(r.shortString(30), "mes_20260309");
        EXPECT_EQ(static_cast<uint8_t>(m[0][2 + er::k9900Kind]), 2);
        platform::ByteReader abs(m[0]);
        abs.seek(2 + er::k9900AbsAbs);
        EXPECT_EQ(abs.i64(), Abs(kOwn, o));
        EXPECT_EQ(MessageText(m[0], er::k9900Name), "Shop");
        EXPECT_EQ(MessageText(m[0], er::k9900Org), "Org");
        EXPECT_EQ(MessageText(m[0], er::k9900Text), platform::W(c.text));
        EXPECT_EQ(MessageText(m[0], er::k9900City), "City");
    }
    // Any other verdict does nothing.
    Fresh();
    Begin();
    const int32_t o = AddObject(5, 0x10);
    AddCopy("mes", Abs(kOwn, o), kOwn, 2);
    Event(0xE8, I32(o) + std::string(1, '\x03'));
    // Verdict 3 leaves the status at the 2 it was added with.
    EXPECT_EQ(Number("mes", CopyAt("mes", Abs(kOwn, o)), "status"), 2);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(Link(out4).Changes.empty());
}

// "Mes_PodTr" (0xEC) and "Mvd_PodTr" (0x32): only a number whose high half
// is exactly this server's own number is confirmed.
TEST_F(LinkListsTest, AReceiptIsConfirmedOnlyForANumberNamingThisServer) {
    struct Case {
        bool police;
        int64_t high;
        bool confirmed;
    };
    // With own number 2, the high half 2 is confirmed. A 3 names another server, and a 0, as in a
    // number sent without its high half, is not taken to mean this one.
    const Case cases[] = {{false, kOwn, true}, {true, kOwn, true}, {false, kOwn + 1, false},
                          {true, kOwn + 1, false}, {false, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.police) + " " + std::to_string(c.high));
        Fresh();
        Begin();
        const std::string base = c.police ? "mvd" : "mes";
        const int32_t o = AddObject(5, c.police ? 0x20 : 0x10);
        AddCopy(base, Abs(kOwn, o), kOwn, 2, "Shop");
        Event(c.police ? 0x32 : 0xEC, I64((c.high << 32) + o));
        const int32_t p = CopyAt(base, Abs(kOwn, o));
        EXPECT_EQ(Number(base, p, "status"), c.confirmed ? 5 : 2);
        // "sost" starts as zeros, so the byte shows just the bit that was set: 0x04 for the
        // police, 0x40 for the fire service.
        EXPECT_EQ(static_cast<uint8_t>(ObjectSost(o)[2]), c.confirmed ? (c.police ? 0x04 : 0x40) : 0);
        const auto m = Messages();
        ASSERT_EQ(m.size(), c.confirmed ? 1u : 0u);
        if (c.confirmed) {
            EXPECT_EQ(MessageText(m[0], server::event_records::k9900Text),
                      platform::W(c.police ? "Подтверждение приема информации МВД"
                                           : "Подтверждение приема информации МЧС"));
            // The new status goes out as a change on a link of the copy's own kind.
            EXPECT_EQ(Link(c.police ? police6 : out4).Changes.size(), 1u);
        }
    }
    // A server without an own number confirms nothing.
    Fresh();
    Begin();
    // The high half of -4294967296 + 1 is -1, which equals this own number. A plain comparison
    // would confirm the receipt, so a negative own number has to be ruled out separately.
    db->SetOwnNumber(-1);
    AddCopy("mes", -4294967296LL + 1, -1, 2);
    Event(0xEC, I64(-4294967296LL + 1));
    EXPECT_EQ(Number("mes", 1, "status"), 2);
}

TEST_F(LinkListsTest, ACopyIsClearedBackToNormalWithoutAMessage) {
    for (const bool police : {false, true}) {
        SCOPED_TRACE(police);
        Fresh();
        Begin();
        const std::string base = police ? "mvd" : "mes";
        // Only the copy is added and no object 5: clearing works from the copy's number alone.
        AddCopy(base, Abs(kOwn, 5), kOwn, 3);
        Event(police ? 0xED : 0xE7, I32(5));
        EXPECT_EQ(Number(base, 1, "status"), 1);
        EXPECT_EQ(Link(police ? police6 : out4).Changes.size(), 1u);
        EXPECT_TRUE(Messages().empty());
        // No copy of that object: nothing.
        Event(police ? 0xED : 0xE7, I32(6));
        EXPECT_EQ(B(base).TotalCount, 1);
    }
}

TEST_F(LinkListsTest, TheMapListAnswersTheRequestWithTheObjectsMaps) {
    struct Case {
        bool withMaps;
        int64_t high;  // of the number asked
        int found;
    };
    for (const Case& k : {Case{true, kOwn, 2}, Case{false, kOwn, 0}, Case{true, kOwn + 1, 0}}) {
        const bool withMaps = k.withMaps;
        SCOPED_TRACE(std::to_string(withMaps) + " " + std::to_string(k.high));
        Fresh();
        // The other branch leaves "mesmaps" closed; the request must then be answered with no maps
        // and not go unanswered.
        if (withMaps) Begin();
        else Start({"object", "mes", "mvd"});
        if (withMaps) {
            // Two of the three maps belong to object 5, with one of object 6 between them, so a
            // wrong filter or a changed order shows in the answer.
            for (const auto& m : std::vector<std::pair<int, std::string>>{{5, "a.bmp"}, {6, "b.bmp"}, {5, "c.bmp"}})
                Add("mesmaps", [&](tables::TGFBaseS& t) {
                    t.FieldByName("n_obj")->SetInteger(m.first);
                    t.FieldByName("file")->SetString(m.second);
                    t.FieldByName("desc")->SetString("map " + m.second);
                });
        }
        TGFDataS ask;
        const int32_t g = ask.AddGroup("main");
        ask.AddParam(g, "command", 24, 0);
        ask.AddParam(g, "number", 13, 0);
        ask.SetString(g, 1, -1, "Mes_GetListMaps");
        // Parameters are addressed from 1 in the order they were added, so 2 is "number". It holds
        // the absolute number of object 5; with 3 as the high half it names another server's
        // object, and none of the maps stored for 5 may be returned.
        ask.SetInt64(g, 2, 0, (k.high << 32) + 5);
        std::string request = std::string("\xB7\x00", 2) + ask.SaveToBytes();
        const std::string answer = server::testing::Ask(*db, request);
        TGFDataS got;
        ASSERT_TRUE(got.LoadFromBytes(answer));
        EXPECT_EQ(got.GetString(0, 1, 0), "Mes_PutListMaps");
        const int32_t data = got.GroupIndex("data");
        // The group "data" must be in the answer even when it has no records, so the asking side
        // can tell "no maps" from a malformed answer.
        ASSERT_GE(data, 0);
        ASSERT_EQ(got.RecordCount(data), k.found);
        if (k.found) {
            EXPECT_EQ(got.GetString(data, got.ParamIndex(data, "file"), 0), "a.bmp");
            // Records count from 0, so record 1 is the second map of object 5, with the map of
            // object 6 skipped.
            EXPECT_EQ(got.GetString(data, got.ParamIndex(data, "desc"), 1), "map c.bmp");
        }
    }
}

}  // namespace
