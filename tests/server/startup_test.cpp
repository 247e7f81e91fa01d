// The window's start-up and shutdown in one process: settings, folders,
// language file, card and links with their threads, the worker threads and
// the relay, and the ordered shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/cp1251.h"
#include "platform/event_loop.h"
#include "platform/paths.h"
#include "server/database/database.h"
#include "server/links.h"
#include "server/main_window.h"
#include "server/relay.h"
#include "server/main_window_view.h"
#include "server/threads/link_client.h"
#include "server_test_support.h"

namespace {

using platform::W;

// Gives each test its own folder, event loop and client port. The window itself is a local of each
// test, so it is destroyed before the loop and the folder it was constructed with.
struct Startup : ::testing::Test {
    servertest::TempDir dir;
    platform::EventLoop loop;
    // Kept as a member because the shutdown test connects to it after the close; the other two
    // ports are drawn inside WriteSetup and not remembered.
    int clientPort = servertest::FreePort();

    // The extra text lands at the end of [Main], directly before the [DataBase] line, so it must
    // bring its own line breaks. The two lines under [Drivers] become the two entries of
    // DriverTable.
    void WriteSetup(const std::string& extra = {}) {
        platform::WriteFileAtomic(
            dir / "setup.ini",
            "[Main]\r\nOwnNumber=5\r\nDefaultPort=" + std::to_string(clientPort) +
                "\r\nDefaultPortMch=" + std::to_string(servertest::FreePort()) +
                "\r\nDefaultPortMchIn=" + std::to_string(servertest::FreePort()) + "\r\n" + extra +
                "[DataBase]\r\nPathData=data\\\r\n[Drivers]\r\n5=21\r\n7=3\r\n");
    }

    // Runs the dispatcher until the listeners are open (the database
    // thread's report); false when that does not happen within the bound.
    bool PumpUntilListening(server::TForm2& form) {
        // The event loop is not run here, so the dispatcher tick is called by hand. With at least
        // 1 ms of sleep per turn, a start that never opens the ports gives up after 10 s or a
        // little more.
        for (int i = 0; i < 10000 && !form.ListenersActive(); ++i) {
            form.Timer1Timer();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return form.ListenersActive();
    }
};

TEST_F(Startup, WithoutSetupIniNothingStarts) {
    server::TForm2 form(loop, dir.path());
    std::string why;
    EXPECT_FALSE(form.FormCreate(&why));
    EXPECT_NE(why.find("setup.ini"), std::string::npos);
    EXPECT_NE(servertest::ReadFile(dir / "data.log").find("setup.ini cannot be read"), std::string::npos);
    // Null workers and a timer still off show that FormCreate gave up before it started them, not
    // only that it returned false.
    EXPECT_EQ(form.Database(), nullptr);
    EXPECT_EQ(form.Relay(), nullptr);
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_FALSE(form.Created());
}

TEST_F(Startup, StartsInOrderAndShutsDownEveryThread) {
    WriteSetup();
    platform::ForceDirectories(dir / "data/files");
    platform::WriteFileAtomic(dir / "data/files/russian.lng", W("[Main]\r\nres15=Имя\r\n"));
    // A card with a name and city, and three outgoing links to nobody.
    {
        // The card lives in this block so that its lock and container are gone before the window
        // loads the same folder.
        platform::ForceDirectories(dir / "remote");
        server::CardContainer card(dir / "remote/");
        card.LoadAtStart();
        // Taken after LoadAtStart and held up to SaveLocked, which runs under the caller's lock.
        std::lock_guard<std::mutex> g(card.CardContainerLock);
        TGFDataS& d = card.Data;
        int32_t m = d.GroupIndex("main");
        d.SetString(m, d.ParamIndex(m, "descorg"), 0, "Org");
        d.SetString(m, d.ParamIndex(m, "city"), 0, "Town");
        int32_t r = server::AddRemoteGroup(d);
        for (int k = 0; k < 3; ++k) {
            // Index -1 makes the first SetString append a record; its real index is then read back
            // as the count less one, and the other fields go to that record.
            int32_t rec = -1;
            d.SetString(r, d.ParamIndex(r, "pred"), rec, "peer" + std::to_string(k));
            rec = d.RecordCount(r) - 1;
            d.SetString(r, d.ParamIndex(r, "ip"), rec, "127.0.0.1");
            d.SetInteger(r, d.ParamIndex(r, "port"), rec, servertest::FreePort());
            d.SetInteger(r, d.ParamIndex(r, "sernum"), rec, 10 + k);
            d.SetByte(r, d.ParamIndex(r, "type"), rec, 1);
        }
        ASSERT_TRUE(card.SaveLocked());
    }

    server::TForm2 form(loop, dir.path());
    ASSERT_TRUE(form.FormCreate());
    for (const char* f : {"sound", "remote", "map", "soob"})
        EXPECT_TRUE(platform::DirectoryExists(dir / f)) << f;
    EXPECT_EQ(form.DriverTable.size(), 2u);
    EXPECT_EQ(form.Settings.OwnNumber, 5);
    EXPECT_EQ(form.Texts()[15], W("Имя"));
    EXPECT_EQ(form.View().AdvStringGrid1.Cell(1, 0), W("Имя"));
    EXPECT_EQ(form.View().AdvStringGrid1.Cell(5, 0), W("Время заг.(мсек)"));
    EXPECT_NE(form.View().Pager.Caption().find(W(" (Версия:")), std::string::npos);
    EXPECT_TRUE(form.View().AdvGlowButton3.Down());
    EXPECT_EQ(form.View().Notebook1.ActivePage(), 0);
    EXPECT_EQ(form.OrgName(), "Org");
    EXPECT_EQ(form.OrgCity(), "Town");
    EXPECT_TRUE(form.Timer1.Enabled());
    EXPECT_TRUE(form.Timer2.Enabled());
    ASSERT_NE(form.Relay(), nullptr);
    EXPECT_EQ(form.Relay()->Host(), "127.0.0.1");
    // WriteSetup names no relay address, so host and port here are the values used without one.
    EXPECT_EQ(form.Relay()->Port(), 22575);

    // Shared copies, taken under the list lock, keep the thread objects alive so that they can be
    // asked for their state after FormClose.
    std::vector<std::shared_ptr<server::gcl>> threads;
    {
        std::lock_guard<std::mutex> g(form.Links().List().LinkListLock);
        for (auto& l : form.Links().List().Links) threads.push_back(l.Thread);
    }
    ASSERT_EQ(threads.size(), 3u);
    for (auto& t : threads) ASSERT_NE(t, nullptr);
    // One header row and three links.
    EXPECT_EQ(form.Links().GridRowCount(), 4);

    ASSERT_TRUE(PumpUntilListening(form));
    EXPECT_EQ(form.View().Label4.Caption(), "0");
    // The database thread switches the status timer on after its report.
    for (int i = 0; i < 10000 && !form.Timer3.Enabled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(form.Timer3.Enabled());

    form.FormClose();
    EXPECT_TRUE(form.Closed());
    EXPECT_FALSE(form.ListenersActive());
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_FALSE(form.Timer3.Enabled());
    // A link thread that was not started has nothing to finish, so it passes too.
    for (auto& t : threads) EXPECT_TRUE(t->Finished() || !t->Started());
    EXPECT_EQ(form.Database(), nullptr);
    EXPECT_EQ(form.Archive(), nullptr);
    EXPECT_EQ(form.Ticker(), nullptr);
    EXPECT_EQ(form.Relay(), nullptr);
    EXPECT_TRUE(form.DriverTable.empty());
    // A real connection attempt shows that the port itself was released, which the ListenersActive
    // flag alone would not prove.
    platform::TcpClient c("127.0.0.1", static_cast<uint16_t>(clientPort));
    EXPECT_NE(c.Connect(), platform::NetError::None);
}

TEST_F(Startup, AnOutgoingLinkIsSeededFromTheAbsentOwnCounterAsZero) {
    WriteSetup();
    {
        platform::ForceDirectories(dir / "remote");
        server::CardContainer card(dir / "remote/");
        card.LoadAtStart();
        std::lock_guard<std::mutex> g(card.CardContainerLock);
        TGFDataS& d = card.Data;
        int32_t r = server::AddRemoteGroup(d);
        int32_t rec = -1;
        d.SetString(r, d.ParamIndex(r, "pred"), rec, "peer");
        rec = d.RecordCount(r) - 1;
        d.SetString(r, d.ParamIndex(r, "ip"), rec, "127.0.0.1");
        d.SetInteger(r, d.ParamIndex(r, "port"), rec, servertest::FreePort());
        d.SetInteger(r, d.ParamIndex(r, "sernum"), rec, 9);
        d.SetByte(r, d.ParamIndex(r, "type"), rec, 1);
        ASSERT_TRUE(card.SaveLocked());
    }
    server::TForm2 form(loop, dir.path());
    ASSERT_TRUE(form.FormCreate());
    {
        std::lock_guard<std::mutex> g(form.Links().List().LinkListLock);
        // The record above sets no own counter. It counts as zero and the link starts one below
        // it, at -1.
        EXPECT_EQ(form.Links().List().Links[0].AckedMesNumber, -1);
    }
    ASSERT_TRUE(PumpUntilListening(form));
    form.FormClose();
}

}  // namespace
