// The DataBase thread's main loop: pass order, dispatch, one-second steps,
// busy-time accounting.  A clock of the test's own drives the time, so no
// test waits for real seconds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <algorithm>

#include "platform/mailbox.h"
#include "platform/ticks.h"
#include "server/database/database.h"
#include "tests/server/database/base_maker.h"
#include "tests/support/fake_core.h"
#include "tests/support/temp_dir.h"

using server::DataBase;
using server::DbEvent;
using server::DbRequest;
using testsupport::FakeCore;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Drives the DataBase loop pass by pass: a test posts requests and events, sets the clock, calls
// RunPass and checks what the handlers and steps recorded. StartWith writes the settings and opens
// the bases, so it comes before the first pass; RecordSteps replaces the two one-second steps with
// ones that only note their run in the list seen. Apart from the last test, which starts the real
// thread, all runs by direct calls, so handlers may touch the test's variables without locks.
struct LoopTest : ::testing::Test {
    TempDir dir;
    FakeCore core;
    // Must stay below dir and core: members are built in this order and destroyed in reverse, so
    // db is gone before the folder and the core it was given.
    DataBase db{core, dir.path()};
    int64_t clock = 0;
    std::vector<std::string> seen;

    void SetUp() override {
        std::filesystem::create_directory((dir / "data"));
        // The lambda reads the member at each call, so a change of clock counts from the next
        // reading on.
        db.SetTickSource([this] { return clock; });
    }
    void AtMs(double ms) { clock = static_cast<int64_t>(ms * platform::kTicksPerMs); }

    // setup.ini listing the given bases; "object" gets a description.
    void StartWith(const std::vector<std::string>& bases) {
        std::ofstream ini((dir / "setup.ini"), std::ios::binary);
        ini << "[DataBase]\r\nPathData=" << (dir / "data/") << "\r\n";
        for (size_t i = 0; i < bases.size(); ++i) ini << "DataBase" << i + 1 << "=" << bases[i] << "\r\n";
        // Closed here so that the whole text is on disk when Startup reads it.
        ini.close();
        server::testing::WriteDescription((dir / "data/"), "object", {{"status", "Byte"}});
        ASSERT_TRUE(db.Startup());
    }
    void RecordSteps() {
        db.SetSweepStep([this] { seen.push_back("sweep"); });
        db.SetLinkStep([this] { seen.push_back("link"); });
    }
};

}  // namespace

TEST_F(LoopTest, OnePassServesRequestsThenEventsThenTheOneSecondSteps) {
    StartWith({"object"});
    RecordSteps();
    db.SetRequestHandler(0xA1, "$7001", [this](const DbRequest& r) {
        seen.push_back("request " + std::string(r.Bytes().substr(2)));
    });
    db.SetEventHandler(0xF3, "$7002", [this](const DbEvent& e) {
        seen.push_back("event " + std::to_string(e.clientId));
    });
    // Events posted first still wait until every request is served.
    db.PostEvent(0, std::string("\xF3\x02\x01\x00\x00\x00", 6));
    db.PostRequest(std::string("\xA1\x02", 2) + "a");
    db.PostEvent(0, std::string("\xF3\x02\x02\x00\x00\x00", 6));
    db.PostRequest(std::string("\xA1\x02", 2) + "b");
    db.PostRequest(std::string("\xA1\x02", 2) + "c");
    // The checks use the difference, so work counted earlier does not matter.
    const int64_t before = db.WorkCount();
    // The start-up stamped the sweep at 0 ms, so at 1000.5 ms it is due.
    AtMs(1000.5);
    db.RunPass();
    EXPECT_EQ(seen, (std::vector<std::string>{"request a", "request b", "request c", "event 1",
                                              "event 2", "sweep", "link"}));
    EXPECT_EQ(db.WorkCount(), before + 6);  // 3 requests, 2 events, the pass
}

TEST_F(LoopTest, RequestsWithoutHandlerAreTakenAndNeverAnswered) {
    StartWith({});
    bool eventHandlerRan = false;
    db.SetEventHandler(0xF3, "$7002", [&](const DbEvent&) { eventHandlerRan = true; });
    const int64_t notServed = db.PostRequest(std::string("\xAE\x02", 2));
    // Code 0xF3 has a handler, but for events only: requests and events are looked up separately.
    const int64_t eventCode = db.PostRequest(std::string("\xF3\x02\x05\x00\x00\x00", 6));
    const int64_t before = db.WorkCount();
    db.RunPass();
    db.RunPass();
    EXPECT_EQ(db.WorkCount(), before + 4);  // both taken once, two passes
    std::string answer;
    EXPECT_FALSE(db.TakeReply(answer, notServed));
    EXPECT_FALSE(db.TakeReply(answer, eventCode));
    EXPECT_FALSE(eventHandlerRan);
    // A request taken but not answered keeps its slot until the caller cancels it; otherwise the
    // slot would stay in use.
    EXPECT_EQ(db.MailboxInUse(), 2);  // until the callers give up
    db.CancelRequest(notServed);
    db.CancelRequest(eventCode);
    EXPECT_EQ(db.MailboxInUse(), 0);
}

TEST_F(LoopTest, EmptyRequestIsLoggedAndNotAnswered) {
    StartWith({});
    const int64_t slot = db.PostRequest(std::string());
    db.RunPass();
    std::string answer;
    EXPECT_FALSE(db.TakeReply(answer, slot));
    EXPECT_NE(ReadFile(dir / "dplog.log").find(" - Error $7013\r\n"), std::string::npos);
}

TEST_F(LoopTest, OneByteRequestDispatchesWithChannelZero) {
    StartWith({});
    // A start value that no one-byte request gives, so a handler that never ran would show.
    uint16_t op = 0xFFFF;
    db.SetRequestHandler(0x0E, "$7026", [&](const DbRequest& r) {
        op = r.op;
        db.PutReply(r, "stats");
    });
    const int64_t slot = db.PostRequest(std::string("\x0E", 1));
    db.RunPass();
    std::string answer;
    ASSERT_TRUE(db.TakeReply(answer, slot));
    EXPECT_EQ(answer, "stats");
    EXPECT_EQ(op, 0x000E);
}

TEST_F(LoopTest, EventsCarryAClientIdFromSixBytesOn) {
    StartWith({});
    std::vector<DbEvent> got;
    std::vector<std::string> packets;
    auto record = [&](const DbEvent& e) {
        got.push_back(e);
        // The bytes are copied while the handler runs, and the checks read these copies, not the
        // packet of a stored event.
        packets.emplace_back(e.packet);
    };
    db.SetEventHandler(0xF8, "$702D", record);
    db.SetEventHandler(0xF3, "$7002", record);
    db.SetEventHandler(0x37, "$7003", record);
    db.PostEvent(7, "\xF8\x07", 2);                                 // a time-thread tick
    // The four bytes after the opcode are a signed number, low byte first: FE FF FF FF is -2.
    db.PostEvent(0, std::string("\xF3\x02\xFE\xFF\xFF\xFF", 6));     // client -2
    db.PostEvent(0, std::string("\x37\x02\x10\x27\x00", 5));         // too short for an id
    db.PostEvent(0, std::string("\x01\x02\x03\x04\x05\x06", 6));     // no handler: dropped
    db.RunPass();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].op, 0x07F8);
    EXPECT_FALSE(got[0].hasClientId);
    EXPECT_EQ(packets[0], "\xF8\x07");
    EXPECT_TRUE(got[1].hasClientId);
    EXPECT_EQ(got[1].clientId, -2);
    EXPECT_EQ(got[1].op, 0x02F3);
    EXPECT_FALSE(got[2].hasClientId);
    // Equal indexes show that the event without a handler was taken from the ring too, not left to
    // block it.
    EXPECT_EQ(db.RingReadIndex(), db.RingWriteIndex());
}

TEST_F(LoopTest, EmptyEventEndsTheDrainUntilTheNextPass) {
    StartWith({});
    int events = 0;
    db.SetEventHandler(0xF8, "$702D", [&](const DbEvent&) { ++events; });
    db.PostEvent(7, "\xF8\x07", 2);
    // The empty event is used up by the first pass, which then stops; the tick behind it waits for
    // the second pass.
    db.PostEvent(0, nullptr, 0);
    db.PostEvent(7, "\xF8\x07", 2);
    db.RunPass();
    EXPECT_EQ(events, 1);
    db.RunPass();
    EXPECT_EQ(events, 2);
}

TEST_F(LoopTest, HandlerFailureIsLoggedWithItsTagAndTheLoopGoesOn) {
    StartWith({});
    int served = 0;
    db.SetRequestHandler(0xA2, "$7005", [&](const DbRequest& r) {
        // Only the first request, with nothing after its opcode, fails; the second has one byte
        // more and must still be served in the same pass.
        if (r.Bytes().size() == 2) throw std::runtime_error("bad");
        ++served;
        db.PutReply(r, "ok");
    });
    db.PostRequest(std::string("\xA2\x02", 2));
    const int64_t good = db.PostRequest(std::string("\xA2\x02x", 3));
    db.RunPass();
    std::string answer;
    EXPECT_TRUE(db.TakeReply(answer, good));
    EXPECT_EQ(served, 1);
    EXPECT_NE(ReadFile(dir / "dplog.log").find(" - Error $7005\r\n"), std::string::npos);
}

TEST_F(LoopTest, SweepNeedsTheObjectBaseAndTheLinkStepRunsRegardless) {
    // With no base listed, "object" is not open although its description lies in the folder.
    StartWith({});
    RecordSteps();
    AtMs(1001);
    db.RunPass();
    EXPECT_EQ(seen, std::vector<std::string>{"link"});
}

TEST_F(LoopTest, SweepRunsOnlyAfterMoreThanASecond) {
    StartWith({"object"});  // the start-up stamps the sweep at 0 ms
    RecordSteps();
    struct Step {
        double atMs;
        bool sweeps;
    };
    // The sweep at 1000.001 sets the new stamp. At 2000.001 exactly 1000 ms have passed, which is
    // not yet more than a second; at 2000.002 it is.
    for (Step s : {Step{400, false}, Step{800, false}, Step{1000, false}, Step{1000.001, true},
                   Step{1400, false}, Step{2000.001, false}, Step{2000.002, true}}) {
        SCOPED_TRACE(s.atMs);
        seen.clear();
        AtMs(s.atMs);
        db.RunPass();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "sweep"), s.sweeps ? 1 : 0);
    }
}

TEST_F(LoopTest, SweepFailureDoesNotStopTheLinkStep) {
    StartWith({"object"});
    db.SetSweepStep([] { throw std::runtime_error("sweep"); });
    db.SetLinkStep([this] { seen.push_back("link"); });
    AtMs(1500);
    db.RunPass();
    EXPECT_EQ(seen, std::vector<std::string>{"link"});
}

TEST_F(LoopTest, BusyTimeCountsWholeMillisecondsOfWorkPassByPass) {
    StartWith({});
    const int64_t start = db.BusyMs();
    // A handler that "works" for the time the test gives it.
    double workMs = 0;
    db.SetEventHandler(0xF8, "$702D", [&](const DbEvent&) {
        // Moving the clock inside the handler makes the pass seem to last that long.
        clock += static_cast<int64_t>(workMs * platform::kTicksPerMs);
    });
    // The three passes add up to 3.7 ms; were the fractions carried over, the result would be 3,
    // not 2.
    for (double ms : {0.6, 0.6, 2.5}) {
        workMs = ms;
        db.PostEvent(7, "\xF8\x07", 2);
        db.RunPass();
    }
    EXPECT_EQ(db.BusyMs() - start, 2);  // 0 + 0 + 2: passes under 1 ms add nothing
}

TEST_F(LoopTest, ThreadServesItsMailboxOnceStarted) {
    {
        // The block closes the file before the thread starts. Startup is not called here; the
        // thread begins from the settings alone.
        std::ofstream ini((dir / "setup.ini"), std::ios::binary);
        ini << "[DataBase]\r\nPathData=" << (dir / "data/") << "\r\n";
    }
    // The fixture's clock would stand still, so the thread gets the real one.
    db.SetTickSource(&platform::GetCpuTicks);
    db.SetRequestHandler(0xA1, "$7001", [&](const DbRequest& r) { db.PutReply(r, "catalogue"); });
    // Posted before the thread runs: it waits in its slot.
    const int64_t early = db.PostRequest(std::string("\xA1\x02", 2));
    db.Resume();
    std::string answer;
    bool got = false;
    // Gives the thread about ten seconds at least, so a loop that never answers fails the test
    // instead of hanging it.
    for (int i = 0; i < 10000 && !got; ++i) {
        got = db.TakeReply(answer, early);
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(answer, "catalogue");
    db.Stop();
    EXPECT_TRUE(db.Finished());
    EXPECT_EQ(db.BaseCount(), 0u);
}
