// The map view: layout, slot loading, composing, presentation and the
// render tick, on soft canvases without a display.
#include "desk/map/draw_map.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desk/map/vector_drawing.h"
#include "map_rig.h"
#include "picture_samples.h"
#include "platform/cp1251.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"
#include "vector_samples.h"

namespace {

using namespace deskmap;
using mapsamples::EncodeVsn;
using mapsamples::LayoutOf;
using mapsamples::MapRig;
using mapsamples::Px;
using mapsamples::Repeat;
using mapsamples::VsnRecord;

// A picture whose pixel tells its own position.
FrameBuffer Numbered(int w, int h) {
    FrameBuffer f;
    f.Reset(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) f.At(x, y) = PixelRgb(x % 256, y % 256, (x / 256) * 16 + y / 256);
    return f;
}

void PutRaster(TDrawMap& m, int slot, FrameBuffer picture) {
    m.Slots[slot].Kind = kSlotRaster;
    m.Slots[slot].Image = std::move(picture);
}

// Appends a blob where PutRaster replaces the picture, so repeated calls add to the map. An empty
// record list gives a blank white vector map, used below as the ground for overlays. Neither
// helper composes; the caller does that.
void PutVector(TDrawMap& m, int slot, const std::vector<VsnRecord>& records) {
    m.Slots[slot].Kind = kSlotVector;
    m.Slots[slot].VectorBlobs.push_back(EncodeVsn(records));
}

// Cell borders are the control's size times the cell number over 8, rounded down: 733 * 4 / 8 =
// 366, 733 * 7 / 8 = 641 and 455 * 7 / 8 = 398. Neighbours share the border value, so the left
// half ends at 366 where the right half starts, with no gap or overlap.
TEST(MapLayout, TextsGiveViewRectangles) {
    struct Case {
        const char* name;
        std::string text;
        int view;
        MapRect rect;
    } cases[] = {
        {"one view everywhere", Repeat("01", 64), 1, {0, 0, 733, 455}},
        {"leftmost column", Repeat("01", 8) + Repeat("00", 56), 1, {0, 0, 91, 455}},
        {"left half", Repeat("01", 32) + Repeat("02", 32), 1, {0, 0, 366, 455}},
        {"right half", Repeat("01", 32) + Repeat("02", 32), 2, {366, 0, 733, 455}},
        {"bottom-right cell", Repeat("00", 63) + "64", 64, {641, 398, 733, 455}},
        {"pairs past 64 ignored", Repeat("03", 64) + "0505", 3, {0, 0, 733, 455}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(733, 455, c.text);
        EXPECT_EQ(rig.View(c.view).Rect, c.rect);
        EXPECT_EQ(rig.View(c.view).Used, 1);
        EXPECT_EQ(rig.View(c.view).Width, c.rect.Width());
        EXPECT_EQ(rig.View(c.view).MapLayer.Width, c.rect.Width());
        // View 5 is named only after the 64th pair, so it must stay unused.
        if (std::string(c.name) == "pairs past 64 ignored") {
            EXPECT_EQ(rig.View(5).Used, 0);
        }
    }
}

// A pair must be two digits of at most 64. The third pair is the bad one, so cells 1 and 2 of the
// first column already hold view 2 when the exception leaves, and cell 3 keeps its old 1. The
// rectangles come from a layout that runs after the whole text is read, so they stay as they were.
TEST(MapLayout, BadPairStopsParsingAndKeepsEarlierCells) {
    const struct {
        const char* name;
        std::string tail;
    } cases[] = {{"letters", "0x"}, {"sign", "-1"}, {"above 64", "65"}, {"blank", " 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(800, 800);
        const MapRect before = rig.View(1).Rect;
        EXPECT_THROW(rig->SetViewLayout("0202" + c.tail + Repeat("02", 61)), std::invalid_argument);
        EXPECT_EQ(rig->Grid[1][1], 2);
        EXPECT_EQ(rig->Grid[1][2], 2);
        EXPECT_EQ(rig->Grid[1][3], 1);            // not reached
        EXPECT_EQ(rig.View(1).Rect, before);      // not laid out again
        EXPECT_EQ(rig.View(2).Used, 0);
    }
}

TEST(MapLayout, ResetGivesEveryViewScaleOneAndRecomposesNothing) {
    MapRig rig(400, 300, Repeat("01", 8) + Repeat("00", 56));
    rig.View(40).Scale = 7;
    rig.View(1).Scale = 9;
    rig->ResetViews();
    for (int v = 1; v <= kViewCount; ++v) EXPECT_EQ(rig.View(v).Scale, 1) << v;
    EXPECT_TRUE(rig->NeedsRender);
}

TEST(MapLayout, KeyPanelListsTheItemFromAHundredPixels) {
    // One column of the grid: the view is width / 8 wide.
    for (const auto& [width, listed] : {std::pair{792, false}, std::pair{800, true}, std::pair{1600, true}}) {
        SCOPED_TRACE(width);
        MapRig rig(width, 400, Repeat("01", 8) + Repeat("00", 56));
        TMAPFR& s = rig->Slots[1];
        s.KeyPanels[0].Enabled = 1;
        s.KeyPanels[0].Items.resize(1);
        s.KeyPanels[0].Items[0].Visible = 1;
        // The panel list is built from the view's own slot, so the slot is set before the layout
        // runs. A width of 792 gives a view of 99 pixels, one too few; 800 gives exactly 100.
        rig.View(1).MapSlot = 1;
        rig->LayoutViews();
        EXPECT_EQ(rig.View(1).KeyPanelItems[0].size(), listed ? 1u : 0u);
    }
}

// Section and key names match without regard to case. Zero, a negative number, text that is no
// number and a missing key all fall back to the default, so a bad setting can neither forbid every
// picture nor turn into a huge cap by wrapping to unsigned.
TEST(MapSettings, MaxPicturePixelsFromSetupIni) {
    testsupport::TempDir dir;
    const struct {
        const char* text;
        uint64_t want;
    } cases[] = {
        {"[Map]\nMaxPicturePixels=1000\n", 1000},
        {"[map]\nmaxpicturepixels=2500000\n", 2500000},
        {"[Map]\nMaxPicturePixels=0\n", kDefaultMaxPicturePixels},
        {"[Map]\nMaxPicturePixels=-5\n", kDefaultMaxPicturePixels},
        {"[Map]\nMaxPicturePixels=lots\n", kDefaultMaxPicturePixels},
        {"[Other]\nX=1\n", kDefaultMaxPicturePixels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(platform::WriteFileAtomic(dir / "setup.ini", c.text));
        platform::IniFile ini(dir / "setup.ini");
        EXPECT_EQ(ReadMaxPicturePixels(ini), c.want);
    }
}

// The slot number is reduced first and checked after: 256 becomes 0 and is refused, while 258
// becomes 2 and is loaded. A refusal also fills in the reason. A successful load puts one visible
// item into the slot's top key panel, so a loaded map can be edited without further setup.
TEST(MapLoading, SlotNumbersAndTheKeyPanel) {
    testsupport::TempDir dir;
    const std::string gif = dir / "temp.gif";
    mapsamples::GifImage im{0, 0, 4, 4, std::vector<uint8_t>(16, 1)};
    ASSERT_TRUE(platform::WriteFileAtomic(gif, mapsamples::EncodeGif(4, 4, {im})));
    MapRig rig(100, 100);
    // Numbers are taken modulo 256 and must then be 1..64.
    for (int bad : {0, 65, 256, -3}) {
        std::string why;
        EXPECT_FALSE(rig->LoadMapFile(bad, gif, &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
    ASSERT_TRUE(rig->LoadMapFile(256 + 2, gif));
    const TMAPFR& s = rig->Slots[2];
    EXPECT_EQ(s.Kind, kSlotRaster);
    EXPECT_EQ(s.Image.Width, 4);
    ASSERT_EQ(s.KeyPanels[0].Items.size(), 1u);
    EXPECT_EQ(s.KeyPanels[0].Enabled, 1);
    EXPECT_EQ(s.KeyPanels[0].Items[0].Visible, 1);
    EXPECT_EQ(s.KeyPanels[0].Items[0].Bitmaps[0].Width, kKeyBitmapWidth);
    EXPECT_EQ(s.KeyPanels[0].Items[0].Bitmaps[2].Height, kKeyBitmapHeight);
    // The cap from the settings applies: a picture over it leaves the slot empty.
    rig->MaxPicturePixels = 15;
    std::string why;
    EXPECT_FALSE(rig->LoadMapFile(3, gif, &why));
    EXPECT_EQ(rig->Slots[3].Kind, kSlotEmpty);
    rig->ReleaseMapSlot(2);
    EXPECT_EQ(rig->Slots[2].Kind, kSlotEmpty);
}

// A raster's scale sets how many picture pixels one view pixel steps over: 1 at scale 1, 2 at 11,
// 3 at 21. The origin is in picture pixels and is not multiplied. At scale 21 with origin x 3,
// view pixel 39 reads column 3 + 3 * 39 = 120, still inside the picture of 200 columns.
TEST(MapCompose, RasterScaleOneAndElevenByPixels) {
    MapRig rig(40, 30);
    PutRaster(*rig, 1, Numbered(200, 120));
    const struct {
        int scale, ox, oy, step;
    } cases[] = {{1, 0, 0, 1}, {11, 0, 0, 2}, {1, 7, 5, 1}, {21, 3, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        rig.View(1).Scale = c.scale;
        rig.View(1).OriginX = c.ox;
        rig.View(1).OriginY = c.oy;
        rig->ComposeView(1, 1);
        const FrameBuffer& layer = rig.View(1).MapLayer;
        ASSERT_EQ(layer.Width, 40);
        for (int y = 0; y < 30; y += 7)
            for (int x = 0; x < 40; x += 3)
                ASSERT_EQ(layer.At(x, y), Px(c.ox + c.step * x, c.oy + c.step * y, 0)) << x << "," << y;
    }
    // Presented: view pixel (0, 0) lies at control pixel (1, 1); the frames
    // take insets 1 and 2 of the view's rectangle.
    rig.View(1).Scale = 1;
    rig.View(1).OriginX = rig.View(1).OriginY = 0;
    rig->ComposeView(1, 1);
    rig->RenderViews();
    EXPECT_EQ(rig->BackBuffer.At(10, 10), Px(9, 9, 0));
    EXPECT_EQ(rig.display.Pixels(), rig->BackBuffer.Pixels.data());
}

// Reads outside the picture must give white, not memory beyond its rows. With origin -10, view
// pixel 5 falls on picture column -5 and is white, while 12 falls on column 2 and shows the
// picture. The last origin lies just 647 below the largest 32-bit int.
TEST(MapCompose, PansAndOriginsPastThePictureShowWhite) {
    MapRig rig(40, 30);
    PutRaster(*rig, 1, Numbered(20, 20));
    const struct {
        int ox, oy, x, y;
        bool white;
    } cases[] = {{0, 0, 19, 19, false}, {0, 0, 20, 5, true}, {0, 0, 5, 25, true},
                 {-10, -10, 5, 5, true}, {-10, -10, 12, 12, false}, {1000000, 0, 0, 0, true},
                 {2147483000, 2147483000, 39, 29, true}};
    for (const auto& c : cases) {
        rig.View(1).OriginX = c.ox;
        rig.View(1).OriginY = c.oy;
        rig->ComposeView(1, 1);
        const uint32_t p = rig.View(1).MapLayer.At(c.x, c.y);
        if (c.white) EXPECT_EQ(p, kWhitePixel) << c.ox << " " << c.x << "," << c.y;
        else EXPECT_EQ(p, Px(c.x + c.ox, c.y + c.oy, 0)) << c.ox << " " << c.x << "," << c.y;
    }
    // A pan shifts SourceRect past the layer: the uncovered part is white.
    rig.View(1).OriginX = rig.View(1).OriginY = 0;
    rig->ComposeView(1, 1);
    // View pixel v now shows layer pixel v - 15, and a control pixel is one more than its view
    // pixel. Control x 10 is layer -6, so white; control x 25 is layer 9. RenderViews alone
    // follows, as a pan shows the layer already composed.
    rig.View(1).SourceRect = {-15, 0, 25, 30};
    rig->RenderViews();
    EXPECT_EQ(rig->BackBuffer.At(10, 10), kWhitePixel);
    EXPECT_EQ(rig->BackBuffer.At(25, 10), Px(9, 9, 0));
}

// The map is built without the rig, which leaves the scales at 0; a division by the scale would
// then fail. A scale of 0 counts as 1 for both kinds of map, so the triangle covers (20, 5) at one
// unit per pixel.
TEST(MapCompose, NoDivisionByZeroBeforeResetOrWithoutSize) {
    platform::ui::Display d;
    d.Resize(64, 48);
    TDrawMap m(d);
    m.SetViewLayout(Repeat("01", 64));
    m.InitializeDisplay();  // no ResetViews: every Scale is 0
    PutVector(m, 1, {{1, {{0, 0}, {30, 0}, {30, 30}}, "a", "b"}});
    m.ComposeView(1, 1);
    EXPECT_EQ(m.Views[1].MapLayer.At(20, 5), PixelOf(VectorColor(4)));  // drawn as Scale 1
    PutRaster(m, 2, Numbered(10, 10));
    m.ComposeView(2, 1);
    EXPECT_EQ(m.Views[1].MapLayer.At(3, 4), Px(3, 4, 0));
    m.RenderTick();
    // A zero-sized control: views of no size, nothing drawn, nothing broken.
    d.Resize(0, 0);
    // Composing takes up the display's new size, so the views and the back buffer shrink to
    // nothing here without another call to InitializeDisplay.
    m.ComposeView(1, 1);
    m.RenderViews();
    EXPECT_EQ(m.Views[1].Width, 0);
    EXPECT_TRUE(m.BackBuffer.Empty());
}

// Up to scale 5000 a label has both names, from 5001 to 14999 just the second, and from 15000 on
// there is none. The points grow with the scale, so the shape keeps its place in pixels and a
// label cannot vanish by leaving the view.
TEST(MapCompose, VectorLabelsDependOnScale) {
    const std::string n1 = platform::W("Улица"), n2 = platform::W("Дом 5");
    const struct {
        int scale;
        std::string label;  // empty: none
    } cases[] = {{1, n1 + " " + n2}, {5000, n1 + " " + n2}, {5001, n2}, {14999, n2}, {15000, ""}, {40000, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        MapRig rig(300, 300);
        // Points at 10 .. 100 pixels whatever the scale.
        const int s = c.scale;
        PutVector(*rig, 1, {{2, {{10 * s, 10 * s}, {100 * s, 100 * s}}, n1, n2}});
        rig.View(1).Scale = s;
        rig.texts.clear();
        rig->ComposeView(1, 1);
        if (c.label.empty()) {
            EXPECT_TRUE(rig.texts.empty());
        } else {
            ASSERT_EQ(rig.texts.size(), 1u);
            EXPECT_EQ(rig.texts[0].Text, c.label);
            EXPECT_EQ(rig.texts[0].X, 10);
        }
    }
}

// A label stands at the record's first point unless the record moves it, and a label coordinate of
// 0 means not moved, taken separately for x and y. So B, with 150 and 0, lands at (150, 100). C
// has a type without a shape but is labelled all the same; D, whose label falls on (0, 0), is not.
TEST(MapCompose, VectorRecordsLabelPositionsAndBlobs) {
    MapRig rig(200, 200);
    const std::vector<MapPoint> square{{20, 20}, {60, 20}, {60, 60}, {20, 60}};
    PutVector(*rig, 1, {{1, square, "A", "a", 5, 0},
                        {1, {{100, 100}, {140, 100}, {140, 140}}, "B", "b", 1, 0, 150, 0},  // label x moved
                        {3, square, "C", "c"},                                           // no shape
                        {2, {{0, 0}, {5, 5}}, "D", "d"}});                               // label at 0: outside
    rig->Slots[1].VectorBlobs.push_back(EncodeVsn({{1, {{150, 20}, {190, 20}, {190, 60}}, "E", "e", 4}}));
    rig->ComposeView(1, 1);
    const FrameBuffer& l = rig.View(1).MapLayer;
    // C has the same square and comes later, so the colour of A still showing here means that C
    // painted nothing.
    EXPECT_EQ(l.At(40, 40), PixelOf(VectorColor(5)));   // filled square
    EXPECT_EQ(l.At(20, 40), PixelOf(VectorColor(0)));   // its outline
    EXPECT_EQ(l.At(185, 30), PixelOf(VectorColor(4)));  // the second blob drawn too
    std::vector<std::string> labels;
    for (const auto& t : rig.texts) labels.push_back(t.Text + "@" + std::to_string(t.X) + "," + std::to_string(t.Y));
    EXPECT_EQ(labels, (std::vector<std::string>{"A a@20,20", "B b@150,100", "C c@20,20", "E e@150,20"}));
}

// The slot passed to ComposeView supplies the map, and the view's MapSlot supplies what lies on
// top, here the calibration cross at (50, 50) with its arms reaching 5 pixels left and up.
// Composing does not change a MapSlot that is already set.
TEST(MapCompose, OverlaysComeFromTheViewsOwnSlot) {
    MapRig rig(100, 100);
    PutRaster(*rig, 1, Numbered(100, 100));
    TMAPFR& own = rig->Slots[2];
    own.ShowCalibration = 1;
    own.CalibrationPoints = {{50, 50, 0, 0, 0}};
    own.CalibrationCount = 1;
    rig.View(1).MapSlot = 2;
    rig->ComposeView(1, 1);
    EXPECT_EQ(rig.View(1).MapSlot, 2);
    const FrameBuffer& l = rig.View(1).MapLayer;
    EXPECT_EQ(l.At(10, 10), Px(10, 10, 0));     // slot 1's picture
    EXPECT_EQ(l.At(50, 45), PixelOf(kColourRed));  // slot 2's cross
    EXPECT_EQ(l.At(45, 50), PixelOf(kColourRed));
    // A view without a slot takes the one composed into it.
    rig.View(1).MapSlot = 0;
    rig->ComposeView(1, 1);
    EXPECT_EQ(rig.View(1).MapSlot, 1);
}

// The track's text sits 5 pixels right of and below its point, and an object's text 8 right and 5
// above. No text is expected for the track's first point, nor for the object whose flag is 0.
TEST(MapCompose, PathsAndLabelledObjects) {
    MapRig rig(200, 200);
    PutVector(*rig, 1, {});
    TMAPFR& s = rig->Slots[1];
    s.Paths[3].Active = 1;
    s.Paths[3].Points = {{20, 20, "p1"}, {100, 20, "p2"}};
    s.GpsObjects = {{"car", 1, 50, 150, ColourRgb(0, 0, 255)}, {"hidden", 0, 150, 150, 0}};
    rig->ComposeView(1, 1);
    const FrameBuffer& l = rig.View(1).MapLayer;
    EXPECT_EQ(l.At(60, 20), PixelOf(kColourRed));    // the track
    EXPECT_EQ(l.At(100, 23), PixelOf(kColourRed));   // the disc at the point
    EXPECT_EQ(l.At(50, 150), PixelOf(ColourRgb(0, 0, 255)));
    std::vector<std::string> texts;
    for (const auto& t : rig.texts) texts.push_back(t.Text + "@" + std::to_string(t.X) + "," + std::to_string(t.Y));
    EXPECT_EQ(texts, (std::vector<std::string>{"p2@105,25", "car@58,145"}));
}

// A 0 in the table means that no frame covers the pixel and the map's colour shows. View 4 starts
// at y = 150, so rows 151 and 152 are its insets 1 and 2. The second inset tells the selected
// view, fuchsia, from the others, white.
TEST(MapPresent, Frames) {
    const std::string quads = LayoutOf([](int c, int r) { return (c <= 4 ? 1 : 3) + (r <= 4 ? 0 : 1); });
    const uint32_t black = PixelOf(kColourBlack), white = kWhitePixel, fuchsia = PixelOf(kColourFuchsia);
    const struct {
        const char* name;
        uint8_t frames;
        bool maximized;
        uint32_t selectedInset1, selectedInset2, otherInset1, otherInset2;
    } cases[] = {
        {"frames", 1, false, black, fuchsia, black, white},
        {"no frames", 0, false, 0, 0, 0, 0},
        {"maximised", 1, true, 0, 0, black, white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(400, 300, quads);
        PutRaster(*rig, 1, [] {
            FrameBuffer f;
            f.Reset(400, 300, Px(10, 20, 30));
            return f;
        }());
        for (int v = 1; v <= 4; ++v) rig->ComposeView(1, v);
        rig.View(4).Selected = 1;
        rig->FramesVisible = c.frames;
        // Set by hand without changing the layout, so all four views remain on screen and the
        // selected one can be seen losing its frame while view 1 keeps its own.
        rig->Maximized = c.maximized;
        rig->RenderViews();
        const FrameBuffer& b = rig->BackBuffer;
        // View 4 spans (200, 150)-(400, 300); view 1 (0, 0)-(200, 150).
        const uint32_t map = Px(10, 20, 30);
        EXPECT_EQ(b.At(300, 151), c.selectedInset1 ? c.selectedInset1 : map);
        EXPECT_EQ(b.At(300, 152), c.selectedInset2 ? c.selectedInset2 : map);
        EXPECT_EQ(b.At(100, 1), c.otherInset1 ? c.otherInset1 : map);
        EXPECT_EQ(b.At(100, 2), c.otherInset2 ? c.otherInset2 : map);
        EXPECT_EQ(b.At(100, 50), map);
    }
}

// A tick presents when NeedsRender is set and then clears it, so the second tick leaves the frame
// count alone. RefreshView sets it again for exactly one more frame. After FinalizeDisplay even a
// forced tick or a compose must return without touching pixels.
TEST(MapPresent, TickPresentsOnlyWhenAsked) {
    MapRig rig(50, 50);
    rig->RenderTick();
    const uint64_t frames = rig.display.Frames();
    EXPECT_FALSE(rig->NeedsRender);
    rig->RenderTick();
    EXPECT_EQ(rig.display.Frames(), frames);
    rig->RefreshView(1);
    rig->RenderTick();
    EXPECT_EQ(rig.display.Frames(), frames + 1);
    // Before the display is initialised, or after it ended, nothing draws.
    rig->FinalizeDisplay();
    rig->NeedsRender = true;
    rig->RenderTick();
    rig->ComposeView(1, 1);
    EXPECT_EQ(rig.display.Pixels(), nullptr);
}

// Ticks come 0.6 seconds apart, so a switch that waits a full second lands on every second tick.
// From blue at 0.6 the colour turns red at 1.2, blue at 2.4, red at 3.6 and blue at 4.8, which
// gives the pairs in the expected list.
TEST(MapAnimation, BlinkingRegionSwitchesOnceASecond) {
    MapRig rig(100, 100);
    PutVector(*rig, 1, {});
    TMAPFR& s = rig->Slots[1];
    s.ShowRegions = 1;
    TRegionMap r;
    r.Blink = 1;
    r.ColorA = ColourRgb(255, 0, 0);
    r.ColorB = ColourRgb(0, 0, 255);
    r.CurrentColor = r.ColorA;
    r.Points = {{10, 10}, {90, 10}, {90, 90}, {10, 90}};
    s.Regions.push_back(r);  // painted directly on the map
    rig->ComposeView(1, 1);
    rig->RenderTick();
    std::vector<uint32_t> seen;
    for (int step = 0; step < 8; ++step) {
        rig.Later(0.6);
        rig->RenderTick();
        seen.push_back(rig->BackBuffer.At(50, 50));
    }
    const uint32_t red = PixelOf(r.ColorA), blue = PixelOf(r.ColorB);
    EXPECT_EQ(seen, (std::vector<uint32_t>{blue, red, red, blue, blue, red, red, blue}));
}

// Intensity counts down from kPulseSteps to 0, and the shape turns inactive at the end.
// ComposeView draws the first step and the ticks the other 19, which makes 20 greys. The first is
// black mixed half with white, (0 + 255) / 2 = 127. The low byte is enough, as the channels of a
// grey are equal.
TEST(MapAnimation, FadingShapeGoesToWhiteInTwentySteps) {
    MapRig rig(100, 100);
    PutVector(*rig, 1, {});
    TMAPFR& s = rig->Slots[1];
    VisualPri_p p;
    p.Active = 1;
    p.Shape = kPulseRectangle;
    p.Color = ColourRgb(0, 0, 0);
    p.Intensity = kPulseSteps;
    p.Points = {{20, 20}, {80, 80}};
    s.Pulses.push_back(p);
    rig->ComposeView(1, 1);  // the first step
    std::vector<int> greys{static_cast<int>(rig.View(1).MapLayer.At(50, 50) & 0xFF)};
    // The limit of 25 lets a shape that never ends fail the size check below instead of looping
    // forever.
    for (int step = 0; step < 25 && s.Pulses[0].Active; ++step) {
        // Slightly more than a thirtieth of a second, so that rounding cannot leave a tick just
        // short of the next step.
        rig.Later(1.0 / 30 + 0.001);
        rig->RenderTick();
        greys.push_back(static_cast<int>(rig.View(1).MapLayer.At(50, 50) & 0xFF));
    }
    EXPECT_EQ(s.Pulses[0].Active, 0);
    EXPECT_EQ(s.Pulses[0].Intensity, 0);
    ASSERT_EQ(greys.size(), 20u);
    // Full black mixed half with the white map first, then lighter each step.
    EXPECT_EQ(greys.front(), 127);
    for (size_t i = 1; i < greys.size(); ++i) EXPECT_GT(greys[i], greys[i - 1]) << i;
    rig.Later(1);
    rig->RefreshView(1);
    EXPECT_EQ(rig.View(1).MapLayer.At(50, 50), kWhitePixel);
}

// RecentreView is given no view and works on the current one. The scale is set first because the
// origin lies half a view times the scale from the point: 200 * 1000 units at scale 1000. One
// pixel covers scale units, hence the tolerance.
TEST(MapView, RecentreViewPutsThePointInTheMiddle) {
    MapRig rig(400, 200);
    PutVector(*rig, 1, {});
    rig->ComposeView(1, 1);
    for (int scale : {1, 7, 1000}) {
        rig.View(1).Scale = scale;
        rig->RecentreView(123456, -7890);
        const MapPoint centre = rig->MapPointAt(1, 200, 100);
        EXPECT_NEAR(centre.X, 123456, scale) << scale;
        EXPECT_NEAR(centre.Y, -7890, scale) << scale;
    }
}

TEST(VectorDrawing, RecordsAndTheirEnds) {
    const std::string one = EncodeVsn({{1, {{1, 2}, {3, 4}}, "ab", "c", 7, 9, 5, 6}});
    const std::string two = one + EncodeVsn({{2, {{-1, -2}}, "", "x"}});
    // Next returns complete records only. A record that starts but runs out of bytes, in its
    // header, names or points, ends the loop and sets Truncated, while records before it stay
    // valid. A single leftover byte counts as the plain end, so it sets nothing.
    const struct {
        const char* name;
        std::string blob;
        int records;
        bool truncated;
    } cases[] = {
        {"one", one, 1, false},
        {"two", two, 2, false},
        {"a trailing byte is not read", two + "\x01", 2, false},
        {"second cut in its points", two.substr(0, two.size() - 3), 1, true},
        {"second cut in its header", two.substr(0, one.size() + 6), 1, true},
        {"name running past the blob", one + std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff", 14), 1, true},
        {"empty", "", 0, false},
        {"one byte", "\x01", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VectorReader r(c.blob);
        VectorRecord rec;
        int n = 0;
        while (r.Next(rec)) {
            // The first record is whole in the cases that yield any, so its fields are checked
            // even where the second is cut.
            if (n == 0) {
                EXPECT_EQ(rec.Type, 1);
                EXPECT_EQ(rec.Name1, "ab");
                EXPECT_EQ(rec.Name2, "c");
                EXPECT_EQ(rec.FillColor, 7);
                EXPECT_EQ(rec.LineColor, 9);
                EXPECT_EQ(rec.LabelX, 5);
                EXPECT_EQ(rec.Point(1), (MapPoint{3, 4}));
            } else {
                EXPECT_EQ(rec.Point(0), (MapPoint{-1, -2}));
            }
            ++n;
        }
        EXPECT_EQ(n, c.records);
        EXPECT_EQ(r.Truncated(), c.truncated);
    }
}

// Codes 8 and 9 share a colour, and 255 has one of its own far from the low codes. Codes without
// an entry, such as 16 and 200, give black, so a stray byte in a map still has a colour to draw
// with.
TEST(VectorDrawing, ColourCodes) {
    const struct {
        uint8_t code;
        Colour colour;
    } cases[] = {{0, ColourRgb(0, 0, 0)},       {1, ColourRgb(0, 128, 255)},   {7, ColourRgb(192, 192, 192)},
                 {8, ColourRgb(255, 217, 217)}, {9, ColourRgb(255, 217, 217)}, {15, ColourRgb(229, 229, 229)},
                 {255, ColourRgb(253, 203, 2)}, {16, kColourBlack},            {200, kColourBlack}};
    for (const auto& c : cases) EXPECT_EQ(VectorColor(c.code), c.colour) << int(c.code);
}

}  // namespace
