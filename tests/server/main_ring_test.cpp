// The main ring of the window and the operations of its dispatcher that
// keep the bases list and open the listeners.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/event_loop.h"
#include "platform/tcp.h"
#include "server/main_window.h"
#include "server/main_window_view.h"
#include "server_test_support.h"

namespace {

using server::TForm2;

// Feeds hand-built packets to the window's main ring and checks what its dispatcher does with
// them. A packet starts with its operation number and a 3; PutMainRing stores it, and Timer1Timer
// drains the ring in order, updating the bases list, grid, event log and listeners. Many tests
// call Timer1Timer directly in place of the tick. The last two leave the draining to the event
// loop, which runs nothing until ProcessPending is called.
std::string BaseOpened(std::string_view name, int32_t records, int32_t size, int32_t ms) {
    platform::ByteWriter w;
    w.u8(1).u8(3).shortString(name, 8).i32(records).i32(size).i32(ms);
    return w.take();
}

std::string BaseClosed(std::string_view name) {
    platform::ByteWriter w;
    w.u8(7).u8(3).shortString(name, 8);
    return w.take();
}

// The first count ends up in Label4 and the second in Label5.
std::string AllLoaded(int32_t declared, int32_t opened) {
    platform::ByteWriter w;
    w.u8(0).u8(3).i32(declared).i32(opened);
    return w.take();
}

// The form is built from the folder and the loop, so both must be declared before it; destruction
// in reverse order then removes the form first.
struct Window : ::testing::Test {
    servertest::TempDir dir;
    platform::EventLoop loop;
    TForm2 form{loop, dir.path()};
};

TEST_F(Window, MainRingHoldsTenThousandEntries) {
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(form.PutMainRing(3, "p")) << i;
    // After 10000 puts the write index is back at the read index, just as in an empty ring, so
    // fullness cannot be told from the two indexes alone.
    EXPECT_TRUE(form.MainRing().Full());
    EXPECT_FALSE(form.PutMainRing(3, "p"));
    std::string got;
    ASSERT_TRUE(form.TakeMainRing(got));
    // One take makes room for exactly one put; the next is refused again.
    EXPECT_TRUE(form.PutMainRing(3, "q"));
    EXPECT_FALSE(form.PutMainRing(3, "r"));
}

TEST_F(Window, MainRingWrapsAtTheEnd) {
    std::string got;
    // Taking each entry at once keeps the ring empty while both indexes advance to 9999, the last
    // place.
    for (int i = 0; i < 9999; ++i) {
        ASSERT_TRUE(form.PutMainRing(3, "x"));
        ASSERT_TRUE(form.TakeMainRing(got));
    }
    EXPECT_EQ(form.MainRing().ReadIndex(), 9999);
    EXPECT_EQ(form.MainRing().WriteIndex(), 9999);
    ASSERT_TRUE(form.PutMainRing(3, "last slot"));
    // The index goes from 9999 to 0, while the entry in the last place is still waiting to be
    // read.
    EXPECT_EQ(form.MainRing().WriteIndex(), 0);
    ASSERT_TRUE(form.TakeMainRing(got));
    EXPECT_EQ(got, "last slot");
}

TEST_F(Window, AnEmptyEntryIsConsumedAndReadsAsNothing) {
    ASSERT_TRUE(form.PutMainRing(3, ""));
    ASSERT_TRUE(form.PutMainRing(3, "next"));
    std::string got;
    // False here does not mean an empty ring: the entry was removed and "next" is still behind it.
    // A drain that stopped at the first false would leave entries waiting.
    EXPECT_FALSE(form.TakeMainRing(got));
    ASSERT_TRUE(form.TakeMainRing(got));
    EXPECT_EQ(got, "next");
}

TEST_F(Window, EntriesAreNumberedFromTheServerWideCounter) {
    // Two numbers are used up outside the ring, so the entry gets 3; a counter private to the ring
    // would give 1.
    form.Sequence().Next();
    form.Sequence().Next();
    ASSERT_TRUE(form.PutMainRing(3, "a"));
    platform::RingEntry e;
    // TakeEntry gives the number and kind along with the packet, where TakeMainRing hands back the
    // text alone.
    ASSERT_TRUE(form.MainRing().TakeEntry(e));
    EXPECT_EQ(e.sequence, 3);
    EXPECT_EQ(e.kind, 3);
}

TEST_F(Window, AClosedBaseFreesItsEntryForTheNextOne) {
    form.PutMainRing(3, BaseOpened("mes", 10, 2000, 5));
    form.PutMainRing(3, BaseClosed("mes"));
    form.PutMainRing(3, BaseOpened("mvd", 3, 300, 1));
    form.Timer1Timer();
    ASSERT_EQ(form.BaseList().size(), 1u);
    EXPECT_EQ(form.BaseList()[0].Name, "mvd");
    EXPECT_EQ(form.BaseList()[0].Records, 3);
    EXPECT_EQ(form.BaseList()[0].LoadTime, 1);
    // The row list points at index 0, the entry "mes" had before it was closed; the list did not
    // grow to two.
    EXPECT_EQ(form.BaseRows(), std::vector<int32_t>{0});
    // Closing counts as a change too: open, close, open makes 3.
    EXPECT_EQ(form.BaseListChanges(), 3);
    // Bases start at grid row 1, so one base makes two rows.
    EXPECT_EQ(form.View().AdvStringGrid1.RowCount(), 2);
    EXPECT_EQ(form.View().AdvStringGrid1.View(1, 1).Text(), "mvd");
    const server::EventLog& log = form.Events();
    EXPECT_EQ(log.Text(0), platform::W("Загружена база данных - mes"));
    EXPECT_EQ(log.Text(1), platform::W("Выгружена база данных - mes"));
    EXPECT_EQ(log.Text(2), platform::W("Загружена база данных - mvd"));
}

TEST_F(Window, BadPacketsAreLoggedOrDroppedAndTheDrainGoesOn) {
    form.PutMainRing(3, std::string("\x01\x03\x03mes", 6));  // too short: reading fails
    form.PutMainRing(3, std::string("\x1B\x03", 2));         // operation 27: ignored
    form.PutMainRing(3, std::string("\x05\x03", 2));         // no handler yet: dropped
    // Being listed after the same tick shows that none of the three packets before it stopped the
    // drain.
    form.PutMainRing(3, BaseOpened("obj", 1, 1, 1));
    form.Timer1Timer();
    EXPECT_EQ(form.BaseList().size(), 1u);
    // The failed read is caught and its code written to data.log in the window's folder.
    EXPECT_NE(servertest::ReadFile(dir / "data.log").find("Error $007D"), std::string::npos);
}

TEST_F(Window, AShortPacketEndsTheTicksDrain) {
    // One byte is less than the two leading bytes a packet needs. It is consumed but ends this
    // tick's drain, so the base behind it appears on the second tick; packets that have both bytes
    // let the drain go on.
    form.PutMainRing(3, std::string("\x01", 1));
    form.PutMainRing(3, BaseOpened("later", 1, 1, 1));
    form.Timer1Timer();
    EXPECT_TRUE(form.BaseList().empty());
    form.Timer1Timer();
    EXPECT_EQ(form.BaseList().size(), 1u);
}

TEST_F(Window, ListenersOpenOnlyOnTheAllLoadedReport) {
    // The ports must be set before the report arrives, because the listeners open on the values
    // found then.
    form.Settings.DefaultPort = servertest::FreePort();
    form.Settings.DefaultPortMch = servertest::FreePort();
    form.Settings.DefaultPortMchIn = servertest::FreePort();
    form.PutMainRing(3, BaseOpened("users", 1, 1, 1));
    form.Timer1Timer();
    EXPECT_FALSE(form.ListenersActive());
    platform::TcpClient early("127.0.0.1", static_cast<uint16_t>(form.Settings.DefaultPort));
    // A real connection attempt is refused, so the port itself is closed and not just the flag
    // unset.
    EXPECT_NE(early.Connect(), platform::NetError::None);

    // The counts differ, 12 against 11, and the listeners open all the same: one base that failed
    // to open does not keep clients out.
    form.PutMainRing(3, AllLoaded(12, 11));
    form.Timer1Timer();
    EXPECT_TRUE(form.ListenersActive());
    EXPECT_EQ(form.View().Label4.Caption(), "12");
    EXPECT_EQ(form.View().Label5.Caption(), "11");
    for (int port : {form.Settings.DefaultPort, form.Settings.DefaultPortMch, form.Settings.DefaultPortMchIn}) {
        platform::TcpClient c("127.0.0.1", static_cast<uint16_t>(port));
        EXPECT_EQ(c.Connect(), platform::NetError::None) << port;
    }
    form.FormClose();
    EXPECT_FALSE(form.ListenersActive());
}

TEST_F(Window, AClientConnectionTakesASlotAndFreesItWhenItGoes) {
    form.Settings.DefaultPort = servertest::FreePort();
    form.Settings.DefaultPortMch = servertest::FreePort();
    form.Settings.DefaultPortMchIn = servertest::FreePort();
    // Opens the listeners directly, so no report packet or tick is needed.
    form.ActivateListeners();
    {
        platform::TcpClient c("127.0.0.1", static_cast<uint16_t>(form.Settings.DefaultPort));
        ASSERT_EQ(c.Connect(), platform::NetError::None);
        // The connection is taken up outside this thread, so the count is polled for about two
        // seconds at most instead of being read once.
        for (int i = 0; i < 2000 && form.Clients().InUseCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(form.Clients().InUseCount(), 1);
        EXPECT_EQ(form.Clients().ClientIp(1), "127.0.0.1");
        EXPECT_EQ(form.Clients().Slot(1).ConnectionId.load(), 1);
    }
    // The client was destroyed at the end of its block, which closes the socket; the slot is freed
    // some time after that.
    for (int i = 0; i < 2000 && form.Clients().InUseCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(form.Clients().InUseCount(), 0);
}

TEST_F(Window, TheLinkAndOneShotPortsCloseEveryConnection) {
    form.Settings.DefaultPort = servertest::FreePort();
    form.Settings.DefaultPortMch = servertest::FreePort();
    form.Settings.DefaultPortMchIn = servertest::FreePort();
    form.ActivateListeners();
    for (int port : {form.Settings.DefaultPortMch, form.Settings.DefaultPortMchIn}) {
        platform::TcpClient c("127.0.0.1", static_cast<uint16_t>(port));
        // Bounds the read if the server keeps the connection open; a timeout is neither of the two
        // accepted results and fails the test.
        c.SetReadTimeout(5000);
        ASSERT_EQ(c.Connect(), platform::NetError::None);
        char b;
        platform::NetError e = c.Connection()->ReadExact(&b, 1);
        // A close by the peer can show up as an orderly end or as a reset, depending on timing.
        EXPECT_TRUE(e == platform::NetError::Closed || e == platform::NetError::Reset) << port;
    }
}

}  // namespace

namespace {

// The single recipient, id 999, is not connected, so nothing is queued to a client; the packet
// serves to trigger the drain.
std::string RecordChange(std::string_view name) {
    platform::ByteWriter w;
    w.u8(5).u8(3).shortString(name, 8).i32(1).i32(999).bytes("image");
    return w.take();
}

TEST_F(Window, BroadcastIsDrainedAtOnceWithWhatCameBeforeIt) {
    // The tick itself never comes during the test.
    form.Timer1.SetInterval(3600 * 1000);
    // The timer has to be enabled although it never fires here, because a broadcast wakes the
    // drain just while the timer is on.
    form.Timer1.SetEnabled(true);
    // A packet that is no broadcast waits for the tick.
    ASSERT_TRUE(form.PutMainRing(3, BaseOpened("mes", 1, 2, 3)));
    loop.ProcessPending();
    EXPECT_TRUE(form.BaseList().empty());
    // A broadcast drains the ring in its order: the base first.
    ASSERT_TRUE(form.PutMainRing(3, RecordChange("mes")));
    ASSERT_TRUE(form.PutMainRing(3, RecordChange("mes")));
    // Put after the broadcasts and drained with them: once woken, the drain runs until the ring is
    // empty.
    ASSERT_TRUE(form.PutMainRing(3, BaseOpened("mvd", 1, 2, 3)));
    loop.ProcessPending();
    ASSERT_EQ(form.BaseList().size(), 2u);
    EXPECT_EQ(form.BaseList()[0].Name, "mes");
    EXPECT_EQ(form.BaseList()[1].Name, "mvd");
    EXPECT_EQ(form.MainRing().ReadIndex(), form.MainRing().WriteIndex());
    // With the dispatcher stopped (shutdown) nothing is drained.
    form.Timer1.SetEnabled(false);
    ASSERT_TRUE(form.PutMainRing(3, RecordChange("mes")));
    loop.ProcessPending();
    EXPECT_NE(form.MainRing().ReadIndex(), form.MainRing().WriteIndex());
}

TEST_F(Window, GatheredBroadcastsDrainWhenTheGatheringEndsOrTheRingIsFull) {
    form.Timer1.SetInterval(3600 * 1000);
    form.Timer1.SetEnabled(true);
    // While gathering is on, a broadcast put does not schedule a drain, so the loop finds nothing
    // to do.
    form.GatherBroadcastWakes(true);
    ASSERT_TRUE(form.PutMainRing(3, BaseOpened("mes", 1, 2, 3)));
    ASSERT_TRUE(form.PutMainRing(3, RecordChange("mes")));
    loop.ProcessPending();
    EXPECT_TRUE(form.BaseList().empty());
    // Ending the gathering schedules the held-back drain; it still runs in the loop, not inside
    // this call.
    form.GatherBroadcastWakes(false);
    loop.ProcessPending();
    ASSERT_EQ(form.BaseList().size(), 1u);
    EXPECT_EQ(form.MainRing().ReadIndex(), form.MainRing().WriteIndex());

    // Still gathering, the ring fills up: the refused put drains it, so a
    // poster waiting for room gets it without the tick.
    form.GatherBroadcastWakes(true);
    ASSERT_TRUE(form.PutMainRing(3, RecordChange("mes")));
    // Operation 200 has no handler, so the entries just take up room until a put returns false.
    while (form.PutMainRing(3, "\xc8\x03")) {  // an operation nobody serves
    }
    // Gathering is still on, so the drain that runs here was scheduled by the refused put.
    loop.ProcessPending();
    EXPECT_EQ(form.MainRing().Count(), 0u);
    form.GatherBroadcastWakes(false);
}

}  // namespace
