// The map view on Qt: the canvas of its frame buffers drawn with QPainter
// straight on the buffer's memory, and the widget that shows a display
// model's frame and hands back its mouse, size and cursor.
//
// Threads: GUI thread only.  A canvas holds its buffer's memory until it is
// destroyed (the map view makes its raw copies only while none exists).
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <memory>

#include "desk/map/map_canvas.h"
#include "platform/ui_display.h"

namespace gui {

class QtMapCanvas : public deskmap::MapCanvas {
public:
    explicit QtMapCanvas(deskmap::FrameBuffer& target);
    ~QtMapCanvas() override;

    void SetPen(deskmap::Colour colour, int width, deskmap::PenStyle style, deskmap::PenMode mode) override;
    void SetBrush(deskmap::Colour colour, uint8_t style) override;
    void SetFontColour(deskmap::Colour colour) override { font_ = colour; }
    void Polygon(const deskmap::MapPoint* points, int n) override;
    void Polyline(const deskmap::MapPoint* points, int n) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void TextOut(int x, int y, std::string_view text) override;
    void TextRect(deskmap::MapRect clip, int x, int y, std::string_view text) override;
    int TextWidth(std::string_view text) override;
    int TextHeight(std::string_view text) override;

private:
    void Text(int x, int y, std::string_view text);

    QImage image_;
    QPainter painter_;
    deskmap::Colour brush_ = 0xFFFFFF;
    uint8_t brushStyle_ = deskmap::kBrushSolid;
    deskmap::Colour font_ = 0;
};

deskmap::CanvasFactory QtCanvasFactory();

// Shows the display model's frame at the widget's top-left corner.
class MapDisplayWidget : public QWidget {
public:
    explicit MapDisplayWidget(platform::ui::Display& display, QWidget* parent = nullptr);
    ~MapDisplayWidget() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    platform::ui::Display& display_;
};

}  // namespace gui
