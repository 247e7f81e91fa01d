/*
 * Draws shapes and text with plain loops into a frame buffer the canvas only refers to. Outlines
 * run through Segment to Plot, which stamps the pen, and on to Dot, which clips and mixes each
 * pixel; fills go through FillSpan, which clips and applies the hatch. Text clips for itself and
 * writes pixels directly. Pen, brush and font colour stay in force from call to call, so they are
 * set before the shape that uses them.
 */
#include "desk/map/map_canvas.h"

#include <algorithm>
#include <cmath>

namespace deskmap {

void SoftCanvas::SetPen(Colour colour, int width, PenStyle style, PenMode mode) {
    pen_ = colour;
    // Widths below 1 are raised to 1, so Plot has at least one pixel to stamp.
    penWidth_ = std::max(1, width);
    penStyle_ = style;
    penMode_ = mode;
    // The dot pattern restarts here only; it runs on from segment to segment, so a dotted outline
    // keeps its rhythm round the corners.
    dotPhase_ = 0;
}

void SoftCanvas::SetBrush(Colour colour, uint8_t style) {
    brush_ = colour;
    brushStyle_ = style;
}

void SoftCanvas::Dot(int x, int y, uint32_t pixel, PenMode mode) {
    if (x < 0 || y < 0 || x >= b_.Width || y >= b_.Height) return;
    uint32_t& d = b_.At(x, y);
    // NotXor undoes itself when the same dot is drawn twice: a black pen turns white 0xFFFFFF into
    // 0x000000, and the second pass gives 0xFFFFFF again. The top byte stays 0xFF.
    d = mode == PenMode::Copy ? pixel : 0xFF000000u | (~(pixel ^ d) & 0xFFFFFFu);
}

void SoftCanvas::Plot(int x, int y) {
    if (penStyle_ == PenStyle::Dot && (dotPhase_++ & 1)) return;
    // Width 3 covers offsets -1 to 1; width 4 covers -1 to 2, so an even pen leans right and down.
    const int lo = -(penWidth_ - 1) / 2;
    for (int dy = lo; dy < lo + penWidth_; ++dy)
        for (int dx = lo; dx < lo + penWidth_; ++dx) Dot(x + dx, y + dy, PixelOf(pen_), penMode_);
}

void SoftCanvas::Segment(MapPoint a, MapPoint b) {
    // A segment reaching far outside the buffer is first cut to a margin
    // around it (Liang-Barsky), so the walk stays short.
    const double m = penWidth_ + 2.0;
    const double x0 = -m, y0 = -m, x1 = b_.Width + m, y1 = b_.Height + m;
    const bool inside = a.X >= x0 && a.X <= x1 && a.Y >= y0 && a.Y <= y1 && b.X >= x0 && b.X <= x1 &&
                        b.Y >= y0 && b.Y <= y1;
    if (!inside) {
        const double dx = static_cast<double>(b.X) - a.X, dy = static_cast<double>(b.Y) - a.Y;
        double t0 = 0, t1 = 1;
        // One {p, q} pair for each of the left, right, top and bottom edges; a point at parameter
        // t is within that edge while p * t <= q. Negative p means the line is entering, which
        // raises t0; positive p means it is leaving, which lowers t1.
        const double pq[4][2] = {{-dx, a.X - x0}, {dx, x1 - a.X}, {-dy, a.Y - y0}, {dy, y1 - a.Y}};
        for (const auto& [pp, q] : pq) {
            // The line is parallel to this edge: it lies wholly beyond it, or the edge sets no
            // limit.
            if (pp == 0) {
                if (q < 0) return;
                continue;
            }
            const double t = q / pp;
            if (pp < 0) t0 = std::max(t0, t);
            else t1 = std::min(t1, t);
        }
        if (t0 > t1) return;
        const MapPoint na{static_cast<int32_t>(std::lround(a.X + t0 * dx)), static_cast<int32_t>(std::lround(a.Y + t0 * dy))};
        const MapPoint nb{static_cast<int32_t>(std::lround(a.X + t1 * dx)), static_cast<int32_t>(std::lround(a.Y + t1 * dy))};
        a = na;
        b = nb;
    }
    int x = a.X, y = a.Y;
    const int dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
    const int sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
    int err = dx + dy;
    // Bresenham's walk stops before plotting b, so a corner shared by two segments is stamped by
    // one of them. From (0, 0) to (3, 1) it plots (0, 0), (1, 0) and (2, 1). A segment of zero
    // length plots nothing.
    while (x != b.X || y != b.Y) {
        Plot(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) { err += dy; x += sx; }
        if (e2 <= dx) { err += dx; y += sy; }
    }
}

void SoftCanvas::FillSpan(int y, int x0, int x1) {
    if (brushStyle_ == kBrushClear || y < 0 || y >= b_.Height) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, b_.Width);
    const uint32_t pixel = PixelOf(brush_);
    for (int x = x0; x < x1; ++x) {
        // Hatches are tied to buffer coordinates, not to the shape, so the spans of successive
        // rows join into one pattern.
        bool on = true;
        switch (brushStyle_) {
            case kBrushHorizontal: on = y % 8 == 0; break;
            case kBrushVertical: on = x % 8 == 0; break;
            case kBrushFDiagonal: on = (x - y) % 8 == 0; break;
            case kBrushBDiagonal: on = (x + y) % 8 == 0; break;
            case kBrushCross: on = x % 8 == 0 || y % 8 == 0; break;
            case kBrushDiagCross: on = (x - y) % 8 == 0 || (x + y) % 8 == 0; break;
            default: break;
        }
        if (on) b_.At(x, y) = pixel;
    }
}

void SoftCanvas::Polygon(const MapPoint* p, int n) {
    if (n <= 0) return;
    // Even-odd scan-line fill at pixel centres, rows inside the buffer only.
    int64_t top = p[0].Y, bottom = p[0].Y;
    for (int i = 1; i < n; ++i) {
        top = std::min<int64_t>(top, p[i].Y);
        bottom = std::max<int64_t>(bottom, p[i].Y);
    }
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, b_.Height - 1);
    std::vector<double> xs;
    for (int64_t y = top; y <= bottom; ++y) {
        const double cy = static_cast<double>(y) + 0.5;
        xs.clear();
        for (int i = 0; i < n; ++i) {
            const MapPoint a = p[i], b = p[(i + 1) % n];
            // An edge counts only if its ends lie on different sides of the row's centre.
            // Horizontal edges are therefore skipped, and the division below never has a zero
            // divisor.
            if ((a.Y <= cy) == (b.Y <= cy)) continue;
            xs.push_back(a.X + (cy - a.Y) * (static_cast<double>(b.X) - a.X) / (static_cast<double>(b.Y) - a.Y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // A pixel belongs to the span when its centre does: crossings at 2.3 and 5.5 give 2
            // and 5, filling pixels 2 to 4. Clamping comes before the cast because a far crossing
            // may not fit an int.
            const double l = std::clamp(std::ceil(xs[k] - 0.5), -1.0, b_.Width + 1.0);
            const double r = std::clamp(std::ceil(xs[k + 1] - 0.5), -1.0, b_.Width + 1.0);
            FillSpan(static_cast<int>(y), static_cast<int>(l), static_cast<int>(r));
        }
    }
    // The outline follows the fill so that the pen lies on top; the modulo closes the figure.
    for (int i = 0; i < n; ++i) Segment(p[i], p[(i + 1) % n]);
}

void SoftCanvas::Polyline(const MapPoint* p, int n) {
    for (int i = 0; i + 1 < n; ++i) Segment(p[i], p[i + 1]);
}

void SoftCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    // The fill leaves the border to the pen: with left 0 and right 5 it covers columns 1 to 3, and
    // the outline takes 0 and 4.
    for (int y = std::max(top + 1, 0); y < std::min(bottom - 1, b_.Height); ++y) FillSpan(y, left + 1, right - 1);
    const MapPoint c[5] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}, {left, top}};
    Polyline(c, 5);
    Plot(left, top);
}

void SoftCanvas::Ellipse(int left, int top, int right, int bottom) {
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    if (rx <= 0 || ry <= 0) return;
    const double cx = left + rx, cy = top + ry;
    // The inner ellipse is the outer one less the pen width. If the pen uses up a radius, there is
    // no inside and the whole ellipse is pen.
    const double irx = std::max(rx - penWidth_, 0.0), iry = std::max(ry - penWidth_, 0.0);
    const uint32_t pen = PixelOf(pen_);
    for (int y = std::max(top, 0); y < std::min(bottom, b_.Height); ++y) {
        const double v = (y + 0.5 - cy);
        for (int x = std::max(left, 0); x < std::min(right, b_.Width); ++x) {
            const double u = (x + 0.5 - cx);
            if ((u * u) / (rx * rx) + (v * v) / (ry * ry) > 1) continue;
            const bool inner = irx > 0 && iry > 0 && (u * u) / (irx * irx) + (v * v) / (iry * iry) <= 1;
            if (!inner) Dot(x, y, pen, penMode_);
            else FillSpan(y, x, x + 1);
        }
    }
}

void SoftCanvas::Text(MapRect clip, int x, int y, std::string_view text) {
    // Logged before clipping, so text that falls outside the buffer is listed too.
    if (log_) log_->push_back({x, y, std::string(text)});
    const int w = TextWidth(text);
    const MapRect all{x, y, x + w, y + kGlyphHeight};
    const int l = std::max({clip.Left, all.Left, 0}), r = std::min({clip.Right, all.Right, b_.Width});
    const int t = std::max({clip.Top, all.Top, 0}), btm = std::min({clip.Bottom, all.Bottom, b_.Height});
    if (brushStyle_ != kBrushClear)
        for (int yy = t; yy < btm; ++yy)
            for (int xx = l; xx < r; ++xx) b_.At(xx, yy) = PixelOf(brush_);
    const uint32_t ink = PixelOf(font_);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        // A character's ink fills columns 1 to 5 and rows 3 to 9 of its cell; the second character
        // of a text at x = 10 inks columns 18 to 22.
        const int gx = x + static_cast<int>(i) * kGlyphWidth;
        for (int yy = std::max(t, y + 3); yy < std::min(btm, y + 10); ++yy)
            for (int xx = std::max(l, gx + 1); xx < std::min(r, gx + 6); ++xx) b_.At(xx, yy) = ink;
    }
}

void SoftCanvas::TextOut(int x, int y, std::string_view text) {
    Text({x, y, x + TextWidth(text), y + kGlyphHeight}, x, y, text);
}

void SoftCanvas::TextRect(MapRect clip, int x, int y, std::string_view text) {
    // The rectangle gets the brush's hatch, whereas Text then paints the cells behind its
    // characters in the plain brush colour.
    if (brushStyle_ != kBrushClear)
        for (int yy = std::max(clip.Top, 0); yy < std::min(clip.Bottom, b_.Height); ++yy)
            FillSpan(yy, clip.Left, clip.Right);
    Text(clip, x, y, text);
}

CanvasFactory SoftCanvasFactory(std::vector<SoftCanvas::DrawnText>* log) {
    // The factory keeps the bare log pointer and each canvas a reference to its buffer, so both
    // must outlive the canvases made.
    return [log](FrameBuffer& b) { return std::make_unique<SoftCanvas>(b, log); };
}

}  // namespace deskmap
