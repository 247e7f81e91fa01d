// The link client thread: its send queue, when it connects, and what it
// does with the answers of a peer (a loopback listener speaking the chunk
// layer).  The tests run the thread's passes on their own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "platform/paths.h"
#include "platform/tcp.h"
#include "protocol/framing.h"
#include "protocol/message.h"
#include "server/threads/link_client.h"
#include "server/threads/soob_thread.h"
#include "server_test_support.h"
#include "tests/support/link_peer.h"
#include "tables/record_container.h"

namespace {

using server::gcl;

using testsupport::Peer;

// The eight-byte number that the peer sends back in its acknowledgements of changes (0x07000004)
// and of messages (0x07000008).
std::string Int64Payload(int64_t v) {
    platform::ByteWriter w;
    w.i64(v);
    return w.take();
}

// Builds a container whose "main" group holds a "command" text. The relay test uses it for the
// request and for the answers, which are sorted by that text.
std::string CommandContainer(std::string_view command) {
    TGFDataS c;
    int32_t g = c.AddGroup("main");
    int32_t p = c.AddParam(g, "command", 24, 0);
    c.SetString(g, p, -1, command);
    return c.SaveToBytes();
}

// The soob member takes core and the folder path, so it must stay declared after both: members are
// built in the order of declaration and destroyed in reverse.
struct LinkClient : ::testing::Test {
    servertest::TempDir dir;
    servertest::FakeCore core;
    server::LinkList list;
    server::SoobThread soob{core, dir.path()};

    void SetUp() override {
        platform::ForceDirectories(dir / "soob");
        soob.SetArchiveFolder(dir / "soob/");
    }

    // One link record of the given kind and key.
    int32_t AddLinkRecord(uint8_t kind, int32_t key) {
        std::lock_guard<std::mutex> g(list.LinkListLock);
        server::stru_GlobalClient l;
        l.LinkKind = kind;
        l.Key = key;
        list.Links.push_back(l);
        // The index is the position in Links, taken while the lock is still held. It stays valid
        // as long as nothing is removed from the list.
        return static_cast<int32_t>(list.Links.size() - 1);
    }
    // Returns a copy made under the lock, so a test can check the fields without holding it.
    server::stru_GlobalClient Record(int32_t i) {
        std::lock_guard<std::mutex> g(list.LinkListLock);
        return list.Links[static_cast<size_t>(i)];
    }
    // The client is only set up here, its thread is not started. Tests call ClientStep themselves,
    // so each pass is over when the call returns. A null links pointer with kNoLink makes the
    // relay form.
    std::unique_ptr<gcl> Client(int port, server::LinkList* links, int32_t index) {
        auto c = std::make_unique<gcl>(core, links, &soob);
        c->SetHost("127.0.0.1");
        c->SetPort(port);
        c->SetLinkIndex(index);
        return c;
    }
};

// The header takes 18 bytes, so a payload of one byte gives 19 and an empty one 18. Counters start
// at 0 and go up by one per queued message.
TEST(LinkClientQueue, MessagesCarryTheThreadsCounterAndAFullQueueDrops) {
    servertest::FakeCore core;
    gcl c(core, nullptr, nullptr);
    EXPECT_FALSE(c.HasPending());
    c.QueueMessage(1, std::string_view("\0", 1));
    c.QueueMessage(3, {});
    std::string m;
    // Peeking leaves the message in the queue; DropQueueHead removes it. That is why the second
    // peek after a drop sees counter 1.
    ASSERT_TRUE(c.PeekQueue(m));
    auto h = protocol::MessageHeader::Decode(m);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, 1u);
    EXPECT_EQ(h->PayloadLength, 1);
    EXPECT_EQ(h->MsgCounter, 0);
    EXPECT_EQ(m.size(), 19u);
    ASSERT_TRUE(c.DropQueueHead());
    ASSERT_TRUE(c.PeekQueue(m));
    EXPECT_EQ(protocol::MessageHeader::Decode(m)->MsgCounter, 1);
    EXPECT_EQ(m.size(), 18u);  // a header alone
    ASSERT_TRUE(c.DropQueueHead());

    for (int i = 0; i < 101; ++i) c.QueueMessage(0x07000001, "x");
    int n = 0;
    while (c.DropQueueHead()) ++n;
    // Of the 101 messages one was not kept, so the limit is 100.
    EXPECT_EQ(n, 100);

    // After a stop request new messages are not taken, which leaves the queue empty here.
    c.RequestStop();
    c.QueueMessage(1, "late");
    EXPECT_FALSE(c.HasPending());
}

// Two clocks are used: the last good answer is a date in days, the last attempt a millisecond
// counter. The limit of 10 s is inclusive, so 9999 ms waits and 10000 ms connects. In the final
// check the counter reads 20000 after an attempt noted at 50000; 20000 ms are then taken as
// passed, and the pass connects.
TEST(LinkClientConnect, WhenAPassTriesToConnect) {
    const double now = platform::Now();
    const double second = 1.0 / 86400;
    struct Case {
        double goodAge;  // seconds since the last good answer; < 0: never
        int64_t sinceAttemptMs;
        bool attempted;
        bool expect;
    } cases[] = {
        {30, 10, true, true},      // a recent good answer: every pass
        {120, 10, true, false},    // an old one: wait 10 s after an attempt
        {120, 9999, true, false},
        {120, 10000, true, true},
        {-1, 10, true, false},     // never answered
        {-1, 0, false, true},      // the first attempt
    };
    for (const Case& c : cases) {
        const int64_t nowMs = 1'000'000;
        std::optional<int64_t> last;
        // An empty value means that no attempt was made yet, which is different from an attempt 0
        // ms ago.
        if (c.attempted) last = nowMs - c.sinceAttemptMs;
        const double good = c.goodAge < 0 ? 0 : now - c.goodAge * second;
        EXPECT_EQ(gcl::ShouldTryConnect(now, good, nowMs, last), c.expect)
            << c.goodAge << " " << c.sinceAttemptMs;
    }
    // A counter reading below the noted attempt counts from 0.
    EXPECT_TRUE(gcl::ShouldTryConnect(now, 0, 20000, int64_t{50000}));
}

// Changes 1 to 3 are sent and the peer confirms 2, so entries 1 and 2 are freed and 3 stays in use
// for a later batch.
TEST_F(LinkClient, ChangeAcknowledgementFreesTheAcknowledgedEntries) {
    const int32_t index = AddLinkRecord(server::kLinkFire, 9);
    {
        // The block releases the lock before the checks: Record locks the same mutex on this
        // thread, and std::mutex cannot be locked twice.
        std::lock_guard<std::mutex> g(list.LinkListLock);
        auto& l = list.Links[0];
        for (int64_t n : {1, 2, 3}) {
            server::LinkChange c;
            c.InUse = true;
            c.Counter = n;
            l.Changes.push_back(c);
        }
        l.RecordsInFlight = true;
        // The highest change sent. An acknowledgement is accepted only up to this number, so 2
        // passes.
        l.SentChange = 3;
    }
    Peer peer([](const std::string& m, int) {
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x07000004, Int64Payload(2));
    });
    auto c = Client(peer.Port(), &list, index);
    c->QueueMessage(0x07000001, "batch");
    // One pass does the whole exchange: it connects, sends the queued message, reads the answer
    // and applies it to the link record.
    c->ClientStep();
    ASSERT_EQ(peer.Received().size(), 1u);
    EXPECT_EQ(protocol::MessagePayload(peer.Received()[0]), "batch");
    server::stru_GlobalClient l = Record(index);
    EXPECT_FALSE(l.Changes[0].InUse);
    EXPECT_FALSE(l.Changes[1].InUse);
    EXPECT_TRUE(l.Changes[2].InUse);
    EXPECT_EQ(l.AckedCounter, 2);
    EXPECT_FALSE(l.RecordsInFlight);
    EXPECT_GT(l.LastConnect, 0);
    EXPECT_FALSE(c->HasPending());
    EXPECT_EQ(c->ErrorCount(), 0);
    // The next pass finds the queue empty and leaves the peer.
    c->ClientStep();
    EXPECT_FALSE(c->IsConnected());
}

// The link kind decides which number is confirmed. For a police link it is the Mvd number, both in
// the record and in the soob store under the peer's key 9; the Mes side stays at 0 and at -1, the
// value of a key with nothing stored.
TEST_F(LinkClient, MessageConfirmationIsStoredUnderThePeersKey) {
    const int32_t index = AddLinkRecord(server::kLinkPolice, 9);
    {
        std::lock_guard<std::mutex> g(list.LinkListLock);
        list.Links[0].MessagesInFlight = true;
        list.Links[0].SentMessagesLast = 41;
    }
    Peer peer([](const std::string& m, int) {
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x07000008, Int64Payload(41));
    });
    auto c = Client(peer.Port(), &list, index);
    c->QueueMessage(0x07000007, "messages");
    c->ClientStep();
    server::stru_GlobalClient l = Record(index);
    EXPECT_EQ(l.AckedMvdNumber, 41);
    EXPECT_EQ(l.AckedMesNumber, 0);
    EXPECT_FALSE(l.MessagesInFlight);
    EXPECT_EQ(soob.GetMvdAbsNumber(9), 41);
    EXPECT_EQ(soob.GetMesAbsNumber(9), -1);
}

// A peer's acknowledgement of more than was sent frees nothing and
// confirms nothing: the entries and messages stay due.
TEST_F(LinkClient, AcknowledgementsOutsideWhatWasSentChangeNothing) {
    struct Case {
        uint32_t code;
        int64_t number;
    };
    // Sent: changes up to 3; messages confirmed up to 10, batch up to 20.
    for (const Case& k : {Case{0x07000004, 4}, Case{0x07000008, 21}, Case{0x07000008, 9}}) {
        SCOPED_TRACE(k.number);
        list.Links.clear();
        const int32_t index = AddLinkRecord(server::kLinkFire, 9);
        {
            std::lock_guard<std::mutex> g(list.LinkListLock);
            auto& l = list.Links[0];
            server::LinkChange c;
            c.InUse = true;
            c.Counter = 3;
            l.Changes.push_back(c);
            l.SentChange = 3;
            l.RecordsInFlight = true;
            l.AckedMesNumber = 10;
            l.SentMessagesLast = 20;
            l.MessagesInFlight = true;
        }
        Peer peer([&](const std::string& m, int) {
            return protocol::BuildReply(*protocol::MessageHeader::Decode(m), k.code, Int64Payload(k.number));
        });
        auto c = Client(peer.Port(), &list, index);
        c->QueueMessage(0x07000001, "batch");
        c->ClientStep();
        ASSERT_EQ(peer.Received().size(), 1u);
        server::stru_GlobalClient l = Record(index);
        EXPECT_TRUE(l.Changes[0].InUse);
        // The flag stays set too, so a wrong acknowledgement does not count as the end of the
        // batch.
        EXPECT_TRUE(l.RecordsInFlight);
        EXPECT_EQ(l.AckedCounter, 0);
        EXPECT_EQ(l.AckedMesNumber, 10);
        EXPECT_TRUE(l.MessagesInFlight);
        EXPECT_EQ(soob.GetMesAbsNumber(9), -1);
    }
}

TEST_F(LinkClient, CardPushAcknowledgementGoesToTheMainRing) {
    const int32_t index = AddLinkRecord(server::kLinkFire, 9);
    // A second link makes the index under test 1, so an index that was left at 0 would be noticed
    // in the ring message.
    AddLinkRecord(server::kLinkFire, 10);
    Peer peer([](const std::string& m, int) {
        platform::ByteWriter w;
        w.i32(7);
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x0700000D, w.str());
    });
    auto c = Client(peer.Port(), &list, index + 1);
    c->QueueMessage(3, "card");
    c->ClientStep();
    auto ring = core.Ring();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].kind, 3);
    platform::ByteWriter want;
    // The ring message joins the number from the peer (7) with the index of the link, so the
    // receiver can tell which peer took the card.
    want.u8(25).u8(3).i32(7).i32(index + 1);
    EXPECT_EQ(ring[0].bytes, want.str());
}

// The answer has 3 bytes where the number needs 8. The flag stays set, and the one log line is the
// only effect.
TEST_F(LinkClient, ShortAnswersAreLoggedAndChangeNothing) {
    const int32_t index = AddLinkRecord(server::kLinkFire, 9);
    {
        std::lock_guard<std::mutex> g(list.LinkListLock);
        list.Links[0].RecordsInFlight = true;
    }
    Peer peer([](const std::string& m, int) {
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x07000004, "abc");
    });
    auto c = Client(peer.Port(), &list, index);
    c->QueueMessage(0x07000001, "batch");
    c->ClientStep();
    EXPECT_TRUE(Record(index).RecordsInFlight);
    auto log = core.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("too short"), std::string::npos);
}

TEST_F(LinkClient, TheRelayPassesOnlyTheFourAnswers) {
    struct Case {
        const char* command;
        bool passes;
    } cases[] = {{"Mvd_PodTrOk", false}, {"Mes_PutListMaps", true}, {"Mes_PutMap", true},
                 {"Mes_PutMapNotFind", true}, {"Mes_PutDataPred", true}, {"CommandOk", false}};
    for (const Case& k : cases) {
        std::string answer = CommandContainer(k.command);
        Peer peer([&](const std::string& m, int) {
            return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x02200099, answer);
        });
        // The core is shared by all cases, so the ring is emptied before each one; otherwise an
        // earlier answer would be counted again.
        core.ring.clear();
        auto relay = Client(peer.Port(), nullptr, gcl::kNoLink);
        // The connection that asked. It is written ahead of the container in the ring message,
        // which lets the answer find its way back to connection 17.
        relay->SetRequestingConnection(17);
        relay->QueueMessage(0x02200099, CommandContainer("Mes_GetListMaps"));
        relay->ClientStep();
        auto ring = core.Ring();
        if (!k.passes) {
            EXPECT_TRUE(ring.empty()) << k.command;
            continue;
        }
        ASSERT_EQ(ring.size(), 1u) << k.command;
        platform::ByteWriter want;
        want.u8(24).u8(3).i32(17).bytes(answer);
        EXPECT_EQ(ring[0].bytes, want.str()) << k.command;
    }
}

// Each pass sends one message and fails to read its answer. The error count runs from 1 to 15, and
// the 16th failure disconnects and sets it back to 0.
TEST_F(LinkClient, SixteenFailedAnswersInARowDisconnect) {
    // The first message is answered; after it the peer closes every
    // connection without an answer.
    Peer peer([](const std::string& m, int index) {
        if (index > 0) return std::string();
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x07000004, Int64Payload(0));
    });
    // Decided by the peer before the first message, so that its close
    // never races with the test thread.
    peer.closeFrom = 1;
    const int32_t index = AddLinkRecord(server::kLinkFire, 9);
    auto c = Client(peer.Port(), &list, index);
    // The good answer comes first on purpose: a link with a recent one may connect in every pass.
    // Without it the passes would have to wait 10 s between attempts.
    c->QueueMessage(1, "good");
    c->ClientStep();
    ASSERT_EQ(c->ErrorCount(), 0);
    for (int i = 0; i < 16; ++i) c->QueueMessage(0x07000001, "m" + std::to_string(i));
    for (int i = 0; i < 15; ++i) {
        c->ClientStep();
        ASSERT_EQ(c->ErrorCount(), i + 1);
    }
    EXPECT_EQ(c->StatusText(), platform::W("Ошибка чтения 0"));
    c->ClientStep();
    EXPECT_EQ(c->ErrorCount(), 0);
    EXPECT_FALSE(c->IsConnected());
    const std::string tail = platform::W(" Ошибки по сети");
    const std::string status = c->StatusText();
    // Guards the subtraction below, which would wrap around for a shorter status. It also demands
    // some text ahead of the tail.
    ASSERT_GT(status.size(), tail.size());
    EXPECT_EQ(status.substr(status.size() - tail.size()), tail);
    // One good message and 16 failed ones: each was sent once, so a message whose answer failed is
    // not sent again.
    EXPECT_EQ(peer.Received().size(), 17u);
}

// Here the real thread runs. The message is queued before Resume, so the first pass already has
// work, and a first attempt needs no waiting time.
TEST_F(LinkClient, ARunningLinkThreadConnectsAtOnceAndStopsPromptly) {
    Peer peer([](const std::string& m, int) {
        return protocol::BuildReply(*protocol::MessageHeader::Decode(m), 0x02200066, {});
    });
    const int32_t index = AddLinkRecord(server::kLinkFire, 9);
    auto c = Client(peer.Port(), &list, index);
    c->QueueMessage(1, std::string_view("\0", 1));
    c->Resume();
    // The thread works on its own time, so the test waits for the message before it reads
    // Received.
    ASSERT_TRUE(peer.WaitForMessages(1));
    auto h = protocol::MessageHeader::Decode(peer.Received()[0]);
    EXPECT_EQ(h->MsgCode, 1u);
    EXPECT_EQ(protocol::MessagePayload(peer.Received()[0]), std::string(1, '\0'));
    c->StopThread();
    EXPECT_TRUE(c->Finished());
}

}  // namespace
