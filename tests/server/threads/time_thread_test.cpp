// The time thread: its statistics answers, its periodic ticks and import
// step on a clock of the test's own, and a run of the real thread.
#include <gtest/gtest.h>

#include "server/threads/time_thread.h"
#include "test_support.h"

using namespace testsupport;
using server::TimeThread;

namespace {

// Most tests here call RunPass directly on the test's thread, so a pass happens exactly when the
// test asks and sees the time held in nowMs. The fixture installs its clock, event poster and
// import step before StartUp. Each pass then leaves its traces in events, imports and the reply
// slots, which the tests read back. The last test builds its own object and lets the real thread
// run between Resume and Stop.
class TimeThreadSteps : public ::testing::Test {
protected:
    TimeThreadSteps() : time(core, dir.path()) {
        time.SetClock([this] { return nowMs; }, 1);  // one tick per millisecond
        time.SetDataBaseEventPoster([this](int32_t kind, std::string_view bytes) {
            events.emplace_back(kind, std::string(bytes));
            return true;
        });
        time.SetImportStep([this] {
            ++imports;
            nowMs += importMs;
        });
        time.StartUp();
    }

    FakeCore core;
    TempDir dir;
    // Declared after core and dir because it is built from both, and members are destroyed in
    // reverse order.
    TimeThread time;
    int64_t nowMs = 0;
    int64_t importMs = 0;
    int imports = 0;
    std::vector<std::pair<int32_t, std::string>> events;
};

TEST_F(TimeThreadSteps, StatisticsCountEveryItemOfThePass) {
    ASSERT_TRUE(time.PutMessage(0, "ignored"));
    ASSERT_TRUE(time.PutMessage(0, ""));
    int64_t a = time.PostRequest(Bytes({14, 2}));
    int64_t b = time.PostRequest(Bytes({14}));
    time.RunPass();
    std::string first, second;
    ASSERT_TRUE(time.TakeReply(a, first));
    ASSERT_TRUE(time.TakeReply(b, second));
    ASSERT_EQ(first.size(), 16u);
    ASSERT_EQ(second.size(), 16u);
    EXPECT_EQ(At<int64_t>(first, 8), 3);  // two ring entries and the request
    // The count is taken as each request is served: the first sees 2 + 1 = 3, the second one more.
    EXPECT_EQ(At<int64_t>(second, 8), 4);
    EXPECT_EQ(time.WorkCount(), 5);       // and the pass itself
}

TEST_F(TimeThreadSteps, OtherRequestsAreNeverAnsweredAndCancelFreesTheSlot) {
    int64_t other = time.PostRequest(Bytes({15, 0}));
    int64_t empty = time.PostRequest("");
    time.RunPass();
    std::string answer;
    EXPECT_FALSE(time.TakeReply(other, answer));
    EXPECT_FALSE(time.TakeReply(empty, answer));
    time.CancelRequest(other);
    time.CancelRequest(empty);
    // Both slots are free again after the cancels, and the lower one is handed out first.
    EXPECT_EQ(time.PostRequest(Bytes({14, 0})), std::min(other, empty));
}

TEST_F(TimeThreadSteps, TicksAndImportStepFollowTheirPeriods) {
    const std::string service = Bytes({0xF8, 0x07}), slow = Bytes({0xFF, 0x07});
    struct Case {
        int64_t at;
        std::vector<std::string> posted;
        int imports;
    } cases[] = {
        {500, {}, 0},       {1000, {}, 0},  // "more than" a second
        {1001, {service}, 1}, {1500, {}, 1},
        {2002, {service}, 2}, {10000, {service}, 3},
        {10001, {slow}, 3},   {20001, {service}, 4},
        {20002, {slow}, 4},
    };
    // The cases share one running state, so their order matters. The service tick at 1001 makes
    // 2002 due (1001 ms later) but not 1500. At 10000 the slow tick is not yet over its ten
    // seconds; at 10001 it is, while the service tick is only 1 ms old.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        nowMs = c.at;
        events.clear();
        time.RunPass();
        std::vector<std::string> posted;
        for (auto& [kind, bytes] : events) {
            EXPECT_EQ(kind, 7);
            posted.push_back(bytes);
        }
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(imports, c.imports);
    }
}

TEST_F(TimeThreadSteps, ASlowImportStepCountsAsBusyAndDelaysTheTicks) {
    importMs = 1500;
    nowMs = 1001;
    time.RunPass();
    EXPECT_EQ(time.BusyMs(), 1500);
    ASSERT_EQ(events.size(), 1u);  // the service tick, posted after the import step
    events.clear();
    importMs = 0;
    // The import step moved the clock from 1001 to 2501, where the tick was stamped; 3001 is only
    // 500 ms later.
    nowMs = 3001;  // a second since that tick, not since the import step
    time.RunPass();
    EXPECT_EQ(events.size(), 0u);
}

TEST_F(TimeThreadSteps, StartUpMakesTheImportFolder) {
    EXPECT_TRUE(platform::DirectoryExists(dir / "import"));
}

TEST(TimeThreadRun, AnswersStatisticsWhileRunning) {
    FakeCore core;
    TempDir dir;
    TimeThread time(core, dir.path());
    int ticks = 0;
    time.SetDataBaseEventPoster([&](int32_t, std::string_view) { return ++ticks, true; });
    int64_t slot = time.PostRequest(Bytes({14, 0}));  // posted while suspended
    time.Resume();
    std::string answer;
    // The wait is bounded, so a thread that never answers fails the test instead of hanging it.
    EXPECT_TRUE(WaitFor([&] { return time.TakeReply(slot, answer); }));
    EXPECT_EQ(answer.size(), 16u);
    time.Stop();
    EXPECT_TRUE(time.Finished());
}

}  // namespace
