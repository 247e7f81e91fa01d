// The map view on Qt: the canvas of its frame buffers drawn with QPainter
// straight on the buffer's memory, and the widget that shows a display
// model's frame and hands back its mouse, size and cursor.
//
// Threads: GUI thread only.  A canvas holds its buffer's memory until it is
// destroyed (the map view makes its raw copies only while none exists).
#pragma once

#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QWidget>
#include <memory>
#include <string>
#include <unordered_map>

#include "desk/map/map_canvas.h"
#include "platform/ui_display.h"

namespace gui {

// Laid-out texts kept between canvases: a map draws the same labels frame
// after frame, and laying a text out costs more than drawing it.
struct TextCache {
    static constexpr size_t kMaxTexts = 20000;  // emptied when it grows past this
    std::unordered_map<std::string, QStaticText> Texts;
};

class QtMapCanvas : public deskmap::MapCanvas {
public:
    explicit QtMapCanvas(deskmap::FrameBuffer& target, std::shared_ptr<TextCache> cache = nullptr);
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
    // ground: the brush's colour under the text first.
    void Text(int x, int y, std::string_view text, bool ground);
    const QStaticText& Laid(std::string_view text);

    std::shared_ptr<TextCache> cache_;
    QImage image_;
    QPainter painter_;
    bool penSet_ = false;
    deskmap::Colour pen_ = 0;
    int penWidth_ = 1;
    deskmap::PenStyle penStyle_ = deskmap::PenStyle::Solid;
    deskmap::PenMode penMode_ = deskmap::PenMode::Copy;
    bool brushSet_ = false;
    deskmap::Colour brush_ = 0xFFFFFF;
    uint8_t brushStyle_ = deskmap::kBrushSolid;
    deskmap::Colour font_ = 0;
};

// Canvases sharing one text cache.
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
