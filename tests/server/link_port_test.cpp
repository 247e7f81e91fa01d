// The link port: which peers it accepts, what each message code posts and
// answers, the numbered-message batches, the card merge and the transport
// state kept in the link record.
#include <gtest/gtest.h>

#include <thread>

#include "platform/bytes.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/command_container.h"
#include "server/link_port.h"
#include "server_test_support.h"
#include "tests/support/hex.h"
#include "tables/field_types.h"

namespace {

using server::LinkPort;
using server::stru_GlobalClient;
namespace lc = server::link_codes;

// Key that AddLink puts into a link record unless told otherwise. The payloads below carry the
// same value to be accepted, and kPeerKey + 2 where the port has to turn a message away.
constexpr int32_t kPeerKey = 4;

using testsupport::Hex;

// Most tests call LinkPort::Handle with a list index and a decoded header, so no socket is
// involved; only the accept, takeover and compression tests use a ConnPair. The services are
// lambdas that write into this fixture, and port is declared last so that it is destroyed before
// the members they capture.
struct LinkPortTest : ::testing::Test {
    servertest::TempDir dir;
    server::LinkList links;
    server::CardContainer card{dir / "remote/"};
    server::ClientRegistry clients;
    std::vector<std::string> events;
    std::vector<std::string> archive;
    std::vector<std::string> log;
    // Counts down once per refused post; at 0 the ring takes everything.
    int eventRefusals = 0;    // the next posts the ring refuses
    // Counts down once per packet taken; at 0 each further archive post is refused, which is how
    // the batch tests fill the archive at a chosen message.
    int archiveRoom = 1000;   // archive posts it still takes
    int sleeps = 0;
    std::unique_ptr<LinkPort> port;

    // The directory has to exist before the card container loads from it, and the service lambdas
    // have to be filled in before the port is built with them.
    void SetUp() override {
        platform::ForceDirectories(dir / "remote");
        card.LoadAtStart();
        server::LinkPortServices s;
        s.log = [this](std::string_view t) { log.emplace_back(t); };
        // A refused post leaves no trace in events, so the vector holds only what the ring
        // accepted.
        s.postEvent = [this](std::string_view p) {
            if (eventRefusals > 0) {
                --eventRefusals;
                return false;
            }
            events.emplace_back(p);
            return true;
        };
        s.putArchive = [this](int32_t kind, std::string_view p) {
            // The same 3 appears in the packet head written out in
            // AMessageBecomesOneArchivePacketOfItsDay.
            EXPECT_EQ(kind, 3);
            if (archiveRoom == 0) return false;
            --archiveRoom;
            archive.emplace_back(p);
            return true;
        };
        // Counting instead of waiting keeps the retry tests fast and lets them check how often the
        // port paused.
        s.retrySleep = [this] { ++sleeps; };
        // The 7 comes back in the archive packets, in the byte where the incoming message carried
        // theirChPo.
        port = std::make_unique<LinkPort>(links, card, clients, s, 7);
    }

    // Returns the list index, which is what Handle takes as its link argument. The index stays
    // valid because the tests only append to the list.
    int32_t AddLink(bool incoming, std::string ip, uint8_t kind, int32_t key = kPeerKey) {
        stru_GlobalClient l;
        l.Incoming = incoming;
        l.PeerIp = std::move(ip);
        l.Key = key;
        l.LinkKind = kind;
        // The transport state starts compressed with the first block size, so the connection test
        // can see it change when a plain peer writes.
        l.Compressed = true;
        l.AnnouncedBlockSize = LinkPort::kFirstBlockSize;
        l.EnterpriseName = "peer";
        std::lock_guard<std::mutex> g(links.LinkListLock);
        links.Links.push_back(std::move(l));
        // The size is read while the lock is still held, so the index belongs to the record just
        // pushed.
        return static_cast<int32_t>(links.Links.size()) - 1;
    }
    // Copies by hand only the fields the tests compare. Any other member of the result, such as
    // Key or PeerIp, has the default of a fresh record, so a test that needs one must add it here
    // first.
    stru_GlobalClient Link(int32_t i) {
        std::lock_guard<std::mutex> g(links.LinkListLock);
        const stru_GlobalClient& l = links.Links[static_cast<size_t>(i)];
        stru_GlobalClient copy;
        copy.ConnectionId = l.ConnectionId;
        copy.Connected = l.Connected;
        copy.LastConnect = l.LastConnect;
        copy.Compressed = l.Compressed;
        copy.AnnouncedBlockSize = l.AnnouncedBlockSize;
        copy.SendBlockSize = l.SendBlockSize;
        return copy;
    }
    static protocol::MessageHeader Header(uint32_t code, uint8_t start = 0xFF) {
        protocol::MessageHeader h;
        h.StartByte = start;
        h.MsgCode = code;
        // Eight different bytes, so a swapped or truncated counter shows in the echoed header. In
        // little-endian order they read 88 77 66 55 44 33 22 11.
        h.MsgCounter = 0x1122334455667788;
        return h;
    }
    // Fills in the payload length that a received header would carry, then returns the raw answer
    // bytes; an empty string means that the port answers nothing.
    std::string Answer(int32_t link, uint32_t code, std::string_view payload, uint8_t start = 0xFF) {
        protocol::MessageHeader h = Header(code, start);
        h.PayloadLength = static_cast<int32_t>(payload.size());
        return port->Handle(link, h, payload);
    }
    static uint32_t CodeOf(const std::string& answer) {
        auto h = protocol::MessageHeader::Decode(answer);
        // 0 stands for a header that does not decode, so a comparison with an expected code fails
        // instead of reading an empty optional.
        return h ? h->MsgCode : 0;
    }
};

// ---- accepting ----------------------------------------------------------------------

TEST_F(LinkPortTest, OnlyAnUndeletedIncomingLinkOfThePeersAddressAcceptsIt) {
    // Two records that must not match come first: an outgoing link and a deleted one. Two eligible
    // links then share one address, so the test also settles which of them is taken.
    AddLink(false, "10.0.0.1", server::kLinkFire);
    AddLink(true, "10.0.0.2", server::kLinkDeleted);
    const int32_t first = AddLink(true, "10.0.0.3", server::kLinkFire);
    const int32_t second = AddLink(true, "10.0.0.3", server::kLinkPolice);
    struct Case {
        const char* address;
        bool accepted;
    } cases[] = {{"10.0.0.1", false}, {"10.0.0.2", false}, {"10.0.0.9", false}, {"10.0.0.30", false},
                 {"10.0.0.3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        servertest::ConnPair pair;
        EXPECT_EQ(port->Accept(*pair.a, c.address), c.accepted);
        EXPECT_EQ(pair.a->Connected(), c.accepted);
        if (!c.accepted) {
            // A refused connection is closed and also marked with kRefusedId, so it cannot be
            // mistaken for one that owns a record.
            EXPECT_EQ(pair.a->ContextData(), LinkPort::kRefusedId);
        }
    }
    // The first link of that address in list order took it, with id 1.
    EXPECT_EQ(Link(first).ConnectionId, 1);
    EXPECT_TRUE(Link(first).Connected);
    EXPECT_GT(Link(first).LastConnect, 0);
    // The later link of the same address stays untouched, because one connection claims one
    // record.
    EXPECT_EQ(Link(second).ConnectionId, 0);
    EXPECT_FALSE(Link(second).Connected);
}

// Ownership of a record is decided by its ConnectionId. The second accept overwrites id 1 with id
// 2, and from then on the first connection no longer matches the record.
TEST_F(LinkPortTest, ASecondConnectionTakesTheRecordOverAndTheFirstIsClosed) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    servertest::ConnPair one, two;
    ASSERT_TRUE(port->Accept(*one.a, "10.0.0.3"));
    ASSERT_TRUE(port->Accept(*two.a, "10.0.0.3"));
    EXPECT_EQ(one.a->ContextData(), 1);
    EXPECT_EQ(two.a->ContextData(), 2);
    EXPECT_EQ(Link(link).ConnectionId, 2);

    // Nothing was sent on the first pair, so RunOnce has to give up because of the lost id and not
    // because of a message.
    EXPECT_FALSE(port->RunOnce(*one.a));
    EXPECT_FALSE(one.a->Connected());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Error ClientN2=0");

    // Losing the first connection leaves the record connected.
    port->Disconnect(one.a);
    // Disconnect with the old id 1 must not clear a record that now holds id 2; otherwise a late
    // close of the old socket would show a live peer as offline. Only the owner's disconnect
    // clears Connected.
    EXPECT_TRUE(Link(link).Connected);
    port->Disconnect(two.a);
    EXPECT_FALSE(Link(link).Connected);
}

// ---- the codes ------------------------------------------------------------------------

TEST_F(LinkPortTest, AnswerHeadersEchoTheRequestOrStartPlainForUnknownCodes) {
    // The expected strings read as start byte, four code bytes in little-endian order, four zero
    // bytes of payload length, the counter and the end byte. So 06000007 is code 0x07000006 and
    // 66002002 is 0x02200066.
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    std::string abs;
    platform::ByteWriter(abs).i64(0x0000000200000011);
    // Echoed: start byte 0xF0, counter and end byte of the request.
    EXPECT_EQ(Hex(Answer(link, lc::kMesDeleted, abs, 0xF0)), "f006000007000000008877665544332211fe");
    // A code of no other row: start byte 0xFF.
    EXPECT_EQ(Hex(Answer(link, 1, std::string(1, '\0'), 0xF0)), "ff66002002000000008877665544332211fe");
}

// Each posted event is a tag byte, a zero byte and the payload. The two deletion codes carry only
// an eight-byte number, so the port appends the key of the link to tell whose message is meant.
TEST_F(LinkPortTest, EachCodePostsItsEventAndAnswersItsAcknowledgement) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    auto bytes = [](auto fill) {
        std::string s;
        platform::ByteWriter w(s);
        fill(w);
        return s;
    };
    // Four bytes, then the key, then the number. The acknowledgement returns the number alone,
    // which is why the table expects bytes 8 to 15 of this payload.
    const std::string changes = bytes([](auto& w) { w.i32(0).i32(kPeerKey).i64(0x0102030405060708); });
    // The list payloads have no leading four bytes: the key stands at offset 0 and the number at
    // offset 4.
    const std::string mesList = bytes([](auto& w) { w.i32(kPeerKey).i64(0x0000000400000001); });
    const std::string abs = bytes([](auto& w) { w.i64(0x0000000400000009); });
    const std::string keyTail = bytes([](auto& w) { w.i32(kPeerKey); });
    struct Case {
        const char* what;
        uint32_t code;
        std::string payload;
        uint32_t answer;  // 0: none
        std::string answerPayload;
        std::string posted;  // empty: nothing
    } cases[] = {
        {"keep-alive", lc::kCards, "", lc::kOther, "", ""},
        {"keep-alive of two bytes", lc::kCards, std::string(2, '\0'), lc::kOther, "", ""},
        {"changes", lc::kChanges, changes, lc::kChangesAck, changes.substr(8, 8), "\xE3" + std::string(1, '\0') + changes},
        {"mes list", lc::kMesList, mesList, lc::kMesListAck, "", "\xE2" + std::string(1, '\0') + mesList},
        {"mvd list", lc::kMvdList, mesList, lc::kMvdListAck, "", "\x33" + std::string(1, '\0') + mesList},
        {"mes deletion", lc::kMesDeleted, abs, lc::kMesDeletedAck, "", "\xE4" + std::string(1, '\0') + abs + keyTail},
        {"mvd deletion", lc::kMvdDeleted, abs, lc::kMvdDeletedAck, "", "\x35" + std::string(1, '\0') + abs + keyTail},
        {"text command", lc::kTextCommand, server::CommandAnswerBytes("Mes_PodTr"), 0, "", ""},
        {"link thread's first message", 1, std::string(1, '\0'), lc::kOther, "", ""},
    };
    // The zero byte in the expected events is built with std::string(1, '\0') because a zero
    // inside a plain literal would end the string there.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that the size check below counts the posts of this message
        // only.
        events.clear();
        const std::string answer = Answer(link, c.code, c.payload);
        if (c.answer == 0) {
            // A text command gets no answer, not even the general kOther, and posts no event here.
            EXPECT_TRUE(answer.empty());
        } else {
            EXPECT_EQ(CodeOf(answer), c.answer);
            // Compared as hex so that a mismatch prints readable bytes; the same goes for the
            // posted event.
            EXPECT_EQ(Hex(protocol::MessagePayload(answer)), Hex(c.answerPayload));
        }
        if (c.posted.empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(Hex(events[0]), Hex(c.posted));
        }
    }
}

TEST_F(LinkPortTest, APeerNamingAnotherServerOrSendingTooLittleGetsNothingPosted) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    std::string other, changes, list, shortChanges;
    // A number after the wrong key: the payload is complete, so only the key can be the reason for
    // the refusal.
    platform::ByteWriter(changes).i32(0).i32(kPeerKey + 2).i64(5);
    platform::ByteWriter(list).i32(kPeerKey + 2).i64(5);
    // The right key but no number after it, 8 bytes where 16 are needed, so here only the length
    // can be the reason.
    platform::ByteWriter(shortChanges).i32(0).i32(kPeerKey);
    struct Case {
        uint32_t code;
        std::string payload;
    } cases[] = {{lc::kChanges, changes},     {lc::kMesList, list},           {lc::kMvdList, list},
                 {lc::kChanges, shortChanges}, {lc::kMesList, "\x04"},         {lc::kMesDeleted, "1234"},
                 {lc::kMvdDeleted, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.payload));
        log.clear();
        // The peer still gets an answer, but the general one rather than the acknowledgement. Each
        // refusal is logged exactly once.
        EXPECT_EQ(CodeOf(Answer(link, c.code, c.payload)), lc::kOther);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(log.size(), 1u);
    }
}

// An acknowledgement tells the peer that its change was taken over, so it may be sent only after
// postEvent returned true.
TEST_F(LinkPortTest, ChangesAreAcknowledgedOnlyOnceTheRingTookThem) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    std::string changes;
    platform::ByteWriter(changes).i32(0).i32(kPeerKey).i64(77);
    // Full for a while: retried, then taken and acknowledged.
    eventRefusals = 5;
    EXPECT_EQ(CodeOf(Answer(link, lc::kChanges, changes)), lc::kChangesAck);
    EXPECT_EQ(events.size(), 1u);
    // Five refusals mean five pauses, and the sixth try succeeds. There is no pause after a
    // success.
    EXPECT_EQ(sleeps, 5);
    // Full for longer than a second of tries: not acknowledged.
    events.clear();
    log.clear();
    // As many refusals as there are tries, so the port runs out before the ring gives in. One
    // refusal fewer would still end in an acknowledgement.
    eventRefusals = LinkPort::kPostTries;
    EXPECT_EQ(CodeOf(Answer(link, lc::kChanges, changes)), lc::kOther);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log.size(), 1u);
}

// ---- numbered messages ---------------------------------------------------------------------

struct Message {
    // The defaults make a message that the port hands on; the tests change one field at a time to
    // see what stops it. theirChPo is 9 so that it differs from the 7 given to the port.
    uint16_t type = 0x9900;
    int year = 2026, month = 12, day = 26, hour = 13, minute = 5, second = 9;
    int64_t number = 0;
    uint8_t shift = 2, theirChPo = 9, kind = 1;
    int64_t absAbs = 0;
    std::string texts[4] = {"name", "org", "text", "city"};

    // Writes the fields in wire order: the year takes two bytes, the other date and time parts one
    // each. The four texts carry their own length and no padding, so the message size varies and a
    // reader must walk through it field by field.
    std::string Bytes() const {
        std::string s;
        platform::ByteWriter w(s);
        w.u8(0xFF).u16(type).u16(static_cast<uint16_t>(year)).u8(month).u8(day).u8(hour).u8(minute).u8(second);
        w.i64(number).u8(shift).u8(theirChPo).u8(kind).i64(absAbs);
        for (const std::string& t : texts) w.lengthString(t);
        return s;
    }
};

// A count of -1 means the real number of messages; another value lets the head disagree with what
// follows. The head takes 4 + 4 + 8 = 16 bytes, so the 12 zero bytes of one case below do not fill
// it.
std::string Batch(const std::vector<std::string>& messages, int32_t count = -1, int64_t last = 0) {
    std::string s;
    platform::ByteWriter w(s);
    w.i32(count < 0 ? static_cast<int32_t>(messages.size()) : count).i32(2).i64(last);
    for (const std::string& m : messages) w.bytes(m);
    return s;
}

TEST_F(LinkPortTest, AMessageBecomesOneArchivePacketOfItsDay) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkPolice);
    Message m;
    m.number = 0x0000000200000031;
    m.kind = 2;
    m.absAbs = 0x0000000200000005;
    // The second message is one number higher and later on the same day, so both packets have to
    // carry the same day name.
    Message n = m;
    n.number += 1;
    n.hour = 23;
    // The 999 in the batch head matches neither message, so an answer copied from the head would
    // be noticed.
    const std::string answer = Answer(link, lc::kMessages, Batch({m.Bytes(), n.Bytes()}, -1, 999));
    ASSERT_EQ(archive.size(), 2u);

    // The layout, written out field by field.
    std::string expected;
    platform::ByteWriter w(expected);
    w.u8(0x70).u8(3).shortString("mvd_20261226", 30).u8(3);
    // The date is whole days and the time a fraction of a day: 13:05:09 is 47109 seconds, or 47109
    // / 86400 = about 0.545.
    w.f64(platform::EncodeDate(2026, 12, 26) + platform::EncodeTime(13, 5, 9, 0)).u16(0x9900).zeros(8);
    // The sender's 9 is replaced by the port's own 7; shift, kind and absAbs pass through
    // unchanged.
    w.u8(m.shift).u8(7).u8(m.kind).i64(m.absAbs);
    for (const std::string& t : m.texts) {
        w.lengthString(t);
        // Each text is padded to a fixed width: "name" has 4 characters and is followed by 251
        // zeros. This is what gives every packet the same size.
        w.zeros(255 - t.size());
    }
    // Checks the hand-written layout against the constant first, so a wrong size shows up before
    // the byte comparison.
    ASSERT_EQ(expected.size(), server::kLinkArchivePacketSize);
    EXPECT_EQ(Hex(archive[0]), Hex(expected));
    // Skips the two leading bytes and takes the length byte 0x0c, which is 12, plus the 12
    // characters of the name. The escape ends before the m because m is no hex digit.
    EXPECT_EQ(archive[1].substr(2, 13), std::string("\x0cmvd_20261226"));

    // The answer: the number of the last message handed on, not the batch's.
    EXPECT_EQ(CodeOf(answer), lc::kMessagesAck);
    platform::ByteReader r(protocol::MessagePayload(answer));
    EXPECT_EQ(r.i64(), n.number);
}

// Messages are handed on in order, and the first one that fails ends the batch. The answer names
// the last one that got through, so the peer knows how far it was heard; if none did, it is the
// general answer.
TEST_F(LinkPortTest, ABatchEndsAtTheFirstMessageItCannotHandOn) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    Message a, b, other, badDay;
    a.number = 11;
    b.number = 12;
    other.type = 0x1234;
    badDay.month = 13;
    // Two messages in one string, cut by three bytes below. The cut falls into the last text of
    // the second, so the first is still whole and 11 is answered. The count is given as 2 because
    // the vector holds a single string.
    const std::string whole = a.Bytes() + b.Bytes();
    struct Case {
        const char* what;
        std::string batch;
        int archiveRoom;
        int64_t answered;  // 0: 0x02200066
        size_t packets;
    } cases[] = {
        {"both", Batch({a.Bytes(), b.Bytes()}), 1000, 12, 2},
        {"another type second", Batch({a.Bytes(), other.Bytes(), b.Bytes()}), 1000, 11, 1},
        {"another type first", Batch({other.Bytes(), a.Bytes()}), 1000, 0, 0},
        {"no valid date", Batch({badDay.Bytes()}), 1000, 0, 0},
        {"cut short", Batch({whole.substr(0, whole.size() - 3)}, 2), 1000, 11, 1},
        {"count above what came", Batch({a.Bytes()}, 5), 1000, 11, 1},
        {"empty batch", Batch({}), 1000, 0, 0},
        {"head only", std::string(12, '\0'), 1000, 0, 0},
        {"archive full after one", Batch({a.Bytes(), b.Bytes()}), 1, 11, 1},
        {"archive full", Batch({a.Bytes()}), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        archive.clear();
        // Set again for each case because the archive lambda counts it down.
        archiveRoom = c.archiveRoom;
        const std::string answer = Answer(link, lc::kMessages, c.batch);
        // In the case "another type second" the valid third message must not be posted either, so
        // one packet is expected and not two.
        EXPECT_EQ(archive.size(), c.packets);
        if (c.answered == 0) {
            EXPECT_EQ(CodeOf(answer), lc::kOther);
        } else {
            ASSERT_EQ(CodeOf(answer), lc::kMessagesAck);
            platform::ByteReader r(protocol::MessagePayload(answer));
            EXPECT_EQ(r.i64(), c.answered);
        }
    }
}

// ---- server cards -------------------------------------------------------------------------

std::string CardsPush(int32_t co, const std::vector<std::vector<std::string>>& cards) {
    // Builds what a peer pushes: a group "co" with one number, which the acknowledgement returns,
    // and a group "main" with one record per card. Each card is given as number, ip, ip2, descorg
    // and city.
    TGFDataS d;
    const int32_t g = d.AddGroup("co");
    d.AddParam(g, "number", FieldTypeCode(FieldType::Integer), 0);
    d.SetInteger(g, 1, -1, co);
    const int32_t m = d.AddGroup("main");
    d.AddParam(m, "number", FieldTypeCode(FieldType::Integer), 0);
    for (const char* n : {"ip", "ip2", "descorg", "city"}) d.AddParam(m, n, FieldTypeCode(FieldType::VarString), 0);
    for (const auto& c : cards) {
        d.SetInteger(m, 1, -1, std::stoi(c[0]));
        // Writing to record -1 appended a record, so the new one is the last; the text fields must
        // go to that index or each would land elsewhere.
        const int32_t r = d.RecordCount(m) - 1;
        // Parameters count from 1 and the number is the first, so text k goes to parameter k + 1:
        // the city, k = 4, is parameter 5.
        for (int k = 1; k <= 4; ++k) d.SetString(m, k + 1, r, c[static_cast<size_t>(k)]);
    }
    return d.SaveToBytes();
}

TEST_F(LinkPortTest, CardsAreMergedAndOnlyAChangeRaisesTheCountAndReachesTheDesks) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    // Three clients: the two desks and an operator.
    servertest::ConnPair c1, c2, c3;
    const int32_t fire = clients.Connect(c1.a), police = clients.Connect(c2.a), oper = clients.Connect(c3.a);
    // The kinds 34 and 36 receive the card message and kind 1 does not, which the queue counts
    // check after each step.
    clients.Slot(fire).ClientKind.store(34);
    clients.Slot(police).ClientKind.store(36);
    clients.Slot(oper).ClientKind.store(1);
    const int32_t count0 = card.CardRevision();

    // The first step brings two cards but raises the revision by one, so it counts pushes that
    // changed something, not cards. The later steps send one card each, and the one left out must
    // stay stored.
    struct Step {
        const char* what;
        std::vector<std::vector<std::string>> cards;
        bool changes;
    } steps[] = {
        {"two new cards", {{"4", "10.0.0.3", "", "Org B", "City B"}, {"6", "10.0.0.6", "", "Org C", "City C"}}, true},
        {"the same again", {{"4", "10.0.0.3", "", "Org B", "City B"}}, false},
        {"a changed city", {{"6", "10.0.0.6", "", "Org C", "City D"}}, true},
    };
    int32_t expectedCount = count0;
    int32_t expectedQueue = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::string answer = Answer(link, lc::kCards, CardsPush(12, s.cards));
        ASSERT_EQ(CodeOf(answer), lc::kCardsAck);
        platform::ByteReader r(protocol::MessagePayload(answer));
        // The number from the "co" group comes back whether or not the push changed anything, so a
        // repeated push is acknowledged too.
        EXPECT_EQ(r.i32(), 12);
        if (s.changes) {
            ++expectedCount;
            ++expectedQueue;
        }
        EXPECT_EQ(card.CardRevision(), expectedCount);
        EXPECT_EQ(clients.QueueCount(fire), expectedQueue);
        EXPECT_EQ(clients.QueueCount(police), expectedQueue);
        EXPECT_EQ(clients.QueueCount(oper), 0);
    }

    // The stored list: two cards, the second with its new city.
    TGFDataS stored;
    // Read from the file and not from memory, which shows that the merge was saved as well.
    ASSERT_TRUE(stored.LoadFromBytes(servertest::ReadFile(card.FilePath())));
    const int32_t g = stored.GroupIndex("clients");
    ASSERT_GE(g, 0);
    ASSERT_EQ(stored.RecordCount(g), 2);
    EXPECT_EQ(stored.GetInteger(g, 1, 1), 6);
    EXPECT_EQ(stored.GetString(g, 5, 1), "City D");

    // What a desk got: "Mes_PutGlobalClients" with the whole card container.
    std::string queued;
    ASSERT_TRUE(clients.TakeClientQueue(fire, queued));
    EXPECT_EQ(CodeOf(queued), lc::kTextCommand);
    TGFDataS message;
    ASSERT_TRUE(message.LoadFromBytes(protocol::MessagePayload(queued)));
    EXPECT_EQ(server::CommandWord(message), "Mes_PutGlobalClients");
    std::string pred;
    // The card container travels as bytes inside the command container, so it has to be loaded in
    // a second step.
    ASSERT_TRUE(message.GetArrayByte(message.GroupIndex("data"), 1, 0, pred));
    TGFDataS inside;
    EXPECT_TRUE(inside.LoadFromBytes(pred));
    EXPECT_GE(inside.GroupIndex("clients"), 0);
}

TEST_F(LinkPortTest, CardsThatAreNoContainerAreRefused) {
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    const int32_t count0 = card.CardRevision();
    EXPECT_EQ(CodeOf(Answer(link, lc::kCards, "not a container")), lc::kOther);
    // A push that cannot be loaded must leave the revision alone, or the desks would be sent a
    // list that did not change.
    EXPECT_EQ(card.CardRevision(), count0);
}

// ---- over a connection ----------------------------------------------------------------------

TEST_F(LinkPortTest, TheAnswerFollowsThePeersCompressionAndTheRecordKeepsIt) {
    // One record serves both cases. It starts compressed, and the plain peer then has to switch it
    // off, so the record follows the latest message rather than the first.
    const int32_t link = AddLink(true, "10.0.0.3", server::kLinkFire);
    struct Case {
        const char* what;
        protocol::FramingOptions peer;
        bool compressed;
        int32_t chunk;
    } cases[] = {{"link client", protocol::FramingOptions::LinkClient(), true, 70000},
                 {"plain", protocol::FramingOptions::PlainClient(10000), false, 64000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servertest::ConnPair pair;
        ASSERT_TRUE(port->Accept(*pair.a, "10.0.0.3"));
        protocol::TransportState peerState;
        protocol::FramingOptions peer = c.peer;
        peer.inflate = protocol::InflateRule::ByMode;
        std::string answer;
        // RunOnce waits for a message on this thread, so the peer needs its own to send the
        // request and read the answer.
        std::thread peerThread([&] {
            std::string abs;
            platform::ByteWriter(abs).i64(1);
            protocol::MessageHeader h = Header(lc::kMesDeleted);
            protocol::SendFramed(*pair.b, peerState, peer, protocol::BuildMessage(h, abs));
            protocol::ReceiveFramed(*pair.b, peerState, peer, answer);
        });
        // EXPECT and not ASSERT: a return before the join would destroy a running std::thread,
        // which ends the whole test program.
        EXPECT_TRUE(port->RunOnce(*pair.a));
        // answer and peerState are written by the peer thread, so they may be read only after the
        // join.
        peerThread.join();
        EXPECT_EQ(CodeOf(answer), lc::kMesDeletedAck);
        EXPECT_EQ(peerState.LastCompressed.load(), c.compressed);
        const stru_GlobalClient l = Link(link);
        EXPECT_EQ(l.Compressed, c.compressed);
        EXPECT_EQ(l.AnnouncedBlockSize, c.chunk);
        // The port takes the block size the peer announced for its own sending as well, so both
        // fields end up equal.
        EXPECT_EQ(l.SendBlockSize, c.chunk);
        EXPECT_GT(l.LastConnect, 0);
    }
}

}  // namespace
