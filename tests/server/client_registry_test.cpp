// The client registry: slot taking and freeing, connection ids, the
// 10,000-entry queues and the client-gone packet.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "server/client_registry.h"
#include "server_test_support.h"

namespace {

using server::ClientRegistry;
using servertest::MakePair;

// Runs a ClientRegistry over connection pairs and checks its slots, queues, log and packets after
// each step. Connect opens a pair, hands its a end to the registry and returns the slot number,
// where 0 means refused. The pair stays in pairs so that a test can disconnect it later. Slot
// numbers start at 1. Members are destroyed in reverse order, so log outlives the registry whose
// callback writes to it.
struct Registry : ::testing::Test {
    std::vector<std::string> log;
    ClientRegistry reg{[this](std::string_view t) { log.emplace_back(t); }};
    std::vector<servertest::ConnPair> pairs;

    // The index in pairs is the order of connecting, not the slot number: with two connections
    // made and slot 1 freed, the next one gets slot 1 but is pairs[2].
    int32_t Connect() {
        pairs.push_back(MakePair());
        return reg.Connect(pairs.back().a);
    }
};

TEST_F(Registry, QueueTakesTenThousandAndReturnsThemInOrder) {
    const int32_t slot = Connect();
    ASSERT_EQ(slot, 1);
    for (int i = 0; i < server::kClientQueueEntries; ++i)
        ASSERT_TRUE(reg.PutClientQueue(slot, "m" + std::to_string(i))) << i;
    // The refusal leaves the queue as it was, so the count is still 10,000 and the loop below
    // reads m0 to m9999.
    EXPECT_FALSE(reg.PutClientQueue(slot, "one too many"));
    EXPECT_EQ(reg.QueueCount(slot), server::kClientQueueEntries);
    std::string got;
    for (int i = 0; i < server::kClientQueueEntries; ++i) {
        ASSERT_TRUE(reg.TakeClientQueue(slot, got));
        ASSERT_EQ(got, "m" + std::to_string(i));
    }
    EXPECT_FALSE(reg.TakeClientQueue(slot, got));
    // The entries carry the slot's own counter.
    EXPECT_EQ(reg.Slot(slot).QueueCounter, server::kClientQueueEntries);
}

// The put that takes its bytes over: refused for another connection's id,
// a full queue or a freed slot, and then the caller keeps every byte.
TEST_F(Registry, TakingOverPutKeepsTheBytesWhenRefusedAndQueuesThemWhole) {
    const int32_t slot = Connect(), full = Connect(), freed = Connect();
    for (int i = 0; i < server::kClientQueueEntries; ++i) reg.PutClientQueue(full, "x");
    // Taken before FreeSlot, so this case presents the id that was valid while the slot was in
    // use.
    const int32_t freedId = reg.Slot(freed).ConnectionId.load();
    reg.FreeSlot(freed);
    // At this length the text lives on the heap, so a move into the queue would leave the caller's
    // string empty and the comparison below would notice.
    const std::string report(300000, 'r');
    struct Case {
        const char* what;
        int32_t slot, id;
    } refused[] = {{"another connection's id", slot, reg.Slot(slot).ConnectionId.load() + 1},
                   {"full queue", full, reg.Slot(full).ConnectionId.load()},
                   {"freed slot", freed, freedId},
                   {"slot out of range", 0, 0}};
    for (const Case& c : refused) {
        std::string bytes = report;
        // std::move is a cast and moves nothing itself; the bytes leave the caller when the
        // registry accepts them.
        EXPECT_FALSE(reg.PutClientQueueFor(c.slot, c.id, std::move(bytes))) << c.what;
        EXPECT_EQ(bytes, report) << c.what;
    }
    EXPECT_EQ(reg.QueueCount(slot), 0);
    std::string bytes = report;
    ASSERT_TRUE(reg.PutClientQueueFor(slot, reg.Slot(slot).ConnectionId.load(), std::move(bytes)));
    std::string got;
    ASSERT_TRUE(reg.TakeClientQueue(slot, got));
    EXPECT_EQ(got, report);
    // One, not two: the put refused for a wrong id did not advance the counter.
    EXPECT_EQ(reg.Slot(slot).QueueCounter, 1);
}

TEST_F(Registry, OneTakeFromAFullQueueMakesRoomForOne) {
    const int32_t slot = Connect();
    for (int i = 0; i < server::kClientQueueEntries; ++i) reg.PutClientQueue(slot, "x");
    std::string got;
    ASSERT_TRUE(reg.TakeClientQueue(slot, got));
    EXPECT_TRUE(reg.PutClientQueue(slot, "y"));
    EXPECT_FALSE(reg.PutClientQueue(slot, "z"));
}

TEST_F(Registry, PutMatchingQueuesForMatchingSlotsInUseAndCountsFullQueues) {
    const int32_t a = Connect(), b = Connect(), c = Connect(), d = Connect();
    for (int32_t s : {a, b, c, d}) reg.Slot(s).ClientKind.store(3);
    reg.Slot(c).ClientKind.store(31);
    reg.FreeSlot(d);
    for (int i = 0; i < server::kClientQueueEntries; ++i) reg.PutClientQueue(b, "x");
    auto kind3 = [](const server::Stru_Client& s) { return s.ClientKind.load() == 3; };

    // A match counts even when its queue refuses the text, so b adds to matched but not to queued.
    const ClientRegistry::QueueOutcome all = reg.PutMatching(kind3, "m");
    EXPECT_EQ(all.matched, 2);  // a, and b whose queue is full; d is free
    EXPECT_EQ(all.queued, 1);
    EXPECT_EQ(reg.QueueCount(a), 1);
    EXPECT_EQ(reg.QueueCount(c), 0);

    // With true as the last argument the call serves one slot: the predicate accepts every client,
    // yet c gets nothing.
    const ClientRegistry::QueueOutcome first = reg.PutMatching([](const server::Stru_Client&) { return true; }, "n", true);
    EXPECT_EQ(first.matched, 1);
    EXPECT_EQ(reg.QueueCount(a), 2);
    EXPECT_EQ(reg.QueueCount(c), 0);
}

TEST_F(Registry, FreeAndOutOfRangeSlotsTakeNothing) {
    const int32_t slot = Connect();
    ASSERT_TRUE(reg.PutClientQueue(slot, "a"));
    reg.FreeSlot(slot);
    std::string got;
    EXPECT_FALSE(reg.PutClientQueue(slot, "b"));
    // A freed slot keeps its indexes but has no queue: nothing is read.
    EXPECT_FALSE(reg.TakeClientQueue(slot, got));
    // Valid slots run from 1 to 200, so these values lie outside both ends.
    for (int32_t bad : {0, -1, 201}) {
        EXPECT_FALSE(reg.PutClientQueue(bad, "c"));
        EXPECT_FALSE(reg.TakeClientQueue(bad, got));
    }
    EXPECT_FALSE(reg.PutClientQueue(2, "never connected"));
}

TEST_F(Registry, AnEmptyEntryIsLoggedAndSkipped) {
    const int32_t slot = Connect();
    ASSERT_TRUE(reg.PutClientQueue(slot, ""));
    std::string got = "stale";
    // True means an entry was removed, not that it has text; the stale content is cleared, so a
    // caller must test for empty.
    EXPECT_TRUE(reg.TakeClientQueue(slot, got));
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], platform::W("ошибка ") + "1 0 0 1 0");
}

TEST_F(Registry, IdsGrowAndTheLowestFreeSlotIsTaken) {
    EXPECT_EQ(Connect(), 1);
    EXPECT_EQ(Connect(), 2);
    EXPECT_EQ(reg.Slot(1).ConnectionId.load(), 1);
    EXPECT_EQ(reg.Slot(2).ConnectionId.load(), 2);
    EXPECT_EQ(pairs[0].a->ContextData(), 1);
    ASSERT_TRUE(reg.Disconnect(*pairs[0].a, {}));
    // Slot 1 is taken again although slot 3 is free too, but it gets id 3: reusing a slot does not
    // bring back its old id.
    EXPECT_EQ(Connect(), 1);
    EXPECT_EQ(reg.Slot(1).ConnectionId.load(), 3);
    EXPECT_EQ(reg.FindSlotById(3), 1);
    EXPECT_EQ(reg.FindSlotById(1), 0);
}

TEST_F(Registry, ConnectResetsTheSlotAndTheClientNumber) {
    const int32_t slot = Connect();
    server::Stru_Client& c = reg.Slot(slot);
    c.ClientKind.store(36);
    c.ClientNumber.store(77);
    c.MessageCount.store(5);
    reg.SetNameText(slot, "operator");
    reg.Disconnect(*pairs[0].a, {});
    ASSERT_EQ(Connect(), slot);
    EXPECT_EQ(c.ClientKind.load(), 0);
    EXPECT_EQ(c.MessageCount.load(), 0);
    EXPECT_EQ(reg.NameText(slot), "");
    // A new client never inherits the number relays are routed by.
    EXPECT_EQ(c.ClientNumber.load(), 0);
    EXPECT_EQ(reg.QueueCount(slot), 0);
}

TEST_F(Registry, TheTwoHundredAndFirstConnectionIsClosed) {
    for (int i = 1; i <= server::kClientSlots; ++i) ASSERT_EQ(Connect(), i);
    pairs.push_back(MakePair());
    EXPECT_EQ(reg.Connect(pairs.back().a), 0);
    EXPECT_FALSE(pairs.back().a->Connected());
    EXPECT_EQ(pairs.back().a->ContextData(), 0);
    EXPECT_EQ(reg.InUseCount(), server::kClientSlots);
}

TEST_F(Registry, ADisconnectPostsExactlyOneClientGonePacket) {
    Connect();
    Connect();
    std::vector<std::string> posted;
    auto post = [&](std::string_view p) { posted.emplace_back(p); };
    ASSERT_TRUE(reg.Disconnect(*pairs[1].a, post));
    ASSERT_EQ(posted.size(), 1u);
    // Each read moves on, so the order of the checks is the packet layout: 1 + 1 + 4 bytes.
    platform::ByteReader in(posted[0]);
    EXPECT_EQ(posted[0].size(), 6u);
    EXPECT_EQ(in.u8(), 0xF3);
    EXPECT_EQ(in.u8(), 0x02);
    EXPECT_EQ(in.i32(), 2);
    EXPECT_FALSE(reg.Slot(2).SlotInUse.load());
    // A second disconnect event of the same connection finds no slot.
    EXPECT_FALSE(reg.Disconnect(*pairs[1].a, post));
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(Registry, TextsAreCutToTheirWidths) {
    const int32_t slot = Connect();
    // Longer texts are accepted and lose their end: 30 characters become 20 here, and 8 become 6
    // below.
    reg.SetNameText(slot, std::string(30, 'n'));
    reg.SetStatusText2(slot, "abcdefgh");
    EXPECT_EQ(reg.NameText(slot).size(), 20u);
    EXPECT_EQ(reg.StatusText2(slot), "abcdef");
}

}  // namespace
