// The desk's map window and enterprise card rendered on the offscreen
// platform, with screenshots: the map list over the map the server sent,
// drawn with the Qt canvas, and a filled card.
#include <gtest/gtest.h>

#include <QTest>

#include "desk/desk_main.h"
#include "desk/map_window.h"
#include "gui/map_canvas.h"
#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "tests/desk/map/picture_samples.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::W;
// Both tests give this field type to every parameter they add, since all their values are strings.
constexpr uint8_t kText = FieldTypeCode(FieldType::VarString);

TEST(DeskMapWindow, ListAndMapRenderedWithAScreenshot) {
    guitest::App();
    testsupport::TempDir dir;
    platform::EventLoop loop;
    desk::DeskViews views;
    desk::DeskMain main(loop, views, dir.path());
    // The callback takes each request and returns true without sending it anywhere, so the form
    // can work without a server; the replies are handed to it below.
    desk::TForm4 form(main, [](TGFDataS&) { return true; }, nullptr, gui::QtCanvasFactory());
    gui::Renderer renderer;
    QWidget* window = renderer.Build(form.Form);
    auto* map = new gui::MapDisplayWidget(form.Display, window);
    // The map starts 113 pixels down the window, so a window pixel is the map's pixel with 113
    // added to y, as in the checks below.
    map->setGeometry(0, 113, 732, 567 - 113);

    TGFDataS list;
    const int32_t g = list.AddGroup("main");
    list.SetString(g, list.AddParam(g, "command", kText, 0), -1, "Mes_PutListMaps");
    const int32_t l = list.AddGroup("maps");
    const int32_t pf = list.AddParam(l, "file", kText, 0), pd = list.AddParam(l, "desc", kText, 0);
    for (int k = 1; k <= 2; ++k) {
        list.SetString(l, pf, -1, "plan" + std::to_string(k) + ".gif");
        list.SetString(l, pd, -2, W("Этаж ") + std::to_string(k));
    }
    form.MapListReceived(list);
    mapsamples::GifImage im{0, 0, 300, 200, std::vector<uint8_t>(300 * 200)};
    // Four vertical bars, each 75 pixels wide: column 0 gives index 0, column 160 gives 160 / 75 =
    // 2, and column 299 gives 3.
    for (size_t i = 0; i < im.indexes.size(); ++i) im.indexes[i] = static_cast<uint8_t>((i % 300) / 75);
    // MapReceived takes no data, so the picture must already lie in the folder given to DeskMain
    // when it is called.
    ASSERT_TRUE(platform::WriteFileAtomic(dir / "temp.gif", mapsamples::EncodeGif(300, 200, {im})));
    form.MapReceived();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_map_window.png"));
    EXPECT_EQ(shot.width(), 732);
    // The view begins one pixel inside the display, so window pixel (10, 123) is map pixel (10,
    // 10) and layer pixel (9, 9).
    EXPECT_EQ(QColor(shot.pixel(10, 113 + 10)), QColor::fromRgb(form.DrawMap1.Views[1].MapLayer.At(9, 9)));
    EXPECT_EQ(QColor(shot.pixel(500, 113 + 100)).rgb(), QColor(Qt::white).rgb());  // beyond the picture
    // Four bars must give at least four colours. ColourCount looks at every second pixel only,
    // which cannot miss a bar 75 wide.
    EXPECT_GT(guitest::ColourCount(shot.copy(0, 113, 300, 200)), 3u);
}

TEST(DeskMapWindow, CardRenderedWithAScreenshot) {
    guitest::App();
    desk::TForm5 card;
    gui::Renderer renderer;
    QWidget* window = renderer.Build(card.Form);
    TGFDataS c;
    const int32_t g = c.AddGroup("main");
    const struct {
        const char* name;
        const char* text;
    } values[] = {{"descorg", "ООО «Щит»"}, {"region", "Северная"}, {"city", "Город"}, {"address", "ул. Мира, 1"},
                  {"tel", "12-34-56"}, {"r_fio", "Иванов И. И."}, {"r_tel", "11-11-11"}, {"o_fio", "Петров П. П."},
                  {"o_tel", "22-22-22"}, {"addr_d", "ул. Ленина, 2"}, {"tel_d", "02"}, {"ip", "10.0.0.7"}};
    int32_t rec = -1;
    for (const auto& v : values) {
        // The first value goes in with record -1, which starts the record, and the rest with 0, so
        // that all the fields end up in one card.
        c.SetString(g, c.AddParam(g, v.name, kText, 0), rec, W(v.text));
        rec = 0;
    }
    card.CardReceived(c);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QImage shot = window->grab().toImage();
    shot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/desk_card.png"));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Предприятие"));
    EXPECT_GT(guitest::ColourCount(shot), 2u);
}

}  // namespace
