// The DataBase thread's request mailbox, event ring, flag bits and log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "server/database/database.h"
#include "server/database/flag_bits.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

using server::DataBase;
using testsupport::FakeCore;
using testsupport::ReadFile;
using testsupport::TempDir;
using Request = platform::RequestMailbox::Request;

namespace {

// A test plays both ends of the queues here: it posts, cancels and collects as a caller, and takes
// and answers requests as the DataBase thread would. Startup() is not called, so no setup.ini is
// needed. The members must stay in this order, because db is built from core and the folder and
// must be destroyed before them.
struct QueuesTest : ::testing::Test {
    TempDir dir;
    FakeCore core;
    DataBase db{core, dir.path()};
};

}  // namespace

TEST_F(QueuesTest, RequestsAreServedInSlotOrder) {
    // A post gets the lowest free slot, so seven fillers push the next request into slot 7, and
    // cancelling 3 makes the later post land there. With the fillers gone only 3 and 7 wait, and
    // the later post is served first.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(db.PostRequest("filler"), i);
    ASSERT_EQ(db.PostRequest("seven"), 7);  // posted first
    db.CancelRequest(3);
    ASSERT_EQ(db.PostRequest("three"), 3);  // posted second
    for (int i : {0, 1, 2, 4, 5, 6}) db.CancelRequest(i);
    Request first, second, none;
    ASSERT_TRUE(db.TakeRequest(first));
    ASSERT_TRUE(db.TakeRequest(second));
    EXPECT_EQ(first.slot, 3);
    EXPECT_EQ(first.data, "three");
    EXPECT_EQ(second.slot, 7);
    EXPECT_FALSE(db.TakeRequest(none));  // taken requests are not taken again
}

TEST_F(QueuesTest, AnswerAfterCancelNeverReachesTheNextCaller) {
    int64_t a = db.PostRequest("first");
    Request served;
    ASSERT_TRUE(db.TakeRequest(served));
    db.CancelRequest(a);                   // caller A gave up while it was served
    int64_t b = db.PostRequest("second");  // caller B now owns the slot
    ASSERT_EQ(a, b);
    std::string out;
    // Both callers hold the same slot number, so a reply has to be matched by more than the slot.
    // The late answer is discarded without disturbing B's request, which can still be taken and
    // answered below.
    EXPECT_TRUE(db.PutReply(served, "answer to first"));  // dropped, still true
    EXPECT_FALSE(db.TakeReply(out, b));
    Request own;
    ASSERT_TRUE(db.TakeRequest(own));
    EXPECT_EQ(own.data, "second");
    db.PutReply(own, "answer to second");
    ASSERT_TRUE(db.TakeReply(out, b));
    EXPECT_EQ(out, "answer to second");
    EXPECT_EQ(db.MailboxInUse(), 0);
}

TEST_F(QueuesTest, SlotsOutsideTheMailboxChangeNothing) {
    int64_t s = db.PostRequest("q");
    std::string out = "untouched";
    // Valid slots run from 0 to 999, so these are the nearest values outside at either end.
    for (int64_t bad : {int64_t{-1}, int64_t{1000}}) {
        EXPECT_FALSE(db.TakeReply(out, bad));
        db.CancelRequest(bad);
    }
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(db.MailboxInUse(), 1);
    Request r;
    ASSERT_TRUE(db.TakeRequest(r));
    EXPECT_EQ(r.slot, s);
}

TEST_F(QueuesTest, EmptyAnswerIsAnAnswer) {
    int64_t s = db.PostRequest("q");
    Request r;
    ASSERT_TRUE(db.TakeRequest(r));
    std::string out = "old";
    EXPECT_FALSE(db.TakeReply(out, s));  // taken, not yet answered
    db.PutReply(r, {});
    // The return value, not the text, tells whether an answer came: an empty one still overwrites
    // the old contents and frees the slot.
    ASSERT_TRUE(db.TakeReply(out, s));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(db.MailboxFree(), 1000);
}

TEST_F(QueuesTest, FullMailboxRefusesAndNumbersFromTheServerCounter) {
    const int64_t before = core.sequence.Current();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(db.PostRequest("q"), i);
    EXPECT_EQ(db.PostRequest("q"), -1);
    // The refused post uses up no number: 1001 attempts move the counter by 1000.
    EXPECT_EQ(core.sequence.Current(), before + 1000);
    std::string out;
    EXPECT_FALSE(db.TakeReply(out, -1));
    db.CancelRequest(999);
    EXPECT_EQ(db.PostRequest("q"), 999);
}

TEST_F(QueuesTest, RingHoldsFourThousandEvents) {
    for (int i = 0; i < 4000; ++i) ASSERT_TRUE(db.PostEvent(0, "\xF8\x07"));
    EXPECT_FALSE(db.PostEvent(0, "\xF8\x07"));
    EXPECT_FALSE(db.PostEvent(7, "\xF8\x07"));
    std::string packet;
    ASSERT_TRUE(db.TakeEvent(packet));
    EXPECT_EQ(packet, "\xF8\x07");
    EXPECT_TRUE(db.PostEvent(0, "\xFF\x07"));
    EXPECT_FALSE(db.PostEvent(0, "\xFF\x07"));
    // The write index wrapped to 0 after 4000 posts, then the take and the extra post moved both
    // indexes to 1. Equal indexes therefore occur on a full ring too and cannot be read as empty.
    EXPECT_EQ(db.RingReadIndex(), 1);
    EXPECT_EQ(db.RingWriteIndex(), 1);
}

TEST_F(QueuesTest, EmptyEventIsConsumedAsFalse) {
    db.PostEvent(0, nullptr, 0);
    db.PostEvent(0, "\xF3\x02", 2);
    std::string packet = "stale";
    // False alone does not mean the ring is empty: the zero-length event is used up and the stale
    // text cleared, and the next call still finds a packet.
    EXPECT_FALSE(db.TakeEvent(packet));
    EXPECT_TRUE(packet.empty());
    ASSERT_TRUE(db.TakeEvent(packet));
    EXPECT_EQ(packet, std::string("\xF3\x02", 2));
    EXPECT_FALSE(db.TakeEvent(packet));
}

TEST(FlagBits, Bit8And16) {
    using namespace server;
    struct Case {
        int n;
        bool inRange8, inRange16;
    };
    for (Case c : {Case{0, false, false}, Case{1, true, true}, Case{8, true, true},
                   Case{9, false, true}, Case{16, false, true}, Case{17, false, false},
                   Case{-1, false, false}}) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(GetBit8(0xFF, c.n), c.inRange8);
        EXPECT_EQ(GetBit16(0xFFFF, c.n), c.inRange16);
        uint8_t b = 0x5A;
        SetBit8(b, c.n, true);
        SetBit8(b, c.n, false);
        // Bits are numbered from 1. For n = 8, 0x5A becomes 0xDA and then 0x5A again; outside 1 to
        // 8 both calls leave the byte alone. The shift is evaluated only for a valid n, so its
        // count is never negative.
        EXPECT_EQ(b, c.inRange8 ? (0x5A & ~(1 << (c.n - 1))) : 0x5A);
        uint16_t w = 0xA55A;
        SetBit16(w, c.n, true);
        EXPECT_EQ(w, c.inRange16 ? (0xA55A | (1 << (c.n - 1))) : 0xA55A);
    }
    uint8_t b = 0;
    SetBit8(b, 1, true);
    EXPECT_EQ(b, 0x01);
    SetBit8(b, 8, true);
    EXPECT_EQ(b, 0x81);
    EXPECT_TRUE(GetBit8(0x80, 8));
    EXPECT_FALSE(GetBit8(0x80, 7));
    EXPECT_TRUE(GetBit16(0x8000, 16));
    EXPECT_FALSE(GetBit16(0x8000, 8));
}

TEST(FlagBits, OddHours) {
    using server::IsOddHour;
    EXPECT_FALSE(IsOddHour(0));
    EXPECT_TRUE(IsOddHour(1));
    EXPECT_FALSE(IsOddHour(2));
    EXPECT_TRUE(IsOddHour(23));
    EXPECT_FALSE(IsOddHour(24));
    // 25 and -1 are odd but lie outside 0 to 23, so the range decides.
    EXPECT_FALSE(IsOddHour(25));
    EXPECT_FALSE(IsOddHour(-1));
}

TEST_F(QueuesTest, LogIsCreatedAndAppended) {
    const std::string path = (dir / "dplog.log");
    ASSERT_FALSE(std::filesystem::exists(path));
    db.WriteLog("Error $7013");
    db.WriteLog("Error $7034");
    std::string text = ReadFile(path);
    // "dd.mm.yyyy[ H:mm:ss] - text" and CR LF, one line per call.
    EXPECT_NE(text.find(" - Error $7013\r\n"), std::string::npos);
    EXPECT_NE(text.find(" - Error $7034\r\n"), std::string::npos);
    EXPECT_LT(text.find("$7013"), text.find("$7034"));
    EXPECT_EQ(text[2], '.');
    EXPECT_EQ(text[5], '.');
}

TEST_F(QueuesTest, UnwritableLogLosesTheLineQuietly) {
    // A folder in the log's place makes every append fail.
    std::filesystem::create_directory((dir / "dplog.log"));
    db.WriteLog("Error $7013");
    EXPECT_TRUE(std::filesystem::is_directory((dir / "dplog.log")));
    // The failure is not passed on to core either.
    EXPECT_TRUE(core.log.empty());
}
