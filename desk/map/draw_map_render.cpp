// TDrawMap: composing the views with their overlays, presenting them on
// the back buffer and the 50 ms render tick.
#include <algorithm>
#include <cmath>
#include <limits>

#include "desk/map/draw_map.h"
#include "desk/map/surface_ops.h"
#include "desk/map/vector_drawing.h"
#include "platform/cp1251.h"

namespace deskmap {

namespace {

constexpr int kMaxTextHeight = 100;  // no label font is taller
// Clock values count in days, so a second is 1/86400 of the unit. The blink and fade timers below
// are both built from it.
constexpr double kSecond = 1.0 / 86400.0;

// Adds 50 to each of the three colour bytes and saturates at 255. A byte of 205 still gives
// exactly 255, and from 206 up the sum would spill into the next byte, so it is clamped. The top
// byte comes out as zero.
Colour Lighten(Colour c) {
    Colour out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t ch = (c >> shift) & 0xFF;
        out |= (ch < 206 ? ch + 50 : 255u) << shift;
    }
    return out;
}

// Moves each colour byte towards 255 as intensity falls. At kPulseSteps the colour is unchanged
// and at 0 it is pure white. A byte of 55 at half intensity gives 255 - 100 = 155. The byte is
// held as a double so that dividing by kPulseSteps does not lose the fraction.
Colour Fade(Colour c, int intensity) {
    Colour out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double ch = (c >> shift) & 0xFF;
        const int faded = 255 - static_cast<int>((255 - ch) / kPulseSteps * intensity);
        out |= static_cast<uint32_t>(std::clamp(faded, 0, 255)) << shift;
    }
    return out;
}

}  // namespace

// Only asks whether something is due and changes no timer. The deadlines move on when the view is
// composed, in PaintPulses and PaintRegion.
bool TDrawMap::AnimationDue(const TMAPFR& s) const {
    const double now = Clock();
    for (const VisualPri_p& p : s.Pulses)
        if (p.Active && now > p.NextStep) return true;
    for (const TRegionMap& r : s.Regions)
        if (r.Blink && now > r.NextSwitch) return true;
    return false;
}

// Rebuilds a view's MapLayer from the bottom up: ground, map picture, paths, crosses, GPS objects,
// then regions and pulses. Nothing reaches the back buffer here. The view is marked dirty and
// RenderViews copies it later.
void TDrawMap::ComposeView(int slot, int view) {
    if (!CanDraw() || !ValidView(view)) return;
    stru_ya& v = Views[view];
    // A view with no slot yet adopts the first valid one it is asked to show. After that the
    // argument can differ from MapSlot, and then it selects only the map picture.
    if (v.MapSlot == 0 && ValidSlot(slot)) v.MapSlot = slot;
    ListKeyPanelItems(v);
    if (!v.HasLayers) return;
    // Without a valid slot both layers turn white, so no pixels of an earlier map stay in either
    // of them.
    if (!ValidSlot(slot)) {
        FillRect(v.MapLayer, {0, 0, v.MapLayer.Width, v.MapLayer.Height}, kWhitePixel);
        v.WorkLayer.Pixels = v.MapLayer.Pixels;
        v.Dirty = 1;
        NeedsRender = true;
        return;
    }
    const TMAPFR& map = Slots[slot];
    const TMAPFR* own = SlotOf(view);  // the overlays come from the view's own slot
    // The white ground, unless the picture covers the whole layer anyway.
    if (map.Kind != kSlotRaster || !ComposeRaster(map, v, true))
        FillRect(v.MapLayer, {0, 0, v.MapLayer.Width, v.MapLayer.Height}, kWhitePixel);
    if (map.Kind == kSlotRaster || map.Kind == kSlotVector) {
        if (map.Kind == kSlotRaster) ComposeRaster(map, v, false);
        if (!v.MapLayer.Empty()) {
            std::unique_ptr<MapCanvas> c = CanvasOn(v.MapLayer);
            if (map.Kind == kSlotVector) ComposeVector(map, v, *c);
            if (own) {
                PaintPaths(*own, v, view, *c);
                PaintCrosses(*own, view, *c);
                if (map.Kind == kSlotVector) PaintGpsObjects(*own, view, *c);
            }
        }
        // WorkLayer keeps the map without regions for the fading shapes,
        // its only reader.
        if (own && std::any_of(own->Pulses.begin(), own->Pulses.end(), [](const VisualPri_p& p) { return p.Active; }))
            v.WorkLayer.Pixels = v.MapLayer.Pixels;
        // This has to follow the copy to WorkLayer, otherwise the copy would already contain the
        // regions.
        PaintOverlays(view);
    }
    v.Dirty = 1;
    NeedsRender = true;
}

// With testOnly set nothing is drawn. The result then says whether the stretched picture will
// overwrite every pixel of the layer, which lets ComposeView skip the white fill. The view index
// comes from pointer arithmetic, so v must be an element of Views.
bool TDrawMap::ComposeRaster(const TMAPFR& map, stru_ya& v, bool testOnly) {
    const int view = static_cast<int>(&v - &Views[0]);
    // Scale 1 shows the picture one to one and every 10 steps add one more image pixel per view
    // pixel. At scale 11 the factor is 2, so a view 400 wide with OriginX 100 reads image columns
    // 100 to 900.
    const double f = 1 + (ScaleOf(view) - 1) / 10.0;
    const MapRect from{v.OriginX, v.OriginY, TruncToInt32(f * v.Width + v.OriginX), TruncToInt32(f * v.Height + v.OriginY)};
    if (testOnly)
        return from.Left >= 0 && from.Top >= 0 && from.Right <= map.Image.Width && from.Bottom <= map.Image.Height &&
               v.SourceRect == MapRect{0, 0, v.MapLayer.Width, v.MapLayer.Height};
    StretchRect(v.MapLayer, v.SourceRect, map.Image, from);
    return true;
}

void TDrawMap::ComposeVector(const TMAPFR& map, stru_ya& v, MapCanvas& c) {
    const int view = static_cast<int>(&v - &Views[0]);
    const int32_t scale = ScaleOf(view);
    c.SetPen(kColourBlack, 1);
    c.SetBrush(kColourWhite, kBrushSolid);
    for (const std::string& blob : map.VectorBlobs) {
        VectorReader reader(blob);
        VectorRecord rec;
        while (reader.Next(rec)) {
            // PointBuffer is a fixed scratch array shared with PaintRegion, so longer shapes are
            // cut to its size and its contents last only until the next shape.
            const int n = std::min<int>(rec.PointCount, kPointBufferSize);
            // The box starts inside out, so a record with no points keeps Right at INT32_MIN and
            // fails the visibility test below.
            MapRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for (int i = 0; i < n; ++i) {
                const MapPoint q = PointBuffer[i] = ViewPixelOf(view, rec.Point(i));
                box = {std::min(box.Left, q.X), std::min(box.Top, q.Y), std::max(box.Right, q.X), std::max(box.Bottom, q.Y)};
            }
            // A shape wholly outside the view is not drawn at all.
            const bool seen = box.Right >= -1 && box.Bottom >= -1 && box.Left <= v.Width + 1 && box.Top <= v.Height + 1;
            c.SetPen(VectorColor(rec.LineColor), 1);
            c.SetBrush(VectorColor(rec.FillColor), kBrushSolid);
            // Only the low four bits choose the shape. A record of another type draws no outline
            // but can still get its label.
            const uint8_t type = rec.Type & 0x0F;
            if (seen && type == kVectorPolygon) c.Polygon(PointBuffer.data(), n);
            else if (seen && type == kVectorPolyline) c.Polyline(PointBuffer.data(), n);
            // The label sits at the first point unless the record gives its own position. X and Y
            // are overridden separately, and zero means not given.
            MapPoint at = n > 0 ? PointBuffer[0] : MapPoint{};
            if (rec.LabelX != 0) at.X = ViewPixelOf(view, {rec.LabelX, 0}).X;
            if (rec.LabelY != 0) at.Y = ViewPixelOf(view, {0, rec.LabelY}).Y;
            // Labels vanish from scale 15000 up. Below that the second name is shown, and up to
            // 5000 the first name is put before it. The anchor must lie strictly inside the view,
            // and this is tested apart from the shape's own visibility.
            if (scale >= 15000 || at.X <= 0 || at.X >= v.Width || at.Y <= 0 || at.Y >= v.Height) continue;
            const std::string text = scale <= 5000 ? std::string(rec.Name1) + " " + std::string(rec.Name2)
                                                   : std::string(rec.Name2);
            c.SetFontColour(kColourBlack);
            c.SetBrush(kColourWhite, kBrushClear);
            c.TextOut(at.X, at.Y, text);
        }
    }
}

void TDrawMap::PaintPaths(const TMAPFR& s, const stru_ya&, int view, MapCanvas& c) {
    for (const TPath& path : s.Paths) {
        if (!path.Active || path.Points.size() < 2) continue;
        c.SetPen(kColourRed, 1);
        // Each step draws the segment that ends at point i, plus that point's circle and text. The
        // first point therefore gets neither.
        for (size_t i = 1; i < path.Points.size(); ++i) {
            const MapPoint a = ViewPixelOf(view, {path.Points[i - 1].X, path.Points[i - 1].Y});
            const MapPoint b = ViewPixelOf(view, {path.Points[i].X, path.Points[i].Y});
            // A sliver two pixels wide at the start that narrows to a tip at b, so the segment
            // shows its direction of travel.
            const MapPoint tri[3] = {{a.X + 1, a.Y - 1}, b, {a.X - 1, a.Y + 1}};
            // Set again for every segment, because the label code below leaves the brush white.
            c.SetBrush(kColourRed, kBrushSolid);
            c.Polygon(tri, 3);
            c.Ellipse(b.X - 5, b.Y - 5, b.X + 5, b.Y + 5);
            c.SetBrush(kColourWhite, kBrushSolid);
            c.SetFontColour(kColourBlack);
            c.TextOut(b.X + 5, b.Y + 5, path.Points[i].Text);
        }
        c.SetPen(kColourBlack, 1);
    }
}

void TDrawMap::PaintCrosses(const TMAPFR& s, int view, MapCanvas& c) {
    if (!s.ShowCalibration) return;
    for (const CalibrationPoint& p : s.CalibrationPoints) {
        // A point at exactly 0, 0 counts as not set.
        if (p.X == 0 && p.Y == 0) continue;
        const MapPoint q = ViewPixelOf(view, {p.X, p.Y});
        c.SetPen(kColourRed, 2);
        c.Line(q.X, q.Y + 10, q.X, q.Y - 10);
        c.Line(q.X - 10, q.Y, q.X + 10, q.Y);
        c.SetPen(kColourBlack, 1);
    }
}

void TDrawMap::PaintGpsObjects(const TMAPFR& s, int view, MapCanvas& c) {
    for (const stru_gpsobject& o : s.GpsObjects) {
        if (o.Visible != 1) continue;
        const MapPoint q = ViewPixelOf(view, {o.X, o.Y});
        // Past the view's right or bottom edge nothing of it shows.
        if (q.X - 6 > Views[view].Width || q.Y - 6 > Views[view].Height || q.Y + 6 + kMaxTextHeight < 0) continue;
        c.SetPen(o.Color, 1);
        c.SetBrush(o.Color, kBrushSolid);
        c.Rectangle(q.X - 5, q.Y - 5, q.X + 5, q.Y + 5);
        const int tw = c.TextWidth(o.Name), th = c.TextHeight(o.Name);
        // The left edge can be tested only once the text width is known. With a width of 60 and
        // q.X at -70 the label ends at -1 and is left out.
        if (q.X + 9 + tw < 0) continue;
        c.SetPen(kColourBlack, 1);
        c.SetBrush(kColourWhite, kBrushSolid);
        c.Rectangle(q.X + 6, q.Y - 6, q.X + 9 + tw, q.Y - 4 + th);
        c.SetFontColour(kColourBlack);
        c.TextRect({q.X + 7, q.Y - 5, q.X + 8 + tw, q.Y - 5 + th}, q.X + 8, q.Y - 5, o.Name);
    }
}

// Draws one region and, if it is selected, leaves its view pixel outline in HighlightPolygon for
// PaintHighlight. It only ever sets RegionHighlighted, so the caller must clear it before a pass.
// deleteLabel is written only when the selected region holds the vertex pending deletion.
void TDrawMap::PaintRegion(TMAPFR& s, int index, int view, MapCanvas& c, MapPoint& deleteLabel) {
    TRegionMap& r = s.Regions[static_cast<size_t>(index)];
    const int n = static_cast<int>(std::min<size_t>(r.Points.size(), kPointBufferSize));
    if (r.Selected) {
        RegionHighlighted = true;
        HighlightRegion = index;
        HighlightSlot = Views[view].MapSlot;
        HighlightPolygon.resize(static_cast<size_t>(n));
    }
    for (int i = 0; i < n; ++i) {
        PointBuffer[i] = ViewPixelOf(view, r.Points[static_cast<size_t>(i)]);
        if (r.Selected) HighlightPolygon[static_cast<size_t>(i)] = PointBuffer[i];
        if (r.Selected && DeletePending && i == DeleteVertex)
            deleteLabel = {PointBuffer[i].X + 2, PointBuffer[i].Y + 2};
    }
    c.SetPen(kColourBlack, 1);
    Colour fill = r.ColorA;
    if (r.Blink) {
        const double now = Clock();
        // The colour swaps at most once a second. The next deadline counts from now rather than
        // from the old one, so a long pause causes one swap and not a burst. Colour and deadline
        // live in the region, so views showing the same slot share the phase.
        if (now > r.NextSwitch) {
            r.CurrentColor = r.CurrentColor == r.ColorB ? r.ColorA : r.ColorB;
            r.NextSwitch = now + kSecond;
        }
        fill = r.CurrentColor;
    }
    if (r.Selected) fill = Lighten(fill);
    c.SetBrush(fill, r.BrushStyle);
    const stru_ya& v = Views[view];
    // A region still being drawn must be the last in the list. It is shown as an open line with a
    // circle round its first point and a line from its last point to the mouse, which is shifted
    // by the view's corner into view coordinates.
    if (v.DrawingRegion && index + 1 == static_cast<int>(s.Regions.size()) && n > 0) {
        c.Polyline(PointBuffer.data(), n);
        c.Ellipse(PointBuffer[0].X - 4, PointBuffer[0].Y - 4, PointBuffer[0].X + 4, PointBuffer[0].Y + 4);
        c.Line(PointBuffer[n - 1].X, PointBuffer[n - 1].Y, MousePos.X - v.Rect.Left, MousePos.Y - v.Rect.Top);
    } else {
        c.Polygon(PointBuffer.data(), n);
    }
}

void TDrawMap::PaintHighlight(MapCanvas& c) {
    const int n = static_cast<int>(HighlightPolygon.size());
    if (n == 0) return;
    if (SelectedEdge >= 0 && SelectedEdge < n) {
        // Edge k joins vertex k - 1 to vertex k, and edge 0 closes the outline. With four
        // vertices, edge 0 runs from vertex 3 to vertex 0.
        const MapPoint a = HighlightPolygon[static_cast<size_t>(SelectedEdge == 0 ? n - 1 : SelectedEdge - 1)];
        const MapPoint b = HighlightPolygon[static_cast<size_t>(SelectedEdge)];
        c.SetPen(kColourBlack, 2);
        c.Line(a.X, a.Y, b.X, b.Y);
    }
    c.SetPen(kColourBlack, 1);
    c.SetBrush(kColourWhite, kBrushSolid);
    // Drawn after the thick edge so that the handles cover its ends.
    for (const MapPoint& p : HighlightPolygon) c.Rectangle(p.X - 4, p.Y - 4, p.X + 4, p.Y + 4);
}

// Paints translucent regions first, through a blend, then solid regions straight on top, then the
// pulses. Solid regions therefore lie above translucent ones whatever their order in the list.
void TDrawMap::PaintOverlays(int view) {
    TMAPFR* sp = SlotOf(view);
    if (!sp || !CanDraw()) return;
    TMAPFR& s = *sp;
    stru_ya& v = Views[view];
    if (v.MapLayer.Empty()) return;
    if (s.ShowRegions) {
        const bool anyTranslucent = std::any_of(s.Regions.begin(), s.Regions.end(), [](const TRegionMap& r) { return r.Translucent; });
        const bool anySolid = std::any_of(s.Regions.begin(), s.Regions.end(), [](const TRegionMap& r) { return !r.Translucent; });
        // Cleared for each view, since PaintRegion never resets it and a selection from an earlier
        // pass would otherwise still count.
        RegionHighlighted = false;
        MapPoint deleteLabel;
        if (anyTranslucent) {
            FrameBuffer layer1 = v.MapLayer, layer2;
            layer2.Reset(v.MapLayer.Width, v.MapLayer.Height, kWhitePixel);
            {
                std::unique_ptr<MapCanvas> c = CanvasOn(layer2);
                for (size_t i = 0; i < s.Regions.size(); ++i)
                    if (s.Regions[i].Translucent) PaintRegion(s, static_cast<int>(i), view, *c, deleteLabel);
            }
            BlendWhiteTransparent(layer1, layer2);
            // Painted after the blend, so the handles stay opaque. The temporary canvas is gone by
            // the end of this statement, before layer1 is moved.
            if (RegionHighlighted) PaintHighlight(*CanvasOn(layer1));
            v.MapLayer = std::move(layer1);
        }
        if (anySolid) {
            std::unique_ptr<MapCanvas> c = CanvasOn(v.MapLayer);
            for (size_t i = 0; i < s.Regions.size(); ++i) {
                if (s.Regions[i].Translucent) continue;
                PaintRegion(s, static_cast<int>(i), view, *c, deleteLabel);
                if (DeletePending) {
                    static const std::string kDelete = platform::W("Удалить");
                    c->SetPen(kColourBlack, 1);
                    c->SetBrush(kColourWhite, kBrushSolid);
                    c->Rectangle(deleteLabel.X, deleteLabel.Y, deleteLabel.X + c->TextWidth(kDelete) + 2,
                                 deleteLabel.Y + c->TextHeight(kDelete) + 2);
                    c->SetFontColour(kColourBlack);
                    c->TextOut(deleteLabel.X + 1, deleteLabel.Y + 1, kDelete);
                }
                // Repeated after every solid region once a selected one has been met, so that
                // regions later in the list do not cover the handles.
                if (RegionHighlighted) PaintHighlight(*c);
            }
        }
        v.Dirty = 1;
        NeedsRender = true;
    }
    PaintPulses(s, v);
}

// Draws the fading shapes on a white layer, blends that over the WorkLayer copy and makes the
// result the new MapLayer. Pulse points are used directly as layer pixels, without ViewPixelOf.
void TDrawMap::PaintPulses(TMAPFR& s, stru_ya& v) {
    const double now = Clock();
    if (!std::any_of(s.Pulses.begin(), s.Pulses.end(), [now](const VisualPri_p& p) { return p.Active && now > p.NextStep; }))
        return;
    FrameBuffer layer1 = v.WorkLayer, layer2;
    layer2.Reset(v.MapLayer.Width, v.MapLayer.Height, kWhitePixel);
    {
        std::unique_ptr<MapCanvas> c = CanvasOn(layer2);
        for (VisualPri_p& p : s.Pulses) {
            // Every active pulse is redrawn once any one is due, since the frame starts again from
            // WorkLayer. Only those that are due move on a step.
            if (!p.Active) continue;
            // Taken before the step down, so a pulse starting at kPulseSteps shows its full colour
            // first.
            const Colour faded = Fade(p.Color, p.Intensity);
            const bool due = now > p.NextStep;
            if (p.Intensity > 0) {
                if (due) --p.Intensity;
                c->SetPen(faded, 2);
                if (p.Shape == kPulsePolyline) {
                    c->Polyline(p.Points.data(), static_cast<int>(p.Points.size()));
                } else if (p.Shape == kPulseRectangle && p.Points.size() >= 2) {
                    c->SetBrush(faded, kBrushSolid);
                    c->Rectangle(p.Points[0].X, p.Points[0].Y, p.Points[1].X, p.Points[1].Y);
                }
                c->SetPen(faded, 1);
            }
            // A pulse at intensity 1 that is due is still drawn this time, drops to 0 and is then
            // switched off.
            if (p.Intensity == 0) p.Active = 0;
            if (due) p.NextStep = now + kSecond / 30;
        }
    }
    BlendWhiteTransparent(layer1, layer2);
    v.MapLayer = std::move(layer1);
    v.Dirty = 1;
    NeedsRender = true;
}

void TDrawMap::RefreshView(int view) {
    if (!ValidView(view)) return;
    ComposeView(Views[view].MapSlot, view);
    Views[view].Dirty = 1;
    NeedsRender = true;
}

// Moves the origin so that map point x, y lands in the middle of the view, then recomposes it.
void TDrawMap::RecentreView(int32_t x, int32_t y) {
    if (!ValidView(CurrentView)) return;
    stru_ya& v = Views[CurrentView];
    const int64_t s = ScaleOf(CurrentView);
    // The point's present view pixel. The 64-bit type keeps the difference of two 32-bit values
    // from overflowing, and the scale must not be zero.
    const int64_t c = (int64_t{x} - v.OriginX) / s, d = (int64_t{y} - v.OriginY) / s;
    // With origin 1000, scale 10, width 400 and x = 5000, c is 400 and the shift is (200 - 400) *
    // 10 = -2000. The origin becomes 3000, which puts the point at pixel 200.
    v.OriginX = TruncToInt32(v.OriginX - static_cast<double>(static_cast<int64_t>((v.Width / 2.0 - c) * s)));
    v.OriginY = TruncToInt32(v.OriginY - static_cast<double>(static_cast<int64_t>((v.Height / 2.0 - d) * s)));
    ComposeView(v.MapSlot, CurrentView);
    v.Dirty = 1;
    NeedsRender = true;
    LastClickTime = Clock();
}

// Works in three steps: recompose views whose animation is due, copy the dirty layers to
// BackBuffer, then draw the frames and flip. Views count from 1.
void TDrawMap::RenderViews() {
    if (!CanDraw()) return;
    for (int vi = 1; vi <= kViewCount; ++vi) {
        stru_ya& v = Views[vi];
        if (!v.Used || !ValidSlot(v.MapSlot)) continue;
        // Restored forces every used view with a valid slot to be composed again. While panning
        // nothing is recomposed, and dirty views are just copied again through SourceRect.
        if ((Restored || AnimationDue(Slots[v.MapSlot])) && !Panning) {
            ComposeView(v.MapSlot, vi);
            v.Dirty = 1;
            NeedsRender = true;
        }
    }
    for (int vi = 1; vi <= kViewCount; ++vi) {
        stru_ya& v = Views[vi];
        if (!v.Used || !v.Dirty) continue;
        const MapRect& r = v.Rect;
        // White where the copy below leaves something out (a pan past the layer).
        const MapRect& src = v.SourceRect;
        // With a SourceRect of -30 to 370, a layer 400 wide and r.Left at 0, the copied columns
        // are 31 to 401, so FillOutside whitens columns 1 to 30.
        const MapRect copied{r.Left + 1 + std::max(0, -src.Left), r.Top + 1 + std::max(0, -src.Top),
                             r.Left + 1 + std::min(src.Right, v.MapLayer.Width) - src.Left,
                             r.Top + 1 + std::min(src.Bottom, v.MapLayer.Height) - src.Top};
        FillOutside(BackBuffer, {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, copied, kWhitePixel);
        CopyRect(BackBuffer, r.Left + 1, r.Top + 1, v.MapLayer, v.SourceRect);
        const TMAPFR* s = SlotOf(vi);
        // The key buttons go straight onto BackBuffer over the fresh copy, so they never become
        // part of MapLayer.
        if (s && s->EditLayer && v.KeyPanelShown[0]) {
            const std::vector<TKeyItem>& items = s->KeyPanels[0].Items;
            for (size_t i = 0; i < v.KeyPanelItems[0].size(); ++i) {
                const size_t k = static_cast<size_t>(v.KeyPanelItems[0][i]);
                // The index list is built in ComposeView and may not match the panel's present
                // items. A skipped entry leaves a gap, because the position depends on i.
                if (k >= items.size()) continue;
                const FrameBuffer& b = items[k].Bitmaps[items[k].Pressed ? 2 : 0];
                CopyRect(BackBuffer, r.Left + 5 + kKeyItemWidth * static_cast<int>(i), r.Top + 5, b,
                         {0, 0, b.Width, b.Height});
            }
        }
        v.Dirty = 0;
    }
    if (FramesVisible && !BackBuffer.Empty()) {
        std::unique_ptr<MapCanvas> c = CanvasOn(BackBuffer);
        // The clear brush leaves the map inside the rectangles untouched.
        c->SetBrush(kColourWhite, kBrushClear);
        auto frame = [&](const MapRect& r, int n, Colour colour) {
            c->SetPen(colour, 1);
            c->Rectangle(r.Left + n, r.Top + n, r.Right - n, r.Bottom - n);
        };
        for (int vi = 1; vi <= kViewCount; ++vi) {
            const stru_ya& v = Views[vi];
            if (!v.Used) continue;
            if (!v.Selected) {
                frame(v.Rect, 1, kColourBlack);
                frame(v.Rect, 2, kColourWhite);
            } else if (!Maximized) {
                frame(v.Rect, 2, kColourFuchsia);
                frame(v.Rect, 1, kColourBlack);
            }
        }
        c->SetPen(kColourBlack, 1);
    }
    Restored = false;
    Flip();
}

// Raises NeedsRender when a slot has an animation due, then renders if anything has asked for it.
// Animations do not ask while the map is being panned.
void TDrawMap::RenderTick() {
    if (!CanDraw()) return;
    if (!Panning)
        for (int s = 1; s <= kSlotCount; ++s)
            if (AnimationDue(Slots[s])) NeedsRender = true;
    if (NeedsRender) {
        // Cleared before the call, because ComposeView sets it again during the pass and that
        // request has to survive to the next tick.
        NeedsRender = false;
        RenderViews();
    }
}

// Draws the same two rectangles RenderViews gives a selected view, but on the caller's canvas and
// without looking at Selected, Maximized or FramesVisible.
void TDrawMap::DrawSelectedFrame(MapCanvas& c, const stru_ya& v) {
    c.SetBrush(kColourWhite, kBrushClear);
    c.SetPen(kColourFuchsia, 1);
    c.Rectangle(v.Rect.Left + 2, v.Rect.Top + 2, v.Rect.Right - 2, v.Rect.Bottom - 2);
    c.SetPen(kColourBlack, 1);
    c.Rectangle(v.Rect.Left + 1, v.Rect.Top + 1, v.Rect.Right - 1, v.Rect.Bottom - 1);
}

}  // namespace deskmap
