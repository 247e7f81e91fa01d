// The map view drawn with QPainter on its frame buffers, and the widget
// that shows the display model and returns its mouse and size.
#include "gui/map_canvas.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "desk/map/draw_map.h"
#include "gui_test_support.h"
#include "tests/desk/map/vector_samples.h"

namespace {

using namespace deskmap;

// A filled triangle (fill code 4, red; outline code 0, black) labelled
// "abc", and a black polyline.
std::string VectorBlob() {
    return mapsamples::EncodeVsn({{1, {{20, 20}, {180, 20}, {100, 150}}, "abc", "", 4, 0},
                                  {2, {{10, 180}, {190, 180}}, "", "", 0, 0}});
}

std::string OneView() {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "01";
    return s;
}

struct QtMap {
    platform::ui::Display display;
    TDrawMap map{display, nullptr, gui::QtCanvasFactory()};
    QtMap(int w, int h) {
        guitest::App();
        display.Resize(w, h);
        map.SetViewLayout(OneView());
        map.ResetViews();
        map.InitializeDisplay();
        map.LayoutViews();
        map.Slots[1].Kind = kSlotVector;
        map.Slots[1].VectorBlobs = {VectorBlob()};
        map.ComposeView(1, 1);
        map.RenderViews();
    }
};

TEST(QtMapCanvas, ComposesAndPresentsTheView) {
    QtMap m(200, 200);
    const FrameBuffer& layer = m.map.Views[1].MapLayer;
    EXPECT_EQ(layer.At(100, 60), PixelRgb(255, 0, 0));  // the triangle's fill
    EXPECT_EQ(layer.At(120, 20), PixelRgb(0, 0, 0));    // its outline
    EXPECT_EQ(layer.At(100, 180), PixelRgb(0, 0, 0));   // the polyline
    EXPECT_EQ(layer.At(100, 190), kWhitePixel);
    const FrameBuffer& back = m.map.BackBuffer;
    EXPECT_EQ(back.At(101, 61), PixelRgb(255, 0, 0));  // view pixel (0, 0) at (1, 1)
    EXPECT_EQ(back.At(1, 100), PixelRgb(0, 0, 0));     // frame inset 1
    EXPECT_EQ(back.At(2, 100), kWhitePixel);           // and 2
}

TEST(QtMapCanvas, NotXorBandDrawnTwiceLeavesThePicture) {
    guitest::App();
    FrameBuffer b;
    b.Reset(60, 40, PixelRgb(10, 200, 30));
    b.At(5, 5) = PixelRgb(1, 2, 3);
    const std::vector<uint32_t> before = b.Pixels;
    {
        gui::QtMapCanvas c(b);
        c.SetPen(kColourBlack, 1, PenStyle::Dot, PenMode::NotXor);
        c.SetBrush(kColourWhite, kBrushClear);
        c.Rectangle(5, 5, 50, 30);
    }
    EXPECT_NE(b.Pixels, before);
    EXPECT_EQ(b.At(20, 15), PixelRgb(10, 200, 30));  // a clear brush leaves the inside
    {
        gui::QtMapCanvas c(b);
        c.SetPen(kColourBlack, 1, PenStyle::Dot, PenMode::NotXor);
        c.SetBrush(kColourWhite, kBrushClear);
        c.Rectangle(5, 5, 50, 30);
    }
    EXPECT_EQ(b.Pixels, before);
}

TEST(MapDisplayWidget, ShowsTheFrameAndReturnsMouseAndSize) {
    QtMap m(200, 200);
    gui::MapDisplayWidget w(m.display);
    w.resize(240, 220);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(m.display.Width(), 240);
    EXPECT_EQ(m.map.BackBuffer.Width, 240);  // a new back buffer at the new size
    EXPECT_EQ(m.map.Views[1].Width, 240);
    m.map.RenderTick();
    const QImage shot = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(101, 61), qRgb(255, 0, 0));
    shot.save(QString::fromStdString(guitest::ScreenshotFolder() + "/map_view.png"));
    // A right drag pans the view.
    QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 90), QPointF(80, 90), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    EXPECT_TRUE(m.map.Panning);
    QTest::mouseRelease(&w, Qt::RightButton, Qt::NoModifier, QPoint(80, 90));
    EXPECT_EQ(m.map.Views[1].OriginX, 20);
    EXPECT_EQ(m.map.Views[1].OriginY, 10);
}

}  // namespace
