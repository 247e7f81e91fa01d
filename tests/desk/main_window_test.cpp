// The desk's main window without a display: the change of day, the day
// buttons and the date picker, the alarm sound, the server's clock, the
// agencies grid and the card request, the 50 ms hand-overs, the watchdog
// and closing while the network thread runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "desk/cl.h"
#include "desk/desk_main.h"
#include "desk/main_window.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/record_container.h"
#include "tests/desk/desk_rig.h"
#include "tests/desk/mvd_fixture.h"
#include "tests/support/recording_player.h"
#include "tests/support/temp_dir.h"

namespace {

using mvd_test::Object;
using platform::W;
namespace ui = platform::ui;

constexpr double kSecond = 1.0 / 86400.0;

// A main window on a desk core without a network thread, on a clock the
// test moves.
struct WindowRig {
    explicit WindowRig(double start) : clock(start) {
        std::ofstream(dir / "setup.ini", std::ios::binary) << "[ServerHost]\r\nAddress=10.0.0.1\r\nPort=5000\r\n";
        desk::ReadInterfaceTexts({}, main.Texts);
        main.Now = [this] { return clock; };
        form.Objects.SendData = [this](TGFDataS& d) { sent.push_back(d.SaveToBytes()); };
        form.FormCreate();
    }
    void At(int y, int mo, int d, int h, int mi, int s) {
        clock = platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, 0);
    }
    std::string Stem() {
        std::lock_guard<tables::TableLock> g(main.TableLock());
        return main.BaseSoob.Name;
    }
    bool DayButtonsOn() { return form.AdvGlowButton70.Enabled() && form.AdvGlowButton71.Enabled(); }
    bool DayButtonsOff() { return !form.AdvGlowButton70.Enabled() && !form.AdvGlowButton71.Enabled(); }

    double clock;
    testsupport::TempDir dir;
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main{loop, views, dir.path()};
    testsupport::RecordingPlayer player;
    desk::TForm2 form{main, player};
    std::vector<std::string> sent;
};

double Day(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return platform::EncodeDate(y, m, d) + platform::EncodeTime(h, mi, s, 0);
}

TEST(MainWindow, CreationOpensTodayAndShowsItsDate) {
    WindowRig rig(Day(2026, 12, 24, 15, 0, 0));
    EXPECT_EQ(rig.Stem(), "mvd_20261224");
    EXPECT_EQ(rig.form.Label11.Caption(), "24.12.2026");
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.AdvOfficeStatusBar1.PanelText(1)), "Четверг");
    EXPECT_EQ(rig.form.AdvOfficeStatusBar1.PanelText(0), "0");  // no index yet
    EXPECT_EQ(rig.form.PlannerDatePicker1.Date(), platform::EncodeDate(2026, 12, 24));
    EXPECT_EQ(rig.main.JournalFolder, "temp\\10.0.0.1-5000\\");
    EXPECT_EQ(rig.form.Form.Width(), 905);
    EXPECT_EQ(rig.form.Form.Height(), 765);
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.Form.Caption()), "Valdor 8.0 - patroldesk");
    EXPECT_FALSE(rig.form.Timer1.Enabled());
    EXPECT_FALSE(rig.form.Timer2.Enabled());
    EXPECT_FALSE(rig.form.Objects.AdvGlowButton2.Enabled());
}

TEST(MainWindow, MidnightOpensTheNewDayAndPollsAtOnce) {
    WindowRig rig(Day(2026, 12, 31, 23, 59, 58));
    desk::cl net(rig.main, rig.dir.path());  // not started: only its poll time is read
    rig.main.Attach(&net);
    rig.form.Timer1Timer();
    EXPECT_EQ(rig.Stem(), "mvd_20261231");
    EXPECT_TRUE(rig.DayButtonsOn());
    rig.At(2027, 1, 1, 0, 0, 1);
    rig.form.Timer1Timer();
    EXPECT_EQ(rig.Stem(), "mvd_20270101");
    EXPECT_EQ(rig.form.Label11.Caption(), "01.01.2027");
    EXPECT_EQ(rig.form.PlannerDatePicker1.MaxDate(), platform::EncodeDate(2027, 1, 1));
    EXPECT_GE(net.MsSincePoll(), 100000);  // the next step polls
    EXPECT_TRUE(rig.main.DayChangePending);
    EXPECT_TRUE(rig.DayButtonsOff());
    // The same day again changes nothing more.
    rig.main.EnableDayButtons();
    rig.At(2027, 1, 1, 0, 0, 2);
    rig.form.Timer1Timer();
    EXPECT_TRUE(rig.DayButtonsOn());
    rig.main.Attach(nullptr);
}

TEST(MainWindow, DayButtonsAndPickerStopAtTheServersToday) {
    WindowRig rig(Day(2026, 12, 24, 10, 0, 0));
    // Today selected: forward changes nothing, and the buttons stay on.
    rig.form.AdvGlowButton71.Click();
    EXPECT_EQ(rig.Stem(), "mvd_20261224");
    EXPECT_TRUE(rig.DayButtonsOn());
    EXPECT_FALSE(rig.main.DayChangePending);
    // Back a day: both buttons off until the next message.
    rig.form.AdvGlowButton70.Click();
    EXPECT_EQ(rig.Stem(), "mvd_20261223");
    EXPECT_TRUE(rig.DayButtonsOff());
    EXPECT_FALSE(rig.form.AdvGlowButton71.Click());  // disabled
    EXPECT_EQ(rig.Stem(), "mvd_20261223");
    rig.main.EnableDayButtons();  // what `cl` does with its next message
    EXPECT_TRUE(rig.DayButtonsOn());
    rig.form.AdvGlowButton71.Click();
    EXPECT_EQ(rig.Stem(), "mvd_20261224");
    rig.main.EnableDayButtons();
    // A date after the server's today selects today.
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ClockOffset = 11 * 3600 * kSecond;  // server: 23:00 on the 23rd
    }
    rig.form.PlannerDatePicker1.Pick(platform::EncodeDate(2026, 12, 26));
    EXPECT_EQ(rig.Stem(), "mvd_20261223");
    EXPECT_TRUE(rig.DayButtonsOff());
    rig.main.EnableDayButtons();
    rig.form.PlannerDatePicker1.Pick(platform::EncodeDate(2026, 12, 20));
    EXPECT_EQ(rig.Stem(), "mvd_20261220");
    rig.main.EnableDayButtons();
    // Forward stops at the server's today, not the local one.
    for (int k = 0; k < 5; ++k) {
        rig.form.AdvGlowButton71.Click();
        rig.main.EnableDayButtons();
    }
    EXPECT_EQ(rig.Stem(), "mvd_20261223");
}

TEST(MainWindow, AlarmSoundOncePerTenSecondsWhileAnyStatusIsTwo) {
    WindowRig rig(Day(2026, 12, 24, 10, 0, 0));
    const double start = rig.clock;
    ASSERT_TRUE(mvd_test::LoadMvd(rig.main, {Object(1, "a"), Object(2, "b"), Object(2, "c")}));
    // One timer tick a second; the clock of every sound played.
    std::vector<double> plays;
    auto run = [&](int seconds) {
        for (int s = 0; s < seconds; ++s) {
            const size_t before = rig.player.played.size();
            rig.form.Timer1Timer();
            if (rig.player.played.size() > before) plays.push_back(rig.clock);
            rig.clock += kSecond;
        }
    };
    run(15);
    EXPECT_TRUE(rig.player.played.empty());  // no "att.wav" yet: silent, the scan goes on
    std::ofstream(rig.dir / "att.wav", std::ios::binary) << "RIFF";
    run(30);
    ASSERT_GE(plays.size(), 2u);
    EXPECT_LE(plays.size(), 3u);
    EXPECT_EQ(rig.player.played.size(), plays.size());  // once a tick at most
    EXPECT_EQ(rig.player.played[0], rig.dir.path() + "att.wav");
    for (size_t k = 1; k < plays.size(); ++k) {
        const double gap = (plays[k] - plays[k - 1]) / kSecond;
        EXPECT_GE(gap, 9.5);
        EXPECT_LE(gap, 11.5);
    }
    // Both confirmed: silence.
    ASSERT_TRUE(mvd_test::LoadMvd(rig.main, {Object(1, "a"), Object(5, "b"), Object(3, "c")}));
    const size_t before = rig.player.played.size();
    run(30);
    EXPECT_EQ(rig.player.played.size(), before);
    EXPECT_GT(rig.clock, start);
}

TEST(MainWindow, ClockShowsTheServersTime) {
    WindowRig rig(Day(2026, 12, 24, 12, 0, 0));
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ClockOffset = 3600 * kSecond + 5 * kSecond;  // local is ahead
    }
    rig.form.Timer2Timer();  // before any table: the clock still runs
    EXPECT_EQ(rig.form.Label44.Caption(), "10:59:55");
    rig.form.Form.Resize(1000, 765);
    EXPECT_EQ(rig.form.Label44.Left(), 1000 - 160);
}

std::string Agency(uint8_t connected, int32_t key, const std::string& name) {
    std::string out;
    platform::ByteWriter(out).u8(connected).i32(key).f64(46000.5).lengthString(W(name));
    return out;
}

std::string Packet(int32_t kind, const std::string& body) {
    std::string out;
    platform::ByteWriter(out).i32(kind).bytes(body);
    return out;
}

TEST(MainWindow, AgencyListFromTheRing) {
    WindowRig rig(Day(2026, 12, 24, 12, 0, 0));
    ASSERT_TRUE(mvd_test::LoadMvd(rig.main, {Object(1, "a")}));
    // An empty list: one empty row.
    ASSERT_TRUE(rig.main.PutInboundRing(1, Packet(1, "")));
    rig.form.Timer2Timer();
    EXPECT_TRUE(rig.form.Agencies.empty());
    EXPECT_EQ(rig.form.AdvStringGrid1.RowCount(), 2);
    EXPECT_EQ(rig.form.AdvStringGrid1.View(1, 1).Text(), "");
    EXPECT_EQ(rig.form.AdvStringGrid1.View(1, 1).background, ui::kWhite);
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.AdvStringGrid1.View(1, 0).Text()), "Наименование");
    // Two entries, then one cut short: the list ends before it.
    const std::string third = Agency(1, 9, "Третье");
    ASSERT_TRUE(rig.main.PutInboundRing(
        1, Packet(1, Agency(1, 4, "Охрана") + Agency(0, 5, "Щит") + third.substr(0, third.size() - 2))));
    rig.form.Timer2Timer();
    ASSERT_EQ(rig.form.Agencies.size(), 2u);
    EXPECT_EQ(rig.form.Agencies[1].key, 5);
    EXPECT_EQ(rig.form.Agencies[0].connected, 1);
    EXPECT_EQ(rig.form.AdvStringGrid1.RowCount(), 3);
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.AdvStringGrid1.View(1, 2).Text()), "Щит");
    EXPECT_EQ(rig.form.AdvStringGrid1.View(0, 2).Text(), "2");
    EXPECT_EQ(rig.form.AdvStringGrid1.View(1, 2).texts.at(0).x, 3);
}

TEST(MainWindow, CardRequestUsesTheEvenEntrysAddressAndTheKeyUnchanged) {
    WindowRig rig(Day(2026, 12, 24, 12, 0, 0));
    ASSERT_TRUE(mvd_test::LoadMvd(rig.main, {Object(1, "a")}));
    rig.form.RebuildAgencies(Agency(1, 5, "Щит") + Agency(1, 12, "Далеко") + Agency(1, -3, "Минус"));
    const std::string caption = rig.form.Form.Caption();
    rig.form.PopupMenu1.Items()[0].onClick();  // no server list yet
    EXPECT_TRUE(rig.sent.empty());
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ServerList = mvd_test::GlobalClients({{4, "10.0.0.4"}, {8, "10.0.0.8"}});
        rig.main.ServerListWaiting = true;
    }
    rig.form.Timer2Timer();
    ASSERT_EQ(rig.form.Objects.Servers.Size(), 9);
    for (int row : {2, 3}) {  // key 12 beyond the list, a negative key
        rig.form.AdvStringGrid1.SetRow(row);
        rig.form.N2Click();
    }
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_EQ(rig.form.Form.Caption(), caption);
    rig.form.AdvStringGrid1.SetRow(1);
    rig.form.N2Click();
    ASSERT_EQ(rig.sent.size(), 1u);
    TGFDataS d;
    ASSERT_TRUE(d.LoadFromBytes(rig.sent[0]));
    EXPECT_EQ(d.Groups.at(0).Name, "main");
    EXPECT_EQ(d.GetString(0, 1, 0), "Mes_GetDataPred");
    EXPECT_EQ(d.Groups[0].Params.at(2).ParamType, 13);
    EXPECT_EQ(d.GetInt64(0, 2, 0), 5);  // the key itself
    EXPECT_EQ(d.GetString(0, 3, 0), "10.0.0.4");
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.Form.Caption()), "Запрос данных...");
}

TEST(MainWindow, HandOversRunInOrderAndClearTheirFlags) {
    WindowRig rig(Day(2026, 12, 24, 12, 0, 0));
    std::vector<std::string> seen;
    rig.form.ShowCard = [&] { seen.push_back("card"); };
    rig.form.ShowMap = [&] { seen.push_back("map"); };
    rig.form.Timer2Timer();  // no tables: nothing is taken
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.CardWaiting = rig.main.MapWaiting = true;
    }
    rig.form.Timer2Timer();
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(mvd_test::LoadMvd(rig.main, {Object(2, "Объект", "", "", "", "", int64_t{5} << 32)}));
    {
        std::lock_guard<tables::TableLock> g(rig.main.TableLock());
        rig.main.ServerList = mvd_test::GlobalClients({{4, "ip", "", "ОА", "Город"}});
        rig.main.ServerListWaiting = true;
        rig.main.Tables.Find("mvd")->SetFlagRefresh(true);
    }
    rig.form.Timer2Timer();
    EXPECT_EQ(seen, (std::vector<std::string>{"card", "map"}));
    // The list was rebuilt after the server list: its city shows at once.
    ASSERT_EQ(rig.form.Objects.Rows.size(), 1u);
    EXPECT_EQ(platform::Cp1251ToUtf8(rig.form.Objects.AdvStringGrid2.View(2, 1).Text()), "Город");
    EXPECT_TRUE(rig.form.Objects.AdvGlowButton2.Enabled());
    std::lock_guard<tables::TableLock> g(rig.main.TableLock());
    EXPECT_FALSE(rig.main.ServerListWaiting || rig.main.CardWaiting || rig.main.MapWaiting);
    EXPECT_FALSE(rig.main.Tables.Find("mvd")->FlagRefresh());
}

TEST(MainWindow, LampAndSplitters) {
    WindowRig rig(Day(2026, 12, 24, 12, 0, 0));
    EXPECT_EQ(rig.form.LampColor(), ui::kRed);
    rig.main.Activity = 14;
    EXPECT_EQ(rig.form.LampBars(), (std::vector<int>{14, 15, 16, 1, 2}));
    const ui::PanelView lamp = rig.form.AdvOfficeStatusBar1.View(0);
    ASSERT_EQ(lamp.shapes.size(), 6u);
    EXPECT_EQ(lamp.shapes[0].kind, ui::ShapeKind::Frame);
    EXPECT_EQ(lamp.shapes[0].color, ui::kRed);  // not connected
    EXPECT_EQ(lamp.shapes[0].pen, 2);
    EXPECT_EQ(lamp.shapes[1].left, 14);
    EXPECT_EQ(lamp.shapes[5].left, 2);
    rig.form.AdvSplitter1.DblClick();
    EXPECT_EQ(rig.form.AdvStringGrid1.Width(), 1);
    rig.form.AdvSplitter1.DblClick();
    EXPECT_EQ(rig.form.AdvStringGrid1.Width(), 248);
    rig.form.AdvSplitter2.DblClick();
    EXPECT_EQ(rig.form.Panel3.Height(), 1);
    rig.form.AdvSplitter2.DblClick();
    EXPECT_EQ(rig.form.Panel3.Height(), 155);
}

TEST(Watchdog, OnlyAMessageUnderWaySparesTheConnection) {
    struct Case {
        desk::WatchdogView v;
        bool drops;
    } cases[] = {
        {{true, true, false, -1, 5000}, true},
        {{true, true, false, -1, 4999}, false},
        {{false, true, false, -1, 60000}, false},  // automatic connection off
        {{true, false, false, -1, 60000}, false},  // not connected
        {{true, true, true, -1, 60000}, false},    // sending
        {{true, true, false, 1000, 60000}, false},  // a message is arriving
        {{true, true, false, 119999, 200000}, false},
        {{true, true, false, 120000, 200000}, true},  // arriving for too long
    };
    for (const Case& c : cases)
        EXPECT_EQ(desk::WatchdogDrops(c.v), c.drops)
            << c.v.autoConnect << c.v.connected << c.v.sending << " " << c.v.arrivingMs << " " << c.v.idleMs;
}

TEST(Watchdog, AServerThatStopsAnsweringPollsIsDropped) {
    desk_test::DeskRig rig;
    auto peer = desk_test::LoginAndLoad(rig);
    ASSERT_TRUE(peer);
    platform::SilentPlayer silent;
    std::unique_ptr<desk::TForm2> form;
    rig.OnMain([&] { form = std::make_unique<desk::TForm2>(*rig.main, silent); });
    EXPECT_EQ(rig.Read<ui::Color>([&] { return form->LampColor(); }), ui::kGreen);
    const int before = rig.Attempts();
    // The peer takes every poll (so each send completes) and answers none:
    // `cl` waits for an answer poll after poll, and nothing arrives.
    std::atomic<bool> stop{false};
    int polls = 0;
    std::thread reader([&] {
        while (!stop) {
            const std::string m = peer->Receive(200);
            if (!m.empty()) ++polls;
        }
    });
    const bool dropped = desk_test::WaitFor([&] {
        rig.OnMain([&] { form->Timer1Timer(); });
        return rig.Attempts() > before;
    }, 15000);
    stop = true;
    reader.join();
    EXPECT_TRUE(dropped);
    EXPECT_GE(polls, 2) << "the desk polled on until the watchdog dropped it";
    rig.OnMain([&] { form.reset(); });
}

TEST(MainWindow, ClosingSaysGoodbyeAndJoinsTheNetworkThreadBeforeFreeingTables) {
    // Polls a minute apart: after the first (read, left unanswered) the
    // connection is quiet, so what follows on it is the goodbye alone.
    desk_test::DeskRig rig("[ServerHost]\r\nAddress=127.0.0.1\r\nPort=4000\r\n", {60000, 300, 1000, 500});
    auto peer = desk_test::LoginAndLoad(rig);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->Expect(desk::code::kPoll));
    platform::SilentPlayer silent;
    std::unique_ptr<desk::TForm2> form;
    rig.OnMain([&] { form = std::make_unique<desk::TForm2>(*rig.main, silent); });
    // After a lost connection the window only hides.
    ui::CloseAction action = ui::CloseAction::None;
    rig.OnMain([&] {
        rig.main->CloseOnlyHides = true;
        form->FormClose(action);
    });
    EXPECT_EQ(action, ui::CloseAction::Hide);
    EXPECT_EQ(rig.exitCode, -1);
    EXPECT_TRUE(rig.net->Connected());
    rig.OnMain([&] { form->FormClose(action); });
    EXPECT_EQ(action, ui::CloseAction::Free);
    EXPECT_EQ(rig.exitCode, 0);
    // `cl` has ended: the stream is closed, its last bytes the goodbye.
    std::string stream;
    char c;
    while (peer->conn->ReadExact(&c, 1, 3000) == platform::NetError::None) stream.push_back(c);
    ASSERT_EQ(stream.size(), protocol::kMessageHeaderSize);
    auto h = protocol::MessageHeader::Decode(stream);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->MsgCode, desk::code::kGoodbye);
    EXPECT_TRUE(rig.main->Tables.All().empty());
    form.reset();
}

}  // namespace
