/*
 * Checks two in-memory hand-over points: a bounded ring whose messages leave in the order they
 * came, and a mailbox where a caller posts a request into a slot, a worker takes it and replies,
 * and the caller collects the answer. Nearly all steps run on one thread, which fixes their order;
 * only the last test starts a worker, to answer AskMailbox.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/mailbox.h"
#include "platform/ring.h"

using namespace platform;

TEST(MessageRing, FillsRefusesAndWraps) {
    SequenceCounter seq;
    MessageRing ring(10000, &seq);
    // All 10000 entries can be filled; none is kept free to tell a full ring from an empty one.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(ring.Put(3, "x", 1));
    EXPECT_TRUE(ring.Full());
    EXPECT_FALSE(ring.Put(3, "y", 1));
    std::string out;
    ASSERT_TRUE(ring.Take(out));
    EXPECT_TRUE(ring.Put(3, "z", 1));
    EXPECT_FALSE(ring.Put(3, "z", 1));
    EXPECT_EQ(seq.Current(), 10001);  // the refused puts took no number
}

TEST(MessageRing, WrapsAtTheLastEntry) {
    MessageRing ring(10000);
    std::string out;
    // 9999 rounds leave the ring empty with both indexes on the last entry, so the next put fills
    // entry 9999 and wraps the write index to 0.
    for (int i = 0; i < 9999; ++i) {
        ASSERT_TRUE(ring.Put(0, "a", 1));
        ASSERT_TRUE(ring.Take(out));
    }
    EXPECT_EQ(ring.ReadIndex(), 9999);
    EXPECT_EQ(ring.WriteIndex(), 9999);
    ASSERT_TRUE(ring.Put(0, "b", 1));
    EXPECT_EQ(ring.WriteIndex(), 0);
    ASSERT_TRUE(ring.Take(out));
    EXPECT_EQ(out, "b");
}

TEST(MessageRing, EmptyEntryIsConsumedAndReportedFalse) {
    MessageRing ring(4);
    ring.Put(0, nullptr, 0);
    ring.Put(0, "q", 1);
    std::string out;
    // An entry without bytes is removed but reported as false, so false alone does not mean an
    // empty ring; Count() does tell.
    EXPECT_FALSE(ring.Take(out));
    EXPECT_EQ(ring.Count(), 1u);
    EXPECT_TRUE(ring.Take(out));
    EXPECT_EQ(out, "q");
    EXPECT_FALSE(ring.Take(out));
}

TEST(MessageRing, TakingOverPutKeepsTheBytesWhenFullAndNumbersLikeAPut) {
    SequenceCounter seq;
    MessageRing ring(2, &seq);
    const std::string big(200000, 'b');
    std::string bytes = big;
    ASSERT_TRUE(ring.Put(1, "a", 1));
    ASSERT_TRUE(ring.PutMoved(3, std::move(bytes)));
    bytes = big;
    // std::move only permits the ring to take the buffer, so a refused put can leave it with the
    // caller for another try.
    EXPECT_FALSE(ring.PutMoved(3, std::move(bytes)));
    EXPECT_EQ(bytes, big);  // refused: the caller still has it
    EXPECT_EQ(seq.Current(), 2);
    RingEntry e;
    ASSERT_TRUE(ring.TakeEntry(e));
    EXPECT_EQ(e.data, "a");
    ASSERT_TRUE(ring.TakeEntry(e));
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.sequence, 2);
    EXPECT_EQ(e.data, big);
}

TEST(RequestMailbox, ServesLowestSlotFirst) {
    RequestMailbox box;
    std::vector<int64_t> slots;
    for (int i = 0; i < 8; ++i) slots.push_back(box.PostRequest("r" + std::to_string(i)));
    // Free all but slots 7 and 3, posted in that order.
    for (int i = 0; i < 8; ++i)
        if (i != 7 && i != 3) box.CancelRequest(i);
    RequestMailbox::Request req;
    ASSERT_TRUE(box.TakeRequest(req));
    // Of the two requests left, slot 3 is served before slot 7.
    EXPECT_EQ(req.slot, 3);
    EXPECT_EQ(req.data, "r3");
}

TEST(RequestMailbox, LateAnswerNeverReachesTheNextCaller) {
    RequestMailbox box;
    int64_t a = box.PostRequest("first");
    RequestMailbox::Request served;
    ASSERT_TRUE(box.TakeRequest(served));
    box.CancelRequest(a);                       // the caller gave up
    int64_t b = box.PostRequest("second");      // and another caller took the slot
    // The slot number is the same for both callers, so a reply has to be matched by the whole
    // Request the worker took, not by its slot alone.
    ASSERT_EQ(a, b);
    RequestMailbox::Request second;
    ASSERT_TRUE(box.TakeRequest(second));
    box.PutReply(served, "answer to first");   // late answer: dropped
    std::string out;
    EXPECT_FALSE(box.TakeReply(b, out));
    box.PutReply(second, "answer to second");
    ASSERT_TRUE(box.TakeReply(b, out));
    EXPECT_EQ(out, "answer to second");
}

TEST(RequestMailbox, EdgeCases) {
    RequestMailbox box;
    std::string out = "unchanged";
    // -1 is what PostRequest returns when the box is full, and it can be passed on: no reply is
    // found, and cancelling it does nothing.
    EXPECT_FALSE(box.TakeReply(-1, out));
    box.CancelRequest(-1);
    EXPECT_FALSE(box.TakeReply(1000, out));
    int64_t s = box.PostRequest("q");
    RequestMailbox::Request req;
    ASSERT_TRUE(box.TakeRequest(req));
    EXPECT_FALSE(box.TakeReply(s, out));  // taken, not answered
    box.PutReply(req, "");
    EXPECT_TRUE(box.TakeReply(s, out));   // an empty answer is an answer
    EXPECT_TRUE(out.empty());
    // Collecting the answer freed the slot, so all 1000 can be taken below and the next post gets
    // -1.
    EXPECT_EQ(box.InUseCount(), 0);
    for (int i = 0; i < 1000; ++i) ASSERT_GE(box.PostRequest("x"), 0);
    EXPECT_EQ(box.PostRequest("x"), -1);
}

TEST(RequestMailbox, AskTimesOutAndCancels) {
    RequestMailbox box;
    std::string out;
    // Nobody serves the box yet, so the wait runs out and the slot has to be given back.
    EXPECT_FALSE(AskMailbox(box, "q", 3, out));
    EXPECT_EQ(box.InUseCount(), 0);
    std::thread worker([&] {
        RequestMailbox::Request r;
        while (!box.TakeRequest(r)) std::this_thread::yield();
        box.PutReply(r, "ok:" + r.data);
    });
    EXPECT_TRUE(AskMailbox(box, "ping", 5000, out));
    worker.join();
    EXPECT_EQ(out, "ok:ping");
}
