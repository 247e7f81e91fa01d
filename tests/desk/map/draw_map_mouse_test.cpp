// The map view's mouse: selection, maximising, panning, recentring, band
// zoom, region drawing and vertex editing, and the hit tests.
#include <gtest/gtest.h>

#include <cmath>

#include "desk/map/draw_map.h"
#include "map_rig.h"
#include "vector_samples.h"

namespace {

using namespace deskmap;
using mapsamples::LayoutOf;
using mapsamples::MapRig;
using mapsamples::Repeat;
using platform::ui::MouseButton;
using platform::ui::ShiftState;

const ShiftState kLeft{false, false, true, false};
const ShiftState kRight{false, false, false, true};
const ShiftState kCtrlLeft{false, true, true, false};
const ShiftState kShiftLeft{true, false, true, false};
const ShiftState kNone{};

// The clock does not move here, so two calls in a row arrive as a double press; a test that wants
// single presses calls Later between them. The release carries kNone because the button is up by
// then.
void Click(MapRig& rig, int x, int y, ShiftState s = kLeft) {
    rig->MouseDown(s.Right ? MouseButton::Right : MouseButton::Left, s, x, y);
    rig->MouseUp(s.Right ? MouseButton::Right : MouseButton::Left, kNone, x, y);
}

// Leaves slot 1 holding this one triangle and binds the view to it. The scale is set before
// ComposeView so that the layer is drawn with it.
void Vector(MapRig& rig, int view, int scale) {
    rig->Slots[1].Kind = kSlotVector;
    rig->Slots[1].VectorBlobs = {mapsamples::EncodeVsn({{1, {{0, 0}, {100, 0}, {100, 100}}, "a", "b"}})};
    rig.View(view).MapSlot = 1;
    rig.View(view).Scale = scale;
    rig->ComposeView(1, view);
}

// Cells are filled column by column, which gives view 1 top left, 2 bottom left, 3 top right and 4
// bottom right. Column 5, row 2 yields 3 + 0 = 3.
const std::string kQuads = LayoutOf([](int c, int r) { return (c <= 4 ? 1 : 3) + (r <= 4 ? 0 : 1); });

// The views meet at x = 400 and y = 300. Right and bottom edges are exclusive: (399, 299) is still
// view 1, while (400, 300) is already view 4.
TEST(MapMouse, PressSelectsTheViewUnderIt) {
    MapRig rig(800, 600, kQuads);
    const struct {
        int x, y, view;
    } cases[] = {{10, 10, 1}, {10, 590, 2}, {790, 10, 3}, {790, 590, 4}, {399, 299, 1}, {400, 300, 4}};
    for (const auto& c : cases) {
        rig.Later(1);
        Click(rig, c.x, c.y);
        EXPECT_EQ(rig->CurrentView, c.view) << c.x << "," << c.y;
        for (int v = 1; v <= 4; ++v) EXPECT_EQ(rig.View(v).Selected, v == c.view ? 1 : 0);
    }
    // Outside every view: the selection stays.
    rig->SetViewLayout(Repeat("01", 8) + Repeat("00", 56));
    rig.Later(1);
    Click(rig, 10, 10);
    rig.Later(1);
    // The left column now belongs to no view, so the same pixel must leave view 1 selected
    // although the layout no longer contains it.
    rig->SetViewLayout(Repeat("00", 8) + Repeat("02", 56));
    Click(rig, 10, 10);
    EXPECT_EQ(rig->CurrentView, 1);
    EXPECT_EQ(rig.View(1).Selected, 1);
    rig.Later(1);
    Click(rig, -5, 10);
    EXPECT_EQ(rig->CurrentView, 1);
}

TEST(MapMouse, DoublePressMaximisesAndRestoresKeepingTheCentre) {
    MapRig rig(800, 600, kQuads);
    Vector(rig, 3, 10);
    rig.View(3).OriginX = 5000;
    rig.View(3).OriginY = -300;
    // View 3 starts at x = 400, so its middle is pixel (600, 150). At scale 10 that is map point
    // (200 * 10 + 5000, 150 * 10 - 300) = (7000, 1200), which must stay in the middle when the
    // view changes size.
    const MapPoint centre = rig->MapPointAt(3, 400 + 200, 150);
    Click(rig, 600, 100);
    Click(rig, 600, 100);  // within a quarter of a second
    EXPECT_TRUE(rig->Maximized);
    EXPECT_EQ(rig->Layout, Repeat("03", 64));
    EXPECT_EQ(rig.View(3).Rect, (MapRect{0, 0, 800, 600}));
    EXPECT_EQ(rig->MapPointAt(3, 400, 300), centre);
    // A third press right after does not count as a double press.
    Click(rig, 600, 100);
    EXPECT_TRUE(rig->Maximized);
    rig.Later(1);
    Click(rig, 600, 100);
    Click(rig, 600, 100);
    EXPECT_FALSE(rig->Maximized);
    EXPECT_EQ(rig->Layout, kQuads);
    EXPECT_EQ(rig->MapPointAt(3, 600, 150), centre);
    // Presses a quarter of a second apart are two single presses.
    rig.Later(1);
    Click(rig, 600, 100);
    rig.Later(0.26);
    Click(rig, 600, 100);
    EXPECT_FALSE(rig->Maximized);
}

// With Ctrl held, a double press moves the map instead of maximising the view. Pixel (100, 50) at
// scale 3 is map point (300, 150); bringing it to the middle, pixel (300, 200), puts the origin at
// (-600, -450).
TEST(MapMouse, CtrlDoubleClickCentresTheClickedPoint) {
    MapRig rig(600, 400);
    Vector(rig, 1, 3);
    const MapPoint clicked = rig->MapPointAt(1, 100, 50);
    Click(rig, 100, 50, kCtrlLeft);
    Click(rig, 100, 50, kCtrlLeft);
    EXPECT_EQ(rig->MapPointAt(1, 300, 200), clicked);
    EXPECT_FALSE(rig->Maximized);
}

// While the button is down only SourceRect moves, so the layer already drawn is shown shifted. The
// release turns the 30 and 20 pixels into map units, adds them to the origin and puts SourceRect
// back. A raster at scale 11 steps two picture pixels per view pixel, giving (60, 40); a vector at
// scale 7 gives (30 * 7, 20 * 7) = (210, 140).
TEST(MapMouse, RightDragPansThenMovesTheOrigin) {
    const struct {
        bool vector;
        int scale;
        MapPoint origin;
    } cases[] = {{false, 1, {30, 20}}, {false, 11, {60, 40}}, {true, 7, {210, 140}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        MapRig rig(300, 200);
        if (c.vector) {
            Vector(rig, 1, c.scale);
        } else {
            rig->Slots[1].Kind = kSlotRaster;
            rig->Slots[1].Image.Reset(500, 500, PixelRgb(1, 2, 3));
            rig.View(1).Scale = c.scale;
            rig->ComposeView(1, 1);
        }
        rig->MouseDown(MouseButton::Right, kRight, 150, 100);
        rig->MouseMove(kRight, 135, 90);
        rig->MouseMove(kRight, 120, 80);
        EXPECT_TRUE(rig->Panning);
        EXPECT_EQ(rig.View(1).SourceRect, (MapRect{30, 20, 330, 220}));
        EXPECT_EQ(rig.View(1).OriginX, 0);  // not composed while panning
        rig->MouseUp(MouseButton::Right, kNone, 120, 80);
        EXPECT_FALSE(rig->Panning);
        EXPECT_EQ((MapPoint{rig.View(1).OriginX, rig.View(1).OriginY}), c.origin);
        EXPECT_EQ(rig.View(1).SourceRect, (MapRect{0, 0, 300, 200}));
    }
}

// A rightward band multiplies the scale by its width over the view's width, 1000 * 300 / 600 =
// 500, and its top-left corner becomes the origin. Its height plays no part. The old scale and
// origin go into the view's history, and a leftward band takes them back.
TEST(MapMouse, BandZoomInAndBackOut) {
    MapRig rig(600, 400);
    Vector(rig, 1, 1000);
    rig.View(1).OriginX = -20000;
    rig.View(1).OriginY = 7000;
    rig->MouseDown(MouseButton::Left, kLeft, 100, 50);
    EXPECT_TRUE(rig->VectorDrag);
    rig->MouseMove(kLeft, 250, 120);
    rig->MouseMove(kLeft, 400, 150);
    EXPECT_EQ(rig->DragCurrent, (MapPoint{400, 150}));
    rig->MouseUp(MouseButton::Left, kNone, 400, 150);
    EXPECT_FALSE(rig->VectorDrag);
    EXPECT_EQ(rig.View(1).Scale, 500);
    EXPECT_EQ((MapPoint{rig.View(1).OriginX, rig.View(1).OriginY}), (MapPoint{100 * 1000 - 20000, 50 * 1000 + 7000}));
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kLeft, 400, 50);
    rig->MouseUp(MouseButton::Left, kNone, 300, 50);  // leftwards: back
    EXPECT_EQ(rig.View(1).Scale, 1000);
    EXPECT_EQ((MapPoint{rig.View(1).OriginX, rig.View(1).OriginY}), (MapPoint{-20000, 7000}));
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kLeft, 400, 50);
    rig->MouseUp(MouseButton::Left, kNone, 300, 50);  // nothing more to go back to
    EXPECT_EQ(rig.View(1).Scale, 1000);
}

// A refused zoom leaves both the scale and the history alone. From scale 60 a band of 300 pixels
// would give 60 * 300 / 600 = 30, under the floor of 50. The raster band would give 500, so there
// the slot's kind is what stops it.
TEST(MapMouse, BandsThatDoNotZoom) {
    const struct {
        const char* name;
        int scale;
        int from, to;
        bool raster;
    } cases[] = {
        {"scale 1 would go below 50", 1, 100, 500, false},
        {"narrower than 11 pixels", 1000, 100, 110, false},
        {"below 50 from 60", 60, 0, 300, false},
        {"raster map", 1000, 100, 400, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(600, 400);
        Vector(rig, 1, c.scale);
        if (c.raster) {
            rig->Slots[1].Kind = kSlotRaster;
            rig->Slots[1].Image.Reset(10, 10, kWhitePixel);
        }
        rig->MouseDown(MouseButton::Left, kLeft, c.from, 50);
        rig->MouseUp(MouseButton::Left, kNone, c.to, 50);
        EXPECT_EQ(rig.View(1).Scale, c.scale);
        EXPECT_EQ(rig.View(1).ZoomDepth, 0);
    }
}

// Half the view's width would give scale 500000, far above the floor of 50, so the refusal comes
// from the history having no room for the old scale and origin.
TEST(MapMouse, FullZoomHistoryRefusesTheZoom) {
    MapRig rig(600, 400);
    Vector(rig, 1, 1000000);
    rig.View(1).ZoomDepth = kZoomHistorySize;
    rig->MouseDown(MouseButton::Left, kLeft, 0, 50);
    rig->MouseUp(MouseButton::Left, kNone, 300, 50);
    EXPECT_EQ(rig.View(1).Scale, 1000000);
    EXPECT_EQ(rig.View(1).ZoomDepth, kZoomHistorySize);
}

// View 4 starts at (300, 200), so the click at (310, 210) is map point (10 * 5 + 100, 10 * 5) =
// (150, 50). OnGetPoint reports a Shift click whether or not the row's button is down; the
// calibration point is set only when it is.
TEST(MapMouse, ShiftClickReportsTheMapPointAndSetsACalibrationPoint) {
    MapRig rig(600, 400, kQuads);
    Vector(rig, 4, 5);
    rig.View(4).OriginX = 100;
    std::vector<MapPoint> got;
    rig->OnGetPoint = [&](TDrawMap&, MapPoint p) { got.push_back(p); };
    rig->CalibrationEditing = true;
    rig->CalibrationSlot = 1;
    // Row 3 is chosen, but the slot has no points yet, so the callback reports row 1. Rows count
    // from 1, CalibrationPoints from 0.
    rig->CalibrationRow = 3;
    bool down = true;
    rig->CalibrationRowDown = [&](int row) { return row == 3 && down; };
    std::vector<std::tuple<int, int, int>> shown;
    rig->OnCalibrationPointSet = [&](int row, int32_t x, int32_t y) { shown.emplace_back(row, x, y); };
    rig->MouseDown(MouseButton::Left, kShiftLeft, 310, 210);
    const MapPoint p{(310 - 300) * 5 + 100, (210 - 200) * 5};
    EXPECT_EQ(got, std::vector<MapPoint>{p});
    // No points yet: the click lands on the next new point, 1.
    ASSERT_EQ(rig->Slots[1].CalibrationCount, 1);
    EXPECT_EQ(rig->Slots[1].CalibrationPoints[0].X, p.X);
    EXPECT_EQ(shown, (std::vector<std::tuple<int, int, int>>{{1, p.X, p.Y}}));
    // Button up: nothing set.
    down = false;
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kShiftLeft, 320, 220);
    EXPECT_EQ(rig->Slots[1].CalibrationCount, 1);
    // Without Shift there is no map point.
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kLeft, 320, 220);
    EXPECT_EQ(got.size(), 2u);
}

// The answer is 1 inside, 0 outside and -1 on an edge. The triangle's points at y = 10 are level
// with its tip (20, 10), where two edges meet; miscounting crossings there would swap inside and
// outside. Point (19, 2) is outside, though within the bounding box.
TEST(MapHitTests, PointInPolygon) {
    MapRig rig(10, 10);
    const std::vector<MapPoint> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const std::vector<MapPoint> triangle{{0, 0}, {20, 10}, {0, 20}};
    const struct {
        const std::vector<MapPoint>* poly;
        MapPoint p;
        int want;
    } cases[] = {
        {&square, {5, 5}, 1},   {&square, {15, 5}, 0},  {&square, {5, 0}, -1}, {&square, {-1, 5}, 0},
        {&square, {5, 10}, -1}, {&square, {5, 11}, 0},  {&triangle, {5, 10}, 1}, {&triangle, {19, 10}, 1},
        {&triangle, {19, 2}, 0}, {&triangle, {25, 10}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rig->PointInPolygon(c.p, *c.poly), c.want) << c.p.X << "," << c.p.Y;
    const std::vector<MapPoint> none;
    EXPECT_EQ(rig->PointInPolygon({0, 0}, none), 0);
    // A null array answers 0 even with a count of 3, so the pointer has to be tested before a
    // point is read.
    EXPECT_EQ(rig->PointInPolygon({0, 0}, nullptr, 3), 0);
}

// A point one unit off the line still counts and two units off does not, but there is no such
// reach past the ends: (11, 0) misses a segment that stops at 10. In the last case the x values
// differ by 4294967295, more than 32-bit signed arithmetic can hold.
TEST(MapHitTests, PointOnSegment) {
    const struct {
        MapPoint p, a, b;
        bool on;
    } cases[] = {
        {{5, 0}, {0, 0}, {10, 0}, true},   {{5, 1}, {0, 0}, {10, 0}, true},   {{5, 2}, {0, 0}, {10, 0}, false},
        {{11, 0}, {0, 0}, {10, 0}, false}, {{0, 0}, {0, 0}, {10, 0}, true},   {{5, 5}, {0, 0}, {10, 10}, true},
        {{3, 3}, {3, 3}, {3, 3}, true},    {{INT32_MAX, 0}, {INT32_MIN, 0}, {0, 0}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(TDrawMap::PointOnSegment(c.p, c.a, c.b), c.on) << c.p.X << "," << c.p.Y;
}

// A region editing rig: a vector map at scale 1, regions shown and editable.
struct RegionRig : MapRig {
    // At scale 1 a view pixel equals a map unit, so clicks can be compared with stored points.
    // DrawMode 1 makes presses add points; a test that selects regions sets it to 0.
    RegionRig() : MapRig(400, 300) {
        Vector(*this, 1, 1);
        TMAPFR& s = map->Slots[1];
        s.ShowRegions = 1;
        s.EditLayer = 1;
        s.DrawMode = 1;
    }
    TMAPFR& Slot() { return map->Slots[1]; }
    void Press(int x, int y) {
        Later(1);
        map->MouseDown(MouseButton::Left, kLeft, x, y);
        map->MouseUp(MouseButton::Left, kNone, x, y);
    }
};

// Closeness is judged on each axis: (14, 6) is 4 away in x and in y and closes the outline, while
// (15, 10) is 5 away in x and becomes a fourth point. The closing press stores no point of its
// own, and an outline with fewer than three points is removed.
TEST(MapRegions, DrawingClosesNearTheFirstPoint) {
    const struct {
        const char* name;
        std::vector<MapPoint> clicks;  // view pixels (map units at scale 1)
        size_t regions, points;
        bool drawing;
    } cases[] = {
        {"closed within 4", {{10, 10}, {100, 10}, {100, 100}, {14, 6}}, 1, 3, false},
        {"two points dropped", {{10, 10}, {100, 10}, {12, 12}}, 0, 0, false},
        {"one point dropped", {{10, 10}, {10, 10}}, 0, 0, false},
        {"5 away goes on", {{10, 10}, {100, 10}, {100, 100}, {15, 10}}, 1, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegionRig rig;
        for (const MapPoint& p : c.clicks) rig.Press(p.X, p.Y);
        ASSERT_EQ(rig.Slot().Regions.size(), c.regions);
        if (c.regions) {
            EXPECT_EQ(rig.Slot().Regions[0].Points.size(), c.points);
            EXPECT_EQ(rig.Slot().Regions[0].Translucent, 1);
        }
        EXPECT_EQ(rig.View(1).DrawingRegion, c.drawing ? 1 : 0);
    }
}

// The steps build on each other: a press selects the region, a move without buttons picks a vertex
// or an edge, and the next press or drag acts on that pick.
TEST(MapRegions, SelectDragVertexInsertAndDelete) {
    RegionRig rig;
    rig.Slot().DrawMode = 0;
    TRegionMap r;
    r.Translucent = 1;
    r.ColorA = ColourRgb(0, 200, 0);
    r.Points = {{100, 100}, {200, 100}, {200, 200}, {100, 200}};
    rig.Slot().Regions.push_back(r);
    rig->ComposeView(1, 1);
    // A press inside selects the region and highlights it.
    rig.Press(150, 150);
    ASSERT_EQ(rig.Slot().Regions[0].Selected, 1);
    EXPECT_TRUE(rig->RegionHighlighted);
    EXPECT_EQ(rig->HighlightPolygon.size(), 4u);
    // Lightened fill (50, 250, 50) mixed half with the white map; handles at the vertices.
    EXPECT_EQ(rig.View(1).MapLayer.At(150, 150), PixelRgb(152, 252, 152));
    EXPECT_EQ(rig.View(1).MapLayer.At(96, 100), PixelOf(kColourBlack));
    EXPECT_EQ(rig.View(1).MapLayer.At(100, 100), kWhitePixel);
    // Hovering a vertex picks it, an edge picks the edge.
    rig->MouseMove(kNone, 202, 99);
    EXPECT_EQ(rig->SelectedVertex, 1);
    EXPECT_EQ(rig->SelectedEdge, -1);
    EXPECT_EQ(rig.display.GetCursor(), platform::ui::Cursor::SizeAll);
    rig->MouseMove(kNone, 150, 100);
    EXPECT_EQ(rig->SelectedVertex, -1);
    // An edge has the number of the vertex it ends at, so the one from vertex 0 to vertex 1 is
    // edge 1.
    EXPECT_EQ(rig->SelectedEdge, 1);
    rig->MouseMove(kNone, 100, 150);
    EXPECT_EQ(rig->SelectedEdge, 0);  // the closing edge
    // A double press on an edge inserts its midpoint.
    rig->MouseMove(kNone, 150, 100);
    rig.Later(1);
    // Both presses fall at the same clock time. The midpoint goes in at the edge's number, 1, so
    // the former vertex 1 becomes vertex 2.
    rig->MouseDown(MouseButton::Left, kLeft, 150, 100);
    rig->MouseDown(MouseButton::Left, kLeft, 150, 100);
    rig->MouseUp(MouseButton::Left, kNone, 150, 100);
    EXPECT_EQ(rig.Slot().Regions[0].Points,
              (std::vector<MapPoint>{{100, 100}, {150, 100}, {200, 100}, {200, 200}, {100, 200}}));
    // Dragging vertex 2 onto its neighbour removes it on release.
    rig->ComposeView(1, 1);
    rig->MouseMove(kNone, 200, 100);
    ASSERT_EQ(rig->SelectedVertex, 2);
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kLeft, 200, 100);
    rig->MouseMove(kLeft, 190, 150);
    EXPECT_EQ(rig.Slot().Regions[0].Points[2], (MapPoint{190, 150}));
    EXPECT_FALSE(rig->DeletePending);
    // The dragged vertex is now 2 units from vertex 3 at (200, 200), which marks it for deletion.
    // It goes at the release, and vertex 3 keeps its place.
    rig->MouseMove(kLeft, 198, 198);
    EXPECT_TRUE(rig->DeletePending);
    rig->MouseUp(MouseButton::Left, kNone, 198, 198);
    EXPECT_EQ(rig.Slot().Regions[0].Points, (std::vector<MapPoint>{{100, 100}, {150, 100}, {200, 200}, {100, 200}}));
}

// The cases leave indices that fit nothing: region 5 or -2 where there is one, vertex 7 or 40 and
// edge 9 where there are three points. Each handler must check its index before use, or it would
// reach outside the arrays.
TEST(MapRegions, StaleSelectionsDoNothing) {
    RegionRig rig;
    rig.Slot().Regions.push_back({});
    rig.Slot().Regions[0].Points = {{10, 10}, {50, 10}, {50, 50}};
    const struct {
        int32_t region, vertex, edge, deleteVertex;
    } cases[] = {{5, 0, -1, 0}, {0, 7, -1, 40}, {0, -1, 9, 40}, {0, -1, -1, 40}, {-2, 1, 1, 1}};
    for (const auto& c : cases) {
        rig->RegionHighlighted = true;
        rig->HighlightView = 1;
        rig->HighlightSlot = 1;
        rig->HighlightRegion = c.region;
        rig->SelectedVertex = c.vertex;
        rig->SelectedEdge = c.edge;
        rig->DeleteVertex = c.deleteVertex;
        rig->DeletePending = true;
        rig->HighlightPolygon = {{10, 10}, {50, 10}};
        rig.Later(1);
        rig->MouseDown(MouseButton::Left, kLeft, 30, 30);
        rig->MouseMove(kLeft, 31, 31);
        rig->MouseDown(MouseButton::Left, kLeft, 31, 31);
        // Set again because the steps before may have cleared it, and the release has to meet a
        // pending deletion with a stale index.
        rig->DeletePending = true;
        rig->MouseUp(MouseButton::Left, kNone, 31, 31);
        rig->ComposeView(1, 1);
    }
    EXPECT_EQ(rig.Slot().Regions[0].Points.size(), 3u);
}

// An edited slot whose top panel holds one visible "+" item.
void OnePanelItem(TMAPFR& s) {
    s.EditLayer = 1;
    s.KeyPanels[0].Enabled = 1;
    s.KeyPanels[0].Items.resize(1);
    s.KeyPanels[0].Items[0].Visible = 1;
    // The tests below expect picture 0 while the item is hovered and picture 2 once it is pressed.
    s.KeyPanels[0].Items[0].Bitmaps = KeyPlusBitmaps();
}

// As the map window does it: the slot with its panel comes after the
// layout and is composed into a view that had none; the panel lists its
// item all the same, and the hover shows it.
TEST(MapKeyPanel, ASlotComposedAfterTheLayoutListsItsPanel) {
    MapRig rig(800, 600);
    TMAPFR& s = rig->Slots[1];
    OnePanelItem(s);
    s.Kind = kSlotVector;
    s.VectorBlobs = {mapsamples::EncodeVsn({{1, {{0, 0}, {100, 0}, {100, 100}}, "a", "b"}})};
    ASSERT_EQ(rig.View(1).MapSlot, 0);
    // The layout ran while the slot was still empty, so composing has to bind the view to slot 1
    // and list the panel's items itself. The list holds item indices, here 0.
    rig->ComposeView(1, 1);
    ASSERT_EQ(rig.View(1).KeyPanelItems[0], std::vector<int32_t>{0});
    rig->MouseMove(kNone, 20, 20);
    EXPECT_EQ(rig.View(1).KeyPanelShown[0], 1);
    // The item's picture starts at control pixel (5, 5), so its pixel (23, 18) lies at (28, 23).
    // The move alone has repainted the back buffer; no tick comes between.
    EXPECT_EQ(rig->BackBuffer.At(5 + 23, 5 + 18), s.KeyPanels[0].Items[0].Bitmaps[0].At(23, 18));
}

TEST(MapKeyPanel, HoverShowsThePanelAndAPressTogglesDrawing) {
    MapRig rig(800, 600);
    Vector(rig, 1, 1);
    TMAPFR& s = rig->Slots[1];
    OnePanelItem(s);
    // The item was added after Vector had composed the view, so the layout runs again to list it.
    rig->LayoutViews();
    ASSERT_EQ(rig.View(1).KeyPanelItems[0].size(), 1u);
    rig->MouseMove(kNone, 20, 20);
    EXPECT_EQ(rig.View(1).KeyPanelShown[0], 1);
    EXPECT_EQ(s.KeyPanels[0].Items[0].Hover, 1);
    EXPECT_EQ(rig->BackBuffer.At(5 + 23, 5 + 18), s.KeyPanels[0].Items[0].Bitmaps[0].At(23, 18));
    rig->MouseDown(MouseButton::Left, kLeft, 20, 20);
    EXPECT_EQ(s.KeyPanels[0].Items[0].Pressed, 1);
    EXPECT_EQ(s.DrawMode, 1);
    EXPECT_TRUE(s.Regions.empty());  // the press went to the panel
    rig->RenderTick();
    EXPECT_EQ(rig->BackBuffer.At(5 + 23, 5 + 18), s.KeyPanels[0].Items[0].Bitmaps[2].At(23, 18));
    rig->MouseMove(kNone, 300, 300);
    EXPECT_EQ(rig.View(1).KeyPanelShown[0], 0);
    rig.Later(1);
    rig->MouseDown(MouseButton::Left, kLeft, 300, 300);
    EXPECT_EQ(s.Regions.size(), 1u);  // drawing mode: a region begins
}

}  // namespace
