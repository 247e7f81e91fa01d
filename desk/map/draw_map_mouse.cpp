// TDrawMap: selecting, panning, recentring, maximising and zooming views
// with the mouse, the key panel, region drawing and vertex editing, and the
// geometric hit tests.
#include <algorithm>
#include <cmath>

#include "desk/map/draw_map.h"
#include "desk/map/surface_ops.h"

namespace deskmap {

using platform::ui::MouseButton;
using platform::ui::ShiftState;

namespace {

constexpr double kDoubleClickDays = 1.0 / 86400.0 / 4;  // a quarter of a second
constexpr int kVertexReach = 4;                         // pixels or map units

// Tests a square of 9 x 9 units, not a circle: an offset of (4, 4) is near, (5, 0) is not. The
// differences are taken in 64 bits so that distant points don't overflow.
bool Near(MapPoint a, MapPoint b) {
    return std::llabs(int64_t{a.X} - b.X) <= kVertexReach && std::llabs(int64_t{a.Y} - b.Y) <= kVertexReach;
}

MapPoint Midpoint(MapPoint a, MapPoint b) {
    return {TruncToInt32(a.X + (static_cast<double>(b.X) - a.X) / 2), TruncToInt32(a.Y + (static_cast<double>(b.Y) - a.Y) / 2)};
}

}  // namespace

void TDrawMap::Select(int x, int y) {
    const int v = ViewAt(x, y);
    if (v == 0) return;
    for (int i = 1; i <= kViewCount; ++i) Views[i].Selected = 0;
    Views[v].Selected = 1;
    CurrentView = v;
}

void TDrawMap::ApplyCalibrationClick(MapPoint m) {
    if (!CalibrationEditing || !ValidView(CurrentView) || Views[CurrentView].MapSlot != CalibrationSlot ||
        !ValidSlot(CalibrationSlot) || CalibrationRow <= 0)
        return;
    if (CalibrationRowDown && CalibrationRowDown(CalibrationRow)) {
        TMAPFR& s = Slots[CalibrationSlot];
        int row = CalibrationRow;
        // A row past the end adds one point instead of leaving a gap: with 2 points and row 5 the
        // click becomes point 3, and 3 is the row reported through OnCalibrationPointSet. The
        // resize first brings the vector to CalibrationCount entries, so the new point lands at
        // that index.
        if (s.CalibrationCount < CalibrationRow) {
            s.CalibrationPoints.resize(static_cast<size_t>(std::max(s.CalibrationCount, 0)));
            s.CalibrationPoints.push_back({m.X, m.Y, 0, 0, 0});
            s.CalibrationCount = static_cast<int32_t>(s.CalibrationPoints.size());
            row = s.CalibrationCount;
        } else {
            s.CalibrationPoints[static_cast<size_t>(CalibrationRow - 1)].X = m.X;
            s.CalibrationPoints[static_cast<size_t>(CalibrationRow - 1)].Y = m.Y;
        }
        if (OnCalibrationPointSet) OnCalibrationPointSet(row, m.X, m.Y);
    }
    RefreshView(CurrentView);
}

// Runs in stages whose order matters: choose the view, let a shown key panel take the press, test
// the highlight, report a Shift-click, handle a double click, then choose the view again and start
// a pan, an edit, a zoom drag or a region corner for later events to carry on.
void TDrawMap::MouseDown(MouseButton button, ShiftState shift, int x, int y) {
    RightDown = shift.Right;
    LeftDown = shift.Left;
    Select(x, y);
    const int cv = CurrentView;
    stru_ya& v = Views[cv];
    TMAPFR* slot = SlotOf(cv);
    // A press on a shown key panel belongs to the panel.
    if (v.Used && std::any_of(v.KeyPanelShown.begin(), v.KeyPanelShown.end(), [](uint8_t b) { return b != 0; })) {
        if (v.KeyPanelShown[0] && slot) {
            const int64_t i = (int64_t{x} - v.Rect.Left) / kKeyItemWidth;
            // x is checked against Left as well because division cuts toward zero: 30 pixels left
            // of the panel would give -30 / 50 = 0, the first item.
            if (x >= v.Rect.Left && i < static_cast<int64_t>(v.KeyPanelItems[0].size())) {
                const size_t k = static_cast<size_t>(v.KeyPanelItems[0][static_cast<size_t>(i)]);
                if (k < slot->KeyPanels[0].Items.size()) {
                    TKeyItem& item = slot->KeyPanels[0].Items[k];
                    item.Pressed = item.Pressed ? 0 : 1;
                    if (k == 0) slot->DrawMode = item.Pressed;
                    RefreshView(cv);
                }
            }
        }
        if (OnMouseDown) OnMouseDown(button, shift, x, y);
        return;
    }
    // Highlight test.
    if (ValidView(HighlightView) && InsideView(HighlightView, x, y) && SelectedEdge == -1 && SelectedVertex == -1) {
        const stru_ya& h = Views[HighlightView];
        // HighlightPolygon is in view pixels, hence the subtraction of the view's corner. A result
        // of -1, on the boundary, counts as not inside. The flag keeps its last value when the
        // press misses the view or a vertex or edge is selected.
        Views[HighlightView].InHighlight = PointInPolygon({x - h.Rect.Left, y - h.Rect.Top}, HighlightPolygon) == 1;
    }
    // The map point for the calibration and the owner.
    if (shift.Shift && LeftDown && InsideView(cv, x, y)) {
        // Taken before the double-click code below can move the origin or change the layout, so
        // the point matches the picture that was clicked.
        const MapPoint m = MapPointAt(cv, x, y);
        ApplyCalibrationClick(m);
        if (OnGetPoint) OnGetPoint(*this, m);
    }
    // Double click.
    const double now = Clock();
    if (now - LastClickTime < kDoubleClickDays) {
        const int32_t s = ScaleOf(cv);
        if (shift.Ctrl) {
            DragStartMap = MapPointAt(cv, x, y);
            v.OriginX = TruncToInt32(v.OriginX - std::trunc((v.Width / 2.0 - (x - v.Rect.Left)) * s));
            v.OriginY = TruncToInt32(v.OriginY - std::trunc((v.Height / 2.0 - (y - v.Rect.Top)) * s));
            ComposeView(v.MapSlot, cv);
            v.Dirty = 1;
            NeedsRender = true;
            LastClickTime = now;
        } else if (LeftDown && SelectedEdge == -1) {
            // The old centre is noted before SetViewLayout changes Width and Height. The origin is
            // then moved so that the same map point is central again: growing from 200 to 800 wide
            // at scale 2 takes (400 - 100) * 2 = 600 off OriginX, which puts that point at pixel
            // 400.
            const int32_t cx = v.Width / 2, cy = v.Height / 2;
            // The clock counts days, so this sets the last click a day back and a quick third
            // press doesn't count as another double click.
            LastClickTime = now - 1;
            if (Maximized) {
                Maximized = false;
                SetViewLayout(SavedLayout);
            } else {
                Maximized = true;
                // Saved before SetViewLayout overwrites Layout. The maximised layout is the view's
                // two digits repeated for all 64 cells: view 7 gives "0707...".
                SavedLayout = Layout;
                const char two[2] = {static_cast<char>('0' + cv / 10 % 10), static_cast<char>('0' + cv % 10)};
                std::string text;
                for (int i = 0; i < kViewCount; ++i) text.append(two, 2);
                SetViewLayout(text);
            }
            v.OriginX = TruncToInt32(v.OriginX - std::trunc((v.Width / 2.0 - cx) * s));
            v.OriginY = TruncToInt32(v.OriginY - std::trunc((v.Height / 2.0 - cy) * s));
            ComposeView(v.MapSlot, cv);
            v.Dirty = 1;
            NeedsRender = true;
        } else if (LeftDown && SelectedEdge >= 0 && ValidSlot(HighlightSlot) &&
                   HighlightRegion >= 0 && static_cast<size_t>(HighlightRegion) < Slots[HighlightSlot].Regions.size()) {
            std::vector<MapPoint>& pts = Slots[HighlightSlot].Regions[static_cast<size_t>(HighlightRegion)].Points;
            const size_t e = static_cast<size_t>(SelectedEdge);
            // Edge e joins points e - 1 and e, and edge 0 joins the last to the first. So the
            // midpoint of edge 3 goes in at index 3, while that of edge 0 is appended, which keeps
            // the points in order round the outline.
            if (e > 0 && e < pts.size()) {
                pts.insert(pts.begin() + static_cast<std::ptrdiff_t>(e), Midpoint(pts[e - 1], pts[e]));
                RefreshView(HighlightView);
            } else if (e == 0 && !pts.empty()) {
                pts.push_back(Midpoint(pts.back(), pts.front()));
                RefreshView(HighlightView);
            }
        }
    } else {
        LastClickTime = now;
    }
    Select(x, y);
    RenderViews();
    stru_ya& cur = Views[CurrentView];
    slot = SlotOf(CurrentView);
    if (shift.Right) {
        PanStart = {x, y};
        if (cur.InHighlight && ValidView(HighlightView)) {
            const stru_ya& h = Views[HighlightView];
            const int64_t hs = ScaleOf(HighlightView);
            // The outline is kept in map units as it was at the press. MouseMove offsets these
            // points by the whole distance from PanStart, so rounding doesn't build up from move
            // to move.
            DragPolygon.clear();
            for (const MapPoint& p : HighlightPolygon)
                DragPolygon.push_back({TruncToInt32(static_cast<double>(p.X * hs + h.OriginX)), TruncToInt32(static_cast<double>(p.Y * hs + h.OriginY))});
        } else {
            cur.PanBaseRight = cur.SourceRect.Right;
            cur.PanBaseBottom = cur.SourceRect.Bottom;
        }
    }
    if (button == MouseButton::Left && slot) {
        const MapPoint m = MapPointAt(CurrentView, x, y);
        // Selection is skipped while a region is being drawn: a press inside it would select it,
        // and anySelected below would then refuse further corners.
        if (!cur.DrawingRegion && slot->EditLayer) {
            bool found = false;
            if (RegionHighlighted && SelectedEdge == -1 && InsideView(HighlightView, x, y)) {
                const stru_ya& h = Views[HighlightView];
                for (size_t i = 0; i < HighlightPolygon.size(); ++i)
                    if (Near(HighlightPolygon[i], {x - h.Rect.Left, y - h.Rect.Top})) {
                        SelectedVertex = static_cast<int32_t>(i);
                        found = true;
                        break;
                    }
            }
            if (!found) {
                // A press on a vertex or edge can fall just outside the polygon, so the region
                // being edited keeps its selection. Overlapping regions that hold the point are
                // all selected.
                const bool editing = SelectedEdge != -1 || SelectedVertex != -1;
                for (size_t i = 0; i < slot->Regions.size(); ++i) {
                    TRegionMap& r = slot->Regions[i];
                    if (PointInPolygon(m, r.Points) == 1) r.Selected = 1;
                    else if (!(editing && static_cast<int32_t>(i) == HighlightRegion)) r.Selected = 0;
                }
                HighlightView = CurrentView;
                RefreshView(CurrentView);
            }
        }
        if (slot->Kind == kSlotVector) {
            VectorDrag = true;
            DragStartMap = m;
            DragStart = DragCurrent = {x, y};
        }
        const bool anySelected = std::any_of(slot->Regions.begin(), slot->Regions.end(), [](const TRegionMap& r) { return r.Selected; });
        if (!anySelected && !cur.InHighlight && LeftDown && InsideView(CurrentView, x, y) && slot->DrawMode) {
            if (!cur.DrawingRegion) {
                cur.DrawingRegion = 1;
                TRegionMap r;
                r.Translucent = 1;
                r.Points.push_back(m);
                slot->Regions.push_back(std::move(r));
            } else if (!slot->Regions.empty()) {
                TRegionMap& last = slot->Regions.back();
                // A press near the first corner closes the outline without adding a point; with
                // one or two corners there is no area, and the region is dropped. The region being
                // drawn is taken to be the slot's last, so nothing may be appended after it
                // meanwhile.
                if (!last.Points.empty() && Near(m, last.Points.front())) {
                    if (last.Points.size() <= 2) slot->Regions.pop_back();
                    cur.DrawingRegion = 0;
                } else {
                    last.Points.push_back(m);
                }
                RefreshView(CurrentView);
            }
        }
    }
    if (OnMouseDown) OnMouseDown(button, shift, x, y);
}

void TDrawMap::MouseMove(ShiftState shift, int x, int y) {
    MousePos = {x, y};
    DeletePending = false;
    const int cv = CurrentView;
    stru_ya& v = Views[cv];
    TRegionMap* region = nullptr;
    if (ValidSlot(HighlightSlot) && HighlightRegion >= 0 &&
        static_cast<size_t>(HighlightRegion) < Slots[HighlightSlot].Regions.size())
        region = &Slots[HighlightSlot].Regions[static_cast<size_t>(HighlightRegion)];
    if (RegionHighlighted && InsideView(cv, x, y) && ValidView(HighlightView)) {
        const stru_ya& h = Views[HighlightView];
        if (shift.Left && SelectedVertex != -1) {
            if (region && static_cast<size_t>(SelectedVertex) < region->Points.size()) {
                std::vector<MapPoint>& pts = region->Points;
                const size_t n = pts.size(), i = static_cast<size_t>(SelectedVertex);
                pts[i] = MapPointAt(HighlightView, x, y);
                // Neighbours wrap round: in a four-point region vertex 0 lies between 3 and 1. A
                // lone point would be its own neighbour, which the n > 1 test rules out.
                const MapPoint prev = pts[i == 0 ? n - 1 : i - 1], next = pts[i + 1 == n ? 0 : i + 1];
                if (n > 1 && (Near(pts[i], prev) || Near(pts[i], next))) {
                    DeletePending = true;
                    DeleteVertex = SelectedVertex;
                }
                RefreshView(HighlightView);
                RenderTick();
            }
        } else if (!Panning) {
            const MapPoint local{x - h.Rect.Left, y - h.Rect.Top};
            // A vertex hit rules out an edge: near a corner both tests can succeed, and the two
            // selections lead to different actions, dragging a vertex or splitting an edge.
            SelectedVertex = -1;
            if (InsideView(HighlightView, x, y))
                for (size_t i = 0; i < HighlightPolygon.size(); ++i)
                    if (Near(HighlightPolygon[i], local)) {
                        SelectedVertex = static_cast<int32_t>(i);
                        break;
                    }
            SetCursor(SelectedVertex != -1 ? platform::ui::Cursor::SizeAll : platform::ui::Cursor::Default);
            int32_t edge = -1;
            if (SelectedVertex == -1) {
                const size_t n = HighlightPolygon.size();
                for (size_t e = 1; e < n && edge == -1; ++e)
                    if (PointOnSegment(local, HighlightPolygon[e - 1], HighlightPolygon[e])) edge = static_cast<int32_t>(e);
                if (edge == -1 && n >= 2 && PointOnSegment(local, HighlightPolygon[n - 1], HighlightPolygon[0])) edge = 0;
            }
            if (edge != SelectedEdge) {
                SelectedEdge = edge;
                RefreshView(HighlightView);
                RenderTick();
            }
        }
    }
    if (v.DrawingRegion && InsideView(cv, x, y)) {
        RefreshView(cv);
        RenderTick();
    }
    TMAPFR* slot = SlotOf(cv);
    if (v.Used && slot && InsideView(cv, x, y)) {
        bool changed = false;
        const std::vector<int32_t>& list = v.KeyPanelItems[0];
        const bool inStrip = int64_t{x} <= int64_t{v.Rect.Left} + kKeyItemWidth * static_cast<int64_t>(list.size()) &&
                             v.Rect.Top <= y && y <= v.Rect.Top + kKeyStripHeight;
        if (inStrip) {
            if (!v.KeyPanelShown[0] && slot->KeyPanels[0].Enabled) {
                v.KeyPanelShown[0] = 1;
                v.Dirty = 1;
                NeedsRender = true;
                changed = true;
            }
            const int64_t i = (int64_t{x} - v.Rect.Left) / kKeyItemWidth;
            // The strip test includes its right end: with two items, x at Left + 100 gives cell 2,
            // one past the list, so the cell is checked again.
            if (i >= 0 && i < static_cast<int64_t>(list.size())) {
                std::vector<TKeyItem>& items = slot->KeyPanels[0].Items;
                const size_t k = static_cast<size_t>(list[static_cast<size_t>(i)]);
                for (size_t j = 0; j < items.size(); ++j)
                    if (j != k && items[j].Hover) items[j].Hover = 0;
                if (k < items.size()) items[k].Hover = 1;
            }
        } else if (v.KeyPanelShown[0]) {
            v.KeyPanelShown[0] = 0;
            v.Dirty = 1;
            NeedsRender = true;
            changed = true;
        }
        if (changed) RenderTick();
    }
    if (shift.Right && InsideView(cv, x, y)) {
        if (v.InHighlight && RegionHighlighted && region && ValidView(HighlightView)) {
            const int64_t hs = ScaleOf(HighlightView);
            const size_t n = std::min(region->Points.size(), DragPolygon.size());
            for (size_t i = 0; i < n; ++i)
                region->Points[i] = {TruncToInt32(static_cast<double>(DragPolygon[i].X - (int64_t{PanStart.X} - x) * hs)),
                                     TruncToInt32(static_cast<double>(DragPolygon[i].Y - (int64_t{PanStart.Y} - y) * hs))};
            RefreshView(HighlightView);
            RenderTick();
        } else {
            // During a pan just the source rectangle slides, and the origin stays as it is until
            // MouseUp. Moving right from 100 to 130 gives Left -30.
            v.SourceRect = {PanStart.X - x, PanStart.Y - y, v.PanBaseRight + PanStart.X - x, v.PanBaseBottom + PanStart.Y - y};
            v.Dirty = 1;
            Panning = true;
            NeedsRender = true;
            RenderTick();
        }
    }
    const bool band = shift.Left && VectorDrag && CanDraw();
    if (band) {
        // Copying the view's layer back wipes the band of the previous move before the new one is
        // drawn.
        CopyRect(BackBuffer, v.Rect.Left + 1, v.Rect.Top + 1, v.MapLayer, v.SourceRect);
        std::unique_ptr<MapCanvas> c = CanvasOn(BackBuffer);
        c->SetPen(kColourBlack, 1, PenStyle::Dot, PenMode::NotXor);
        c->SetBrush(kColourWhite, kBrushClear);
        c->Rectangle(DragStart.X, DragStart.Y, x, y);
        c->SetPen(kColourBlack, 1);
        DragCurrent = {x, y};
        if (!Maximized) DrawSelectedFrame(*c, v);
    }
    if (OnMouseMove) OnMouseMove(shift, x, y);
    if (band) Flip();
}

void TDrawMap::MouseUp(MouseButton button, ShiftState shift, int x, int y) {
    if (!CanDraw()) return;
    const int cv = CurrentView;
    stru_ya& v = Views[cv];
    const TMAPFR* slot = SlotOf(cv);
    if (Panning) {
        // Turns the pixels dragged into origin units. A vector view uses its scale as it is;
        // otherwise scale 1 gives 1 and scale 11 gives 2, so dragging 30 pixels right at scale 11
        // lowers OriginX by 60.
        const double k = slot && slot->Kind == kSlotVector ? ScaleOf(cv) : 1 + (ScaleOf(cv) - 1) / 10.0;
        v.OriginX = TruncToInt32(std::trunc(k * (int64_t{PanStart.X} - x) + v.OriginX));
        v.OriginY = TruncToInt32(std::trunc(k * (int64_t{PanStart.Y} - y) + v.OriginY));
        const int32_t w = v.HomeRect.Right - v.HomeRect.Left, h = v.HomeRect.Bottom - v.HomeRect.Top;
        // The shift now lives in the origin, so the source rectangle goes back to zero; keeping
        // both would move the picture twice.
        v.SourceRect = {0, 0, w, h};
        v.Width = w;
        v.Height = h;
        FillRect(v.MapLayer, {0, 0, v.MapLayer.Width, v.MapLayer.Height}, kWhitePixel);
        ComposeView(v.MapSlot, cv);
        v.Dirty = 1;
        RenderTick();
        Panning = false;
    }
    if (DeletePending && ValidSlot(HighlightSlot) && HighlightRegion >= 0 &&
        static_cast<size_t>(HighlightRegion) < Slots[HighlightSlot].Regions.size()) {
        std::vector<MapPoint>& pts = Slots[HighlightSlot].Regions[static_cast<size_t>(HighlightRegion)].Points;
        if (DeleteVertex >= 0 && static_cast<size_t>(DeleteVertex) < pts.size()) {
            pts.erase(pts.begin() + DeleteVertex);
            RefreshView(cv);
        }
    }
    if (VectorDrag && std::abs(x - DragStart.X) > 10 && slot && slot->Kind == kSlotVector) {
        if (x <= DragStart.X) {
            if (v.ZoomDepth > 0) {
                const ZoomEntry& z = v.ZoomHistory[static_cast<size_t>(--v.ZoomDepth)];
                v.Scale = z.Scale;
                v.OriginX = z.OriginX;
                v.OriginY = z.OriginY;
            }
        } else if (v.Width > 0) {
            // At scale 1000 and Width 500 a band of 100 pixels gives 1000 * 100 / 500 = 200, and
            // the point pressed becomes the new origin. A full history refuses the zoom, so each
            // zoom made here can be undone by a drag to the left.
            const int32_t scale = TruncToInt32(std::trunc(static_cast<double>(v.Scale) * (x - DragStart.X) / v.Width));
            if (scale >= kMinZoomScale && scale != v.Scale && v.ZoomDepth < kZoomHistorySize) {
                v.ZoomHistory[static_cast<size_t>(v.ZoomDepth++)] = {v.Scale, v.OriginX, v.OriginY};
                v.Scale = scale;
                v.OriginX = DragStartMap.X;
                v.OriginY = DragStartMap.Y;
            }
        }
    }
    if (OnMouseUp) OnMouseUp(button, shift, x, y);
    // Even a drag too short to zoom composes the view again and marks it dirty, so that a render
    // can replace the band left on the back buffer.
    if (VectorDrag) {
        ComposeView(v.MapSlot, cv);
        v.Dirty = 1;
        NeedsRender = true;
        VectorDrag = false;
    }
}

bool TDrawMap::PointOnSegment(MapPoint p, MapPoint a, MapPoint b) {
    auto dist = [](MapPoint u, MapPoint w) {
        const double dx = static_cast<double>(u.X) - w.X, dy = static_cast<double>(u.Y) - w.Y;
        return std::sqrt(dx * dx + dy * dy);
    };
    // The two distances exceed the length by little when p is close to the segment, so the hit
    // area is a thin ellipse, widest in the middle. For a segment 100 long, 4 pixels off the
    // middle gives 0.32, a hit; 6 gives 0.72, a miss.
    const double d = std::fabs(dist(p, a) + dist(p, b) - dist(a, b));
    return std::isfinite(d) && d < 0.5;
}

// Counts the edges crossed on the way left from p; an odd number means inside. The walk stops at
// the first edge found to hold p, which EdgeCross reports through boundary_, so that flag is
// cleared at each start.
int TDrawMap::PointInPolygon(MapPoint p, const MapPoint* points, int n) {
    boundary_ = false;
    if (n <= 0 || !points) return 0;
    int count = 0;
    for (int i = 0; i < n && !boundary_; ++i) count += EdgeCross(points[i], points[i + 1 == n ? 0 : i + 1], p);
    if (boundary_ && count == 0) return -1;
    return count % 2;
}

int TDrawMap::EdgeCross(MapPoint a, MapPoint b, MapPoint p) {
    const double ax = a.X, ay = a.Y, bx = b.X, by = b.Y, px = p.X, py = p.Y;
    // A level edge adds no crossing, and leaving here keeps the divisor by - ay below from being
    // zero.
    if (std::fabs(ay - by) < 1e-9) {
        if (std::fabs(py - ay) < 1e-9 && (px - ax) * (px - bx) < 0) boundary_ = true;
        return 0;
    }
    if ((ay - py) * (by - py) <= 1e-4) {
        // The x where the edge meets p's height: for an edge from (0, 0) to (10, 20) and p (8, 10)
        // it is 10 - 10 / 20 * 10 = 5, which lies left of 8, so the edge counts.
        const double xs = bx - (by - py) / (by - ay) * (bx - ax);
        if (std::fabs(xs - px) < 1e-9) {
            boundary_ = true;
            return 0;
        }
        if (px > xs) {
            // The end with the smaller y doesn't count. Where an outline passes through p's height
            // at a shared corner, one edge has it as its low end and the other as its high end, so
            // the corner counts once, not twice.
            const double lowY = ay < by ? ay : by;
            return std::fabs(py - lowY) < 1e-9 ? 0 : 1;
        }
    }
    return 0;
}

}  // namespace deskmap
