/*
 * Draws map shapes and texts into a frame buffer through QPainter, and shows a display model's
 * frame in a widget. The canvas remembers the pen and brush last set and passes on changes;
 * drawing text disturbs the pen, so that memory is dropped afterwards. Texts are laid out once and
 * taken from a cache that canvases of one factory share. The widget works the other way round:
 * size and mouse go to the model, and its OnChanged brings a repaint.
 */
#include "gui/map_canvas.h"

#include <QMouseEvent>
#include <QPolygon>
#include <cmath>

#include "gui/renderer.h"

namespace gui {

namespace {

// The low byte is red: 0x0000FF is red and 0xFF0000 is blue.
QColor ColourOf(deskmap::Colour c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QPolygon PolygonOf(const deskmap::MapPoint* p, int n) {
    QPolygon poly(n);
    for (int i = 0; i < n; ++i) poly.setPoint(i, p[i].X, p[i].Y);
    return poly;
}

Qt::BrushStyle BrushStyleOf(uint8_t style) {
    switch (style) {
        case deskmap::kBrushClear: return Qt::NoBrush;
        case deskmap::kBrushHorizontal: return Qt::HorPattern;
        case deskmap::kBrushVertical: return Qt::VerPattern;
        case deskmap::kBrushFDiagonal: return Qt::FDiagPattern;
        case deskmap::kBrushBDiagonal: return Qt::BDiagPattern;
        case deskmap::kBrushCross: return Qt::CrossPattern;
        case deskmap::kBrushDiagCross: return Qt::DiagCrossPattern;
        default: return Qt::SolidPattern;
    }
}

// On a release, buttons() no longer holds the button let go, so its flag is false there and
// ButtonOf names the button.
platform::ui::ShiftState ShiftOf(const QMouseEvent* e) {
    platform::ui::ShiftState s;
    s.Shift = e->modifiers() & Qt::ShiftModifier;
    s.Ctrl = e->modifiers() & Qt::ControlModifier;
    s.Left = e->buttons() & Qt::LeftButton;
    s.Right = e->buttons() & Qt::RightButton;
    return s;
}

platform::ui::MouseButton ButtonOf(const QMouseEvent* e) {
    if (e->button() == Qt::RightButton) return platform::ui::MouseButton::Right;
    if (e->button() == Qt::MiddleButton) return platform::ui::MouseButton::Middle;
    return platform::ui::MouseButton::Left;
}

}  // namespace

QtMapCanvas::QtMapCanvas(deskmap::FrameBuffer& target, std::shared_ptr<TextCache> cache)
    : cache_(cache ? std::move(cache) : std::make_shared<TextCache>()),
      image_(reinterpret_cast<uchar*>(target.Pixels.data()), target.Width, target.Height,
             static_cast<qsizetype>(target.Width) * 4, QImage::Format_RGB32) {
    // A buffer of no size gives a null image; the painter then stays inactive, and the drawing
    // calls return without effect.
    if (!image_.isNull()) painter_.begin(&image_);
    SetPen(0, 1, deskmap::PenStyle::Solid, deskmap::PenMode::Copy);
    SetBrush(0xFFFFFF, deskmap::kBrushSolid);
}

QtMapCanvas::~QtMapCanvas() {
    if (painter_.isActive()) painter_.end();
}

void QtMapCanvas::SetPen(deskmap::Colour colour, int width, deskmap::PenStyle style, deskmap::PenMode mode) {
    if (!painter_.isActive()) return;
    // A painter's state change costs more than most shapes: only changes are passed on.
    if (penSet_ && colour == pen_ && width == penWidth_ && style == penStyle_ && mode == penMode_) return;
    if (!penSet_ || mode != penMode_)
        painter_.setCompositionMode(mode == deskmap::PenMode::NotXor ? QPainter::RasterOp_NotSourceXorDestination
                                                                     : QPainter::CompositionMode_SourceOver);
    penSet_ = true;
    pen_ = colour;
    penWidth_ = width;
    penStyle_ = style;
    penMode_ = mode;
    QPen pen(ColourOf(colour));
    pen.setWidth(width <= 1 ? 0 : width);  // 0: the one-pixel cosmetic pen
    pen.setStyle(style == deskmap::PenStyle::Dot ? Qt::DotLine : Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter_.setPen(pen);
}

// Text and TextRect read the remembered colour and style for the ground under a text, so they are
// kept here and not just in the painter.
void QtMapCanvas::SetBrush(deskmap::Colour colour, uint8_t style) {
    if (brushSet_ && colour == brush_ && style == brushStyle_) return;
    brushSet_ = true;
    brush_ = colour;
    brushStyle_ = style;
    if (painter_.isActive()) painter_.setBrush(QBrush(ColourOf(colour), BrushStyleOf(style)));
}

void QtMapCanvas::Polygon(const deskmap::MapPoint* points, int n) {
    if (painter_.isActive() && n > 0) painter_.drawPolygon(PolygonOf(points, n), Qt::OddEvenFill);
}

void QtMapCanvas::Polyline(const deskmap::MapPoint* points, int n) {
    if (painter_.isActive() && n > 1) painter_.drawPolyline(PolygonOf(points, n));
}

// right and bottom lie outside the shape. From left 10 to right 20 the QRect spans 10 to 19; one
// more is taken off because a one-pixel outline covers a pixel beyond the width given to drawRect,
// so columns 10 to 19 are painted.
void QtMapCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (painter_.isActive()) painter_.drawRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized().adjusted(0, 0, -1, -1));
}

void QtMapCanvas::Ellipse(int left, int top, int right, int bottom) {
    if (painter_.isActive()) painter_.drawEllipse(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).normalized().adjusted(0, 0, -1, -1));
}

// The key is the text alone, so canvases sharing a cache must use the same font. The reference
// holds until a later call empties the full cache; callers use it before they ask for another
// text.
const QStaticText& QtMapCanvas::Laid(std::string_view text) {
    auto it = cache_->Texts.find(std::string(text));
    if (it != cache_->Texts.end()) return it->second;
    if (cache_->Texts.size() >= TextCache::kMaxTexts) cache_->Texts.clear();
    QStaticText laid(FromCp1251(std::string(text)));
    laid.setTextFormat(Qt::PlainText);
    laid.prepare(QTransform(), painter_.font());
    return cache_->Texts.emplace(std::string(text), std::move(laid)).first->second;
}

void QtMapCanvas::Text(int x, int y, std::string_view text, bool ground) {
    const QStaticText& laid = Laid(text);
    const QSizeF size = laid.size();
    if (ground && brushStyle_ != deskmap::kBrushClear)
        painter_.fillRect(QRectF(QPointF(x, y), size), ColourOf(brush_));
    painter_.setPen(ColourOf(font_));
    painter_.drawStaticText(QPointF(x, y), laid);
    penSet_ = false;  // the next SetPen sets the pen again
}

void QtMapCanvas::TextOut(int x, int y, std::string_view text) {
    if (painter_.isActive()) Text(x, y, text, true);
}

void QtMapCanvas::TextRect(deskmap::MapRect clip, int x, int y, std::string_view text) {
    if (!painter_.isActive()) return;
    const QRect r(QPoint(clip.Left, clip.Top), QPoint(clip.Right - 1, clip.Bottom - 1));
    // The whole rectangle gets the ground here, so Text is called with ground off.
    if (brushStyle_ != deskmap::kBrushClear) painter_.fillRect(r, ColourOf(brush_));
    const QSizeF size = Laid(text).size();
    // Clipping costs more than the text; it is set only when the text
    // reaches past the rectangle.
    const bool inside = x >= clip.Left && y >= clip.Top && x + std::ceil(size.width()) <= clip.Right &&
                        y + std::ceil(size.height()) <= clip.Bottom;
    // With a clip from 0 to 50, x 5 and a text 40.2 wide, the right edge is 5 + 41 = 46 and no
    // clip is needed.
    if (inside) {
        Text(x, y, text, false);
        return;
    }
    painter_.save();
    painter_.setClipRect(r);
    Text(x, y, text, false);
    // Also brings back the pen from before the text; penSet_ is false by now, so the next SetPen
    // still passes its pen on.
    painter_.restore();
}

// Rounded up, so that the whole text fits the answer: 40.2 gives 41.
int QtMapCanvas::TextWidth(std::string_view text) {
    return painter_.isActive() ? static_cast<int>(std::ceil(Laid(text).size().width())) : 0;
}

int QtMapCanvas::TextHeight(std::string_view text) {
    return painter_.isActive() ? static_cast<int>(std::ceil(Laid(text).size().height())) : 0;
}

deskmap::CanvasFactory QtCanvasFactory() {
    // The lambda shares ownership, so the cache lives while a factory copy or one of its canvases
    // does.
    auto cache = std::make_shared<TextCache>();
    return [cache](deskmap::FrameBuffer& b) { return std::make_unique<QtMapCanvas>(b, cache); };
}

MapDisplayWidget::MapDisplayWidget(platform::ui::Display& display, QWidget* parent)
    : QWidget(parent), display_(display) {
    // Qt does not clear the widget first, so paintEvent has to cover all of it, which its white
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves with no button held would not arrive.
    setMouseTracking(true);
    display_.OnChanged = [this] {
        setCursor(display_.GetCursor() == platform::ui::Cursor::SizeAll ? Qt::SizeAllCursor : Qt::ArrowCursor);
        update();
    };
}

// The callback holds this; a display that outlives the widget must not call it.
MapDisplayWidget::~MapDisplayWidget() { display_.OnChanged = nullptr; }

void MapDisplayWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!display_.Pixels() || display_.PictureWidth() <= 0 || display_.PictureHeight() <= 0) return;
    // Wraps the model's pixels without copying them; they have to stay in place until drawImage
    // returns.
    const QImage frame(reinterpret_cast<const uchar*>(display_.Pixels()), display_.PictureWidth(),
                       display_.PictureHeight(), static_cast<qsizetype>(display_.PictureWidth()) * 4,
                       QImage::Format_RGB32);
    p.drawImage(0, 0, frame);
}

void MapDisplayWidget::resizeEvent(QResizeEvent*) { display_.Resize(width(), height()); }

void MapDisplayWidget::mousePressEvent(QMouseEvent* e) {
    display_.MouseDown(ButtonOf(e), ShiftOf(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void MapDisplayWidget::mouseMoveEvent(QMouseEvent* e) {
    display_.MouseMove(ShiftOf(e), e->position().toPoint().x(), e->position().toPoint().y());
}

void MapDisplayWidget::mouseReleaseEvent(QMouseEvent* e) {
    display_.MouseUp(ButtonOf(e), ShiftOf(e), e->position().toPoint().x(), e->position().toPoint().y());
}

}  // namespace gui
