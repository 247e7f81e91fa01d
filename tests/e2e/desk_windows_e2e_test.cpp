// The desk's windows on Qt's offscreen platform against the real server on
// the demo folder.  In this process: the password typed into the rendered
// login form, "Ок" clicked, and the main window shows the demo's objects
// (the one in alarm with its icon), the green lamp and today's journal with
// a kind-1 event in white on red; the screenshot is checked; the alarmed object is confirmed from the window and comes back
// confirmed, through the server's relay and its own one-shot port.  And the
// real windowed `patroldesk` on the offscreen platform,
// its password piped.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "desk/desk_program.h"
#include "gui/renderer.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/archive_format.h"
#include "tests/desk/desk_rig.h"
#include "tests/desk/journal_fixture.h"
#include "tests/e2e/e2e_support.h"
#include "tests/gui/gui_test_support.h"

#if defined(MAKE_DEMO_BINARY) && defined(SERVER_BINARY)

namespace {

std::string DeskSetup(int port) {
    return "[ServerHost]\r\nAddress=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
}

// Runs the desk's loop and Qt's events until pred holds or ms pass.
bool PumpUntil(platform::EventLoop& loop, const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        loop.ProcessPending();
        QApplication::processEvents();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// The demo server started so that its relay reaches its own one-shot port
// (on the demo folder both are 22575; here the port is a free one).
e2e::ServerStart RelayToItself() {
    const int oneShot = e2e::FreePort();
    e2e::ServerStart s;
    s.extraSetup = "[Links]\r\nRelayPort=" + std::to_string(oneShot) + "\r\n";
    s.prepare = [oneShot](const std::string& dir) {
        const std::string setup = e2e::ReadFile(dir + "/setup.ini");
        e2e::WriteFile(dir + "/setup.ini", e2e::SetKey(setup, "DefaultPortMchIn", std::to_string(oneShot)));
    };
    return s;
}

// The object icon's kind in column 1 of a row: an alarm is a red square
// inside lime, a confirmed alarm a red circle.
bool AlarmIcon(const std::vector<platform::ui::Shape>& shapes) {
    return shapes.size() == 2 && shapes[1].color == platform::ui::kRed &&
           shapes[1].kind == platform::ui::ShapeKind::Fill;
}
bool ConfirmedIcon(const std::vector<platform::ui::Shape>& shapes) {
    return shapes.size() == 2 && shapes[1].color == platform::ui::kRed &&
           shapes[1].kind == platform::ui::ShapeKind::Ellipse;
}

TEST(DeskWindowsE2E, LoginFormLogsInAndTheMainWindowShowsTheDemoObjectsAndConfirmsTheAlarm) {
    guitest::App();
    e2e::RunningServer server(RelayToItself());
    testsupport::TempDir deskDir;
    e2e::WriteFile(deskDir / "setup.ini", DeskSetup(server.clientPort));
    // Today's police journal on the server: an alarm (kind 1) and an
    // ordinary message, which the desk's polls bring over.
    const double now = platform::Now();
    archive::ArchiveTime t;
    ASSERT_TRUE(archive::SplitArchiveTime(now, t));
    desk_test::Day3 day(t);
    day.Add(1, 1, platform::W("Тревога"));
    day.Add(2, 0, platform::W("Взятие"));
    const std::string stem = server.dir / ("soob/mvd_" + platform::FormatYmd(now));
    e2e::WriteFile(stem + ".fz8", day.index);
    e2e::WriteFile(stem + ".fp8", day.records);
    e2e::WriteFile(stem + ".fm8", day.pool);
    platform::EventLoop loop;
    loop.AttachToCurrentThread();
    platform::SilentPlayer silent;
    desk::DeskProgram program(loop, deskDir.path(), silent);
    // However the test ends, the loop quits before the program is freed, so
    // that `cl`'s hand-overs return and its thread can be joined.
    struct QuitFirst {
        platform::EventLoop& loop;
        ~QuitFirst() { loop.Quit(); }
    } quitFirst{loop};
    int exitCode = -1;
    program.Main.Exit = [&](int code) { exitCode = code; };
    gui::Renderer renderer;
    QWidget* login = renderer.Build(program.Form1);
    QWidget* main = renderer.Build(program.Form2.Form);
    program.Create();
    ASSERT_TRUE(PumpUntil(loop, [&] { return login->isVisible(); }, 5000));

    QWidget* edit = renderer.WidgetOf(program.Form1.MaskEdit1);
    auto* ok = dynamic_cast<QAbstractButton*>(renderer.WidgetOf(program.Form1.AdvGlowButton1));
    ASSERT_TRUE(edit && ok);
    edit->setFocus();
    guitest::TypeText(edit, "demo");
    QApplication::processEvents();
    EXPECT_EQ(program.Form1.MaskEdit1.Text(), "demo");
    QTest::mouseClick(ok, Qt::LeftButton);

    // Loaded: the main window shows, the login form hides, the objects
    // list fills from the server's "mvd" and the events from the journal.
    auto events = [&] {
        std::lock_guard<tables::TableLock> g(program.Main.TableLock());
        return program.Main.BaseSoob.Rows.size();
    };
    const bool shown = PumpUntil(loop, [&] {
        return main->isVisible() && !program.Form2.Objects.Rows.empty();
    }, 30000);
    ASSERT_TRUE(shown) << "login: " << platform::Cp1251ToUtf8(program.Form1.Label1.Caption())
                       << ", splash: " << platform::Cp1251ToUtf8(program.Main.SplashLabel) << "\n"
                       << server.Log();
    const bool journal = PumpUntil(loop, [&] { return events() == 2; }, 30000);
    ASSERT_TRUE(journal) << "events listed: " << events() << "\n" << server.Log();
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(program.Form2.LampColor(), platform::ui::kGreen);
    std::set<std::string> names;
    for (int r = 1; r <= static_cast<int>(program.Form2.Objects.Rows.size()); ++r)
        names.insert(platform::Cp1251ToUtf8(program.Form2.Objects.AdvStringGrid2.View(3, r).Text()));
    EXPECT_FALSE(names.count(""));
    std::size_t records = 0;
    {
        std::lock_guard<tables::TableLock> g(program.Main.TableLock());
        auto mvd = program.Main.Tables.Find("mvd");
        EXPECT_TRUE(mvd);
        if (mvd) records = static_cast<size_t>(mvd->Count());
    }
    EXPECT_EQ(program.Form2.Objects.Rows.size(), records);
    EXPECT_EQ(platform::Cp1251ToUtf8(program.Form2.Objects.AdvGlowButton20.Caption()),
              "Все-" + std::to_string(records));
    // The demo's object in alarm has the confirm button on and its icon.
    int alarmRow = 0;
    for (int r = 1; r <= static_cast<int>(program.Form2.Objects.Rows.size()); ++r) {
        if (AlarmIcon(program.Form2.Objects.AdvStringGrid2.View(1, r).shapes)) alarmRow = r;
    }
    EXPECT_GT(alarmRow, 0) << "no object in alarm";

    QApplication::processEvents();
    const QImage shot = main->grab().toImage();
    shot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_demo.png"));
    ASSERT_EQ(shot.size(), QSize(905, 765));
    auto count = [](const QImage& image, QRect r, const std::function<bool(QColor)>& is) {
        int n = 0;
        r = r.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (is(QColor(image.pixel(x, y)))) ++n;
        return n;
    };
    auto exactly = [](QColor c) { return [c](QColor p) { return p == c; }; };
    // The green lamp in the status bar's first panel.
    EXPECT_GT(count(shot, QRect(0, 745, 30, 20), exactly(QColor(0, 128, 0))), 40);
    // The alarm icon: red inside lime, in column 1 of its row.
    auto* objects = dynamic_cast<QAbstractScrollArea*>(renderer.WidgetOf(program.Form2.Objects.AdvStringGrid2));
    ASSERT_NE(objects, nullptr);
    const QImage cells = objects->viewport()->grab().toImage();
    const int rh = program.Form2.Objects.AdvStringGrid2.DefaultRowHeight();
    const QRect icon(27, rh * alarmRow, 19, rh);
    EXPECT_GT(count(cells, icon, exactly(QColor(255, 0, 0))), 50);
    EXPECT_GT(count(cells, icon, exactly(QColor(0, 255, 0))), 30);
    // The kind-1 event: a red row with white text; the other row not red.
    auto* grid4 = dynamic_cast<QAbstractScrollArea*>(renderer.WidgetOf(program.Form2.AdvStringGrid4));
    ASSERT_NE(grid4, nullptr);
    const QImage rows = grid4->viewport()->grab().toImage();
    const int eh = program.Form2.AdvStringGrid4.DefaultRowHeight();
    const QRect alarm(40, eh + 2, 500, eh - 4), plain(40, 2 * eh + 2, 500, eh - 4);
    EXPECT_GT(count(rows, alarm, exactly(QColor(255, 0, 0))), 2000);
    EXPECT_GT(count(rows, alarm, [](QColor c) { return c.red() > 200 && c.green() > 160 && c.blue() > 160; }), 20);
    EXPECT_EQ(count(rows, plain, exactly(QColor(255, 0, 0))), 0);

    // Confirming: the alarmed row clicked, then the confirm button; the
    // server confirms its own copy and the desk's "mvd" follows with
    // status 5: the row's icon becomes the confirmed one and, once the
    // list is filtered again on its timer, the button goes off.
    ASSERT_GT(alarmRow, 0);
    QTest::mouseClick(objects->viewport(), Qt::LeftButton, {}, QPoint(150, rh * alarmRow + rh / 2));
    auto* confirm = dynamic_cast<QAbstractButton*>(renderer.WidgetOf(program.Form2.Objects.AdvGlowButton2));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(PumpUntil(loop, [&] { return confirm->isEnabled(); }, 5000))
        << "current row " << program.Form2.Objects.AdvStringGrid2.Row() << ", alarm row " << alarmRow;
    const int64_t selected = program.Main.SelectedObject;
    QTest::mouseClick(confirm, Qt::LeftButton);
    int confirmedRow = 0;
    const bool confirmed = PumpUntil(loop, [&] {
        confirmedRow = 0;
        for (int r = 1; r <= static_cast<int>(program.Form2.Objects.Rows.size()); ++r)
            if (ConfirmedIcon(program.Form2.Objects.AdvStringGrid2.View(1, r).shapes)) confirmedRow = r;
        return confirmedRow > 0 && !confirm->isEnabled();
    }, 30000);
    ASSERT_TRUE(confirmed) << "selected " << selected << ", confirmed row " << confirmedRow << ", button "
                           << (confirm->isEnabled() ? "on" : "off") << "\n" << server.Log();
    EXPECT_EQ(program.Main.SelectedObject, selected);
    for (int r = 1; r <= static_cast<int>(program.Form2.Objects.Rows.size()); ++r)
        EXPECT_FALSE(AlarmIcon(program.Form2.Objects.AdvStringGrid2.View(1, r).shapes)) << "row " << r;
    QApplication::processEvents();
    const QImage after = objects->viewport()->grab().toImage();
    const QRect confirmedIcon(27, rh * confirmedRow, 19, rh);
    EXPECT_NE(after.copy(confirmedIcon), cells.copy(icon));

    loop.Quit();
    program.Stop();
    EXPECT_EQ(exitCode, -1);
}

#if defined(DESK_BINARY)
// The real program with its windows on the offscreen platform: the piped
// password is typed into its login form; once the tables are loaded it
// polls (its copy of the server's journal follows), and SIGTERM ends it
// with 0.
TEST(DeskWindowsE2E, TheWindowedProgramOnTheOffscreenPlatformLogsInAndLoads) {
    e2e::RunningServer server("", "demo");
    testsupport::TempDir deskDir;
    e2e::WriteFile(deskDir / "setup.ini", DeskSetup(server.clientPort));
    // Today's journal on the server: the desk's polls, which start once its
    // tables are loaded, copy it into the desk's folder.
    const double now = platform::Now();
    archive::ArchiveTime t;
    ASSERT_TRUE(archive::SplitArchiveTime(now, t));
    desk_test::Day3 day(t);
    day.Add(1, 1, platform::W("Тревога"));
    const std::string name = "mvd_" + platform::FormatYmd(now) + ".fz8";
    e2e::WriteFile(server.dir / ("soob/" + name), day.index);
    const std::string copy = deskDir / ("temp/127.0.0.1-" + std::to_string(server.clientPort) + "/" + name);
    e2e::Process desk({DESK_BINARY, "--workdir", deskDir.path()},
                      {"QT_QPA_PLATFORM=offscreen", "SDL_AUDIODRIVER=dummy"}, "demo\n");
    const bool polled = desk_test::WaitFor([&] { return e2e::ReadFile(copy) == day.index; }, 30000);
    EXPECT_TRUE(polled) << desk.Output() << "\n" << server.Log();
    EXPECT_EQ(desk.Output().find("running headless"), std::string::npos) << desk.Output();
    desk.Signal(SIGTERM);
    ASSERT_TRUE(desk.Wait(10000)) << desk.Output();
    EXPECT_EQ(desk.ExitCode(), 0) << desk.Output();
}
#endif

}  // namespace

#endif
