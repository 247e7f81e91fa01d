// The main-ring operations that route packets to client queues, link
// threads, the card container and the bases list.
#include <gtest/gtest.h>

#include <map>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "protocol/message.h"
#include "server/card_container.h"
#include "server/client_registry.h"
#include "server/links.h"
#include "server/main_ring_ops.h"
#include "server/threads/link_client.h"
#include "tests/server/server_test_support.h"

namespace {

// Runs main-ring operation handlers straight from byte packets, with no ring and no window. A test
// builds a packet from the small writers below, Run picks the handler by the packet's first byte,
// and the effects are read back from the real registry, link list and card held here. Calls that
// would reach the window are recorded as text instead. Client connections must exist before a
// packet names them, since handlers look recipients up at the moment they run.
struct FakeSite : server::MainRingSite {
    server::ClientRegistry registry;
    server::LinkList links;
    server::CardContainer card;
    std::vector<std::string> lines;
    std::vector<std::string> calls;

    server::ClientRegistry& Clients() override { return registry; }
    server::LinkList& Links() override { return links; }
    server::CardContainer& Card() override { return card; }
    void AddLogLine(std::string_view text) override { lines.emplace_back(text); }
    // The arguments go into one string, and the callbacks share the vector, so a single comparison
    // checks values and calling order together.
    bool SetBaseClients(std::string_view name, int32_t clients) override {
        calls.push_back("clients " + std::string(name) + " " + std::to_string(clients));
        return true;
    }
    // The flag becomes a trailing word, as in "size mes 10 2048 every" against "size mvd 3 512
    // first".
    int32_t SetBaseSize(std::string_view name, int32_t records, int32_t size, bool every) override {
        calls.push_back("size " + std::string(name) + " " + std::to_string(records) + " " + std::to_string(size) +
                        (every ? " every" : " first"));
        return 1;
    }
    void NoteBaseListChange(bool showInClock) override { calls.push_back(showInClock ? "change+clock" : "change"); }
    void RefreshBasesGrid() override { calls.push_back("grid"); }
};

struct RingOpsTest : ::testing::Test {
    FakeSite site;
    // Keyed by operation number, so iteration is ascending. The handlers are built over site,
    // which is declared earlier and therefore outlives them.
    std::map<uint8_t, server::MainRingOperation> ops;
    // Holds both ends of each connection until the fixture goes; the registry is handed just one
    // end.
    std::vector<servertest::ConnPair> pairs;

    void SetUp() override {
        for (auto& op : server::MainRingOperations(site)) ops.emplace(op.op, op);
    }
    // Slots 1.. with ids 1.. and the given kinds.
    int32_t Client(uint16_t kind = 1) {
        pairs.push_back(servertest::MakePair());
        const int32_t slot = site.registry.Connect(pairs.back().a);
        site.registry.Slot(slot).ClientKind.store(kind);
        return slot;
    }
    // The handler gets the whole packet, its two leading bytes included. The cast keeps numbers
    // from 128 up from turning negative. at() throws for a number not in the map, so a test that
    // expects a throw must use a listed operation. Handler exceptions pass through to the caller.
    void Run(const std::string& packet) { ops.at(static_cast<uint8_t>(packet[0])).handler(packet); }
    // Takes the messages out, so a second call on the same slot shows just what was queued since
    // the first.
    std::vector<std::string> Queue(int32_t slot) {
        std::vector<std::string> out;
        std::string m;
        while (site.registry.TakeClientQueue(slot, m)) out.push_back(m);
        return out;
    }
    // Braces make a string of two characters; with parentheses the first argument would be read as
    // a repeat count.
    static std::string Word(uint8_t op) { return std::string{static_cast<char>(op), '\x03'}; }
    static std::string Name(std::string_view n) {
        std::string s;
        platform::ByteWriter(s).shortString(n, 8);
        return s;
    }
    static std::string I32(int32_t v) {
        std::string s;
        platform::ByteWriter(s).i32(v);
        return s;
    }
};

TEST_F(RingOpsTest, TheOperationsAndTheirGuards) {
    // Every operation the dispatcher leaves to this unit, none of 0, 1, 7.
    std::string have;
    // An entry with a tag is written with a "g": operation 2 gives "2g " and operation 12 gives
    // "12 ".
    for (const auto& [op, entry] : ops) have += std::to_string(op) + (entry.tag.empty() ? " " : "g ");
    EXPECT_EQ(have, "2g 3g 4g 5g 6g 8g 9g 10g 11g 12 13 14 15 16 17g 18 19 20 21 22 23 24 25 26 ");
    EXPECT_EQ(ops.at(5).tag, "$0084");
    EXPECT_EQ(ops.at(17).tag, "$007D");
}

// The list 7, 99, 7 shows three rules at once: a repeated id gets the message twice, an id nobody
// has is passed over, and connected clients outside the list get nothing.
TEST_F(RingOpsTest, RecordImageGoesToEachListedIdInOrder) {
    Client();
    Client();
    // Two clients plus five more make seven, so id 7 exists when it is looked up.
    const int32_t seven = [&] {
        for (int i = 0; i < 5; ++i) Client();
        return site.registry.FindSlotById(7);
    }();
    // After the name come the count, that many ids, and the rest as body. The name and the ids are
    // not sent on.
    Run(Word(5) + Name("mes") + I32(3) + I32(7) + I32(99) + I32(7) + "IMAGE");
    const auto q = Queue(seven);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], protocol::BuildFresh(0x0220000C, "IMAGE"));
    EXPECT_EQ(Queue(1).size(), 0u);
    // 9, 10 and 11 the same with their codes.
    Run(Word(9) + Name("sh1") + I32(1) + I32(7) + "B");
    Run(Word(10) + Name("sh1") + I32(1) + I32(7) + "R");
    // Operation 11 carries no name; its count follows the two leading bytes directly.
    Run(Word(11) + I32(1) + I32(7) + "T");
    const auto more = Queue(seven);
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0], protocol::BuildFresh(0x0220004D, "B"));
    EXPECT_EQ(more[1], protocol::BuildFresh(0x02200050, "R"));
    EXPECT_EQ(more[2], protocol::BuildFresh(0x02200053, "T"));
}

TEST_F(RingOpsTest, CountsBeyondThePacketFailAndQueueNothing) {
    const int32_t slot = Client();
    // The third case has a count whose size in bytes wraps: 0x40000000 ids of 4 bytes come to 0 in
    // 32 bits, so a check made by 32-bit multiplication would let it pass.
    const std::string bad[] = {
        Word(5) + Name("mes") + I32(2) + I32(1),          // two ids announced, one there
        Word(5) + Name("mes") + I32(-1) + "x",            // a negative count
        Word(5) + Name("mes") + I32(0x40000000) + I32(1), // a count past any packet
        Word(6) + Name("mes") + I32(5),                   // no count at all
        Word(11) + I32(3),
        Word(8) + "\x01",
    };
    for (const std::string& p : bad) EXPECT_ANY_THROW(Run(p)) << static_cast<int>(p[0]);
    // The first packet lists id 1, which is connected, before its list runs short. An empty queue
    // therefore shows that the list is read completely before anything is delivered.
    EXPECT_EQ(site.registry.QueueCount(slot), 0);
}

TEST_F(RingOpsTest, DeletedRecordGivesNameAndNumber) {
    const int32_t slot = Client();
    // The fields are name, record number, count 1 and id 1. The client receives the name and
    // number in the same encoding, without the recipient list.
    Run(Word(6) + Name("mvd") + I32(1234) + I32(1) + I32(1));
    const auto q = Queue(slot);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], protocol::BuildFresh(0x0220000E, Name("mvd") + I32(1234)));
}

TEST_F(RingOpsTest, SlotNumberedResultsOnlyToTheAskingConnection) {
    const int32_t slot = Client();
    const int32_t id = site.registry.Slot(slot).ConnectionId.load();
    const struct {
        uint8_t op;
        uint32_t code;
    } cases[] = {{12, 0x02200071}, {13, 0x02200077}, {14, 0x0220007A}, {16, 0x0220007F},
                 {18, 0x02200082}, {19, 0x02200085}, {20, 0x02200089}, {22, 0x02200094}};
    for (const auto& c : cases) {
        // Five packets go out per operation and one may arrive: the slot must lie in 1..200, be in
        // use and still carry the given connection id. The others are dropped without throwing.
        Run(Word(c.op) + I32(slot) + I32(id) + "res");
        Run(Word(c.op) + I32(slot) + I32(id + 1) + "res");  // another connection's
        Run(Word(c.op) + I32(5) + I32(id) + "res");         // not in use
        Run(Word(c.op) + I32(0) + I32(id) + "res");         // outside 1..200
        Run(Word(c.op) + I32(201) + I32(id) + "res");
        const auto q = Queue(slot);
        ASSERT_EQ(q.size(), 1u) << int(c.op);
        EXPECT_EQ(q[0], protocol::BuildFresh(c.code, "res"));
    }
    // Operation 15 has to accept its packet without throwing; no slot or id is needed in it.
    Run(Word(15) + "anything");
}

TEST_F(RingOpsTest, SlotTakenOverGetsNoResultOfTheFormerClient) {
    const int32_t slot = Client();
    const int32_t oldId = site.registry.Slot(slot).ConnectionId.load();
    site.registry.FreeSlot(slot);
    // The new client must land in the freed slot, otherwise the stale packet would be aimed at an
    // unused slot and the test would prove nothing about ids.
    ASSERT_EQ(Client(), slot);
    Run(Word(18) + I32(slot) + I32(oldId) + "old");
    EXPECT_TRUE(Queue(slot).empty());
    // Two bytes stand where the id needs four. A cut-off packet throws, unlike a well-formed one
    // for a departed client, which is dropped quietly.
    EXPECT_ANY_THROW(Run(Word(18) + I32(slot) + std::string(2, '\x01')));  // no room for the id
}

TEST_F(RingOpsTest, AnswersByConnectionId) {
    const int32_t a = Client();
    const int32_t b = Client();
    // These operations address by connection id alone. Id 2 is the second client, and id 77
    // matches nobody and is dropped without an exception.
    Run(Word(8) + I32(2) + "track");
    Run(Word(24) + I32(1) + "relayed");
    Run(Word(24) + I32(77) + "nobody");
    EXPECT_EQ(Queue(b), std::vector<std::string>{protocol::BuildFresh(0x02200039, "track")});
    EXPECT_EQ(Queue(a), std::vector<std::string>{protocol::BuildFresh(0x02200099, "relayed")});
}

TEST_F(RingOpsTest, SmsTextsOnlyToKind30) {
    const int32_t sms = Client(30);
    const int32_t other = Client(1);
    // The literals are split because a hex escape swallows the hex digits after it: "\x03123"
    // would be read as one oversized escape.
    const std::string data = std::string("\x01", 1) + I32(5) + "\x03" "123" "\x02" "hi";
    Run(Word(21) + data);
    EXPECT_EQ(Queue(sms), std::vector<std::string>{protocol::BuildFresh(0x0220008C, data)});
    EXPECT_TRUE(Queue(other).empty());
}

TEST_F(RingOpsTest, RadioSystemCommandsByNumberOrDevice) {
    const int32_t strelec = Client(43);
    site.registry.Slot(strelec).ClientNumber.store(30517);
    const int32_t otherNumber = Client(43);
    site.registry.Slot(otherNumber).ClientNumber.store(1);
    const int32_t driver = Client(3);
    site.registry.Slot(driver).DeviceNumber.store(3);
    const int32_t otherDevice = Client(3);
    site.registry.Slot(otherDevice).DeviceNumber.store(4);
    std::string head;
    // Written by hand because the client kind takes 16 bits: operation, 3, kind 43, then number
    // 30517. Of the two kind 43 clients, the one whose ClientNumber equals 30517 is chosen.
    platform::ByteWriter(head).u8(26).u8(3).u16(43).i32(30517);
    Run(head + "ARM");
    EXPECT_EQ(Queue(strelec), std::vector<std::string>{protocol::BuildFresh(0x0220009E, "ARM")});
    EXPECT_TRUE(Queue(otherNumber).empty());
    std::string head3;
    // For kind 3 the number does not pick the client: the one with DeviceNumber 3 gets the
    // command, though 30517 was never stored in it. The number is sent ahead of the command
    // instead, whereas kind 43 receives the command alone.
    platform::ByteWriter(head3).u8(26).u8(3).u16(3).i32(30517);
    Run(head3 + "CMD");
    EXPECT_EQ(Queue(driver), std::vector<std::string>{protocol::BuildFresh(0x0220009F, I32(30517) + "CMD")});
    EXPECT_TRUE(Queue(otherDevice).empty());
    // This queue was emptied above, so anything here would come from the kind 3 packet.
    EXPECT_TRUE(Queue(strelec).empty());
}

TEST_F(RingOpsTest, BasesListOperations) {
    Run(Word(2) + Name("object"));
    ASSERT_EQ(site.lines.size(), 1u);
    EXPECT_EQ(site.lines[0], platform::W("Запрос данных базы - ") + "object");
    Run(Word(3) + Name("mes") + I32(4));
    Run(Word(4) + Name("mes") + I32(10) + I32(2048));
    // The bytes after the size are ignored; the recorded call still has 3 records and size 512.
    Run(Word(17) + Name("mvd") + I32(3) + I32(512) + "pad!");
    // Operation 2 leaves no entry here, just its log line. The rest must come in this exact order,
    // with the size stored before the grid is refreshed.
    const std::vector<std::string> expected = {"clients mes 4", "change",    "size mes 10 2048 every", "grid",
                                               "change+clock",  "size mvd 3 512 first",   "grid"};
    EXPECT_EQ(site.calls, expected);
}

// 23: a batch notes its last message for the acknowledgement's check and
// starts its wait at 0; a batch of no message (only gaps and damaged
// messages were met) is not sent and moves the confirmed number on.
TEST_F(RingOpsTest, ABatchNotesItsLastMessageAndAnEmptyOneMovesTheLinkOn) {
    servertest::FakeCore core;
    auto thread = std::make_shared<server::gcl>(core, &site.links, nullptr);
    {
        // The guard's scope closes before Run, because a std::mutex must not be locked again by
        // the thread that holds it.
        std::lock_guard<std::mutex> g(site.links.LinkListLock);
        site.links.Links.emplace_back();
        server::stru_GlobalClient& l = site.links.Links.back();
        l.LinkKind = server::kLinkFire;
        l.Thread = thread;
        // Starting values differ from the expected ones, so the wait going 30 to 0 and the
        // confirmed number going 5 to 9 are visible changes.
        l.AckedMesNumber = 5;
        l.MessagesWait = 30;
    }
    std::string last;
    platform::ByteWriter(last).i64(41);
    // The first number is the index in Links and the second the message count; the 64-bit 41 is
    // the last message's number.
    Run(Word(23) + I32(0) + I32(2) + I32(4) + last + "MESSAGES");
    server::stru_GlobalClient& l = site.links.Links[0];
    EXPECT_TRUE(l.MessagesInFlight);
    EXPECT_EQ(l.MessagesWait, 0);
    EXPECT_EQ(l.SentMessagesLast, 41);
    // Proves that the batch was queued, and empties the queue so that HasPending below speaks for
    // the second packet alone.
    ASSERT_TRUE(thread->DropQueueHead());
    // Cleared by hand, so a flag set later could come from the empty batch alone.
    l.MessagesInFlight = false;
    std::string nine;
    platform::ByteWriter(nine).i64(9);
    Run(Word(23) + I32(0) + I32(0) + I32(4) + nine);
    EXPECT_FALSE(thread->HasPending());
    EXPECT_FALSE(l.MessagesInFlight);
    EXPECT_EQ(l.AckedMesNumber, 9);
}

TEST_F(RingOpsTest, LinkOperationsUnderTheirLocks) {
    servertest::FakeCore core;
    auto thread = std::make_shared<server::gcl>(core, &site.links, nullptr);
    {
        std::lock_guard<std::mutex> g(site.links.LinkListLock);
        site.links.Links.emplace_back();
        site.links.Links.back().Key = 12;
        site.links.Links.back().Thread = thread;
    }
    // This link keeps its default kind, and all that follows the index is sent unparsed as the
    // payload.
    Run(Word(23) + I32(0) + "BATCH");
    // Index 5 is past the single link, and the packet is dropped without throwing.
    Run(Word(23) + I32(5) + "nowhere");
    EXPECT_TRUE(site.links.Links[0].MessagesInFlight);
    std::string queued;
    ASSERT_TRUE(thread->PeekQueue(queued));
    auto h = protocol::MessageHeader::Decode(queued);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, 0x07000007u);
    EXPECT_EQ(protocol::MessagePayload(queued), "BATCH");

    // 25: the peer's acknowledged card revision, stored and saved.
    servertest::TempDir dir;
    // Set before operation 25 runs, since that operation writes the card file into this folder.
    site.card.SetFolder(dir.path());
    {
        std::lock_guard<std::mutex> g(site.card.CardContainerLock);
        TGFDataS& d = site.card.Data;
        const int32_t grp = d.AddGroup("servers");
        const int32_t number = d.AddParam(grp, "number", 1, 4);
        d.AddParam(grp, "num_i", 1, 4);
        // Record -1 appends, giving record 0 number 11 and record 1 number 12. The link's Key is
        // 12, so the revision belongs in record 1.
        d.SetInteger(grp, number, -1, 11);
        d.SetInteger(grp, number, -1, 12);
    }
    // The revision 7 comes first and the link index 0 second, the reverse of operation 23, which
    // starts with the index.
    Run(Word(25) + I32(7) + I32(0));
    EXPECT_EQ(site.links.Links[0].AckedPushCount, 7);
    std::lock_guard<std::mutex> g(site.card.CardContainerLock);
    TGFDataS& d = site.card.Data;
    const int32_t grp = d.GroupIndex("servers");
    EXPECT_EQ(d.GetInteger(grp, 2, 0), 0);
    EXPECT_EQ(d.GetInteger(grp, 2, 1), 7);
    // Loaded into a fresh object, so the 7 has to come from the file and not from the card in
    // memory.
    TGFDataS saved;
    std::string bytes;
    ASSERT_TRUE(platform::ReadWholeFile(site.card.FilePath(), bytes));
    ASSERT_TRUE(saved.LoadFromBytes(bytes));
    EXPECT_EQ(saved.GetInteger(saved.GroupIndex("servers"), 2, 1), 7);
}

}  // namespace
