// TDrawMap: the map component of the desk.  Its client area is an 8 x 8
// grid of cells; a layout text assigns a view (1..64) to each cell and each
// view covers the bounding rectangle of its cells.  A view shows one of 64
// map slots (a raster picture or a vector drawing) at its own origin and
// scale, composed with the slot's overlays into the view's MapLayer and
// copied onto the control's back buffer, which is shown on the display
// model after each flip.
//
// Surfaces are our own 32-bit frame buffers: fills, copies, stretches and
// the white-transparent blend are plain loops (surface_ops.h); pens,
// brushes, polygons, ellipses, the not-xor band and text go through the
// canvas the component is given (map_canvas.h).
//
// The display model's mouse and resize events reach the component's
// MouseDown, MouseMove, MouseUp and Resize; its owner may also hook
// OnMouseDown/OnMouseMove/OnMouseUp, which run after the component's own
// handling (the "inherited" control events).
//
// Threads: main thread only: the 50 ms render timer, the mouse handlers and
// the callers all run there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desk/map/map_canvas.h"
#include "desk/map/map_slot.h"
#include "platform/ui_display.h"

namespace platform {
class EventLoop;
class Timer;
class IniFile;
}  // namespace platform

namespace deskmap {

constexpr int kViewCount = 64;
constexpr int kSlotCount = 64;
constexpr int kGridSize = 8;
constexpr int kPointBufferSize = 65536;
constexpr int kZoomHistorySize = 255;
constexpr int kRenderIntervalMs = 50;
constexpr int kKeyItemWidth = 50;     // a key item's cell in the panel strip
constexpr int kKeyStripHeight = 40;
constexpr int kKeyBitmapWidth = 46;
constexpr int kKeyBitmapHeight = 36;
constexpr int kMinZoomScale = 50;     // a vector zoom-in below this is refused

// [Map] "MaxPicturePixels" of the desk's "setup.ini": the pixel cap of the
// map pictures; missing, zero or negative gives kDefaultMaxPicturePixels.
uint64_t ReadMaxPicturePixels(platform::IniFile& setup);

// HomeRect's order is left, right, bottom, top.
struct HomeRectangle {
    int32_t Left = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Top = 0;
};

struct ZoomEntry {
    int32_t Scale = 0;
    int32_t OriginX = 0;
    int32_t OriginY = 0;
};

struct stru_ya {
    uint8_t Used = 0;
    int32_t OriginX = 0;
    int32_t OriginY = 0;
    HomeRectangle HomeRect;
    MapRect Rect;
    uint8_t Selected = 0;
    int32_t Scale = 0;
    bool HasLayers = false;  // MapLayer and WorkLayer exist
    FrameBuffer MapLayer;
    FrameBuffer WorkLayer;
    uint8_t Dirty = 0;
    MapRect SourceRect;
    int32_t PanBaseRight = 0;
    int32_t PanBaseBottom = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t MapSlot = 0;
    std::array<ZoomEntry, kZoomHistorySize> ZoomHistory{};
    int32_t ZoomDepth = 0;
    std::array<uint8_t, 4> KeyPanelShown{};
    std::array<std::vector<int32_t>, 4> KeyPanelItems;
    uint8_t DrawingRegion = 0;
    uint8_t InHighlight = 0;
};

// The four key-item pictures, drawn in code (46 x 36): a plus sign, plain,
// hovered, pressed and disabled.
std::array<FrameBuffer, 4> KeyPlusBitmaps();

class TDrawMap {
public:
    // The component draws with canvases from `canvas`; with a loop its
    // RenderTimer runs there every 50 ms.
    explicit TDrawMap(platform::ui::Display& display, platform::EventLoop* loop = nullptr,
                      CanvasFactory canvas = SoftCanvasFactory());
    ~TDrawMap();
    TDrawMap(const TDrawMap&) = delete;
    TDrawMap& operator=(const TDrawMap&) = delete;

    // Grid[c][r], columns and rows 1..8 (index 0 unused).
    std::array<std::array<uint8_t, kGridSize + 1>, kGridSize + 1> Grid{};
    std::array<stru_ya, kViewCount + 1> Views;  // 1..64
    std::array<TMAPFR, kSlotCount + 1> Slots;   // 1..64
    std::string Layout;
    std::string SavedLayout;
    bool Maximized = false;
    int32_t CurrentView = 1;
    bool NeedsRender = false;
    uint8_t FramesVisible = 1;
    bool Restored = false;
    double LastClickTime = 0;
    std::vector<MapPoint> PointBuffer;
    uint64_t MaxPicturePixels = kDefaultMaxPicturePixels;

    // Mouse state.
    bool LeftDown = false;
    bool RightDown = false;
    MapPoint PanStart;
    bool Panning = false;
    bool VectorDrag = false;
    MapPoint DragStartMap;
    MapPoint DragStart;
    MapPoint DragCurrent;
    MapPoint MousePos;
    bool RegionHighlighted = false;
    std::vector<MapPoint> HighlightPolygon;
    int32_t HighlightView = 0;
    int32_t HighlightRegion = 0;
    int32_t HighlightSlot = 0;
    int32_t SelectedVertex = -1;
    int32_t SelectedEdge = -1;
    std::vector<MapPoint> DragPolygon;
    bool DeletePending = false;
    int32_t DeleteVertex = 0;

    // Calibration by clicking: while CalibrationEditing, a Shift-click in
    // the current view showing CalibrationSlot sets point CalibrationRow
    // when CalibrationRowDown(row) says that row's button is down.
    bool CalibrationEditing = false;
    int32_t CalibrationSlot = 0;
    int32_t CalibrationRow = 0;
    std::function<bool(int row)> CalibrationRowDown;
    // Shows a point's X and Y in the row's edits (the dialog sets it).
    std::function<void(int row, int32_t x, int32_t y)> OnCalibrationPointSet;

    // Raised with the map point of a Shift + left click in the current view.
    std::function<void(TDrawMap& sender, MapPoint point)> OnGetPoint;
    // The owner's mouse events, after the component's own handling.
    std::function<void(platform::ui::MouseButton, platform::ui::ShiftState, int, int)> OnMouseDown;
    std::function<void(platform::ui::ShiftState, int, int)> OnMouseMove;
    std::function<void(platform::ui::MouseButton, platform::ui::ShiftState, int, int)> OnMouseUp;
    // The clock (calendar days); tests set their own.
    std::function<double()> Clock;

    // The canvases to draw with from now on (the views are composed again).
    void SetCanvasFactory(CanvasFactory canvas);

    // The back buffer (the control's size), shown on the display by Flip.
    FrameBuffer BackBuffer;

    // Layout.  A pair that is not a two-digit number 0..64 throws
    // std::invalid_argument; the cells before it keep their new values and
    // the views are not laid out.  Pairs past the 64th are ignored.
    void SetViewLayout(std::string_view text);
    void LayoutViews();
    void ResetViews();

    // Loading (slots 1..64 after taking the number modulo 256; others load
    // nothing).  A picture that is missing, broken or over MaxPicturePixels
    // leaves the slot empty; error (when given) says why.
    bool LoadMapFile(int slot, std::string_view fileName, std::string* error = nullptr);
    void ReleaseMapSlot(int slot);

    // Rendering.
    void ComposeView(int slot, int view);
    void RefreshView(int view);
    void RecentreView(int32_t x, int32_t y);
    void PaintOverlays(int view);
    void RenderViews();
    void RenderTick();

    // The display: its initialisation creates the back buffer at the
    // display's size and runs InitializeSurface; finalisation releases them.
    void InitializeDisplay();
    void FinalizeDisplay();
    bool CanDraw() const { return initialized_; }
    void InitializeSurface();
    void RestoreSurface();
    void FinalizeSurface();
    // The display's new size: a new back buffer and surfaces, views laid out again.
    void Resize(int width, int height);
    int ControlWidth() const { return display_.Width(); }
    int ControlHeight() const { return display_.Height(); }
    platform::ui::Display& Display() { return display_; }

    // Mouse.
    void MouseDown(platform::ui::MouseButton button, platform::ui::ShiftState shift, int x, int y);
    void MouseMove(platform::ui::ShiftState shift, int x, int y);
    void MouseUp(platform::ui::MouseButton button, platform::ui::ShiftState shift, int x, int y);

    // Hit tests.
    static bool PointOnSegment(MapPoint p, MapPoint a, MapPoint b);
    // 1 inside, 0 outside (also for no points), -1 on a horizontal edge.
    int PointInPolygon(MapPoint p, const MapPoint* points, int n);
    int PointInPolygon(MapPoint p, const std::vector<MapPoint>& points) {
        return PointInPolygon(p, points.data(), static_cast<int>(points.size()));
    }
    int EdgeCross(MapPoint a, MapPoint b, MapPoint p);

    // The view's map point under control pixel (x, y).
    MapPoint MapPointAt(int view, int x, int y) const;
    // The view's pixel of map point p.
    MapPoint ViewPixelOf(int view, MapPoint p) const;
    // The used view whose cell holds control pixel (x, y); 0 when none.
    int ViewAt(int x, int y) const;
    bool InsideView(int view, int x, int y) const;
    static bool ValidView(int v) { return v >= 1 && v <= kViewCount; }
    static bool ValidSlot(int s) { return s >= 1 && s <= kSlotCount; }
    // The view's scale, at least 1.
    int32_t ScaleOf(int view) const;

private:
    void LayOut(bool reset);
    // The key panel items of the view's slot that fit the view; run by the
    // layout and by every compose, since the slot or its panels may come
    // after the layout (the map window composes its slot into the view).
    void ListKeyPanelItems(stru_ya& v);
    // Every view's two surfaces released; exist: made again (at the next layout).
    void ResetLayers(bool exist);
    void Flip();
    TMAPFR* SlotOf(int view);
    std::unique_ptr<MapCanvas> CanvasOn(FrameBuffer& b) { return canvas_(b); }
    // Stretches the picture onto the layer; with testOnly only tells
    // whether it would cover the whole layer.
    bool ComposeRaster(const TMAPFR& map, stru_ya& v, bool testOnly);
    void ComposeVector(const TMAPFR& map, stru_ya& v, MapCanvas& c);
    void PaintPaths(const TMAPFR& s, const stru_ya& v, int view, MapCanvas& c);
    void PaintCrosses(const TMAPFR& s, int view, MapCanvas& c);
    void PaintGpsObjects(const TMAPFR& s, int view, MapCanvas& c);
    void PaintRegion(TMAPFR& s, int index, int view, MapCanvas& c, MapPoint& deleteLabel);
    void PaintHighlight(MapCanvas& c);
    void PaintPulses(TMAPFR& s, stru_ya& v);
    bool AnimationDue(const TMAPFR& s) const;
    void SetCursor(platform::ui::Cursor c) { display_.SetCursor(c); }
    void Select(int x, int y);
    void ApplyCalibrationClick(MapPoint m);
    void DrawSelectedFrame(MapCanvas& c, const stru_ya& v);

    platform::ui::Display& display_;
    CanvasFactory canvas_;
    std::unique_ptr<platform::Timer> renderTimer_;
    bool initialized_ = false;
    bool boundary_ = false;  // EdgeCross's boundary flag
};

}  // namespace deskmap
