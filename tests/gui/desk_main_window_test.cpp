// The desk's main window rendered on the offscreen platform: a desk core
// logged in to a peer that answers its polls (so the lamp is green), an
// "mvd" with an object in alarm, and today's journal with a kind-1 event
// written beforehand.  The screenshot is checked for its size and for the
// alarm icon, the lamp and the red event row with white text.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desk/main_window.h"
#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/bytes.h"
#include "platform/cp1251.h"
#include "platform/datetime.h"
#include "tests/desk/desk_rig.h"
#include "tests/desk/journal_fixture.h"
#include "tests/desk/mvd_fixture.h"

namespace {

namespace ui = platform::ui;

// Pixels of that colour in a rectangle of the image.
int Count(const QImage& image, QRect r, QColor c) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (QColor(image.pixel(x, y)) == c) ++n;
    return n;
}

// Pixels of a light grey or white (text drawn with smoothing) in a rectangle.
int CountLight(const QImage& image, QRect r) {
    int n = 0;
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c(image.pixel(x, y));
            if (c.red() > 200 && c.green() > 160 && c.blue() > 160) ++n;
        }
    return n;
}

TEST(DeskMainWindowRender, TheDemoWindowShowsAlarmIconGreenLampAndRedEvent) {
    guitest::App();
    desk_test::DeskRig rig;
    auto peer = desk_test::LoginAndLoad(rig, "res700=-\r\n");
    ASSERT_TRUE(peer);
    // The peer answers every poll with its time, so the connection stays up.
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        while (!stop) {
            const std::string m = peer->Receive(100);
            auto h = protocol::MessageHeader::Decode(m);
            if (!h || h->MsgCode != desk::code::kPoll) continue;
            std::string reply;
            platform::ByteWriter(reply).f64(platform::Now());
            peer->Send(desk::code::kPoll, reply);
        }
    });

    // Today's journal: one alarm (kind 1) and one ordinary message.
    const double now = platform::Now();
    archive::ArchiveTime t;
    ASSERT_TRUE(archive::SplitArchiveTime(now, t));
    desk_test::Day3 day(t);
    day.Add(int64_t{4} << 32 | 1, 1, platform::W("Тревога"));
    day.Add(int64_t{4} << 32 | 2, 0, platform::W("Взятие"));
    const std::filesystem::path folder = rig.dir / "temp/127.0.0.1-4000";
    std::filesystem::create_directories(folder);
    const std::string stem = (folder / ("mvd_" + platform::FormatYmd(now))).string();
    std::ofstream(stem + ".fz8", std::ios::binary) << day.index;
    std::ofstream(stem + ".fp8", std::ios::binary) << day.records;
    std::ofstream(stem + ".fm8", std::ios::binary) << day.pool;

    ASSERT_TRUE(mvd_test::LoadMvd(*rig.main, {
        {2, "Склад №3", "Омск", "ОВО", "22-33-44", "ул. Ленина 5", int64_t{4} << 32 | 1},
        {1, "Аптека", "Омск", "ОВО", "22-11-00", "пр. Мира 1", int64_t{4} << 32 | 2},
        {5, "Банк", "Тара", "Щит", "5-55-55", "ул. Лесная 9", int64_t{4} << 32 | 3},
    }));
    platform::SilentPlayer silent;
    desk::TForm2 form(*rig.main, silent);
    {
        std::lock_guard<tables::TableLock> g(rig.main->TableLock());
        rig.main->ServerList = mvd_test::GlobalClients({{4, "127.0.0.1", "", "ОВО Центр", "Омск"}});
    }
    form.Objects.RebuildServerList();
    form.SelectedDay = now;
    form.LoadDay();
    form.RebuildEvents();
    form.Objects.FilterObjects();
    form.Timer2Timer();  // the clock
    ASSERT_EQ(form.LampColor(), ui::kGreen);
    // The row of the object in alarm ("0" + name sorts it after "Банк").
    int alarmRow = 0;
    for (int r = 1; r <= static_cast<int>(form.Objects.Rows.size()); ++r)
        if (form.Objects.AdvStringGrid2.View(3, r).Text() == platform::W("Склад №3")) alarmRow = r;
    ASSERT_EQ(alarmRow, 2);

    gui::Renderer renderer;
    QWidget* window = renderer.Build(form.Form);
    form.Form.Show();
    QApplication::processEvents();
    const QImage shot = window->grab().toImage();
    shot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_main.png"));
    stop = true;
    answering.join();

    ASSERT_EQ(shot.size(), QSize(905, 765));
    // The lamp: a green frame in the status bar's first panel.
    EXPECT_GT(Count(shot, QRect(0, 745, 30, 20), QColor(0, 128, 0)), 40);
    // The objects grid: the alarm icon (lime with red inside) in column 1 of
    // the first row (status 2 sorts first).
    auto* objects = dynamic_cast<QAbstractScrollArea*>(renderer.WidgetOf(form.Objects.AdvStringGrid2));
    ASSERT_NE(objects, nullptr);
    const QImage cells = objects->viewport()->grab().toImage();
    const int row1 = form.Objects.AdvStringGrid2.DefaultRowHeight();
    const QRect icon(27, row1 * alarmRow, 19, row1);
    EXPECT_GT(Count(cells, icon, QColor(255, 0, 0)), 50);
    EXPECT_GT(Count(cells, icon, QColor(0, 255, 0)), 30);
    // The events grid: the kind-1 row red with white text, the other white.
    auto* events = dynamic_cast<QAbstractScrollArea*>(renderer.WidgetOf(form.AdvStringGrid4));
    ASSERT_NE(events, nullptr);
    const QImage rows = events->viewport()->grab().toImage();
    const int h = form.AdvStringGrid4.DefaultRowHeight();
    const QRect alarm(40, h + 2, 500, h - 4), plain(40, 2 * h + 2, 500, h - 4);
    EXPECT_GT(Count(rows, alarm, QColor(255, 0, 0)), 2000);
    EXPECT_GT(CountLight(rows, alarm), 20);  // the white text
    EXPECT_EQ(Count(rows, plain, QColor(255, 0, 0)), 0);
}

}  // namespace
