// The renderer over the painted controls: status-bar panels and grid cells
// drawn from their painters' shapes, a picture, a splitter's drag and
// double click, a check-style button and a fixed, borderless or icon-less
// window frame.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QTest>

#include "gui/renderer.h"
#include "gui_test_support.h"
#include "platform/cp1251.h"

namespace {

namespace ui = platform::ui;

QColor At(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

struct Painted {
    ui::Form form{"Painted", "Painted"};
    ui::StatusBar status{"Status"};
    ui::Grid grid{"Grid"};
    ui::Splitter splitter{"Splitter"};
    ui::Picture picture{"Picture"};
    ui::Button check{"Check", "Check"};
    int splitterDbl = 0;
    std::vector<int> drags;

    Painted() {
        form.SetBounds(0, 0, 400, 300);
        grid.SetBounds(0, 0, 200, 100);
        grid.SetColCount(2);
        grid.SetRowCount(3);
        grid.SetDefaultRowHeight(18);
        grid.SetColWidth(0, 30);
        grid.SetColWidth(1, 100);
        // Every other cell is left undrawn. The shapes start one pixel right of the cell's left
        // edge and are 16 pixels wide, and the pixel checks are worked out from this.
        grid.OnDrawCell = [](int col, int row, ui::CellView& v) {
            if (col == 1 && row == 1) v.InsetSquare(1, 0, 16, 2, ui::kLime, ui::kRed);
            if (col == 1 && row == 2) v.CircleInSquare(1, 0, 16, 1, ui::kLime, ui::kRed);
        };
        splitter.SetBounds(200, 0, 5, 100);
        // The handlers capture this, so a Painted must not be copied or moved once it is built.
        splitter.OnDblClick = [this] { ++splitterDbl; };
        splitter.OnMoved = [this](int d) { drags.push_back(d); };
        // The buffer must hold exactly width times height pixels for the size passed to SetImage,
        // here 20 by 10.
        std::vector<uint32_t> pixels(20 * 10, 0xFF0000FFu);  // opaque blue
        picture.SetImage(20, 10, pixels);
        picture.SetBounds(220, 10, 20, 10);
        check.SetCheckStyle(true);
        check.SetBounds(220, 40, 80, 24);
        status.SetBounds(0, 280, 400, 20);
        status.AddPanel(40, {}, true);
        status.AddPanel(100, "day");
        // The handler ignores the panel's index and draws from the panel's own corner, so its
        // coordinates hold wherever the panel stands in the bar.
        status.OnDrawPanel = [](int, ui::PanelView& v) {
            v.FrameRect(0, 0, v.width, v.height, ui::kGreen, 2);
            v.Line(10, 4, 10, 15, ui::kRed);
        };
        for (ui::Control* c : std::initializer_list<ui::Control*>{&grid, &splitter, &picture, &check, &status})
            form.Add(*c);
    }
};

struct PaintedTest : ::testing::Test {
    void SetUp() override {
        guitest::App();
        // The window is built before the form is shown, so that Show has a widget to act on.
        // Handling the events then lets Qt lay out and paint it before a test looks.
        window = renderer.Build(p.form);
        p.form.Show();
        QApplication::processEvents();
    }
    // The models are declared before the renderer, so they are destroyed after it and its widgets
    // never outlive what they show.
    Painted p;
    gui::Renderer renderer;
    QWidget* window = nullptr;
};

TEST_F(PaintedTest, ShapesStatusPanelsAndPictureArePaintedWhereTheModelsSay) {
    const QImage shot = window->grab().toImage();
    // The checks below read fixed coordinates, so a wrong size ends the test here.
    ASSERT_EQ(shot.size(), QSize(400, 300));
    // Status bar panel 0: a 2-pixel green frame with a red line inside.
    EXPECT_EQ(At(shot, 0, 281), QColor(0, 128, 0));
    // The bar starts at y 280, so y 290 is 10 inside the panel. There x 0 and 1 are the frame, 5
    // is the bare inside and 10 is the line, which runs from 4 to 15.
    EXPECT_EQ(At(shot, 1, 290), QColor(0, 128, 0));
    EXPECT_EQ(At(shot, 10, 290), QColor(255, 0, 0));
    EXPECT_NE(At(shot, 5, 290), QColor(0, 128, 0));

    // Grid cells of column 1 (x from 30) below the 18-pixel title row; the
    // grid's frame shifts the viewport, so find it.
    auto* area = dynamic_cast<QAbstractScrollArea*>(renderer.WidgetOf(p.grid));
    ASSERT_NE(area, nullptr);
    const QImage cells = area->viewport()->grab().toImage();
    // Column 1 starts at x 30 and row 1 at y 18, so the square offset by (1, 0) has its corner at
    // (31, 18) and its middle 8 further on, at (39, 26).
    EXPECT_EQ(At(cells, 31, 18), QColor(0, 255, 0));       // outer square's corner
    EXPECT_EQ(At(cells, 39, 26), QColor(255, 0, 0));       // inset square's middle
    // Row 2 starts at 2 * 18 = 36, so the same offsets give the corner (31, 36) and the centre
    // (39, 44).
    EXPECT_EQ(At(cells, 31, 36), QColor(0, 255, 0));       // circle's square, corner
    EXPECT_EQ(At(cells, 39, 36 + 8), QColor(255, 0, 0));   // circle's centre

    EXPECT_EQ(At(shot, 225, 15), QColor(0, 0, 255));  // the picture
}

TEST_F(PaintedTest, SplitterAndCheckStyleButtonReachTheirModels) {
    QWidget* bar = renderer.WidgetOf(p.splitter);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->cursor().shape(), Qt::SplitHCursor);
    // A double click also sends presses and releases. They must not count as drags, because the
    // list compared below may hold one entry only.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(2, 50));
    EXPECT_EQ(p.splitterDbl, 1);
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 50));
    // The event names the left button as held, not as its cause, which is how Qt describes a drag.
    // Its x of 9 lies outside the 5-pixel bar, which still has to follow it.
    QMouseEvent move(QEvent::MouseMove, QPointF(9, 50), bar->mapToGlobal(QPointF(9, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(9, 50));
    // The drag went from x 2 to x 9, so the model hears of it once, with 7.
    EXPECT_EQ(p.drags, std::vector<int>{7});

    auto* button = dynamic_cast<QPushButton*>(renderer.WidgetOf(p.check));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(p.check.Down());
    EXPECT_TRUE(button->isChecked());
    // A second click releases the button again, and the model and the widget must agree after each
    // click.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(p.check.Down());
    EXPECT_FALSE(button->isChecked());
}

TEST(PaintedFrames, FixedBorderlessAndIconlessWindows) {
    guitest::App();
    ui::Form fixed{"Fixed", "Fixed"}, bare{"Bare", "Bare"};
    fixed.SetBounds(0, 0, 227, 106);
    fixed.SetBorderStyle(ui::BorderStyle::Single);
    fixed.SetBorderIcons(false);
    fixed.SetCentred(true);
    bare.SetBounds(0, 0, 120, 80);
    bare.SetBorderStyle(ui::BorderStyle::None);
    gui::Renderer renderer;
    QWidget* f = renderer.Build(fixed);
    QWidget* b = renderer.Build(bare);
    fixed.Show();
    bare.Show();
    QApplication::processEvents();
    // An equal minimum and maximum size is what keeps the user from resizing the window.
    EXPECT_EQ(f->minimumSize(), QSize(227, 106));
    EXPECT_EQ(f->maximumSize(), QSize(227, 106));
    EXPECT_FALSE(f->windowFlags() & Qt::WindowCloseButtonHint);
    // Qt adds its default title bar buttons unless this flag is set, so the close button can be
    // left out only together with it.
    EXPECT_TRUE(f->windowFlags() & Qt::CustomizeWindowHint);
    EXPECT_TRUE(b->windowFlags() & Qt::FramelessWindowHint);
    const QRect screen = f->screen()->availableGeometry();
    // Halving the sizes rounds, so the two centres may differ by a pixel or two.
    EXPECT_LE(std::abs(f->geometry().center().x() - screen.center().x()), 2);
}

TEST(PaintedDatePicker, TheCalendarPopupTellsTheModel) {
    guitest::App();
    ui::Form form{"F", "F"};
    ui::DatePicker picker{"Picker"};
    picker.SetBounds(0, 0, 120, 22);
    form.Add(picker);
    gui::Renderer renderer;
    renderer.Build(form);
    form.Show();
    QApplication::processEvents();
    auto* edit = dynamic_cast<QDateTimeEdit*>(renderer.WidgetOf(picker));
    ASSERT_NE(edit, nullptr);
    // The calendar's top-level window is the popup itself, so showing and hiding it stands in for
    // the user opening and closing the list. Qt gives a calendar widget only when the edit has its
    // popup turned on.
    edit->calendarWidget()->window()->show();
    QApplication::processEvents();
    EXPECT_TRUE(picker.DroppedDown());
    edit->calendarWidget()->window()->hide();
    QApplication::processEvents();
    EXPECT_FALSE(picker.DroppedDown());
}

}  // namespace
