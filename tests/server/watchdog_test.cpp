// The connection watchdog: silence limits by client kind, transfers in
// progress, the slot freed or left to the disconnect event, the count.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/ticks.h"
#include "server/client_registry.h"
#include "server/watchdog.h"
#include "tests/server/server_test_support.h"

namespace {

using server::ConnectionWatchdog;

// The tests place clients in a real registry over connection pairs, backdate their last packet,
// and call Timer2Timer with a chosen time, so no test waits for real silence. The outcome is read
// from three sides: whether the connection is still open, what the slot holds, and what the
// watchdog passed to its log and post callbacks. Times are written in milliseconds and scaled by
// this constant to platform ticks.
constexpr int64_t kMs = platform::kTicksPerMs;

struct WatchdogTest : ::testing::Test {
    server::ClientRegistry registry;
    std::vector<std::string> log;
    std::vector<std::string> posted;
    bool acceptPosts = true;
    // The callbacks write to log and posted and read acceptPosts at each call, so a test can turn
    // refusal on after construction.
    ConnectionWatchdog dog{registry, [this](std::string_view t) { log.emplace_back(t); },
                           [this](std::string_view p) {
                               posted.emplace_back(p);
                               return acceptPosts;
                           }};
    std::vector<servertest::ConnPair> pairs;
    const int64_t now = 1'000'000 * kMs;

    // A connected client of that kind, silent for silentMs at `now`.
    int32_t Client(uint16_t kind, int64_t silentMs, bool sending = false, bool receiving = false) {
        pairs.push_back(servertest::MakePair());
        const int32_t slot = registry.Connect(pairs.back().a);
        server::Stru_Client& c = registry.Slot(slot);
        c.ClientKind.store(kind);
        c.Transport.LastPacketTick.store(now - silentMs * kMs);
        c.Transport.Sending.store(sending);
        c.Transport.Receiving.store(receiving);
        return slot;
    }
    // Slots count from 1 and pairs from 0. This holds while each pair took the next new slot; once
    // a slot is reused, the index still finds the old connection.
    bool Open(int32_t slot) const { return pairs[static_cast<size_t>(slot - 1)].a->Connected(); }
};

// Kinds 1 to 41 may be silent for 20000 ms, or 120000 ms while sending or receiving. Kinds 0, 42
// and 200 get 6000 ms, and a transfer does not extend it. A silence equal to the limit is still
// allowed.
TEST_F(WatchdogTest, SilenceLimitsAreStrictPerKind) {
    const struct {
        uint16_t kind;
        int64_t silentMs;
        bool sending, receiving;
        bool closed;
    } cases[] = {
        {1, 20000, false, false, false},  {1, 20001, false, false, true},
        {41, 20001, false, false, true},  {36, 20001, true, false, false},
        {12, 20001, false, true, false},  {12, 120000, false, true, false},
        {12, 120001, false, true, true},  {3, 120001, true, false, true},
        {0, 6000, false, false, false},   {0, 6001, false, false, true},
        {42, 6001, true, false, true},    {200, 6001, false, true, true},
        {42, 5000, false, false, false},
    };
    std::vector<int32_t> slots;
    // All clients exist before the single tick, so one call judges them together and its count
    // covers the whole table.
    for (const auto& c : cases) slots.push_back(Client(c.kind, c.silentMs, c.sending, c.receiving));
    const int32_t count = dog.Timer2Timer(now);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(!Open(slots[i]), cases[i].closed)
            << "kind " << cases[i].kind << " silent " << cases[i].silentMs;
    // Kinds 1 to 41 are counted, closed or not.
    EXPECT_EQ(count, 8);
}

TEST_F(WatchdogTest, WorkstationIsDisconnectedAndLeftToItsDisconnectEvent) {
    const int32_t slot = Client(1, 25000);
    const std::string ip = registry.ClientIp(slot);
    dog.Timer2Timer(now);
    EXPECT_FALSE(Open(slot));
    EXPECT_TRUE(registry.Slot(slot).SlotInUse.load());  // freed by the connection's thread
    ASSERT_EQ(posted.size(), 1u);
    // The last four bytes equal slot 1 as a little-endian 32-bit number. The explicit length keeps
    // the zero bytes, which would otherwise end the literal.
    EXPECT_EQ(posted[0], std::string("\xF3\x02\x01\x00\x00\x00", 6));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], platform::W("Отключаем клиента от баз 5 - ") + ip);
    // The next tick does not close it again while the slot waits.
    dog.Timer2Timer(now + 300 * kMs);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(WatchdogTest, UnregisteredClientsSlotIsFreedHere) {
    const int32_t slot = Client(0, 7000);
    // A waiting message makes the empty queue checked below a result of the tick and not of the
    // setup.
    registry.PutClientQueue(slot, "message");
    dog.Timer2Timer(now);
    EXPECT_FALSE(registry.Slot(slot).SlotInUse.load());
    EXPECT_EQ(registry.QueueCount(slot), 0);
    EXPECT_FALSE(Open(slot));
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_FALSE(log.empty());
    // Searching backwards from position 0 can match only there, so this tests the prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(log[0].rfind(platform::W("Отключаем клиента от баз 4 - "), 0), 0u);
    // The slot is free for the next connection.
    pairs.push_back(servertest::MakePair());
    EXPECT_EQ(registry.Connect(pairs.back().a), slot);
}

TEST_F(WatchdogTest, RefusedPostIsLogged) {
    acceptPosts = false;
    Client(1, 30000);
    Client(0, 30000);
    dog.Timer2Timer(now);
    // Each client yields two lines, the disconnect notice and the error for its refused post.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "Error $00892");
    EXPECT_EQ(log[3], "Error $8088");
}

TEST_F(WatchdogTest, SlotTakenByANewConnectionIsJudgedAfresh) {
    const int32_t slot = Client(1, 25000);
    dog.Timer2Timer(now);
    // The old connection's disconnect event frees the slot; a new client takes it.
    registry.FreeSlot(slot);
    pairs.push_back(servertest::MakePair());
    ASSERT_EQ(registry.Connect(pairs.back().a), slot);
    registry.Slot(slot).ClientKind.store(1);
    registry.Slot(slot).Transport.LastPacketTick.store(now);
    // The new client's silence is 20001 ms, just over the limit, so it must be closed although the
    // same slot was already closed once.
    dog.Timer2Timer(now + 20001 * kMs);
    EXPECT_FALSE(pairs.back().a->Connected());
    EXPECT_EQ(posted.size(), 2u);
}

}  // namespace
