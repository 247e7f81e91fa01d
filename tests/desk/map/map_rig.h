// A TDrawMap on a display model of a given size, drawn with soft canvases,
// on a clock the test moves; laid out as the map window does (one view).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desk/map/draw_map.h"

namespace mapsamples {

inline std::string Repeat(const std::string& pair, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += pair;
    return s;
}

// Column-major layout text from a function of (column, row), 1..8.
template <typename F>
std::string LayoutOf(F viewOf) {
    std::string s;
    for (int c = 1; c <= 8; ++c)
        for (int r = 1; r <= 8; ++r) {
            const int v = viewOf(c, r);
            s += static_cast<char>('0' + v / 10);
            s += static_cast<char>('0' + v % 10);
        }
    return s;
}

struct MapRig {
    platform::ui::Display display;
    std::vector<deskmap::SoftCanvas::DrawnText> texts;
    double now = 46000.5;
    std::unique_ptr<deskmap::TDrawMap> map;

    MapRig(int w, int h, const std::string& layout = Repeat("01", 64)) {
        display.Resize(w, h);
        map = std::make_unique<deskmap::TDrawMap>(display, nullptr, deskmap::SoftCanvasFactory(&texts));
        map->Clock = [this] { return now; };
        map->LastClickTime = now - 1;
        map->SetViewLayout(layout);
        map->ResetViews();
        map->InitializeDisplay();
        map->LayoutViews();
    }
    deskmap::TDrawMap& operator*() { return *map; }
    deskmap::TDrawMap* operator->() { return map.get(); }
    deskmap::stru_ya& View(int v) { return map->Views[v]; }
    void Later(double seconds) { now += seconds / 86400.0; }
};

inline uint32_t Px(int r, int g, int b) { return deskmap::PixelRgb(r, g, b); }

}  // namespace mapsamples
