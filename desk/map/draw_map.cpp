// TDrawMap: construction, layout, slot loading, the display's surfaces and
// the coordinate helpers.
#include "desk/map/draw_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "desk/map/surface_ops.h"
#include "platform/datetime.h"
#include "platform/event_loop.h"
#include "platform/ini.h"

namespace deskmap {

namespace {

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

uint64_t ReadMaxPicturePixels(platform::IniFile& setup) {
    const int32_t v = setup.ReadInteger("Map", "MaxPicturePixels", static_cast<int32_t>(kDefaultMaxPicturePixels));
    return v > 0 ? static_cast<uint64_t>(v) : kDefaultMaxPicturePixels;
}

std::array<FrameBuffer, 4> KeyPlusBitmaps() {
    // Background and sign of: plain, hovered, pressed, disabled.
    const uint32_t back[4] = {PixelRgb(236, 233, 216), PixelRgb(255, 231, 162), PixelRgb(251, 140, 60),
                              PixelRgb(236, 233, 216)};
    const uint32_t sign[4] = {PixelRgb(0, 96, 0), PixelRgb(0, 96, 0), PixelRgb(0, 0, 0), PixelRgb(160, 160, 160)};
    std::array<FrameBuffer, 4> out;
    for (int i = 0; i < 4; ++i) {
        FrameBuffer& b = out[i];
        b.Reset(kKeyBitmapWidth, kKeyBitmapHeight, back[i]);
        for (int y = 0; y < b.Height; ++y)
            for (int x = 0; x < b.Width; ++x) {
                const bool border = x == 0 || y == 0 || x == b.Width - 1 || y == b.Height - 1;
                const bool bar = (std::abs(x - b.Width / 2) <= 2 && y >= 8 && y < b.Height - 8) ||
                                 (std::abs(y - b.Height / 2) <= 2 && x >= 13 && x < b.Width - 13);
                if (border) b.At(x, y) = PixelRgb(128, 128, 128);
                else if (bar) b.At(x, y) = sign[i];
            }
    }
    return out;
}

TDrawMap::TDrawMap(platform::ui::Display& display, platform::EventLoop* loop, CanvasFactory canvas)
    : PointBuffer(kPointBufferSize), display_(display), canvas_(std::move(canvas)) {
    Clock = [] { return platform::Now(); };
    LastClickTime = Clock();
    if (loop) {
        renderTimer_ = std::make_unique<platform::Timer>(*loop, kRenderIntervalMs, [this] { RenderTick(); });
        renderTimer_->SetEnabled(true);
    }
    display_.OnResize = [this](int w, int h) { Resize(w, h); };
    display_.OnMouseDown = [this](platform::ui::MouseButton b, platform::ui::ShiftState s, int x, int y) {
        MouseDown(b, s, x, y);
    };
    display_.OnMouseMove = [this](platform::ui::ShiftState s, int x, int y) { MouseMove(s, x, y); };
    display_.OnMouseUp = [this](platform::ui::MouseButton b, platform::ui::ShiftState s, int x, int y) {
        MouseUp(b, s, x, y);
    };
}

TDrawMap::~TDrawMap() {
    // The display is held by reference and can outlive the component, so the handlers that
    // captured this are cleared here; one left behind would call into a destroyed object.
    if (renderTimer_) renderTimer_->SetEnabled(false);
    renderTimer_.reset();
    display_.OnResize = nullptr;
    display_.OnMouseDown = nullptr;
    display_.OnMouseMove = nullptr;
    display_.OnMouseUp = nullptr;
    display_.Show(nullptr, 0, 0);
}

void TDrawMap::SetCanvasFactory(CanvasFactory canvas) {
    canvas_ = std::move(canvas);
    for (int v = 1; v <= kViewCount; ++v)
        if (Views[v].Used) RefreshView(v);
}

// Fills the grid column by column: in "0102..." view 1 goes to Grid[1][1] and view 2 to the cell
// below it, Grid[1][2]. A pair of 00 empties its cell, and a text shorter than 64 pairs leaves the
// remaining cells as they were.
void TDrawMap::SetViewLayout(std::string_view text) {
    Layout = std::string(text);
    int c = 1, r = 1;
    while (!text.empty() && c <= kGridSize) {
        const std::string_view pair = text.substr(0, 2);
        int v = 0;
        for (char ch : pair) {
            if (ch < '0' || ch > '9') throw std::invalid_argument("'" + std::string(pair) + "' is not a valid integer value");
            v = v * 10 + (ch - '0');
        }
        if (v > kViewCount) throw std::invalid_argument("'" + std::string(pair) + "' is not a view number");
        Grid[c][r] = static_cast<uint8_t>(v);
        text.remove_prefix(pair.size());
        if (++r > kGridSize) {
            r = 1;
            ++c;
        }
    }
    LayoutViews();
}

void TDrawMap::LayoutViews() { LayOut(false); }
void TDrawMap::ResetViews() { LayOut(true); }

void TDrawMap::ListKeyPanelItems(stru_ya& v) {
    if (!ValidSlot(v.MapSlot)) return;
    const TMAPFR& s = Slots[v.MapSlot];
    for (int p = 0; p < 4; ++p) {
        if (!s.KeyPanels[p].Enabled) continue;
        std::vector<int32_t>& list = v.KeyPanelItems[p];
        list.clear();
        for (size_t k = 0; k < s.KeyPanels[p].Items.size(); ++k) {
            if (!s.KeyPanels[p].Items[k].Visible) continue;
            const int64_t n = static_cast<int64_t>(list.size()) - 1;
            // Panels 1 and 3 run along the top and bottom, 2 and 4 down the sides.
            const bool fits = p % 2 == 0 ? n + 100 + v.Rect.Left < v.Rect.Right
                                         : n + 80 + v.Rect.Top < v.Rect.Bottom;
            if (fits) list.push_back(static_cast<int32_t>(k));
        }
    }
}

void TDrawMap::LayOut(bool reset) {
    for (int v = 1; v <= kViewCount; ++v) {
        // An inverted rectangle, so that the first cell sets all four sides through min and max. A
        // view without a cell keeps it, and InsideView is then false for it everywhere.
        Views[v].Rect = {100000, 100000, 0, 0};
        Views[v].Used = 0;
        if (reset) Views[v].Scale = 1;
    }
    const double cw = ControlWidth() / 8.0, ch = ControlHeight() / 8.0;
    for (int c = 1; c <= kGridSize; ++c)
        for (int r = 1; r <= kGridSize; ++r) {
            const int v = Grid[c][r];
            if (v == 0) continue;
            MapRect& rc = Views[v].Rect;
            Views[v].Used = 1;
            // With an 800 x 600 control a cell is 100 x 75, so a view in Grid[2][1] and Grid[3][2]
            // gets Left 100, Top 0, Right 300, Bottom 150. Neighbouring edges are cut from the
            // same product, so odd sizes leave no gap: at width 1003 column 1 ends and column 2
            // starts at 125.
            rc.Left = std::min(rc.Left, static_cast<int32_t>((c - 1) * cw));
            rc.Top = std::min(rc.Top, static_cast<int32_t>((r - 1) * ch));
            rc.Right = std::max(rc.Right, static_cast<int32_t>(c * cw));
            rc.Bottom = std::max(rc.Bottom, static_cast<int32_t>(r * ch));
        }
    for (int vi = 1; vi <= kViewCount; ++vi) {
        stru_ya& v = Views[vi];
        if (!v.Used) continue;
        v.HomeRect = {v.Rect.Left, v.Rect.Right, v.Rect.Bottom, v.Rect.Top};
        ListKeyPanelItems(v);
        // Before the display is initialised just the rectangles and key items are worked out.
        // Afterwards a plain layout rebuilds the used views marked HasLayers, while a reset gives
        // layers to each used view.
        if (!CanDraw() || (!reset && !v.HasLayers)) continue;
        v.Width = std::max(0, v.Rect.Width());
        v.Height = std::max(0, v.Rect.Height());
        v.MapLayer.Reset(v.Width, v.Height, kWhitePixel);
        v.WorkLayer.Reset(v.Width, v.Height, kWhitePixel);
        v.HasLayers = true;
        v.SourceRect = {0, 0, v.Width, v.Height};
        if (!reset) {
            ComposeView(v.MapSlot, vi);
            NeedsRender = true;
        }
        v.Dirty = 1;
    }
    if (reset) NeedsRender = true;
}

bool TDrawMap::LoadMapFile(int slot, std::string_view fileName, std::string* error) {
    std::string why;
    // 257 becomes slot 1, while 256 becomes 0 and is refused; a negative number ends up negative
    // or 0 and is refused too.
    slot %= 256;
    if (!ValidSlot(slot)) {
        if (error) *error = "no map slot " + std::to_string(slot);
        return false;
    }
    TMAPFR& s = Slots[slot];
    // Panel 1 holds the one key item (the region-drawing switch), panels 2 to 4 none.
    keypanelstru& panel = s.KeyPanels[0];
    panel.Items.resize(1);
    panel.Items[0].Bitmaps = KeyPlusBitmaps();
    for (int p = 1; p < 4; ++p) s.KeyPanels[p].Items.clear();
    // The test is case-sensitive and matches anywhere in the name: "plan.bmp" switches the key
    // panel on, "plan.jpg.bmp" does not. A name that fails the test leaves both flags untouched at
    // this step.
    if (!Contains(fileName, ".jpg") && (Contains(fileName, ".bmp") || Contains(fileName, ".gif"))) {
        panel.Enabled = 1;
        panel.Items[0].Visible = 1;
    }
    const bool ok = deskmap::LoadMapFile(s, fileName, MaxPicturePixels, why);
    if (error) *error = why;
    return ok;
}

void TDrawMap::ReleaseMapSlot(int slot) {
    if (ValidSlot(slot)) deskmap::ReleaseMapSlot(Slots[slot]);
}

void TDrawMap::InitializeDisplay() {
    BackBuffer.Reset(std::max(0, ControlWidth()), std::max(0, ControlHeight()), kWhitePixel);
    // Must be set before InitializeSurface: LayOut makes no layers while CanDraw() is false.
    initialized_ = true;
    InitializeSurface();
}

void TDrawMap::FinalizeDisplay() {
    FinalizeSurface();
    initialized_ = false;
    // Show(nullptr) comes first because Flip gave the display a pointer into BackBuffer, whose
    // storage is replaced next. Resize keeps the same order.
    display_.Show(nullptr, 0, 0);
    BackBuffer = FrameBuffer{};
}

// With exist true, HasLayers is set while both buffers are still empty. That acts as a request to
// LayOut, which allocates layers for used views carrying the flag, so LayoutViews must follow.
void TDrawMap::ResetLayers(bool exist) {
    for (int v = 1; v <= kViewCount; ++v) {
        Views[v].MapLayer = FrameBuffer{};
        Views[v].WorkLayer = FrameBuffer{};
        Views[v].HasLayers = exist;
    }
}

void TDrawMap::InitializeSurface() {
    ResetLayers(true);
    LayoutViews();
    NeedsRender = true;
}

void TDrawMap::RestoreSurface() {
    ResetLayers(true);
    LayoutViews();
    Restored = true;
    NeedsRender = true;
}

void TDrawMap::FinalizeSurface() { ResetLayers(false); }

void TDrawMap::Resize(int width, int height) {
    if (!CanDraw()) {
        LayoutViews();
        return;
    }
    display_.Show(nullptr, 0, 0);
    BackBuffer.Reset(std::max(0, width), std::max(0, height), kWhitePixel);
    RestoreSurface();
}

void TDrawMap::Flip() { display_.Show(BackBuffer.Pixels.data(), BackBuffer.Width, BackBuffer.Height); }

// Null for a view number outside 1 to 64 and for a view without a valid slot, as each view is at
// first (MapSlot 0), so callers test the result.
TMAPFR* TDrawMap::SlotOf(int view) {
    if (!ValidView(view) || !ValidSlot(Views[view].MapSlot)) return nullptr;
    return &Slots[Views[view].MapSlot];
}

// Scale starts at 0, so the floor of 1 also keeps ViewPixelOf from dividing by zero.
int32_t TDrawMap::ScaleOf(int view) const { return std::max<int32_t>(1, Views[view].Scale); }

// With Rect.Left 100, OriginX 1000 and scale 4, control x 110 gives (110 - 100) * 4 + 1000 = 1040.
// The sum is done in 64 bits and then clamped, so far-off origins don't wrap.
MapPoint TDrawMap::MapPointAt(int view, int x, int y) const {
    const stru_ya& v = Views[view];
    const int64_t s = ScaleOf(view);
    return {ClampToInt32((int64_t{x} - v.Rect.Left) * s + v.OriginX), ClampToInt32((int64_t{y} - v.Rect.Top) * s + v.OriginY)};
}

// The result counts from the view's own corner, not the control's: with OriginX 1000 and scale 4,
// map x 1040 to 1043 all give 10. Add Rect.Left and Rect.Top to reach control pixels.
MapPoint TDrawMap::ViewPixelOf(int view, MapPoint p) const {
    const stru_ya& v = Views[view];
    const int64_t s = ScaleOf(view);
    return {ClampToInt32((int64_t{p.X} - v.OriginX) / s), ClampToInt32((int64_t{p.Y} - v.OriginY) / s)};
}

int TDrawMap::ViewAt(int x, int y) const {
    const double cw = ControlWidth() / 8.0, ch = ControlHeight() / 8.0;
    if (cw <= 0 || ch <= 0 || x < 0 || y < 0) return 0;
    // The cap at 8 comes before the cast, so a huge quotient can't overflow int; it yields cell 9,
    // refused next. At width 800, x 250 gives 2.5 and so column 3.
    const int c = static_cast<int>(std::min(x / cw, 8.0)) + 1, r = static_cast<int>(std::min(y / ch, 8.0)) + 1;
    if (c > kGridSize || r > kGridSize) return 0;
    const int v = Grid[c][r];
    return v != 0 && Views[v].Used ? v : 0;
}

// The right and bottom edges count as inside, so a pixel on the line between two neighbouring
// views is inside both, while ViewAt picks one.
bool TDrawMap::InsideView(int view, int x, int y) const {
    if (!ValidView(view)) return false;
    const MapRect& r = Views[view].Rect;
    return r.Left <= x && x <= r.Right && r.Top <= y && y <= r.Bottom;
}

}  // namespace deskmap
