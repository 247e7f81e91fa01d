// The map view offscreen: compose + present and present alone (the pan
// path) of one view over a 4000 x 3000 picture at Scale 1 and 11, and over
// a vector drawing of 1,000 records with 1,000 labelled objects, drawn with
// the QPainter canvas; each beside a plain copy of a frame buffer of the
// same size in the same run.  p50 and p99 over 200 frames.
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "desk/map/draw_map.h"
#include "gui/map_canvas.h"

namespace {

using namespace deskmap;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Packs the records back to back, each with its point count and name lengths written ahead of the
// data they size. The count n is 4 to 15 and must equal the number of points the loop below
// writes. Everything random comes from rng, so the same seed gives the same drawing.
std::string VectorDrawing(int records, std::mt19937& rng) {
    platform::ByteWriter w;
    for (int i = 0; i < records; ++i) {
        const int cx = static_cast<int>(rng() % 4000), cy = static_cast<int>(rng() % 3000);
        const int n = 4 + static_cast<int>(rng() % 12);
        w.u8(static_cast<uint8_t>(1 + i % 2)).u16(static_cast<uint16_t>(n)).i32(0).i32(0);
        w.u8(static_cast<uint8_t>(rng() % 16)).u8(0).u16(0);
        const std::string n1 = "house " + std::to_string(i), n2 = std::to_string(i % 97);
        w.u8(static_cast<uint8_t>(n1.size())).bytes(n1).u8(static_cast<uint8_t>(n2.size())).bytes(n2);
        for (int k = 0; k < n; ++k) {
            // The points lie on an ellipse of radii 60 and 40 around the centre, so a record near
            // the edge reaches outside the picture: cx = 10 gives x down to -50.
            const double a = 6.283 * k / n;
            w.i32(cx + static_cast<int>(60 * std::cos(a))).i32(cy + static_cast<int>(40 * std::sin(a)));
        }
    }
    return w.take();
}

struct Figures {
    double p50, p99;
};

// Times each frame on its own and keeps all samples, since a percentile cannot be had from a
// total. With 200 samples p99 is the third slowest, index 197 after sorting.
Figures Measure(const std::function<void()>& frame) {
    std::vector<double> ms(kFrames);
    for (double& m : ms) {
        const auto t0 = Clock::now();
        frame();
        m = Ms(Clock::now() - t0);
    }
    return {bench::Percentile(ms, 0.5), bench::Percentile(ms, 0.99)};
}

// Returns false only when a median ratio exceeds its goal; a goal of 0 means the figures are
// printed but not judged.
bool Run(int w, int h, bool vector, int scale, double composeGoal, double presentGoal) {
    platform::ui::Display display;
    display.Resize(w, h);
    TDrawMap map(display, nullptr, gui::QtCanvasFactory());
    std::string layout;
    for (int i = 0; i < 64; ++i) layout += "01";
    map.SetViewLayout(layout);
    map.ResetViews();
    map.InitializeDisplay();
    map.LayoutViews();
    // The fixed seed gives every run of a case the same drawing and object positions, so figures
    // can be compared between runs.
    std::mt19937 rng(7);
    TMAPFR& slot = map.Slots[1];
    if (vector) {
        slot.Kind = kSlotVector;
        slot.VectorBlobs = {VectorDrawing(1000, rng)};
    } else {
        slot.Kind = kSlotRaster;
        slot.Image.Reset(4000, 3000, 0);
        for (size_t i = 0; i < slot.Image.Pixels.size(); ++i) slot.Image.Pixels[i] = PixelRgb(i & 0xFF, (i >> 8) & 0xFF, 77);
    }
    for (int i = 0; i < 1000; ++i)
        slot.GpsObjects.push_back({"car " + std::to_string(i), 1, static_cast<int32_t>(rng() % 4000),
                                   static_cast<int32_t>(rng() % 3000), ColourRgb(0, 0, 255)});
    map.Views[1].Scale = scale;
    // One untimed frame, so that first-use work stays out of the samples.
    map.ComposeView(1, 1);
    map.RenderViews();

    FrameBuffer a, b;
    a.Reset(w, h, 0x12345678u);
    b.Reset(w, h, 0);
    const Figures copy = Measure([&] {
        std::memcpy(b.Pixels.data(), a.Pixels.data(), a.Pixels.size() * 4);
        // Reads the target and alters the source, so every copy has an observable effect; the
        // modulo keeps the index in range.
        a.Pixels[b.Pixels[7] % a.Pixels.size()] ^= 1;  // keep the copy from being left out
    });
    int step = 0;
    const Figures compose = Measure([&] {
        // The origin cycles through 0, 10 ... 190, so consecutive frames never compose the same
        // position.
        map.Views[1].OriginX = (step++ % 20) * 10;
        map.ComposeView(1, 1);
        map.RenderViews();
    });
    const Figures present = Measure([&] {
        // Only the source rectangle moves, 0 to 39 pixels at unchanged size, and ComposeView is
        // not called, which leaves the cost of presenting alone.
        const int dx = step++ % 40;
        map.Views[1].SourceRect = {dx, 0, map.Views[1].Width + dx, map.Views[1].Height};
        map.Views[1].Dirty = 1;
        map.RenderViews();
    });
    std::printf("%4d x %-4d %-6s Scale %-3d copy p50 %6.3f p99 %6.3f ms | compose+present p50 %7.3f p99 %7.3f ms = %5.1f x copy"
                " | present p50 %6.3f p99 %6.3f ms = %4.1f x copy\n",
                w, h, vector ? "vector" : "raster", scale, copy.p50, copy.p99, compose.p50, compose.p99,
                compose.p50 / copy.p50, present.p50, present.p99, present.p50 / copy.p50);
    bool ok = true;
    if (composeGoal > 0 && compose.p50 / copy.p50 > composeGoal) {
        std::printf("  over the goal of %.0f x copy for compose + present\n", composeGoal);
        ok = false;
    }
    if (presentGoal > 0 && present.p50 / copy.p50 > presentGoal) {
        std::printf("  over the goal of %.0f x copy for present alone\n", presentGoal);
        ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform plugin when this object is built, so the variable has to be set
    // before; a value already in the environment is kept.
    QGuiApplication app(argc, argv);
    std::printf("map view, %d frames each; goals at 1920 x 1080: compose + present <= 40 x copy, present <= 3 x copy\n",
                kFrames);
    // An argument "raster" or "vector" runs only those cases.
    const std::string only = argc > 1 ? argv[1] : "";
    bool ok = true;
    for (bool vector : {false, true}) {
        if (!only.empty() && only != (vector ? "vector" : "raster")) continue;
        for (int scale : {1, 11}) {
            // Run stands left of the && so that a missed goal does not skip the remaining cases.
            ok = Run(1920, 1080, vector, scale, 40, 3) && ok;
            ok = Run(732, 454, vector, scale, 0, 0) && ok;
        }
    }
    return ok ? 0 : 1;
}
