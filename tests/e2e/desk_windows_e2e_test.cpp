// The desk's windows on Qt's offscreen platform against the real server on
// the demo folder.  In this process: the password typed into the rendered
// login form, "Ок" clicked, and the main window shows the demo's objects
// (the one in alarm with its icon), the journal's events and the green
// lamp; the screenshot is checked; confirming the alarm brings the object
// back confirmed; a double click opens the map window with the served map.
// And the real windowed `patroldesk` on the offscreen platform, its
// password piped.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "desk/desk_program.h"
#include "gui/map_canvas.h"
#include "gui/renderer.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tables/archive_format.h"
#include "tests/desk/desk_rig.h"
#include "tests/desk/journal_fixture.h"
#include "tests/desk/map/picture_samples.h"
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

// The desk program in this process against a server's client port, its
// login form and main window built by the renderer.
struct DeskInProcess {
    explicit DeskInProcess(int port) : prepared_(Prepare(port)) {
        program.Main.Exit = [this](int code) { exitCode = code; };
    }
    // Shows the login form, types the password and clicks "Ок".
    void LogIn() {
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
    }

    testsupport::TempDir deskDir;
    platform::EventLoop loop;

private:
    // Before the program is made: its "setup.ini" and the loop on this thread.
    int Prepare(int port) {
        e2e::WriteFile(deskDir / "setup.ini", DeskSetup(port));
        loop.AttachToCurrentThread();
        return port;
    }
    int prepared_;

public:
    platform::SilentPlayer silent;
    desk::DeskProgram program{loop, deskDir.path(), silent};
    // However the test ends, the loop quits before the program is freed, so
    // that `cl`'s hand-overs return and its thread can be joined.
    struct QuitFirst {
        platform::EventLoop& loop;
        ~QuitFirst() { loop.Quit(); }
    } quitFirst{loop};
    int exitCode = -1;
    gui::Renderer renderer;
    QWidget* login = renderer.Build(program.Form1);
    QWidget* main = renderer.Build(program.Form2.Form);
};

// Points the server's relay at its own one-shot port (on the demo folder
// both are 22575; a test server's one-shot port is a free one), so that
// the commands a desk relays to this server come back to it.
void RelayToOwnOneShotPort(const std::string& dir) {
    const std::string setup = e2e::ReadFile(dir + "/setup.ini");
    const std::size_t port = setup.find("DefaultPortMchIn=");
    ASSERT_NE(port, std::string::npos);
    const std::string oneShot = setup.substr(port + 17, setup.find('\r', port) - port - 17);
    e2e::WriteFile(dir + "/setup.ini", setup + "[Links]\r\nRelayPort=" + oneShot + "\r\n");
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
    e2e::ServerStart start;
    start.password = "demo";
    start.prepare = RelayToOwnOneShotPort;
    e2e::RunningServer server(start);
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
    DeskInProcess desk(server.clientPort);
    platform::EventLoop& loop = desk.loop;
    desk::DeskProgram& program = desk.program;
    gui::Renderer& renderer = desk.renderer;
    QWidget* login = desk.login;
    QWidget* main = desk.main;
    desk.LogIn();
    if (HasFatalFailure()) return;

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
    EXPECT_EQ(desk.exitCode, -1);
}

// Adds a base of those fields (after the six of every base) to the data
// folder, replacing one of that name, with a record per fill.
void AddBase(const std::string& data, const std::string& name, const std::string& fields,
             const std::vector<std::function<void(tables::TGFBaseS&)>>& fills) {
    std::filesystem::remove_all(data + name);
    e2e::WriteFile(data + name + ".gfb",
                   "[Main]\r\nCountRecord=0\r\nN_AbsCount=1\r\nType=1\r\n[Fields]\r\n"
                   "1=n_abs Integer\r\n2=p_d Byte\r\n3=crc Byte\r\n4=r_dt Cardinal\r\n"
                   "5=dost Byte\r\n6=user Byte\r\n" + fields);
    tables::TGFBaseS t;
    t.SetAutoSave(true);
    t.SetDataPath(data);
    t.NameTable = name;
    t.SetSorted(false);
    ASSERT_TRUE(t.Open()) << name;
    for (const auto& fill : fills) {
        t.Append();
        fill(t);
        t.Post();
    }
}

// The server's folder for the map round trip: "mvd" made again with an
// "ip" and one record, object kMapObject of this server; "mesmaps" with two
// maps of that object, the first a GIF in "PathMap"; the relay aimed at the
// server's own one-shot port.
constexpr int32_t kDemoOwnNumber = 2;  // "OwnNumber" of the demo's "setup.ini"
constexpr int32_t kMapObject = 1;
constexpr int64_t kMapNumber = (int64_t{kDemoOwnNumber} << 32) + kMapObject;

std::string MapPicture() {
    mapsamples::GifImage im;
    im.width = 40;
    im.height = 30;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) im.indexes.push_back(static_cast<uint8_t>((x >= 20) + 2 * (y >= 15)));
    return mapsamples::EncodeGif(40, 30, {im});
}

void PrepareMaps(const std::string& dir) {
    const std::string data = dir + "/data/";
    AddBase(data, "mvd",
            "7=abs_abs Int64\r\n8=fromserv Integer\r\n9=status Integer\r\n10=name String 60\r\n"
            "11=address String 100\r\n12=tel String 40\r\n13=city String 40\r\n14=nameoa String 60\r\n"
            "15=sernumv Integer\r\n16=date_p Datetime\r\n17=ip String 20\r\n",
            {[](tables::TGFBaseS& t) {
                t.FieldByName("abs_abs")->SetInt64(kMapNumber);
                t.FieldByName("fromserv")->SetInteger(kDemoOwnNumber);
                t.FieldByName("status")->SetInteger(1);
                t.FieldByName("name")->SetString(platform::W("Склад"));
                t.FieldByName("ip")->SetString("127.0.0.1");
            }});
    AddBase(data, "mesmaps", "7=n_obj Integer\r\n8=file String 60\r\n9=desc String 60\r\n",
            {[](tables::TGFBaseS& t) {
                 t.FieldByName("n_obj")->SetInteger(kMapObject);
                 t.FieldByName("file")->SetString("plan.gif");
                 t.FieldByName("desc")->SetString(platform::W("Первый этаж"));
             },
             [](tables::TGFBaseS& t) {
                 t.FieldByName("n_obj")->SetInteger(kMapObject);
                 t.FieldByName("file")->SetString("yard.jpg");
                 t.FieldByName("desc")->SetString(platform::W("Двор"));
             }});
    e2e::WriteFile(dir + "/map/plan.gif", MapPicture());
    std::string setup = e2e::ReadFile(dir + "/setup.ini");
    int bases = 0;
    for (std::size_t at = setup.find("\nDataBase"); at != std::string::npos; at = setup.find("\nDataBase", at + 1))
        if (std::isdigit(static_cast<unsigned char>(setup[at + 9]))) ++bases;
    const std::string section = "[DataBase]\r\n";
    setup.insert(setup.find(section) + section.size(), "DataBase" + std::to_string(bases + 1) + "=mesmaps\r\n");
    e2e::WriteFile(dir + "/setup.ini", setup);
    RelayToOwnOneShotPort(dir);
}

// The objects grid's double click on the object with maps: the list comes
// from the server's "mesmaps" through its relay and one-shot port, the map
// window opens with both rows and asks for the first map at once, which
// arrives as "temp.gif" and fills view 1.  Then the enterprise card asked
// the same way.  Screenshots of both windows.
TEST(DeskWindowsE2E, DoubleClickOnAnObjectOpensTheMapWindowWithTheServedMap) {
    guitest::App();
    e2e::ServerStart start;
    start.password = "demo";
    start.prepare = PrepareMaps;
    e2e::RunningServer server(start);
    DeskInProcess desk(server.clientPort);
    platform::EventLoop& loop = desk.loop;
    desk::DeskProgram& program = desk.program;
    QWidget* main = desk.main;
    QWidget* maps = desk.renderer.Build(program.Form4.Form);
    QWidget* card = desk.renderer.Build(program.Form5.Form);
    // The map view under the list, drawn through Qt, as the windowed program has it.
    program.Form4.DrawMap1.SetCanvasFactory(gui::QtCanvasFactory());
    const int listHeight = program.Form4.AdvStringGrid1.Height();
    auto* view = new gui::MapDisplayWidget(program.Form4.Display, maps);
    view->setGeometry(0, listHeight, maps->width(), maps->height() - listHeight);
    desk.LogIn();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PumpUntil(loop, [&] { return main->isVisible() && program.Form2.Objects.Rows.size() == 1; }, 30000))
        << "rows: " << program.Form2.Objects.Rows.size() << "\n" << server.Log();
    EXPECT_FALSE(maps->isVisible());

    program.Form2.Objects.AdvStringGrid2.OnDblClickCell(3, 1);
    const std::string served = MapPicture();
    const std::string temp = desk.deskDir / "temp.gif";
    const bool arrived = PumpUntil(loop, [&] {
        return maps->isVisible() && e2e::ReadFile(temp) == served &&
               program.Form4.DrawMap1.Slots[1].Kind == deskmap::kSlotRaster;
    }, 30000);
    ASSERT_TRUE(arrived) << "map window " << (maps->isVisible() ? "shown" : "hidden") << ", rows "
                         << program.Form4.AdvStringGrid1.RowCount() << ", caption "
                         << platform::Cp1251ToUtf8(program.Form4.Form.Caption()) << "\n"
                         << server.Log() << server.process->Output();
    desk::TForm4& form = program.Form4;
    ASSERT_EQ(form.AdvStringGrid1.RowCount(), 3);
    EXPECT_EQ(form.AdvStringGrid1.Cell(1, 1), "plan.gif");
    EXPECT_EQ(platform::Cp1251ToUtf8(form.AdvStringGrid1.Cell(2, 1)), "Первый этаж");
    EXPECT_EQ(form.AdvStringGrid1.Cell(1, 2), "yard.jpg");
    EXPECT_EQ(platform::Cp1251ToUtf8(form.AdvStringGrid1.Cell(2, 2)), "Двор");
    EXPECT_EQ(form.Form.Caption(), "");
    // The picture's quarters in view 1: red, green, blue, black.
    const deskmap::FrameBuffer& layer = form.DrawMap1.Views[1].MapLayer;
    EXPECT_EQ(layer.At(5, 5), deskmap::PixelRgb(255, 0, 0));
    EXPECT_EQ(layer.At(30, 5), deskmap::PixelRgb(0, 255, 0));
    EXPECT_EQ(layer.At(5, 20), deskmap::PixelRgb(0, 0, 255));
    EXPECT_EQ(layer.At(30, 20), deskmap::PixelRgb(0, 0, 0));
    EXPECT_EQ(layer.At(100, 100), deskmap::kWhitePixel);
    QApplication::processEvents();
    const QImage mapShot = maps->grab().toImage();
    mapShot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_map_window_e2e.png"));
    ASSERT_GT(mapShot.height(), listHeight + 40);
    EXPECT_EQ(QColor(mapShot.pixel(6, listHeight + 6)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(mapShot.pixel(31, listHeight + 21)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(mapShot.pixel(300, listHeight + 200)), QColor(255, 255, 255));  // beyond the picture

    // The second row asks for a map the server does not have.
    form.AdvStringGrid1DblClickCell(1, 2);
    EXPECT_TRUE(PumpUntil(loop, [&] {
        return platform::Cp1251ToUtf8(form.Form.Caption()) == "Карта не найдена";
    }, 30000)) << platform::Cp1251ToUtf8(form.Form.Caption()) << "\n" << server.Log();
    EXPECT_EQ(form.DrawMap1.Slots[1].Kind, deskmap::kSlotEmpty);

    // The enterprise card from the same server.
    TGFDataS cardRequest = desk::MapRequest("Mes_GetDataPred", kMapNumber, "127.0.0.1", nullptr);
    ASSERT_TRUE(program.Net.QueueDataMessage(cardRequest));
    const bool cardShown = PumpUntil(loop, [&] { return card->isVisible(); }, 30000);
    ASSERT_TRUE(cardShown) << server.Log();
    desk::TForm5& enterprise = program.Form5;
    ASSERT_NE(enterprise.EditOf("descorg"), nullptr);
    EXPECT_FALSE(enterprise.EditOf("descorg")->Text().empty());
    QApplication::processEvents();
    card->grab().toImage().save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_card_window_e2e.png"));

    loop.Quit();
    program.Stop();
    EXPECT_EQ(desk.exitCode, -1);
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
