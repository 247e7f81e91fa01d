// The drawing interface of the map view's surfaces: pens, brushes,
// polygons, lines, rectangles, ellipses and text on one frame buffer, with
// the semantics of the Windows canvas (a rectangle's right and bottom are
// exclusive, a line leaves out its last pixel, text is drawn with its
// top-left corner at the point, on the brush's colour unless the brush is
// clear).  Colours are Windows colour values.
//
// gui/ implements it with QPainter on the buffer's memory; SoftCanvas below
// draws with plain loops (the display-free desk and the unit tests).  A
// canvas may hold the buffer's memory until it is destroyed: raw copies
// into the buffer are made only while no canvas of it exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desk/map/frame_buffer.h"
#include "desk/map/map_overlays.h"

namespace deskmap {

enum class PenMode { Copy, NotXor };
enum class PenStyle { Solid, Dot };
// Brush style numbers as regions store them.
enum BrushStyles : uint8_t {
    kBrushSolid = 0, kBrushClear = 1, kBrushHorizontal = 2, kBrushVertical = 3,
    kBrushFDiagonal = 4, kBrushBDiagonal = 5, kBrushCross = 6, kBrushDiagCross = 7
};

class MapCanvas {
public:
    virtual ~MapCanvas() = default;
    virtual void SetPen(Colour colour, int width, PenStyle style = PenStyle::Solid, PenMode mode = PenMode::Copy) = 0;
    // style: a BrushStyles value; numbers past the hatches draw solid.
    virtual void SetBrush(Colour colour, uint8_t style) = 0;
    virtual void SetFontColour(Colour colour) = 0;
    virtual void Polygon(const MapPoint* points, int n) = 0;
    virtual void Polyline(const MapPoint* points, int n) = 0;
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    virtual void TextOut(int x, int y, std::string_view text) = 0;  // cp1251
    // Text clipped to the rectangle, whose inside is first filled with the brush.
    virtual void TextRect(MapRect clip, int x, int y, std::string_view text) = 0;
    virtual int TextWidth(std::string_view text) = 0;
    virtual int TextHeight(std::string_view text) = 0;

    void Line(int x1, int y1, int x2, int y2) {
        const MapPoint p[2] = {{x1, y1}, {x2, y2}};
        Polyline(p, 2);
    }
};

using CanvasFactory = std::function<std::unique_ptr<MapCanvas>(FrameBuffer&)>;

// Plain-loop drawing.  Its text is a box per character (kGlyphWidth wide,
// kGlyphHeight high); every text drawn is also listed in Texts.
class SoftCanvas : public MapCanvas {
public:
    static constexpr int kGlyphWidth = 7;
    static constexpr int kGlyphHeight = 13;
    struct DrawnText {
        int X, Y;
        std::string Text;
    };

    explicit SoftCanvas(FrameBuffer& target, std::vector<DrawnText>* log = nullptr) : b_(target), log_(log) {}

    void SetPen(Colour colour, int width, PenStyle style, PenMode mode) override;
    void SetBrush(Colour colour, uint8_t style) override;
    void SetFontColour(Colour colour) override { font_ = colour; }
    void Polygon(const MapPoint* points, int n) override;
    void Polyline(const MapPoint* points, int n) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void TextOut(int x, int y, std::string_view text) override;
    void TextRect(MapRect clip, int x, int y, std::string_view text) override;
    int TextWidth(std::string_view text) override { return kGlyphWidth * static_cast<int>(text.size()); }
    int TextHeight(std::string_view) override { return kGlyphHeight; }

private:
    void Plot(int x, int y);            // one pen dot (pen width)
    void Dot(int x, int y, uint32_t pixel, PenMode mode);
    void Segment(MapPoint a, MapPoint b);
    void FillSpan(int y, int x0, int x1);  // brush, x1 exclusive
    void Text(MapRect clip, int x, int y, std::string_view text);

    FrameBuffer& b_;
    std::vector<DrawnText>* log_;
    Colour pen_ = kColourBlack;
    int penWidth_ = 1;
    PenStyle penStyle_ = PenStyle::Solid;
    PenMode penMode_ = PenMode::Copy;
    int dotPhase_ = 0;
    Colour brush_ = kColourWhite;
    uint8_t brushStyle_ = kBrushSolid;
    Colour font_ = kColourBlack;
};

// A factory of soft canvases that list their texts in *log (may be null).
CanvasFactory SoftCanvasFactory(std::vector<SoftCanvas::DrawnText>* log = nullptr);

}  // namespace deskmap
